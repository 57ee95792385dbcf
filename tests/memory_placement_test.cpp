// Where the memory testers go: a core each, spread over the NUMA nodes,
// then the cores' other logical processors, then around again.
#include "engines/memory_placement.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::ProcessorPlace;

// `cpus` logical processors, one per core, all on node 0.
std::vector<ProcessorPlace> Flat(int cpus) {
  std::vector<ProcessorPlace> places;
  for (int cpu = 0; cpu < cpus; ++cpu) places.push_back({cpu, cpu, 0});
  return places;
}

// 2 nodes x 4 cores x 2 threads, numbered as Linux numbers them: the first
// thread of every core (0-7), then the second (8-15); cores 0-3 on node 0.
std::vector<ProcessorPlace> TwoNodesSmt() {
  std::vector<ProcessorPlace> places;
  for (int cpu = 0; cpu < 16; ++cpu) places.push_back({cpu, cpu % 8, cpu % 8 < 4 ? 0 : 1});
  return places;
}

std::vector<ProcessorPlace> Only(const std::vector<ProcessorPlace>& all, const std::vector<int>& cpus) {
  std::vector<ProcessorPlace> kept;
  for (const ProcessorPlace& p : all)
    for (const int cpu : cpus)
      if (p.cpu == cpu) kept.push_back(p);
  return kept;
}

struct PlacementCase {
  const char* name;
  std::vector<ProcessorPlace> usable;
  int count;
  std::vector<int> cpus;  // tester i's processor at [i]
};

TEST(MemoryPlacement, ACoreEachSpreadOverTheNodesThenTheSiblingsThenAround) {
  const std::vector<ProcessorPlace> smt = TwoNodesSmt();
  std::vector<ProcessorPlace> reversed(smt.rbegin(), smt.rend());
  const PlacementCase cases[] = {
      {"one tester, flat", Flat(15), 1, {0}},
      {"15 of 15, flat", Flat(15), 15, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
      {"17 of 15: around again", Flat(15), 17, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 1}},
      {"2 nodes: the second tester on node 1", smt, 2, {0, 4}},
      {"8 on 8 cores: no sibling yet", smt, 8, {0, 4, 1, 5, 2, 6, 3, 7}},
      {"all 16: the siblings when the cores run out", smt, 16,
       {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15}},
      {"18 of 16", smt, 18, {0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4}},
      {"listed in any order", reversed, 9, {0, 4, 1, 5, 2, 6, 3, 7, 8}},
      // Node 0 keeps cores 1 (1, 9) and 2 (2); node 1 cores 5 (5, 13) and 4 (12).
      {"an odd affinity mask", Only(smt, {13, 1, 2, 9, 12, 5}), 6, {1, 5, 2, 12, 9, 13}},
      {"a node with fewer cores", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 1}}, 4, {0, 3, 1, 2}},
      {"nodes numbered with a gap", {{0, 0, 0}, {1, 1, 0}, {2, 2, 2}, {3, 3, 2}}, 3, {0, 2, 1}},
      {"nothing known: unpinned", {}, 3, {-1, -1, -1}},
      {"no testers", smt, 0, {}},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ProcessorPlace> places = PlaceMemoryTesters(c.count, c.usable);
    std::vector<int> cpus;
    for (const ProcessorPlace& p : places) cpus.push_back(p.cpu);
    EXPECT_EQ(cpus, c.cpus);
    // Each tester is told its processor's own node.
    for (const ProcessorPlace& p : places)
      for (const ProcessorPlace& u : c.usable)
        if (u.cpu == p.cpu) {
          EXPECT_EQ(p.node, u.node) << p.cpu;
          EXPECT_EQ(p.core, u.core) << p.cpu;
        }
  }
}

}  // namespace
