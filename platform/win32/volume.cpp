/*
 * Opens a Windows volume or device for unbuffered reading and offers two ways to read it. The
 * synchronous handle serves the size queries and Seek followed by Read, while OpenReads opens the
 * same path again, overlapped, for several reads in flight. There a slot ties together an
 * OVERLAPPED, an event, a tag and an in-flight flag, from Submit until WaitCompletions or
 * CancelAll collects the read and gives the slot back. Extended access is granted per handle, so
 * AllowExtendedAccess has to come before OpenReads for the second handle to get it too.
 */
#include "platform/volume.h"

#include "platform/win32/win32.h"

#include <winioctl.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>

namespace platform {
namespace {

// Room for the geometry record and the variable data the driver puts after it.
constexpr DWORD kGeometryBufferBytes = 65536;

// Overlapped reads on a handle of their own, one manual-reset event per slot,
// so that one WaitForMultipleObjects waits for any read and the wake event.
class OverlappedReads final : public VolumeReads {
 public:
  // Takes over `h`, which the destructor closes; `wake` is borrowed, may be null and must outlive
  // the waits.
  OverlappedReads(HANDLE h, std::int32_t depth, HANDLE wake) : h_(h), wake_(wake), slots_(depth) {}
  bool Init() {
    for (std::int32_t i = 0; i < slots_.Depth(); ++i) {
      events_[i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      // The events made so far are left to the destructor, which skips the null ones.
      if (!events_[i]) return false;
    }
    return true;
  }
  ~OverlappedReads() override {
    // The system may write to an OVERLAPPED and signal its event until the read ends, so the reads
    // are finished before anything is closed.
    CancelAll(nullptr);
    for (HANDLE e : events_)
      if (e) ::CloseHandle(e);
    ::CloseHandle(h_);
  }

  std::int32_t Depth() const override { return slots_.Depth(); }

  // False means that no read was started, with all slots taken or the read refused; no completion
  // follows for it. After true, `buffer` must stay valid until the read is reported or cancelled.
  bool Submit(void* buffer, std::uint32_t length, std::int64_t offset, std::uint64_t tag) override {
    if (!slots_.AnyFree()) return false;
    const std::int32_t slot = slots_.Take();
    OVERLAPPED& ov = overlapped_[slot];
    std::memset(&ov, 0, sizeof ov);
    // The 64-bit offset goes in as two halves: 5 GiB, 0x140000000, gives Offset 0x40000000 and
    // OffsetHigh 1.
    ov.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
    ov.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    // ReadFile resets this event as it starts, so a reused slot needs no ResetEvent.
    ov.hEvent = events_[slot];
    // Done at once (TRUE) or pending: either way the event tells.
    if (!ReadFile(h_, buffer, length, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING) {
      slots_.Give(slot);
      return false;
    }
    tags_[slot] = tag;
    out_[slot] = true;
    return true;
  }

  // Blocks until at least one read has ended, then returns up to `max` of them. Zero means nothing
  // in flight, a `max` below 1, or the wake event. Ended reads beyond `max` keep their slots for
  // the next call.
  std::int32_t WaitCompletions(ReadCompletion* out, std::int32_t max) override {
    if (max < 1) return 0;
    for (;;) {
      // The reads and the wake event together must stay within MAXIMUM_WAIT_OBJECTS, or the wait
      // fails.
      HANDLE waits[kMaxReadsInFlight + 1];
      DWORD count = 0;
      std::int32_t got = 0;
      for (std::int32_t slot = 0; slot < slots_.Depth(); ++slot) {
        if (!out_[slot]) continue;
        if (got < max && HasOverlappedIoCompleted(&overlapped_[slot])) {
          DWORD done = 0;
          const BOOL ok = GetOverlappedResult(h_, &overlapped_[slot], &done, FALSE);
          out[got++] = ReadCompletion{tags_[slot], ok != FALSE, done};
          out_[slot] = false;
          slots_.Give(slot);
        } else {
          waits[count++] = events_[slot];
        }
      }
      // With nothing in flight, an infinite wait would have no read to end it.
      if (got > 0 || count == 0) return got;
      // Reads first: a wait that ends on the wake event found none done.
      const DWORD reads = count;
      if (wake_) waits[count++] = wake_;
      const DWORD r = WaitForMultipleObjects(count, waits, FALSE, INFINITE);
      // With three reads out, the wake event has index 3. The lowest signalled index is returned,
      // so 3 means that no read's event was set.
      if (wake_ && r == WAIT_OBJECT_0 + reads) return 0;
      // The pause keeps a wait that fails repeatedly from spinning; the next pass still polls each
      // read's status.
      if (r == WAIT_FAILED) Sleep(1);
    }
  }

  // Returns once no read is in flight, so the caller may then free the buffers. `out` needs room
  // for every read in flight; with null the results are dropped and the count is 0.
  std::int32_t CancelAll(ReadCompletion* out) override {
    if (slots_.InFlight() == 0) return 0;
    CancelIoEx(h_, nullptr);
    // Each OVERLAPPED stays in use until its read has ended.
    std::int32_t got = 0;
    for (std::int32_t slot = 0; slot < slots_.Depth(); ++slot) {
      if (!out_[slot]) continue;
      DWORD done = 0;
      const BOOL ok = GetOverlappedResult(h_, &overlapped_[slot], &done, TRUE);
      // A read that finished before the cancel reached it still reports its own result, with
      // `cancelled` false.
      const bool cancelled = !ok && GetLastError() == ERROR_OPERATION_ABORTED;
      if (out) out[got++] = ReadCompletion{tags_[slot], ok != FALSE, done, cancelled};
      out_[slot] = false;
      slots_.Give(slot);
    }
    return got;
  }

 private:
  const HANDLE h_;
  const HANDLE wake_;
  ReadSlots slots_;
  OVERLAPPED overlapped_[kMaxReadsInFlight] = {};
  HANDLE events_[kMaxReadsInFlight] = {};
  std::uint64_t tags_[kMaxReadsInFlight] = {};
  bool out_[kMaxReadsInFlight] = {};
};

// The same device opened again, overlapped, with extended access when
// `extended`. INVALID_HANDLE_VALUE when either step fails.
HANDLE OpenOverlapped(const std::wstring& path, bool extended) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE || !extended) return h;
  OVERLAPPED ov{};
  ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD returned = 0;
  bool ok = ov.hEvent != nullptr;
  // On an overlapped handle the request may be left pending, so its result is awaited before the
  // event is closed.
  if (ok && !DeviceIoControl(h, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0, &returned,
                             &ov))
    ok = GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(h, &ov, &returned, TRUE);
  if (ov.hEvent) ::CloseHandle(ov.hEvent);
  if (!ok) {
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

// Owns the synchronous handle and keeps the path, from which OpenReads opens its separate handle.
class RawVolume final : public Volume {
 public:
  RawVolume(HANDLE h, std::wstring path) : h_(h), path_(std::move(path)) {}
  ~RawVolume() override { ::CloseHandle(h_); }

  bool QueryLength(std::int64_t* bytes) override {
    GET_LENGTH_INFORMATION info{};
    DWORD returned = 0;
    if (!DeviceIoControl(h_, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info,
                         &returned, nullptr))
      return false;
    *bytes = info.Length.QuadPart;
    return true;
  }
  bool QuerySectorSize(std::int32_t* bytes) override {
    auto* buffer = new (std::nothrow) unsigned char[kGeometryBufferBytes];
    if (!buffer) return false;
    DWORD returned = 0;
    bool ok = DeviceIoControl(h_, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, buffer,
                              kGeometryBufferBytes, &returned, nullptr) != FALSE;
    if (ok) {
      DISK_GEOMETRY_EX geometry;
      // Just the fixed head of the record is copied; whatever the driver put behind it is ignored.
      std::memcpy(&geometry, buffer, sizeof geometry);
      *bytes = static_cast<std::int32_t>(geometry.Geometry.BytesPerSector);
    }
    delete[] buffer;
    return ok;
  }
  bool AllowExtendedAccess() override {
    DWORD returned = 0;
    extended_ = DeviceIoControl(h_, FSCTL_ALLOW_EXTENDED_DASD_IO, nullptr, 0, nullptr, 0,
                                &returned, nullptr) != FALSE;
    return extended_;
  }
  bool Seek(std::int64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(h_, to, nullptr, FILE_BEGIN) != FALSE;
  }
  bool Read(void* buffer, std::uint32_t length, std::uint32_t* done) override {
    DWORD n = 0;
    BOOL ok = ReadFile(h_, buffer, length, &n, nullptr);
    // The error code is read right after ReadFile, before another call can replace it. A
    // successful read clears the flag.
    interrupted_ = !ok && GetLastError() == ERROR_OPERATION_ABORTED;
    *done = n;
    return ok != FALSE;
  }
  bool LastReadInterrupted() const override { return interrupted_; }
  // The synchronous handle stays as it is: reads in flight get a handle of
  // their own, opened overlapped.
  std::unique_ptr<VolumeReads> OpenReads(std::int32_t depth, Handle wake) override {
    // The per-slot arrays hold kMaxReadsInFlight entries, so a larger depth would run past them.
    if (depth < 1 || depth > kMaxReadsInFlight) return nullptr;
    HANDLE h = OpenOverlapped(path_, extended_);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    auto* reads = new (std::nothrow) OverlappedReads(h, depth, reinterpret_cast<HANDLE>(wake));
    if (!reads) {
      ::CloseHandle(h);
      return nullptr;
    }
    std::unique_ptr<VolumeReads> owned(reads);
    // `owned` already holds the object, so its destructor closes the handle and any events made.
    if (!reads->Init()) return nullptr;
    return owned;
  }

 private:
  HANDLE h_;
  const std::wstring path_;
  bool extended_ = false;  // extended access was asked for and granted
  bool interrupted_ = false;  // the last Read was cancelled by another thread
};

// Null, with the system's words for `code` in `*reason` where one is wanted
// (its line end and full stop left off, to follow a colon).
std::unique_ptr<Volume> Refused(DWORD code, std::wstring* reason) {
  if (!reason) return nullptr;
  wchar_t* text = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (text) {
    *reason = text;
    ::LocalFree(text);
  } else {
    reason->clear();
  }
  // "Access is denied.\r\n" becomes "Access is denied"; if nothing is left, code 5 reads "error
  // 5".
  while (!reason->empty() && (reason->back() == L'\n' || reason->back() == L'\r' ||
                              reason->back() == L' ' || reason->back() == L'.'))
    reason->pop_back();
  if (reason->empty()) *reason = L"error " + std::to_wstring(code);
  return nullptr;
}

}  // namespace

std::unique_ptr<Volume> OpenVolume(const std::wstring& drive, std::wstring* reason) {
  // "C:" becomes \\.\C:, the volume itself; a trailing backslash would name its root directory
  // instead.
  return OpenVolumeAt(L"\\\\.\\" + drive, reason);
}

std::unique_ptr<Volume> OpenVolumeAt(const std::wstring& path, std::wstring* reason) {
  // Without buffering, read offsets and lengths must be multiples of the sector size, and the
  // buffer suitably aligned.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Refused(::GetLastError(), reason);
  auto* volume = new (std::nothrow) RawVolume(h, path);
  if (!volume) {
    ::CloseHandle(h);
    return Refused(ERROR_NOT_ENOUGH_MEMORY, reason);
  }
  return std::unique_ptr<Volume>(volume);
}

}  // namespace platform
