// Page-granular memory from the system, locking it into physical memory, and
// the process limits that locking is bounded by.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Size of a page in bytes.
std::size_t PageSize();

// Commits `bytes` bytes of zeroed read/write memory at a fresh page-aligned
// address. Null when the system cannot provide it.
void* CommitMemory(std::size_t bytes);
// Releases a whole block from CommitMemory, address range included; `bytes` is
// the size it was committed with. Null is ignored.
void FreeMemory(void* base, std::size_t bytes);

// Locks / unlocks [base, base + bytes) into physical memory. False on failure.
// Linux: a range that cannot be made resident (larger than MemAvailable or
// the headroom of the process's memory cgroups, less a margin for the kernel
// and the rest of the process) is refused before any page is touched, since
// the kernel would fault it in and end a process rather than fail the call.
bool LockMemory(void* base, std::size_t bytes);
bool UnlockMemory(void* base, std::size_t bytes);

// The process's limits on locked memory, in bytes. Windows: the minimum and
// maximum working-set sizes. Linux: RLIMIT_MEMLOCK, minimum = soft limit,
// maximum = hard limit (unlimited reads as SIZE_MAX).
struct WorkingSetLimits {
  std::size_t minimum = 0;
  std::size_t maximum = 0;
  bool operator==(const WorkingSetLimits&) const = default;
};
bool GetWorkingSetLimits(WorkingSetLimits* limits);
// Sets both limits. Passing back what GetWorkingSetLimits gave restores the
// limits exactly. Linux never lowers a hard limit that it could not raise
// again (without the privilege to raise it, the hard limit is kept, and the
// call succeeds if the soft limit reaches `minimum` or the process may lock
// beyond its limit anyway, CAP_IPC_LOCK). False when the limits cannot be set
// (Linux: also when minimum > maximum).
bool SetWorkingSetLimits(const WorkingSetLimits& limits);

// The limits a lock of `bytes` bytes needs, given the limits `current` now in
// force. Windows: minimum bytes + 64 MiB, maximum bytes + 128 MiB (the working
// set also holds the process's own pages). Linux: RLIMIT_MEMLOCK counts locked
// bytes only, so the soft limit is raised to `bytes` and the hard limit to the
// soft one where they are lower; neither is lowered.
WorkingSetLimits LimitsForLock(const WorkingSetLimits& current, std::size_t bytes);

// What bounds a lock of `bytes` bytes beyond the memory itself, as a sentence
// for the user to follow "Insufficient memory."; empty when nothing does.
// Windows: always empty. Linux: without CAP_IPC_LOCK, a block larger than the
// hard RLIMIT_MEMLOCK, with the size that can be locked and how to lift it.
std::wstring LockRefusalNote(std::size_t bytes);

// The physical address of the byte at `address` of this process's memory,
// which must be resident (a locked block). False where the system does not
// tell it (Linux without CAP_SYS_ADMIN, Windows).
bool PhysicalAddressOf(const void* address, std::uint64_t* physical);

}  // namespace platform
