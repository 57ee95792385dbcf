// Volumes for disk engine tests, handed to the engine through its
// VolumeProvider seam: a synthetic volume with chosen length, sector size, bad
// sectors, short reads and failing steps, or a system volume passed through.
// Either way every seek and read is logged with its time, reads can be held at
// a gate, and the provider counts the volumes it has open and notes the
// priority of the thread that reads. Reads in flight (OpenReads) go through
// the same log and gate: a synthetic volume answers them itself, in the order
// chosen, and a passed-through one hands them to the system's; the provider
// counts the reads out and cancelled and writes into each buffer when its read
// ends, as a device would.
#pragma once
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/volume.h"
#include "support/blocking_pipe.h"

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
  // A read touching any of these sectors takes slowDelayMs more, as a
  // sector the drive reads only after retries.
  std::vector<SectorRange> slowSectors;
  std::uint32_t slowDelayMs = 0;
  // A read starting at one of these byte offsets takes that many
  // milliseconds more.
  std::vector<std::pair<std::int64_t, std::uint32_t>> delayedOffsets;
  bool failReads = false;  // OpenReads refuses
  // Reads in flight: Submit refuses a read starting at one of these byte
  // offsets, as a full or failing queue does; such a read is not numbered.
  std::vector<std::int64_t> refusedSubmitOffsets;
  // Reads in flight of a synthetic volume: the newest of those done comes
  // back first, and at most this many a wait (0: all that are done).
  bool newestFirst = false;
  std::int32_t completionsPerWait = 0;
  // Reads in flight: a cancel does not reach a read held at the gate, as
  // with reads the device already has; CancelAll waits until it is let by.
  bool cancelWaitsForHeld = false;
  // One read at a time: the reads of these numbers (0 is the first) fail as
  // if another thread had interrupted them (LastReadInterrupted).
  std::vector<std::int64_t> interruptedReads;
  // One read at a time: a read held at the gate waits in a system call that
  // interrupting the reader ends (then it fails as interrupted), or until
  // ReleaseBlockedRead.
  bool heldReadsInterruptible = false;
  // One read at a time: a read asking fewer bytes than this (a narrowing
  // read of a failed chunk) waits at the gate until ReleaseReads, whatever
  // its number; 0: none.
  std::uint32_t holdReadsBelow = 0;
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
  bool cancelled = false;    // read in flight: cancelled before it came back
};

