#include "platform/memory_info.h"

#include <unistd.h>

#include <cstdio>

namespace platform {

bool GetAvailablePhysicalMemory(std::uint64_t* available_pages, std::uint64_t* page_size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  std::FILE* file = std::fopen("/proc/meminfo", "re");
  if (!file) return false;
  char line[256];
  unsigned long long kib = 0;
  bool found = false;
  while (!found && std::fgets(line, sizeof(line), file)) {
    found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
  }
  std::fclose(file);
  if (!found) return false;
  *page_size = static_cast<std::uint64_t>(page);
  *available_pages = kib * 1024 / *page_size;
  return true;
}

}  // namespace platform
