// Volumes for disk engine tests, handed to the engine through its
// VolumeProvider seam: a synthetic volume with chosen length, sector size, bad
// sectors, short reads and failing steps, or a system volume passed through.
// Either way every seek and read is logged with its time, reads can be held at
// a gate, and the provider counts the volumes it has open and notes the
// priority of the thread that reads.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "platform/volume.h"

struct SectorRange {
  std::int64_t first;  // sector number
  std::int64_t count;  // sectors
};

struct FakeVolumeConfig {
  std::int64_t length = 0;       // bytes
  std::int32_t sectorSize = 512;  // bytes, as the geometry reports it
  // A read touching any of these sectors fails: false, 0 bytes, position kept.
  std::vector<SectorRange> badSectors;
  // A read starting at one of these byte offsets succeeds with one sector
  // fewer than asked (no bytes at all for a one-sector read).
  std::vector<std::int64_t> shortReadOffsets;
  bool failOpen = false;
  bool failLength = false;
  bool failGeometry = false;
  bool failExtended = false;
  std::uint32_t readDelayMs = 0;  // each read takes at least this long
  // Open the system's volume instead and pass every call through to it; the
  // fields above except readDelayMs then play no part.
  bool passThrough = false;
};

struct VolumeEvent {
  enum Kind { kSeek, kRead } kind;
  std::int64_t offset;  // bytes: seek target, or where the read started
  std::uint32_t length = 0;  // read: bytes asked
  std::uint32_t done = 0;    // read: bytes delivered
  bool ok = false;           // read: result of the call
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();  // when logged
};

class FakeVolumeProvider : public platform::VolumeProvider {
 public:
  explicit FakeVolumeProvider(FakeVolumeConfig config) : config_(std::move(config)) {}

  std::unique_ptr<platform::Volume> Open(const std::wstring& drive) override;

  // Reads numbered `index` and later (0 is the first read of the provider)
  // wait at the gate until ReleaseReads.
  void HoldReadsFrom(std::int64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdFrom_ = index;
  }
  // Lets every held and later read through.
  void ReleaseReads() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdFrom_ = -1;
    cv_.notify_all();
  }
  // True once a read waits at the gate.
  bool WaitUntilReadHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return held_ > 0; });
  }

  std::vector<VolumeEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<VolumeEvent> Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<VolumeEvent> reads;
    for (const VolumeEvent& e : events_)
      if (e.kind == VolumeEvent::kRead) reads.push_back(e);
    return reads;
  }
  std::int64_t ReadCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  int OpenCount() {  // volumes opened and not yet closed
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }
  int OpenAttempts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return attempts_;
  }
  std::wstring LastDrive() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastDrive_;
  }
  // platform::CurrentThreadPriority of the thread that made the first read,
  // taken on that thread; false before any read.
  bool ReaderPriority(std::int32_t* priority) {
    std::lock_guard<std::mutex> lock(mutex_);
    *priority = readerPriority_;
    return reads_ > 0;
  }

 private:
  friend class FakeVolume;
  // The log keeps the first events only, so a long run cannot fill memory.
  static constexpr std::size_t kMaxEvents = 200000;

  void Log(const VolumeEvent& e) {
    // mutex_ held
    if (events_.size() < kMaxEvents) events_.push_back(e);
  }
  // Called by a volume at the start of each read: waits at the gate if held.
  void EnterRead() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::int64_t index = reads_++;
    if (index == 0) readerPriority_ = platform::CurrentThreadPriority();
    if (holdFrom_ >= 0 && index >= holdFrom_) {
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return holdFrom_ < 0 || index < holdFrom_; });
      --held_;
    }
  }
  void Closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
  }

  const FakeVolumeConfig config_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<VolumeEvent> events_;
  std::int64_t reads_ = 0;
  std::int64_t holdFrom_ = -1;
  int held_ = 0;
  int open_ = 0;
  int attempts_ = 0;
  std::int32_t readerPriority_ = 0;
  std::wstring lastDrive_;
};

class FakeVolume final : public platform::Volume {
 public:
  FakeVolume(FakeVolumeProvider* owner, std::unique_ptr<platform::Volume> real)
      : owner_(owner), config_(owner->config_), real_(std::move(real)) {}
  ~FakeVolume() override {
    real_.reset();
    owner_->Closed();
  }

  bool QueryLength(std::int64_t* bytes) override {
    if (real_) return real_->QueryLength(bytes);
    if (config_.failLength) return false;
    *bytes = config_.length;
    return true;
  }
  bool QuerySectorSize(std::int32_t* bytes) override {
    if (real_) return real_->QuerySectorSize(bytes);
    if (config_.failGeometry) return false;
    *bytes = config_.sectorSize;
    return true;
  }
  bool AllowExtendedAccess() override {
    if (real_) return real_->AllowExtendedAccess();
    return !config_.failExtended;
  }
  bool Seek(std::int64_t offset) override {
    bool ok = real_ ? real_->Seek(offset) : offset >= 0;
    if (ok) position_ = offset;
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->Log({VolumeEvent::kSeek, offset, 0, 0, ok});
    return ok;
  }
  bool Read(void* buffer, std::uint32_t length, std::uint32_t* done) override {
    owner_->EnterRead();
    if (config_.readDelayMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(config_.readDelayMs));
    const std::int64_t start = position_;
    bool ok;
    if (real_) {
      ok = real_->Read(buffer, length, done);
    } else {
      ok = Simulate(length, done);
    }
    position_ += *done;
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->Log({VolumeEvent::kRead, start, length, *done, ok});
    return ok;
  }

 private:
  bool Simulate(std::uint32_t length, std::uint32_t* done) {
    *done = 0;
    const std::int64_t sector = config_.sectorSize > 0 ? config_.sectorSize : 1;
    const std::int64_t firstSector = position_ / sector;
    const std::int64_t endSector = (position_ + length + sector - 1) / sector;
    for (const SectorRange& bad : config_.badSectors)
      if (bad.first < endSector && firstSector < bad.first + bad.count) return false;
    // As a device does at its end: only what is there.
    std::int64_t available = config_.length - position_;
    if (available < 0) available = 0;
    std::uint32_t n = length <= available ? length : static_cast<std::uint32_t>(available);
    for (std::int64_t offset : config_.shortReadOffsets)
      if (offset == position_) n = length > sector ? static_cast<std::uint32_t>(length - sector) : 0;
    *done = n;
    return true;
  }

  FakeVolumeProvider* owner_;
  const FakeVolumeConfig& config_;
  std::unique_ptr<platform::Volume> real_;
  std::int64_t position_ = 0;
};

inline std::unique_ptr<platform::Volume> FakeVolumeProvider::Open(const std::wstring& drive) {
  std::unique_ptr<platform::Volume> real;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++attempts_;
    lastDrive_ = drive;
    if (!config_.passThrough && config_.failOpen) return nullptr;
  }
  if (config_.passThrough) {
    real = platform::OpenVolume(drive);
    if (!real) return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++open_;
  }
  return std::make_unique<FakeVolume>(this, std::move(real));
}
