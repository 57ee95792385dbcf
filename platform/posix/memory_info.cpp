/*
 * Reports available memory as whole pages by dividing the byte headroom from
 * posix::ResidentHeadroom by the page size; a failure leaves both outputs untouched.
 */
#include "platform/memory_info.h"

#include <unistd.h>

#include "platform/posix/resident_memory.h"

namespace platform {

bool GetAvailablePhysicalMemory(std::uint64_t* available_pages, std::uint64_t* page_size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  std::uint64_t bytes = 0;
  if (!posix::ResidentHeadroom("", &bytes)) return false;
  *page_size = static_cast<std::uint64_t>(page);
  *available_pages = bytes / *page_size;
  return true;
}

}  // namespace platform
