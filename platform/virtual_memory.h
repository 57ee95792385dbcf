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
// The pages a block may be mapped with: the system's small pages only, its
// large pages where they cost the lock nothing more than small ones, or its
// large pages where it offers them to this process whatever they cost.
enum class MemoryPages { kSmall, kLargeIfCheap, kLargeIfAvailable };
// CommitMemory as above; kSmall keeps large pages off the block (Linux:
// MADV_NOHUGEPAGE, for THP "always"), kLargeIfAvailable asks for them;
// `*pageBytes` gets the size in bytes of the pages the system agreed to
// (PageSize() when it did not). Linux: the block starts on a transparent huge
// page boundary and is advised to be made of them (MADV_HUGEPAGE), which the
// kernel honours where it can when the pages are touched or locked, so only
// LargePageBytes tells what it did; none are asked for where THP is "never",
// the process has THP disabled (PR_SET_THP_DISABLE) or the block is smaller
// than one. A lock of huge pages that are not free already (compacted, or
// handed back by the host of a virtual machine) costs seconds per GB more
// than one of small pages. kLargeIfCheap: the block starts on a huge page
// boundary but is locked on small pages (advised MADV_NOHUGEPAGE, `*pageBytes`
// is PageSize()); AllowLargePagesAfterLock then lets the kernel collapse it
// in the background. Windows: the block is committed with large pages, its
// size rounded up to GetLargePageMinimum, where the process holds the
// lock-pages privilege (it is enabled in the token); such pages are resident
// by nature, so kLargeIfCheap takes them as kLargeIfAvailable does.
void* CommitMemory(std::size_t bytes, MemoryPages pages, std::size_t* pageBytes);
// After the lock of a block committed kLargeIfCheap: lets the system make it
// of large pages later, at no cost to the caller now. Linux: MADV_HUGEPAGE on
// the locked block, so khugepaged collapses it in the background (a few MB a
// second) where THP is "madvise" or "always"; nothing is collapsed in the
// call. Windows: nothing (its large pages came with the commit).
void AllowLargePagesAfterLock(void* base, std::size_t bytes);
// Makes the whole large pages inside [base, base + bytes) of a locked block
// committed kLargeIfCheap large pages now, on the caller's thread, keeping
// their content. Linux: MADV_COLLAPSE, seconds per GB where the huge
// pages are not free already, so call it on a few MB at a time. False where
// nothing can be collapsed (no MADV_COLLAPSE in the kernel, THP off, no whole
// large page inside, or no huge page to be had now). Windows: false.
bool CollapseToLargePages(void* base, std::size_t bytes);
// Size in bytes of the pages that map most of [base, base + bytes) now:
// the large page size where large pages map more than half of it
// (LargePageBytes), else PageSize().
std::size_t MappedPageBytes(const void* base, std::size_t bytes);
// Bytes of [base, base + bytes) that are mapped with large pages now; 0 when
// none or when the system does not tell. Linux: AnonHugePages of the block's
// mappings in /proc/self/smaps (a mapping merged with its neighbours counts
// theirs too, so the sum is capped at `bytes`).
std::size_t LargePageBytes(const void* base, std::size_t bytes);
// Releases a whole block from CommitMemory, address range included; `bytes` is
// the size it was committed with. Null is ignored.
void FreeMemory(void* base, std::size_t bytes);

// Locks / unlocks [base, base + bytes) into physical memory. False on failure.
// Linux: a range that cannot be made resident (larger than MemAvailable or
// the headroom of the process's memory cgroups, less a margin for the kernel
// and the rest of the process) is refused before any page is touched, since
// the kernel would fault it in and end a process rather than fail the call.
// Windows: a block of large pages is locked by nature; where VirtualLock
// refuses one, the lock still succeeds (and the unlock of it is harmless).
bool LockMemory(void* base, std::size_t bytes);
bool UnlockMemory(void* base, std::size_t bytes);
// LockMemory in two steps, for a block locked piece by piece: whether a lock
// of `bytes` bytes fits now while `reserved` bytes more will be pinned or
// locked later in the run (Linux: the check of LockMemory over both, so the
// buffers taken after the block still find their room; Windows: always true,
// the working-set limits and VirtualLock decide), then the lock of one piece
// without that check.
bool LockWouldFit(std::size_t bytes, std::size_t reserved);
bool LockMemoryPiece(void* base, std::size_t bytes);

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
// set also holds the process's own pages). Linux: RLIMIT_MEMLOCK counts the
// process's locked bytes only, so the soft limit is raised to `bytes` plus
// what is locked already and the hard limit to the soft one where they are
// lower; neither is lowered.
WorkingSetLimits LimitsForLock(const WorkingSetLimits& current, std::size_t bytes);

// What bounds a lock of `bytes` bytes beyond the memory itself, as a sentence
// for the user to follow "Insufficient memory."; empty when nothing does.
// Windows: always empty. Linux: without CAP_IPC_LOCK, a block that with what
// the process has locked already exceeds the hard RLIMIT_MEMLOCK, with the
// size that can be locked (in kB when under 1 MB) and how to lift it.
std::wstring LockRefusalNote(std::size_t bytes);
// The same for the memory itself, for a caller that tells more than the
// dialog: a lock of `bytes` that with `reserved` bytes more (pinned later in
// the run) and its margin does not fit what the machine and the memory
// cgroups can still make resident, with the size that would. Windows and
// where it fits: empty.
std::wstring LockHeadroomNote(std::size_t bytes, std::size_t reserved);

// The physical address of the byte at `address` of this process's memory,
// which must be resident (a locked block). False where the system does not
// tell it (Linux without CAP_SYS_ADMIN, Windows).
bool PhysicalAddressOf(const void* address, std::uint64_t* physical);

}  // namespace platform
