#include "engines/memory_placement.h"

#include <algorithm>
#include <cstddef>
#include <map>

namespace {

using platform::ProcessorPlace;

// One physical core: its logical processors, ascending.
struct Core {
  int node = 0;
  std::vector<ProcessorPlace> threads;
};

// Every usable processor once, in the order the testers take them.
std::vector<ProcessorPlace> Order(const std::vector<ProcessorPlace>& usable) {
  std::vector<ProcessorPlace> sorted = usable;
  std::sort(sorted.begin(), sorted.end(),
            [](const ProcessorPlace& a, const ProcessorPlace& b) { return a.cpu < b.cpu; });
  // Node -> its cores in the order of their lowest processor.
  std::map<int, std::vector<Core>> nodes;
  std::map<std::pair<int, int>, std::size_t> coreAt;  // (node, core) -> index in nodes[node]
  std::size_t widest = 0;
  for (const ProcessorPlace& p : sorted) {
    std::vector<Core>& cores = nodes[p.node];
    const auto key = std::make_pair(p.node, p.core);
    auto found = coreAt.find(key);
    if (found == coreAt.end()) {
      found = coreAt.emplace(key, cores.size()).first;
      cores.push_back(Core{p.node, {}});
    }
    cores[found->second].threads.push_back(p);
    widest = std::max(widest, cores[found->second].threads.size());
  }
  std::vector<ProcessorPlace> order;
  order.reserve(sorted.size());
  for (std::size_t thread = 0; thread < widest; ++thread) {
    // Per node, the cores that have a `thread`-th processor, taken in turn.
    std::vector<std::vector<ProcessorPlace>> queues;
    for (const auto& [node, cores] : nodes) {
      std::vector<ProcessorPlace> queue;
      for (const Core& core : cores)
        if (thread < core.threads.size()) queue.push_back(core.threads[thread]);
      if (!queue.empty()) queues.push_back(std::move(queue));
    }
    for (std::size_t i = 0, left = queues.size(); left > 0; ++i) {
      left = 0;
      for (const std::vector<ProcessorPlace>& queue : queues) {
        if (i < queue.size()) order.push_back(queue[i]);
        if (i + 1 < queue.size()) ++left;
      }
    }
  }
  return order;
}

}  // namespace

std::vector<ProcessorPlace> PlaceMemoryTesters(int count, const std::vector<ProcessorPlace>& usable) {
  std::vector<ProcessorPlace> places;
  if (count <= 0) return places;
  const std::vector<ProcessorPlace> order = Order(usable);
  places.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    places.push_back(order.empty() ? ProcessorPlace{-1, -1, 0}
                                   : order[static_cast<std::size_t>(i) % order.size()]);
  return places;
}
