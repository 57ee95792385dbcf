// How much physical memory is free right now.
#pragma once
#include <cstdint>

namespace platform {

// Physical memory available to a new allocation: `available_pages` pages of
// `page_size` bytes each. Windows: GetPerformanceInfo; Linux: MemAvailable of
// /proc/meminfo, or less where the process's memory cgroups (its own or an
// ancestor) leave less room under their limits. False when the system does
// not say.
bool GetAvailablePhysicalMemory(std::uint64_t* available_pages, std::uint64_t* page_size);

}  // namespace platform
