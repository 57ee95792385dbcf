/*
 * Turns free memory into a signed first size in megabytes, rounding down.
 */
#include "ui/memory_auto_size.h"

#include <limits>

namespace panel_memory {

std::int64_t FirstAutoSizeMegabytes(std::uint64_t pages, std::uint64_t pageSize) {
  const std::uint64_t availableMB = (pages * pageSize) >> 20;
  // Cast before subtracting, so 50 MB gives 45 - 64 = -19 instead of wrapping.
  const std::int64_t n = static_cast<std::int64_t>(availableMB * 9 / 10) - 64;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  // The cap keeps the panel's cast to int lossless.
  return n > kLargest ? kLargest : n;
}

}  // namespace panel_memory
