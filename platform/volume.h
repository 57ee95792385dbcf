// A volume opened as a raw device for unbuffered, synchronous whole-sector
// reads, and reads of it kept in flight together. Every step fails on its own,
// so a caller can tell which one did.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync.h"

namespace platform {

// Most reads a VolumeReads keeps in flight at once.
inline constexpr std::int32_t kMaxReadsInFlight = 32;

// The slots 0..depth-1 (depth 1..kMaxReadsInFlight) of reads kept in flight,
// the ones not in flight on a stack: taking one and giving it back is a step
// of an index, never a search.
class ReadSlots {
 public:
  explicit ReadSlots(std::int32_t depth) : depth_(depth), freeCount_(depth) {
    for (std::int32_t i = 0; i < depth; ++i) free_[i] = depth - 1 - i;
  }
  std::int32_t Depth() const { return depth_; }
  std::int32_t InFlight() const { return depth_ - freeCount_; }
  bool AnyFree() const { return freeCount_ > 0; }
  // A slot not in flight, now in flight; only while AnyFree.
  std::int32_t Take() { return free_[--freeCount_]; }
  // `slot`, taken before, is no longer in flight.
  void Give(std::int32_t slot) { free_[freeCount_++] = slot; }

 private:
  std::int32_t depth_;
  std::int32_t freeCount_;
  std::int32_t free_[kMaxReadsInFlight];
};

// One finished read of VolumeReads.
struct ReadCompletion {
  std::uint64_t tag;   // as given to Submit
  bool ok;             // the system reported no error
  std::uint32_t done;  // bytes delivered
  // Ended by CancelAll before the device answered: neither read nor failed.
  bool cancelled = false;
};

// Reads of one volume in flight together, each at its own byte offset, all
// unbuffered. Used by one thread at a time. Linux: an io_uring over the
// volume's descriptor; Windows: overlapped ReadFile on a second, overlapped
// handle of the volume, one event per read.
class VolumeReads {
 public:
  // CancelAll (completions dropped), then closes what it opened.
  virtual ~VolumeReads() = default;

  // Most reads in flight at once (the depth it was opened with).
  virtual std::int32_t Depth() const = 0;
  // Before the first Submit: every later read whose buffer lies inside
  // [base, base + bytes) (page-aligned, `bytes` a multiple of the page size)
  // may use pages the system holds once, here, instead of at every read
  // (Linux: io_uring registered buffers, which count against the locked-
  // memory limit without CAP_IPC_LOCK). The memory must stay mapped until
  // this object goes. False where the system does not; reads work either way.
  virtual bool UseBuffers(void* base, std::size_t bytes) {
    (void)base;
    (void)bytes;
    return false;
  }
  // Starts reading `length` bytes (whole sectors) at byte `offset` (a
  // multiple of the sector size) into `buffer` (sector-aligned; it must stay
  // valid until the read's completion has been taken or CancelAll has
  // returned). `tag` comes back with the completion. The read may only reach
  // the system at the next WaitCompletions. False when it failed at once (no
  // completion comes for it) or Depth() reads are already in flight.
  virtual bool Submit(void* buffer, std::uint32_t length, std::int64_t offset,
                      std::uint64_t tag) = 0;
  // Hands the submitted reads to the system and waits until at least one
  // read is done or the wake event given at opening is signalled. Stores up
  // to `max` completions, in any order, in `out` and returns their count;
  // 0 when woken or when no read is in flight.
  virtual std::int32_t WaitCompletions(ReadCompletion* out, std::int32_t max) = 0;
  // Asks the system to cancel every read in flight (Linux
  // IORING_OP_ASYNC_CANCEL of the descriptor's reads, Windows CancelIoEx) and
  // returns only when each one has completed or been cancelled. The
  // completions go into `out` (room for Depth(); null drops them), those the
  // cancel ended marked `cancelled`; returns their count.
  virtual std::int32_t CancelAll(ReadCompletion* out) = 0;

 protected:
  VolumeReads() = default;
  VolumeReads(const VolumeReads&) = delete;
  VolumeReads& operator=(const VolumeReads&) = delete;
};

class Volume {
 public:
  // Closes the device (Windows CloseHandle, Linux close).
  virtual ~Volume() = default;