class FakeVolumeProvider : public platform::VolumeProvider {
 public:
  explicit FakeVolumeProvider(FakeVolumeConfig config)
      : config_(std::move(config)), release_(platform::CreateManualResetEvent()) {}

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
    smallReleased_ = true;
    cv_.notify_all();
    platform::SetEvent(release_.get());
  }
  // Reads in flight: true once the reader has waited with nothing but held
  // reads out.
  bool WaitUntilReaderWaits(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return readerWaited_; });
  }
  // Reads in flight: `hook` runs on the reader's thread each time a wait is
  // about to hand back completions (null: nothing).
  void BeforeCompletions(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeCompletions_ = std::move(hook);
  }
  // Lets one read blocked in its system call (heldReadsInterruptible) go.
  void ReleaseBlockedRead() { blocked_.Write(); }
  // Lets the oldest held read through; the later ones stay held.
  void ReleaseOneRead() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holdFrom_ >= 0) ++holdFrom_;
    cv_.notify_all();
    platform::SetEvent(release_.get());
  }
  // True once `count` reads in flight wait at the gate together.
  bool WaitUntilReadsHeld(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return held_ >= count; });
  }
  // Reads in flight: out now, the most out at once, cancelled, and the depth
  // the last OpenReads asked for.
  int Outstanding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(out_.size());
  }
  int MaxOutstanding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxOut_;
  }
  int Cancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
  }
  std::int32_t DepthAsked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return depthAsked_;
  }
  // Whether a read in flight has its buffer inside [base, base + bytes).
  bool ReadOutIn(const void* base, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto* b = static_cast<const char*>(base);
    for (const auto& o : out_) {
      const auto* p = static_cast<const char*>(o.first);
      if (p < b + bytes && b < p + o.second) return true;
    }
    return false;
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
  friend class FakeReads;
  // The log keeps the first events only, so a long run cannot fill memory.
  static constexpr std::size_t kMaxEvents = 200000;

  void Log(const VolumeEvent& e) {
    // mutex_ held
    if (events_.size() < kMaxEvents) events_.push_back(e);
  }
  // The number of a read now starting, the reader's priority noted at the
  // first (mutex_ held).
  std::int64_t NumberRead() {
    const std::int64_t index = reads_++;
    if (index == 0) readerPriority_ = platform::CurrentThreadPriority();
    return index;
  }
  // Called by a volume at the start of each read: waits at the gate if held.
  // The read's number; `*interrupted` when the wait was interrupted.
  std::int64_t EnterRead(bool* interrupted = nullptr, std::uint32_t length = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::int64_t index = NumberRead();
    if (length < config_.holdReadsBelow && !smallReleased_) {
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return smallReleased_; });
      --held_;
    }
    if (config_.heldReadsInterruptible && holdFrom_ >= 0 && index >= holdFrom_) {
      ++held_;
      cv_.notify_all();
      lock.unlock();
      const bool read = blocked_.Read();
      lock.lock();
      --held_;
      if (interrupted) *interrupted = !read;
      return index;
    }
    if (holdFrom_ >= 0 && index >= holdFrom_) {
      ++held_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return holdFrom_ < 0 || index < holdFrom_; });
      --held_;
    }
    return index;
  }
  void Closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
  }
  // Reads in flight. The number of a read going out and whether the gate
  // holds it; its log entry is returned in `*event` (-1 past the log's end).
  std::int64_t ReadOut(std::int64_t offset, std::uint32_t length, void* buffer, bool* held,
                       std::int64_t* event) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t index = NumberRead();
    *held = holdFrom_ >= 0 && index >= holdFrom_;
    if (*held) {
      ++held_;
      cv_.notify_all();
    }
    *event = events_.size() < kMaxEvents ? static_cast<std::int64_t>(events_.size()) : -1;
    Log({VolumeEvent::kRead, offset, length, 0, false});
    out_.emplace_back(buffer, length);
    maxOut_ = std::max(maxOut_, static_cast<int>(out_.size()));
    return index;
  }
  // True, and the read no longer counted as held, once the gate lets it by.
  bool LetThrough(std::int64_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holdFrom_ >= 0 && index >= holdFrom_) return false;
    --held_;
    return true;
  }
  // The read's end: the device writes its buffer, then it is no longer out.
  void ReadBack(std::int64_t event, void* buffer, std::uint32_t done, bool ok, bool wasHeld,
                bool cancelled) {
    // Into memory the tester must still hold: a freed ring would fault here.
    *static_cast<volatile char*>(buffer) = 0x5A;
    std::memset(buffer, 0x5A, done);
    std::lock_guard<std::mutex> lock(mutex_);
    if (wasHeld) --held_;
    if (cancelled) ++cancelled_;
    if (event >= 0) {
      events_[event].done = done;
      events_[event].ok = ok;
      events_[event].cancelled = cancelled;
    }
    auto it = std::find_if(out_.begin(), out_.end(), [&](const auto& o) { return o.first == buffer; });
    if (it != out_.end()) out_.erase(it);
  }

  const FakeVolumeConfig config_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<VolumeEvent> events_;
  std::int64_t reads_ = 0;
  std::int64_t holdFrom_ = -1;
  bool smallReleased_ = false;  // holdReadsBelow no longer holds
  int held_ = 0;
  int open_ = 0;
  int attempts_ = 0;
  std::int32_t readerPriority_ = 0;
  std::wstring lastDrive_;
  platform::UniqueHandle release_;  // set when the gate lets reads by
  BlockingPipe blocked_;  // where held reads wait with heldReadsInterruptible
  std::function<void()> beforeCompletions_;
  bool readerWaited_ = false;
  void NoteReaderWaits() {
    std::lock_guard<std::mutex> lock(mutex_);
    readerWaited_ = true;
    cv_.notify_all();
  }
  std::vector<std::pair<void*, std::uint32_t>> out_;  // buffers of reads in flight
  int maxOut_ = 0;
  int cancelled_ = 0;
  std::int32_t depthAsked_ = 0;
};

// The delay of a synthetic volume's read of `length` bytes at byte `position`.
inline std::uint32_t ReadDelayMs(const FakeVolumeConfig& config, std::int64_t position,
                                 std::uint32_t length) {
  const std::int64_t sector = config.sectorSize > 0 ? config.sectorSize : 1;
  const std::int64_t firstSector = position / sector;
  const std::int64_t endSector = (position + length + sector - 1) / sector;
  std::uint32_t delay = config.readDelayMs;
  for (const auto& [offset, ms] : config.delayedOffsets)
    if (offset == position) delay += ms;
  for (const SectorRange& slow : config.slowSectors)
    if (slow.first < endSector && firstSector < slow.first + slow.count)
      return delay + config.slowDelayMs;
  return delay;
}

