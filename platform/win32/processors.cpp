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

}  // namespace platform
