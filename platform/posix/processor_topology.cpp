#include "platform/processor_topology.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "platform/posix/resident_memory.h"
#include "platform/processors.h"

namespace platform {
namespace {

constexpr char kSystem[] = "/sys/devices/system";

// A sysfs attribute's first line; empty where the file is missing.
std::string ReadLine(const std::string& path) {
  std::string text;
  if (!posix::ReadSmallFile(path, &text, 65536)) return {};
  const std::size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

// A kernel CPU list ("0-3,8,10-11") as its numbers; empty when it is none.
std::vector<int> ParseCpuList(const std::string& text) {
  std::vector<int> cpus;
  const char* p = text.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    const long first = std::strtol(p, &end, 10);
    if (end == p || first < 0) return {};
    long last = first;
    p = end;
    if (*p == '-') {
      last = std::strtol(p + 1, &end, 10);
      if (end == p + 1 || last < first || last - first > 65536) return {};
      p = end;
    }
    for (long cpu = first; cpu <= last; ++cpu) cpus.push_back(static_cast<int>(cpu));
    if (*p == ',') ++p;
    else if (*p != '\0') return {};
  }
  return cpus;
}

// The lowest-numbered logical processor of `cpu`'s physical core names the
// core: the same for its siblings, unique across packages.
int CoreOf(int cpu) {
  const std::string topology = std::string(kSystem) + "/cpu/cpu" + std::to_string(cpu) + "/topology/";
  for (const char* file : {"core_cpus_list", "thread_siblings_list"}) {
    const std::vector<int> siblings = ParseCpuList(ReadLine(topology + file));
    if (siblings.empty()) continue;
    int lowest = siblings[0];
    bool listed = false;
    for (const int s : siblings) {
      if (s < lowest) lowest = s;
      listed = listed || s == cpu;
    }
    if (listed) return lowest;
  }
  return cpu;
}

// Logical processor -> NUMA node, from node<N>/cpulist.
std::map<int, int> NodesOfProcessors() {
  std::map<int, int> nodes;
  const std::string folder = std::string(kSystem) + "/node";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return nodes;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, "node", 4) != 0) continue;
    char* end = nullptr;
    const long node = std::strtol(entry->d_name + 4, &end, 10);
    if (end == entry->d_name + 4 || *end != '\0' || node < 0 || node > 65535) continue;
    for (const int cpu : ParseCpuList(ReadLine(folder + "/" + entry->d_name + "/cpulist")))
      nodes.emplace(cpu, static_cast<int>(node));
  }
  ::closedir(dir);
  return nodes;
}

}  // namespace

bool GetProcessorTopology(std::vector<ProcessorPlace>* places) {
  places->clear();
  std::vector<int> cpus;
  if (!GetUsableProcessors(&cpus)) return false;
  const std::map<int, int> nodes = NodesOfProcessors();
  for (const int cpu : cpus) {
    ProcessorPlace place;
    place.cpu = cpu;
    place.core = CoreOf(cpu);
    const auto node = nodes.find(cpu);
    place.node = node != nodes.end() ? node->second : 0;
    places->push_back(place);
  }
  return true;
}

// mbind(2) by its number: MPOL_PREFERRED with a one-node mask; the kernel
// reads maxnode - 1 bits of it.
bool PreferMemoryNode(void* address, std::size_t bytes, int node) {
  constexpr int kMpolPreferred = 1;
  constexpr int kMaskBits = 64;
  if (!address || bytes == 0 || node < 0 || node >= kMaskBits) return false;
  unsigned long mask = 1ul << node;
  return ::syscall(SYS_mbind, address, bytes, kMpolPreferred, &mask, kMaskBits + 1, 0) == 0;
}

}  // namespace platform
