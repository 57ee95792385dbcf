#include "platform/virtual_memory.h"

#include "platform/win32/win32.h"

namespace platform {
namespace {

// The process's token, closed with its owner.
struct Token {
  HANDLE handle = nullptr;
  Token() = default;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token() {
    if (handle) ::CloseHandle(handle);
  }
};

// Enables the lock-pages privilege in the process's token where the token
// holds it; false where it does not (the usual case, and under Wine).
bool EnableLockPagesPrivilege() {
  Token token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                          &token.handle))
    return false;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool enabled = false;
  if (::LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege", &privileges.Privileges[0].Luid)) {
    // Success with ERROR_NOT_ALL_ASSIGNED means the token lacks it.
    enabled = ::AdjustTokenPrivileges(token.handle, FALSE, &privileges, 0, nullptr, nullptr) &&
              ::GetLastError() == ERROR_SUCCESS;
  }
  return enabled;
}

// Whether the page at `base` is a large page, as the working set tells.
bool IsLargePage(const void* base) {
  PSAPI_WORKING_SET_EX_INFORMATION info = {};
  info.VirtualAddress = const_cast<void*>(base);
  if (!::QueryWorkingSetEx(::GetCurrentProcess(), &info, sizeof info)) return false;
  return info.VirtualAttributes.Valid && info.VirtualAttributes.LargePage;
}

}  // namespace

std::size_t PageSize() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwPageSize;
}

void* CommitMemory(std::size_t bytes) {
  return ::VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
}

// Large pages are committed (and made resident) whole, so the size is
// rounded up to the large-page minimum; the tail is never used. Without the
// privilege, or when no large pages can be had now, the block is committed
// as ever.
void* CommitMemory(std::size_t bytes, MemoryPages pages, std::size_t* pageBytes) {
  *pageBytes = PageSize();
  // Large pages come resident with the commit (or it fails and the block is
  // committed as ever), so the lock has no faults left to take: kLargeIfCheap
  // takes them as kLargeIfAvailable does.
  if (pages != MemoryPages::kSmall && bytes != 0) {
    const std::size_t large = ::GetLargePageMinimum();
    if (large != 0 && bytes <= SIZE_MAX - large && EnableLockPagesPrivilege()) {
      const std::size_t rounded = (bytes + large - 1) / large * large;
      void* base = ::VirtualAlloc(nullptr, rounded, MEM_COMMIT | MEM_RESERVE | MEM_LARGE_PAGES,
                                  PAGE_READWRITE);
      if (base) {
        *pageBytes = large;
        return base;
      }
    }
  }
  return CommitMemory(bytes);
}

std::size_t LargePageBytes(const void* base, std::size_t bytes) {
  return base && bytes != 0 && IsLargePage(base) ? bytes : 0;
}

void AllowLargePagesAfterLock(void* /*base*/, std::size_t /*bytes*/) {}

bool CollapseToLargePages(void* /*base*/, std::size_t /*bytes*/) { return false; }

std::size_t MappedPageBytes(const void* base, std::size_t bytes) {
  if (!base || bytes == 0 || !IsLargePage(base)) return PageSize();
  const std::size_t large = ::GetLargePageMinimum();
  return large != 0 ? large : PageSize();
}

void FreeMemory(void* base, std::size_t /*bytes*/) {
  if (base) ::VirtualFree(base, 0, MEM_RELEASE);
}

bool LockMemory(void* base, std::size_t bytes) {
  return ::VirtualLock(base, bytes) != FALSE || IsLargePage(base);
}

bool LockWouldFit(std::size_t /*bytes*/, std::size_t /*reserved*/) { return true; }

bool LockMemoryPiece(void* base, std::size_t bytes) { return LockMemory(base, bytes); }

bool UnlockMemory(void* base, std::size_t bytes) {
  return ::VirtualUnlock(base, bytes) != FALSE || IsLargePage(base);
}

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
std::wstring LockHeadroomNote(std::size_t /*bytes*/, std::size_t /*reserved*/) { return std::wstring(); }

bool PhysicalAddressOf(const void* /*address*/, std::uint64_t* /*physical*/) { return false; }

}  // namespace platform
