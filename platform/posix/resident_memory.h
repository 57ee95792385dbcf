// How much memory can still be made resident on Linux: MemAvailable of
// /proc/meminfo, and the headroom of every memory cgroup the process is in,
// its own and each ancestor's, since a parent's limit binds as well. A lock
// beyond it is not refused by the kernel: with CAP_IPC_LOCK mlock faults the
// pages in, and when they cannot be had the OOM killer ends a process (in a
// memory cgroup, this one). Shared by the available-memory service and the
// lock guard of LockMemory; the root path of every function is the seam that
// lets tests read a made-up /proc and /sys tree ("" for the running system).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

// The whole of a small /proc, /sys or cgroup file into `*text`, read with
// plain system calls; reading stops once more than `limit` bytes are in.
// False when it cannot be opened or read.
bool ReadSmallFile(const std::string& path, std::string* text, std::size_t limit = 1u << 20);

// The value of the first line "<key> <count> kB" of a /proc text (meminfo,
// status, smaps), in bytes. False when no line starts with `key` or the first
// that does is not so.
bool ParseKibLine(std::string_view text, std::string_view key, std::uint64_t* bytes);
// MemAvailable of a /proc/meminfo text, in bytes. False when it has none.
bool ParseMemAvailable(std::string_view meminfo, std::uint64_t* bytes);

// One memory cgroup directory; v2 tells the unified hierarchy's file names
// from those of a v1 memory hierarchy.
struct CgroupDirectory {
  std::string path;
  bool v2 = false;
  bool operator==(const CgroupDirectory&) const = default;
};

// The memory cgroup directories that bound the process, from the texts of
// /proc/self/cgroup and /proc/self/mountinfo: for the v1 memory hierarchy and
// for the v2 hierarchy, each where it is mounted, the process's own cgroup
// first, then each ancestor up to the mount's root. `root` is put before
// every mount point. A cgroup outside what its mount shows is left out.
std::vector<CgroupDirectory> MemoryCgroupDirectories(std::string_view proc_cgroup,
                                                     std::string_view mountinfo,
                                                     const std::string& root);

// Bytes more that may be charged to one cgroup: its limit less what is
// charged to it and cannot be reclaimed (usage less the inactive file
// cache). v2: the lower of memory.max and memory.high against memory.current;
// v1: memory.limit_in_bytes against memory.usage_in_bytes, and the same for
// memory.memsw where it exists. False when the cgroup sets no limit or its
// figures cannot be read.
bool CgroupHeadroom(const CgroupDirectory& directory, std::uint64_t* bytes);

// Bytes that can still be made resident: the least of MemAvailable and the
// headroom of every cgroup of MemoryCgroupDirectories, all read under `root`.
// False when MemAvailable cannot be read.
bool ResidentHeadroom(const std::string& root, std::uint64_t* bytes);

// What a lock of `bytes` bytes leaves free of the headroom, for the kernel
// (the page tables of the locked block: 8 bytes per 4096-byte page, 1/512,
// doubled for the upper levels and slack) and for the rest of the process
// (its stacks, heap and what the dialog still allocates while the test runs):
// 64 MiB + bytes / 256. The automatic size of the memory panel (nine tenths of
// the free memory less 64 MB) always keeps at least that much free.
std::uint64_t LockMargin(std::uint64_t bytes);
// Whether a lock of `bytes` bytes, with its margin, fits into `headroom`.
bool LockFits(std::uint64_t bytes, std::uint64_t headroom);

}  // namespace platform::posix
