#include "platform/processor_topology.h"

#include <cstdint>
#include <map>

#include "platform/processors.h"
#include "platform/win32/win32.h"

namespace platform {
namespace {

// The processors of group 0 (the one the affinity masks speak of) in `mask`.
template <typename F>
void ForEachInGroup0(const GROUP_AFFINITY& affinity, F f) {
  if (affinity.Group != 0) return;
  const auto mask = static_cast<std::uint64_t>(affinity.Mask);
  for (int cpu = 0; cpu < 64; ++cpu)
    if ((mask >> cpu) & 1u) f(cpu);
}

// Logical processor -> core (its lowest processor) and -> node, from the
// system's records; what it leaves out stays out of the maps.
void ReadRecords(std::map<int, int>* cores, std::map<int, int>* nodes) {
  DWORD length = 0;
  ::GetLogicalProcessorInformationEx(RelationAll, nullptr, &length);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || length == 0) return;
  std::vector<unsigned char> buffer(length);
  auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (!::GetLogicalProcessorInformationEx(RelationAll, first, &length)) return;
  const std::size_t header = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor);
  for (std::size_t at = 0; at + header <= length;) {
    const auto* record = reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + at);
    if (record->Size < header || at + record->Size > length) return;  // an odd answer: keep what was read
    if (record->Relationship == RelationProcessorCore) {
      // Only the first group mask can be group 0's; its lowest processor
      // names the core.
      const PROCESSOR_RELATIONSHIP& core = record->Processor;
      int lowest = -1;
      if (core.GroupCount >= 1)
        ForEachInGroup0(core.GroupMask[0], [&](int cpu) {
          if (lowest < 0) lowest = cpu;
          cores->emplace(cpu, lowest);
        });
    } else if (record->Relationship == RelationNumaNode) {
      const int node = static_cast<int>(record->NumaNode.NodeNumber);
      ForEachInGroup0(record->NumaNode.GroupMask, [&](int cpu) { nodes->emplace(cpu, node); });
    }
    at += record->Size;
  }
}

}  // namespace

bool GetProcessorTopology(std::vector<ProcessorPlace>* places) {
  places->clear();
  std::vector<int> cpus;
  if (!GetUsableProcessors(&cpus)) return false;
  std::map<int, int> cores, nodes;
  ReadRecords(&cores, &nodes);
  for (const int cpu : cpus) {
    ProcessorPlace place;
    place.cpu = cpu;
    const auto core = cores.find(cpu);
    place.core = core != cores.end() ? core->second : cpu;
    const auto node = nodes.find(cpu);
    place.node = node != nodes.end() ? node->second : 0;
    places->push_back(place);
  }
  return true;
}

// The block is committed before its node is known; its pages follow the
// thread that first touches them.
bool PreferMemoryNode(void* /*address*/, std::size_t /*bytes*/, int /*node*/) { return false; }

}  // namespace platform
