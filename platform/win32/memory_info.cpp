/*
 * Reports available physical memory as a page count and a page size, whose product is bytes;
 * failure leaves both outputs untouched.
 */
#include "platform/memory_info.h"

#include "platform/win32/win32.h"

namespace platform {

bool GetAvailablePhysicalMemory(std::uint64_t* available_pages, std::uint64_t* page_size) {
  PERFORMANCE_INFORMATION info = {};
  info.cb = sizeof(info);
  if (!::GetPerformanceInfo(&info, sizeof(info))) return false;
  *available_pages = info.PhysicalAvailable;
  *page_size = info.PageSize;
  return true;
}

}  // namespace platform
