// How many processors the system has.
#pragma once

namespace platform {

// Number of processors: Windows, the set bits of the system affinity mask;
// Linux, the processors online. False when the system does not say.
bool GetSystemProcessorCount(int* count);

}  // namespace platform
