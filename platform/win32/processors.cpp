/*
 * Counts, lists and pins logical processors through affinity masks, where bit n stands for
 * processor n. The count comes from the system mask but the list from the process mask, so a
 * restricted process can list fewer processors than are counted.
 */
#include "platform/processors.h"

#include <bit>
#include <cstdint>

#include "platform/win32/win32.h"

namespace platform {

bool GetSystemProcessorCount(int* count) {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return false;
  const int bits = std::popcount(static_cast<std::uint64_t>(system_mask));
  if (bits < 1) return false;
  *count = bits;
  return true;
}

// One processor group: the mask has a bit per logical processor of it.
bool GetUsableProcessors(std::vector<int>* cpus) {
  cpus->clear();
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return false;
  const auto mask = static_cast<std::uint64_t>(process_mask);
  for (int cpu = 0; cpu < 64; ++cpu)
    if ((mask >> cpu) & 1u) cpus->push_back(cpu);
  return !cpus->empty();
}

bool PinCurrentThread(int cpu) {
  if (cpu < 0 || cpu >= 64) return false;
  // Processor 3 gives the mask 0x8. The range check above keeps the shift below the 64 bits of the
  // type.
  const DWORD_PTR mask = static_cast<DWORD_PTR>(std::uint64_t{1} << cpu);
  return ::SetThreadAffinityMask(::GetCurrentThread(), mask) != 0;
}

int CurrentProcessor() { return static_cast<int>(::GetCurrentProcessorNumber()); }

}  // namespace platform
