// Where the memory testers of one run go: a logical processor each, so that
// every tester has a core to itself while there are cores, spread over the
// NUMA nodes.
#pragma once
#include <vector>

#include "platform/processor_topology.h"

// The processors for `count` testers, tester i at [i]: first one logical
// processor per physical core, handed out round-robin over the NUMA nodes
// (tester 1 on the first node, tester 2 on the second, ...; within a node the
// cores in the order of their lowest processor); when the cores run out, the
// second logical processor of each core in the same order, then the third;
// beyond all the processors, from the start again. With no processors
// known, every entry is {-1, -1, 0}: unpinned.
std::vector<platform::ProcessorPlace> PlaceMemoryTesters(
    int count, const std::vector<platform::ProcessorPlace>& usable);
