// How many processors the system has, which ones this process may run on,
// and pinning the calling thread to one of them.
#pragma once
#include <vector>

namespace platform {

// Number of processors: Windows, the set bits of the system affinity mask;
// Linux, the processors online. False when the system does not say.
bool GetSystemProcessorCount(int* count);

// The logical processor numbers (ascending) the process may run on: its
// affinity mask (on Linux that already holds the cgroup's cpuset). False,
// `cpus` empty, when the system does not say.
bool GetUsableProcessors(std::vector<int>* cpus);

// Pins the calling thread to logical processor `cpu` (a number from
// GetUsableProcessors); it runs there from the call's return. False when the
// system refuses, and the thread's affinity is then unchanged.
bool PinCurrentThread(int cpu);

// The logical processor the calling thread runs on at this moment; -1 when
// the system does not say.
int CurrentProcessor();

}  // namespace platform
