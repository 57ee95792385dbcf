// Where the usable logical processors sit (physical core, NUMA node), and
// placing a block's pages on a node.
#pragma once
#include <cstddef>
#include <vector>

namespace platform {

// One usable logical processor: `core` is the same number for the logical
// processors of one physical core and differs between cores machine-wide;
// `node` is its NUMA node (0 where the system tells of none).
struct ProcessorPlace {
  int cpu = -1;
  int core = -1;
  int node = 0;
};

// Every processor of GetUsableProcessors, ascending, with its core and node.
// Where the system does not tell a processor's core it is a core of its own;
// where it does not tell its node, node 0. False, `places` empty, when the
// usable processors are not known.
bool GetProcessorTopology(std::vector<ProcessorPlace>* places);

// Asks that the pages of [address, address + bytes), not yet touched, be
// taken from NUMA node `node` where it has them (elsewhere when it has none
// free). `address` is page-aligned. False when the system cannot say so here
// (then the pages come from wherever the system puts them).
bool PreferMemoryNode(void* address, std::size_t bytes, int node);

}  // namespace platform