// What a synthetic volume's read of `length` bytes at byte `position` gives.
inline bool SimulateRead(const FakeVolumeConfig& config, std::int64_t position,
                         std::uint32_t length, std::uint32_t* done) {
  *done = 0;
  const std::int64_t sector = config.sectorSize > 0 ? config.sectorSize : 1;
  const std::int64_t firstSector = position / sector;
  const std::int64_t endSector = (position + length + sector - 1) / sector;
  for (const SectorRange& bad : config.badSectors)
    if (bad.first < endSector && firstSector < bad.first + bad.count) return false;
  // As a device does at its end: only what is there.
  std::int64_t available = config.length - position;
  if (available < 0) available = 0;
  std::uint32_t n = length <= available ? length : static_cast<std::uint32_t>(available);
  for (std::int64_t offset : config.shortReadOffsets)
    if (offset == position) n = length > sector ? static_cast<std::uint32_t>(length - sector) : 0;
  *done = n;
  return true;
}

// Reads in flight of a FakeVolume: answered by SimulateRead after the read
// delay, or by the system's reads of a passed-through volume.
class FakeReads final : public platform::VolumeReads {
 public:
  FakeReads(FakeVolumeProvider* owner, std::unique_ptr<platform::VolumeReads> real,
            std::int32_t depth, platform::Handle wake)
      : owner_(owner), config_(owner->config_), real_(std::move(real)), depth_(depth),
        wake_(wake) {}
  ~FakeReads() override { CancelAll(nullptr); }

