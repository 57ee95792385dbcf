// The memory panel's automatic size, shared with quorlin-cli's --memory auto:
// the first size tried, and how much less each refusal leaves for the next.
#pragma once
#include <cstdint>

namespace panel_memory {

// Megabytes less for the next try after a refused start.
inline constexpr std::int64_t kAutoSizeStepMegabytes = 100;

// The first size to try for `pages` free pages of `pageSize` bytes: nine
// tenths of the free megabytes less 64, in 64-bit arithmetic (megabytes stay
// below 2^44, so the product cannot overflow), at most the largest size a
// start takes (2^31 - 1). 0 or less (72 MB free or less): no size is tried.
std::int64_t FirstAutoSizeMegabytes(std::uint64_t pages, std::uint64_t pageSize);

}  // namespace panel_memory
