#include "platform/virtual_memory.h"

#include "platform/win32/win32.h"

namespace platform {

std::size_t PageSize() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwPageSize;
}

void* CommitMemory(std::size_t bytes) {
  return ::VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
}

void FreeMemory(void* base, std::size_t /*bytes*/) {
  if (base) ::VirtualFree(base, 0, MEM_RELEASE);
}

bool LockMemory(void* base, std::size_t bytes) { return ::VirtualLock(base, bytes) != FALSE; }

bool UnlockMemory(void* base, std::size_t bytes) { return ::VirtualUnlock(base, bytes) != FALSE; }

bool GetWorkingSetLimits(WorkingSetLimits* limits) {
  SIZE_T minimum = 0;
  SIZE_T maximum = 0;
  if (!::GetProcessWorkingSetSize(::GetCurrentProcess(), &minimum, &maximum)) return false;
  limits->minimum = minimum;
  limits->maximum = maximum;
  return true;
}

bool SetWorkingSetLimits(const WorkingSetLimits& limits) {
  return ::SetProcessWorkingSetSize(::GetCurrentProcess(), limits.minimum, limits.maximum) !=
         FALSE;
}

// The working set holds the process's own pages besides the block: 64 MiB
// of them kept above it at least, up to 128 MiB.
WorkingSetLimits LimitsForLock(const WorkingSetLimits& /*current*/, std::size_t bytes) {
  WorkingSetLimits limits;
  limits.minimum = bytes + 67108864;
  limits.maximum = bytes + 134217728;
  return limits;
}

std::wstring LockRefusalNote(std::size_t /*bytes*/) { return std::wstring(); }

bool PhysicalAddressOf(const void* /*address*/, std::uint64_t* /*physical*/) { return false; }

}  // namespace platform