  // Length of the volume in bytes. Windows IOCTL_DISK_GET_LENGTH_INFO; Linux
  // BLKGETSIZE64. False when the query fails.
  virtual bool QueryLength(std::int64_t* bytes) = 0;
  // Logical sector size in bytes, as reported (it may be 0 or absurd).
  // Windows: Geometry.BytesPerSector of IOCTL_DISK_GET_DRIVE_GEOMETRY_EX into
  // a 65 536-byte buffer; Linux BLKSSZGET. False when the query fails.
  virtual bool QuerySectorSize(std::int32_t* bytes) = 0;
  // Lets reads reach every sector up to the length, past the end of a file
  // system. Windows FSCTL_ALLOW_EXTENDED_DASD_IO; Linux needs nothing (true).
  virtual bool AllowExtendedAccess() = 0;
  // Moves the read position to byte `offset` from the start (a multiple of the
  // sector size). Windows SetFilePointerEx FILE_BEGIN; Linux lseek SEEK_SET.
  virtual bool Seek(std::int64_t offset) = 0;
  // Reads `length` bytes (whole sectors) at the position into `buffer`
  // (aligned to the sector size) and stores the bytes delivered in `*done`.
  // The position moves on by `*done`. True when the system call succeeded,
  // however many bytes it delivered. Windows ReadFile; Linux read.
  virtual bool Read(void* buffer, std::uint32_t length, std::uint32_t* done) = 0;
  // Whether the last Read failed only because another thread interrupted it
  // (platform::ThreadInterrupt; Linux EINTR, Windows ERROR_OPERATION_ABORTED):
  // no fault of the device.
  virtual bool LastReadInterrupted() const { return false; }
  // Up to `depth` (1..kMaxReadsInFlight) reads in flight together at explicit offsets,
  // leaving the position and Read alone; WaitCompletions also returns when the
  // manual-reset event `wake` is signalled (null: only on completions). The
  // result belongs to the caller and must go before this volume. Windows
  // reopens the device path overlapped (with extended access when it was
  // allowed here); Linux sets up an io_uring of depth entries. Null when the
  // system refuses, or for a volume that has no such reads.
  virtual std::unique_ptr<VolumeReads> OpenReads(std::int32_t depth, Handle wake) {
    (void)depth;
    (void)wake;
    return nullptr;
  }

 protected:
  Volume() = default;
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
};

// Opens the volume that a drive list item names, read-only, unbuffered and
// synchronous, shared with every other user: OpenVolumeAt of its device path.
// Windows: "\\.\" + drive. Linux: "/dev/" + drive ("/dev/cciss/c0d0" for
// "cciss/c0d0"), only for a text that is an item as ListDrives spells it (an
// entry of /sys/class/block); any other text (empty, holding "..", "!" or a
// leading "/") is refused without opening anything. Null when the volume
// cannot be opened, with the system's reason in `*reason` where one is given
// (Linux: the errno text, ENODEV for a text that is no item; Windows: the
// GetLastError text).
std::unique_ptr<Volume> OpenVolume(const std::wstring& drive, std::wstring* reason = nullptr);

// Opens the device node at `path` as OpenVolume does. Windows: CreateFileW
// (GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
// OPEN_EXISTING, FILE_FLAG_NO_BUFFERING). Linux (`path` ASCII): open(O_RDONLY |
// O_DIRECT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), refused unless the open
// descriptor is a block device (fstat), then made blocking again; so a node
// swapped for a FIFO or a terminal never blocks the caller or becomes its
// terminal. Null when it cannot be opened or is no block device (ENOTBLK),
// with the reason as OpenVolume gives it.
std::unique_ptr<Volume> OpenVolumeAt(const std::wstring& path, std::wstring* reason = nullptr);

// Where an engine gets its volumes. The system's volumes unless a test hands
// the engine a provider of fakes.
class VolumeProvider {
 public:
  virtual ~VolumeProvider() = default;
  // As OpenVolume: the opened volume, or null when it cannot be opened.
  virtual std::unique_ptr<Volume> Open(const std::wstring& drive) = 0;
};

}  // namespace platform
