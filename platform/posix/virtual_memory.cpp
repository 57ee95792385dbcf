// Anonymous private mappings, mlock, and RLIMIT_MEMLOCK as the working-set
// limits (minimum = soft limit, maximum = hard limit).
#include "platform/virtual_memory.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/posix/resident_memory.h"

namespace platform {
namespace {

bool HasCapability(int capability) {
  __user_cap_header_struct header = {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

rlim_t ToRlimit(std::size_t bytes) {
  return bytes == SIZE_MAX ? RLIM_INFINITY : static_cast<rlim_t>(bytes);
}

std::size_t FromRlimit(rlim_t value) {
  return value == RLIM_INFINITY || value >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(value);
}

// Physical memory, and memory plus swap, in bytes; 0 when unknown.
void MachineMemory(std::uint64_t* ram, std::uint64_t* ram_and_swap) {
  struct sysinfo info = {};
  *ram = 0;
  *ram_and_swap = 0;
  if (::sysinfo(&info) != 0) return;
  *ram = static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  *ram_and_swap = *ram + static_cast<std::uint64_t>(info.totalswap) * info.mem_unit;
}

// The whole text of a system file; empty when it cannot be read.
std::string ReadText(const char* path, std::size_t limit = 1u << 20) {
  std::string text;
  if (!posix::ReadSmallFile(path, &text, limit)) text.clear();
  return text;
}

// Size of a transparent huge page in bytes where this process may have them
// for a block it advises so; 0 where THP is missing, "never", or disabled
// for the process.
std::size_t TransparentHugePageBytes() {
  const std::string enabled = ReadText("/sys/kernel/mm/transparent_hugepage/enabled");
  if (enabled.find("[always]") == std::string::npos &&
      enabled.find("[madvise]") == std::string::npos)
    return 0;
  if (::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) > 0) return 0;
  const std::string size = ReadText("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  const unsigned long long bytes = std::strtoull(size.c_str(), nullptr, 10);
  const std::size_t small = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (bytes == 0) return 2097152;  // older kernels do not say: the x86-64 size
  // Only a power of two above the small page is a page size.
  if (bytes <= small || (bytes & (bytes - 1)) != 0) return 0;
  return static_cast<std::size_t>(bytes);
}

// A fresh anonymous mapping of `bytes` bytes that starts on an `align`-byte
// boundary: a larger mapping with its ends cut off. Null when refused.
void* MapAligned(std::size_t bytes, std::size_t align) {
  if (bytes > SIZE_MAX - align) return nullptr;
  const std::size_t span = bytes + align;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
  const std::size_t head = aligned - start;
  if (head != 0) ::munmap(raw, head);
  const std::size_t tail = span - head - bytes;
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  return reinterpret_cast<void*>(aligned);
}

// Whether memory plus swap could ever hold a block of `bytes` bytes.
bool MachineCouldHold(std::size_t bytes) {
  std::uint64_t ram = 0;
  std::uint64_t ram_and_swap = 0;
  MachineMemory(&ram, &ram_and_swap);
  return ram_and_swap == 0 || bytes <= ram_and_swap;
}

}  // namespace

std::size_t PageSize() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

void* CommitMemory(std::size_t bytes) {
  // Whatever the overcommit policy, a block that memory plus swap could never
  // hold is refused here, as a commit beyond the commit limit is elsewhere.
  if (bytes == 0 || !MachineCouldHold(bytes)) return nullptr;
  void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return base == MAP_FAILED ? nullptr : base;
}

// The huge pages come when the block is first touched or locked; the advice
// only lets the kernel use them (where THP is "madvise") and start the block
// where whole ones fit. A block that is no whole huge page gets none.
void* CommitMemory(std::size_t bytes, MemoryPages pages, std::size_t* pageBytes) {
  *pageBytes = PageSize();
  const std::size_t huge = pages == MemoryPages::kSmall ? 0 : TransparentHugePageBytes();
  if (huge == 0 || bytes < huge) {
    // Where THP is "always" even a plain mapping may get huge pages.
    void* base = CommitMemory(bytes);
    if (base && pages == MemoryPages::kSmall) ::madvise(base, bytes, MADV_NOHUGEPAGE);
    return base;
  }
  if (!MachineCouldHold(bytes)) return nullptr;
  void* base = MapAligned(bytes, huge);
  if (!base) return nullptr;
  if (pages == MemoryPages::kLargeIfCheap) {
    // Faulted in on small pages, which the lock finds free at once; huge ones
    // would have to be compacted (THP defrag "madvise") or come back from the
    // host of a virtual machine, seconds per GB. AllowLargePagesAfterLock
    // lifts this once the block is resident.
    ::madvise(base, bytes, MADV_NOHUGEPAGE);
    return base;
  }
  if (::madvise(base, bytes, MADV_HUGEPAGE) == 0) *pageBytes = huge;
  return base;
}

// khugepaged collapses a resident block at its own pace (pages_to_scan every
// scan_sleep_millisecs), taking each huge page only where one is free, on its
// own thread; the block's content is kept. MADV_COLLAPSE would do it now,
// but at seconds per GB on the caller's thread.
void AllowLargePagesAfterLock(void* base, std::size_t bytes) {
  const std::size_t huge = TransparentHugePageBytes();
  if (!base || huge == 0 || bytes < huge) return;
  ::madvise(base, bytes, MADV_HUGEPAGE);
}

bool CollapseToLargePages(void* base, std::size_t bytes) {
  constexpr int kCollapse = 25;  // MADV_COLLAPSE, Linux 6.1; older headers lack it
  const std::size_t huge = TransparentHugePageBytes();
  if (!base || huge == 0) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t first = (start + huge - 1) & ~(static_cast<std::uintptr_t>(huge) - 1);
  const std::uintptr_t last = (start + bytes) & ~(static_cast<std::uintptr_t>(huge) - 1);
  if (last <= first) return false;
  return ::madvise(reinterpret_cast<void*>(first), last - first, kCollapse) == 0;
}

std::size_t MappedPageBytes(const void* base, std::size_t bytes) {
  if (LargePageBytes(base, bytes) <= bytes / 2) return PageSize();
  // THP may have been disabled for the process since: the size all the same.
  const std::string size = ReadText("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size");
  const unsigned long long huge = std::strtoull(size.c_str(), nullptr, 10);
  return huge > PageSize() ? static_cast<std::size_t>(huge) : 2097152;
}

std::size_t LargePageBytes(const void* base, std::size_t bytes) {
  if (!base || bytes == 0) return 0;
  const std::string smaps = ReadText("/proc/self/smaps", SIZE_MAX);  // one entry per mapping
  const auto first = reinterpret_cast<std::uintptr_t>(base);
  const std::uintptr_t last = first + bytes;
  std::uint64_t total = 0;
  bool inside = false;  // the lines below belong to a mapping that overlaps the block
  for (std::size_t at = 0; at < smaps.size();) {
    std::size_t end = smaps.find('\n', at);
    if (end == std::string::npos) end = smaps.size();
    const char* line = smaps.c_str() + at;
    unsigned long long from = 0, to = 0;
    unsigned long long kb = 0;
    char dash = 0;
    if (std::sscanf(line, "%llx%c%llx ", &from, &dash, &to) == 3 && dash == '-') {
      inside = from < last && to > first;
    } else if (inside && std::sscanf(line, "AnonHugePages: %llu kB", &kb) == 1) {
      total += kb * 1024;
    }
    at = end + 1;
  }
  return total < bytes ? static_cast<std::size_t>(total) : bytes;
}

void FreeMemory(void* base, std::size_t bytes) {
  if (base) ::munmap(base, bytes);
}

bool LockWouldFit(std::size_t bytes, std::size_t reserved) {
  // With CAP_IPC_LOCK (and under a large ulimit -l) mlock faults every page
  // in, and when the pages cannot be had the OOM killer ends a process, inside
  // a memory cgroup this one: a range that cannot be made resident is refused
  // before any page is touched. Where MemAvailable cannot be read, physical
  // memory is the bound.
  std::uint64_t headroom = 0;
  if (!posix::ResidentHeadroom("", &headroom)) {
    std::uint64_t ram_and_swap = 0;
    MachineMemory(&headroom, &ram_and_swap);
    if (headroom == 0) headroom = UINT64_MAX;
  }
  const std::uint64_t all = bytes > UINT64_MAX - reserved ? UINT64_MAX : std::uint64_t{bytes} + reserved;
  return posix::LockFits(all, headroom);
}

bool LockMemoryPiece(void* base, std::size_t bytes) { return ::mlock(base, bytes) == 0; }

bool LockMemory(void* base, std::size_t bytes) {
  if (!LockWouldFit(bytes, 0)) {
    errno = ENOMEM;
    return false;
  }
  return LockMemoryPiece(base, bytes);
}

bool UnlockMemory(void* base, std::size_t bytes) { return ::munlock(base, bytes) == 0; }

bool GetWorkingSetLimits(WorkingSetLimits* limits) {
  rlimit current;
  if (::getrlimit(RLIMIT_MEMLOCK, &current) != 0) return false;
  limits->minimum = FromRlimit(current.rlim_cur);
  limits->maximum = FromRlimit(current.rlim_max);
  return true;
}

// Only CAP_SYS_RESOURCE can raise a hard limit, so only with it is the hard
// limit changed at all (a lowered one could otherwise never come back).
// Without it the hard limit stays and the soft limit goes as near the wish as
// the hard limit lets it; that is enough when the process may lock beyond its
// limit anyway (CAP_IPC_LOCK), and a failure otherwise, with nothing changed.
bool SetWorkingSetLimits(const WorkingSetLimits& limits) {
  if (limits.minimum > limits.maximum) return false;
  rlimit current;
  if (::getrlimit(RLIMIT_MEMLOCK, &current) != 0) return false;
  const rlim_t want_soft = ToRlimit(limits.minimum);
  const rlim_t want_hard = ToRlimit(limits.maximum);
  rlimit next;
  if (HasCapability(CAP_SYS_RESOURCE)) {
    next.rlim_cur = want_soft;
    next.rlim_max = want_hard;
  } else {
    next.rlim_max = current.rlim_max;
    next.rlim_cur = want_soft < current.rlim_max ? want_soft : current.rlim_max;
    if (next.rlim_cur < want_soft && !HasCapability(CAP_IPC_LOCK)) return false;
  }
  return ::setrlimit(RLIMIT_MEMLOCK, &next) == 0;
}

namespace {
// Bytes this process has locked now (VmLck of /proc/self/status); 0 when
// unknown.
std::size_t LockedBytesNow() {
  std::uint64_t bytes = 0;
  return posix::ParseKibLine(ReadText("/proc/self/status"), "VmLck:", &bytes)
             ? static_cast<std::size_t>(bytes)
             : 0;
}
}  // namespace

WorkingSetLimits LimitsForLock(const WorkingSetLimits& current, std::size_t bytes) {
  // The limit bounds all the process's locked bytes, so another block locked
  // beside this one (several testers at once) counts too.
  const std::size_t locked = LockedBytesNow();
  const std::size_t need = bytes > SIZE_MAX - locked ? SIZE_MAX : locked + bytes;
  WorkingSetLimits limits;
  limits.minimum = current.minimum > need ? current.minimum : need;
  limits.maximum = current.maximum > limits.minimum ? current.maximum : limits.minimum;
  return limits;
}

// The memory itself: what the lock, `reserved` more and the lock's margin
// would need beyond what the machine and every memory cgroup can still make
// resident. Empty when it fits, or the headroom cannot be read.
std::wstring LockHeadroomNote(std::size_t bytes, std::size_t reserved) {
  std::uint64_t headroom = 0;
  if (!posix::ResidentHeadroom("", &headroom)) return std::wstring();
  const std::uint64_t all = bytes > UINT64_MAX - reserved ? UINT64_MAX : std::uint64_t{bytes} + reserved;
  if (posix::LockFits(all, headroom)) return std::wstring();
  // The largest block x whose lock, with `reserved` and their margin of
  // 64 MiB + (x + reserved) / 256, fits the headroom.
  const std::uint64_t margin = std::uint64_t{64} << 20;
  const std::uint64_t both = headroom > margin ? (headroom - margin) / 257 * 256 : 0;
  const std::uint64_t most = both > reserved ? both - reserved : 0;
  wchar_t text[200];
  if (reserved != 0) {
    std::swprintf(text, sizeof text / sizeof text[0],
                  L"The memory this process may still use (the memory cgroup's room included) "
                  L"leaves room for at most %llu MB, beside the %llu MB the rest of the run holds.",
                  static_cast<unsigned long long>(most >> 20),
                  static_cast<unsigned long long>((std::uint64_t{reserved} + (1u << 20) - 1) >> 20));
  } else {
    std::swprintf(text, sizeof text / sizeof text[0],
                  L"The memory this process may still use (the memory cgroup's room included) "
                  L"leaves room for at most %llu MB.",
                  static_cast<unsigned long long>(most >> 20));
  }
  return text;
}

std::wstring LockRefusalNote(std::size_t bytes) {
  if (HasCapability(CAP_IPC_LOCK)) return std::wstring();
  rlimit current;
  if (::getrlimit(RLIMIT_MEMLOCK, &current) != 0 || current.rlim_max == RLIM_INFINITY)
    return std::wstring();
  // The limit bounds all the process's locked bytes: a block that would fit
  // alone may not fit beside those locked already (other testers).
  const std::size_t locked = LockedBytesNow();
  const std::size_t need = bytes > SIZE_MAX - locked ? SIZE_MAX : locked + bytes;
  if (need <= current.rlim_max) return std::wstring();
  // A limit under 1 MB would read "0 MB".
  const bool megabytes = current.rlim_max >= (rlim_t{1} << 20);
  wchar_t text[160];
  std::swprintf(text, sizeof text / sizeof text[0],
                L"Without root, at most %llu %ls can be locked here; run as root or raise "
                L"ulimit -l.",
                static_cast<unsigned long long>(current.rlim_max >> (megabytes ? 20 : 10)),
                megabytes ? L"MB" : L"kB");
  return text;
}

// /proc/self/pagemap holds one 64-bit entry per virtual page: bit 63 set when
// the page is present in memory, bits 0-54 its frame number. Without
// CAP_SYS_ADMIN (checked when the file is opened) the kernel reports every
// frame as 0, which is never a page of this process: no answer, then.
bool PhysicalAddressOf(const void* address, std::uint64_t* physical) {
  const std::uint64_t page = PageSize();
  const std::uint64_t virt = reinterpret_cast<std::uintptr_t>(address);
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::uint64_t entry = 0;
  const ssize_t got = ::pread(fd, &entry, sizeof entry, static_cast<off_t>(virt / page * sizeof entry));
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof entry)) return false;
  constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
  constexpr std::uint64_t kFrameMask = (std::uint64_t{1} << 55) - 1;
  const std::uint64_t frame = entry & kFrameMask;
  if ((entry & kPresent) == 0 || frame == 0) return false;
  *physical = frame * page + virt % page;
  return true;
}

}  // namespace platform
