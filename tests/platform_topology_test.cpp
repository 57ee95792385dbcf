// The processors' cores and NUMA nodes: the machine's own answer on both
// builds, and on Linux made-up sysfs trees in a private mount namespace.
#include "platform/processor_topology.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/processors.h"

#if !defined(_WIN32)
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#endif

namespace {

// Whatever the system answers (Wine's included), every usable processor is
// there once, ascending, on a core named by one of the usable processors or
// by itself, and the processors of one core are on one node.
TEST(ProcessorTopology, EveryUsableProcessorOnceWithASaneCoreAndNode) {
  std::vector<int> usable;
  ASSERT_TRUE(platform::GetUsableProcessors(&usable));
  std::vector<platform::ProcessorPlace> places;
  ASSERT_TRUE(platform::GetProcessorTopology(&places));
  ASSERT_EQ(places.size(), usable.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(places[i].cpu, usable[i]);
    EXPECT_GE(places[i].core, 0) << places[i].cpu;
    EXPECT_LE(places[i].core, places[i].cpu) << "a core is named by its lowest processor";
    EXPECT_GE(places[i].node, 0) << places[i].cpu;
    for (const platform::ProcessorPlace& other : places) {
      if (other.core != places[i].core) continue;
      EXPECT_EQ(other.node, places[i].node) << other.cpu;
    }
  }
}

#if !defined(_WIN32)

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text << "\n";
  return static_cast<bool>(out);
}

// How a made-up tree describes each processor: its sibling list files and
// the node lists.
struct TreeCase {
  const char* name;
  bool coreCpusList;    // core_cpus_list (newer kernels) beside thread_siblings_list
  bool garbledCoreList; // core_cpus_list holds no list: thread_siblings_list decides
  bool nodes;           // node0, node1 with cpulists
};

// In a child, in a mount namespace of its own with a tmpfs over
// /sys/devices/system: processor c < 8 is a core with c + 8, the highest
// usable processor has no topology folder at all; node 0 holds 0-3,8-11 and
// node 1 4-7,12-13. Returns "cpu core node" lines, or "skip: why".
std::string TopologyInTree(const TreeCase& c, const std::vector<int>& usable) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "skip: no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "skip: no fork";
  if (child == 0) {
    ::close(pipeFds[0]);
    FILE* out = ::fdopen(pipeFds[1], "w");
    auto fail = [&](const char* why) {
      std::fprintf(out, "skip: %s\n", why);
      std::fclose(out);
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0) fail("no mount namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("cannot make / private");
    if (::mount("quorlin-topology", "/sys/devices/system", "tmpfs", 0, nullptr) != 0) fail("no tmpfs over sysfs");
    const std::string system = "/sys/devices/system";
    ::mkdir((system + "/cpu").c_str(), 0755);
    for (const int cpu : usable) {
      const std::string folder = system + "/cpu/cpu" + std::to_string(cpu);
      ::mkdir(folder.c_str(), 0755);
      if (cpu == usable.back()) continue;
      ::mkdir((folder + "/topology").c_str(), 0755);
      const int first = cpu < 8 ? cpu : cpu - 8;
      const std::string list = std::to_string(first) + "," + std::to_string(first + 8);
      if (c.coreCpusList) WriteFile(folder + "/topology/core_cpus_list", c.garbledCoreList ? "x" : list);
      WriteFile(folder + "/topology/thread_siblings_list", list);
    }
    if (c.nodes) {
      ::mkdir((system + "/node").c_str(), 0755);
      ::mkdir((system + "/node/node0").c_str(), 0755);
      ::mkdir((system + "/node/node1").c_str(), 0755);
      WriteFile(system + "/node/node0/cpulist", "0-3,8-11");
      WriteFile(system + "/node/node1/cpulist", "4-7,12-13");
      WriteFile(system + "/node/online", "0-1");
    }
    std::vector<platform::ProcessorPlace> places;
    if (!platform::GetProcessorTopology(&places)) fail("no topology");
    for (const platform::ProcessorPlace& p : places) std::fprintf(out, "%d %d %d\n", p.cpu, p.core, p.node);
    std::fclose(out);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  const std::string text = ReadAll(pipeFds[0]);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

TEST(ProcessorTopology, MadeUpSysfsTreesGiveCoresAndNodesAndFallBackWhereFilesAreMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a mount namespace with a tmpfs over /sys/devices/system";
  std::vector<int> usable;
  ASSERT_TRUE(platform::GetUsableProcessors(&usable));
  const TreeCase cases[] = {
      {"core_cpus_list and nodes", true, false, true},
      {"thread_siblings_list only, no node folder", false, false, false},
      {"a garbled core_cpus_list", true, true, true},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = TopologyInTree(c, usable);
    if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text;
    std::ostringstream expected;
    for (const int cpu : usable) {
      const int core = cpu == usable.back() ? cpu : (cpu < 8 ? cpu : cpu - 8);
      const bool listed = cpu <= 13;
      const int node = c.nodes && listed && cpu % 8 >= 4 ? 1 : 0;
      expected << cpu << " " << core << " " << node << "\n";
    }
    EXPECT_EQ(text, expected.str());
  }
}

// The first touch of a block asked from node 0 takes its pages under that
// policy: the kernel's numa_maps says so for the mapping.
TEST(ProcessorTopology, PreferMemoryNodeSetsTheBlocksPolicy) {
  const std::size_t bytes = std::size_t{8} << 20;
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  ASSERT_TRUE(platform::PreferMemoryNode(block, bytes, 0));
  EXPECT_FALSE(platform::PreferMemoryNode(block, bytes, -1));
  std::ifstream maps("/proc/self/numa_maps");
  char address[32];
  std::snprintf(address, sizeof address, "%lx ", reinterpret_cast<unsigned long>(block));
  std::string line, found;
  while (std::getline(maps, line))
    if (line.rfind(address, 0) == 0) found = line;
  EXPECT_NE(found.find(" prefer:0"), std::string::npos) << found;
  ::munmap(block, bytes);
}

#endif

}  // namespace
