// Page-granular memory from the system, locking it into physical memory, and
// the process limits that locking is bounded by.
#pragma once
#include <cstddef>
#include <cstdint>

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

}  // namespace platform