  std::int32_t Depth() const override { return depth_; }
  bool UseBuffers(void* base, std::size_t bytes) override {
    return real_ && real_->UseBuffers(base, bytes);
  }
  bool Submit(void* buffer, std::uint32_t length, std::int64_t offset,
              std::uint64_t tag) override {
    if (static_cast<std::int32_t>(pending_.size()) >= depth_) return false;
    const std::vector<std::int64_t>& refused = config_.refusedSubmitOffsets;
    if (std::find(refused.begin(), refused.end(), offset) != refused.end()) return false;
    Pending p;
    p.buffer = buffer;
    p.length = length;
    p.offset = offset;
    p.tag = tag;
    p.index = owner_->ReadOut(offset, length, buffer, &p.held, &p.event);
    p.readyAt = std::chrono::steady_clock::now() +
                std::chrono::milliseconds(real_ ? config_.readDelayMs : ReadDelayMs(config_, offset, length));
    pending_.push_back(p);
    return true;
  }
  std::int32_t WaitCompletions(platform::ReadCompletion* out, std::int32_t max) override {
    for (;;) {
      platform::ResetEvent(owner_->release_.get());
      const auto now = std::chrono::steady_clock::now();
      std::vector<std::size_t> ready;
      bool realOut = false;
      auto soonest = std::chrono::steady_clock::time_point::max();
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        Pending& p = pending_[i];
        if (p.held && owner_->LetThrough(p.index)) p.held = false;
        if (p.held) continue;
        if (real_ && !p.sent && !p.answered) {
          p.sent = true;
          if (!real_->Submit(p.buffer, p.length, p.offset, static_cast<std::uint64_t>(p.index)))
            p.answered = true;  // failed at once
        }
        if (!real_ && !p.answered && p.readyAt <= now) {
          p.ok = SimulateRead(config_, p.offset, p.length, &p.done);
          p.answered = true;
        }
        if (p.answered) ready.push_back(i);
        else if (real_) realOut = true;
        else soonest = std::min(soonest, p.readyAt);
      }
      if (!ready.empty()) {
        std::function<void()> hook;
        {
          std::lock_guard<std::mutex> lock(owner_->mutex_);
          hook = owner_->beforeCompletions_;
        }
        if (hook) hook();
        return Deliver(ready, out, max);
      }
      if (pending_.empty()) return 0;
      if (realOut) {
        platform::ReadCompletion got[64];
        const std::int32_t n = real_->WaitCompletions(got, 64);
        if (n == 0) return 0;  // woken
        for (std::int32_t k = 0; k < n; ++k)
          for (Pending& p : pending_)
            if (p.sent && !p.answered && static_cast<std::uint64_t>(p.index) == got[k].tag) {
              p.answered = true;
              p.ok = got[k].ok;
              p.done = got[k].done;
            }
      } else if (soonest != std::chrono::steady_clock::time_point::max()) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(soonest - now).count();
        if (WaitOn(wake_, static_cast<std::uint32_t>(ms)) == platform::WaitResult::kObject0) return 0;
      } else {
        // Only held reads: until the gate opens or the wake event comes.
        owner_->NoteReaderWaits();
        if (!wake_) {
          platform::Wait(owner_->release_.get(), platform::kInfinite);
        } else if (platform::WaitAny(owner_->release_.get(), wake_, platform::kInfinite) ==
                   platform::WaitResult::kObject1) {
          return 0;
        }
      }
    }
  }
  // Reads the system answered meanwhile come back as they ended; the rest
  // are cancelled.
  std::int32_t CancelAll(platform::ReadCompletion* out) override {
    if (real_) real_->CancelAll(nullptr);
    if (config_.cancelWaitsForHeld) {
      for (Pending& p : pending_) {
        while (p.held) {
          if (owner_->LetThrough(p.index)) {
            p.held = false;
            if (!real_) {
              p.ok = SimulateRead(config_, p.offset, p.length, &p.done);
              p.answered = true;
            }
            break;
          }
          platform::Wait(owner_->release_.get(), 10);
        }
      }
    }
    std::int32_t n = 0;
    for (Pending& p : pending_) {
      if (p.answered && !real_) {
        owner_->ReadBack(p.event, p.buffer, p.done, p.ok, p.held, false);
        if (out) out[n++] = platform::ReadCompletion{p.tag, p.ok, p.done};
        continue;
      }
      owner_->ReadBack(p.event, p.buffer, p.answered ? p.done : 0, false, p.held, true);
      if (out) out[n++] = platform::ReadCompletion{p.tag, false, 0, true};
    }
    pending_.clear();
    return n;
  }

 private:
  struct Pending {
    void* buffer = nullptr;
    std::uint32_t length = 0;
    std::int64_t offset = 0;
    std::uint64_t tag = 0;
    std::int64_t index = 0;
    std::int64_t event = -1;
    bool held = false;
    bool sent = false;      // handed to the system's reads
    bool answered = false;  // result known
    bool ok = false;
    std::uint32_t done = 0;
    std::chrono::steady_clock::time_point readyAt;
  };

  static platform::WaitResult WaitOn(platform::Handle wake, std::uint32_t ms) {
    if (wake) return platform::Wait(wake, ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return platform::WaitResult::kTimeout;
  }
  std::int32_t Deliver(std::vector<std::size_t> ready, platform::ReadCompletion* out,
                       std::int32_t max) {
    if (config_.newestFirst) std::reverse(ready.begin(), ready.end());
    std::int32_t room = max;
    if (config_.completionsPerWait > 0) room = std::min(room, config_.completionsPerWait);
    if (static_cast<std::int32_t>(ready.size()) > room) ready.resize(room);
    std::int32_t n = 0;
    for (std::size_t i : ready) {
      Pending& p = pending_[i];
      out[n++] = platform::ReadCompletion{p.tag, p.ok, p.done};
      owner_->ReadBack(p.event, p.buffer, p.done, p.ok, false, false);
      p.buffer = nullptr;
    }
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [](const Pending& p) { return p.buffer == nullptr; }),
                   pending_.end());
    return n;
  }

  FakeVolumeProvider* owner_;
  const FakeVolumeConfig& config_;
  std::unique_ptr<platform::VolumeReads> real_;
  const std::int32_t depth_;
  const platform::Handle wake_;
  std::vector<Pending> pending_;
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
    bool blockedInterrupted = false;
    const std::int64_t index = owner_->EnterRead(&blockedInterrupted, length);
    const std::vector<std::int64_t>& cut = config_.interruptedReads;
    interrupted_ = blockedInterrupted || std::find(cut.begin(), cut.end(), index) != cut.end();
    if (interrupted_) {
      *done = 0;
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      owner_->Log({VolumeEvent::kRead, position_, length, 0, false});
      return false;
    }
    const std::uint32_t delayMs = real_ ? config_.readDelayMs : ReadDelayMs(config_, position_, length);
    if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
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
  bool LastReadInterrupted() const override { return interrupted_; }
  std::unique_ptr<platform::VolumeReads> OpenReads(std::int32_t depth,
                                                   platform::Handle wake) override {
    {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      owner_->depthAsked_ = depth;
    }
    std::unique_ptr<platform::VolumeReads> real;
    if (real_) {
      real = real_->OpenReads(depth, wake);
      if (!real) return nullptr;
    } else if (config_.failReads) {
      return nullptr;
    }
    return std::make_unique<FakeReads>(owner_, std::move(real), depth, wake);
  }

 private:
  bool Simulate(std::uint32_t length, std::uint32_t* done) {
    return SimulateRead(config_, position_, length, done);
  }

  FakeVolumeProvider* owner_;
  const FakeVolumeConfig& config_;
  std::unique_ptr<platform::Volume> real_;
  std::int64_t position_ = 0;
  bool interrupted_ = false;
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
