#include "engines/disk_tester.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "framework/thread.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/thread_interrupt.h"
#include "platform/virtual_memory.h"

namespace {

// The reader's running figures, readable by Stop at any moment without a
// lock: a sequence count that is odd while the figures change. One store per
// read, no lock and no system call.
class DiskTally {
 public:
  void Store(const DiskTestStatus& s) {
    const std::uint64_t n = seq_.load(std::memory_order_relaxed);
    seq_.store(n + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    errors_.store(s.m_nErrorCount, std::memory_order_relaxed);
    time_.store(s.m_dReadTime, std::memory_order_relaxed);
    bytes_.store(s.m_nBytesRead, std::memory_order_relaxed);
    for (int c = 0; c < kDiskLatencyClasses; ++c)
      classes_[c].store(s.m_nLatencyCounts[c], std::memory_order_relaxed);
    latency_.store(s.m_dLatencySeconds, std::memory_order_relaxed);
    slow_.store(s.m_nSlowReads, std::memory_order_relaxed);
    passes_.store(s.m_nPassesDone, std::memory_order_relaxed);
    passBytes_.store(s.m_nPassBytes, std::memory_order_relaxed);
    seq_.store(n + 2, std::memory_order_release);
  }
  DiskTestStatus Load() const {
    for (;;) {
      const std::uint64_t before = seq_.load(std::memory_order_acquire);
      if ((before & 1) == 0) {
        DiskTestStatus s;
        s.m_nErrorCount = errors_.load(std::memory_order_relaxed);
        s.m_dReadTime = time_.load(std::memory_order_relaxed);
        s.m_nBytesRead = bytes_.load(std::memory_order_relaxed);
        for (int c = 0; c < kDiskLatencyClasses; ++c)
          s.m_nLatencyCounts[c] = classes_[c].load(std::memory_order_relaxed);
        s.m_dLatencySeconds = latency_.load(std::memory_order_relaxed);
        s.m_nSlowReads = slow_.load(std::memory_order_relaxed);
        s.m_nPassesDone = passes_.load(std::memory_order_relaxed);
        s.m_nPassBytes = passBytes_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (seq_.load(std::memory_order_relaxed) == before) return s;
      }
      platform::YieldThread();
    }
  }

 private:
  std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::int64_t> errors_{0};
  std::atomic<double> time_{0.0};
  std::atomic<std::int64_t> bytes_{0};
  std::atomic<std::int64_t> classes_[kDiskLatencyClasses] = {};
  std::atomic<double> latency_{0.0};
  std::atomic<std::int64_t> slow_{0};
  std::atomic<std::int64_t> passes_{0};
  std::atomic<std::int64_t> passBytes_{0};
};

}  // namespace

struct DiskReaderShare {
  DiskReaderShare() { readBuffer = platform::CommitMemory(CDiskTester::kChunkBytes); }
  ~DiskReaderShare() {
    CloseDevice();
    CloseNarrower();
    platform::FreeMemory(readBuffer, CDiskTester::kChunkBytes);
  }
  // Lets go of one hold; the last one frees the share.
  void Release() {
    if (owners.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // The reads in flight, their ring, the device: once no read uses them.
  void CloseDevice() {
    reads.reset();
    if (ring) {
      const std::size_t bytes = static_cast<std::size_t>(depth) * CDiskTester::kChunkBytes;
      if (freeingRing) freeingRing(ring, bytes);
      platform::FreeMemory(ring, bytes);
      ring = nullptr;
    }
    device.reset();
  }
  // The narrower's handle and buffer: once it reads no more.
  void CloseNarrower() {
    narrowDevice.reset();
    if (narrowBuffer) platform::FreeMemory(narrowBuffer, static_cast<std::size_t>(narrowPieceBytes));
    narrowBuffer = nullptr;
  }

  // The reader: a failed chunk of `bytes` at byte `offset` goes to the
  // narrower (failure path only).
  void QueueFailedChunk(std::int64_t offset, std::int64_t bytes);
  // The narrower: finds the bad sectors of `chunk` and records them; false
  // when the stop cut it short.
  bool NarrowChunk(const ByteRange& chunk);
  enum class NarrowRead { kGood, kBad, kStopped };
  NarrowRead ReadForNarrowing(std::int64_t offset, std::uint32_t length);
  // Adds `range` to what was found (narrowMutex held).
  void RecordBadLocked(const ByteRange& range);
  // At the stop: the chunk the narrower did not finish and those still
  // waiting are reported whole, so that no failed chunk is lost; one that
  // was narrowed to its end in an earlier pass has been told already
  // (narrowMutex held).
  void ReportUnnarrowedWholeLocked();

  // The reader thread's passes, one read at a time or with reads in flight,
  // summing into `status`, published last at tick `lastPublish`.
  void ReadPasses(DiskTestStatus& status, std::uint32_t& lastPublish);
  void ReadPassesInFlight(DiskTestStatus& status, std::uint32_t& lastPublish);
  // Publishes `status` when the publish interval has passed since
  // `lastPublish`.
  void PublishIfDue(const DiskTestStatus& status, std::uint32_t& lastPublish);
  // After a pass with no good read: publishes and waits out the rest of
  // kFailedPassWaitMs. False when Stop came meanwhile.
  bool WaitAfterEmptyPass(const DiskTestStatus& status, std::uint32_t& lastPublish);
  // A pass has tried its last chunk: counted, and published at the usual
  // pace (at most twice a second).
  void EndPass(DiskTestStatus& status, std::uint32_t& lastPublish);
  bool Stopping() const { return stop.load(std::memory_order_relaxed) != 0; }
  // Before the reader starts: the latency class bounds and the slow-read
  // limit in counter ticks.
  void SetLatencyTicks();
  // Times one read the device answered, `ticks` long, of `bytes` at byte
  // `offset`: its class, and a slow read's count and, while there is room,
  // its record. No lock and no system call.
  void TimeRead(DiskTestStatus& status, std::int64_t ticks, std::int64_t offset,
                std::uint32_t bytes, bool failed);

  // Most often the reader thread publishes its snapshot, in milliseconds.
  static constexpr std::uint32_t kPublishIntervalMs = 500;

  std::atomic<std::int32_t> owners{1};  // the tester, and the reader once started
  // Who closes the device: the reader marks that it is done, Stop that it
  // gave up waiting; whichever marks second closes it.
  static constexpr std::int32_t kReaderDone = 1;
  static constexpr std::int32_t kStopGaveUp = 2;
  std::atomic<std::int32_t> handoff{0};
  std::unique_ptr<platform::Volume> device;  // open from Start until no read uses it
  std::int32_t bytesPerSector = 0;
  std::int64_t totalSectors = 0;
  std::int64_t sectorsPerChunk = 0;
  void* readBuffer = nullptr;  // kChunkBytes, page-aligned
  std::int32_t depth = 1;
  std::int32_t readerPriority = THREAD_PRIORITY_LOWEST;
  // Depth above 1: the reads in flight and their ring of `depth`
  // page-aligned kChunkBytes buffers.
  std::unique_ptr<platform::VolumeReads> reads;
  void* ring = nullptr;
  std::function<void(const void* base, std::size_t bytes)> freeingRing;
  std::atomic<std::int32_t> stop{0};
  platform::UniqueHandle stopEvent;  // set with the stop flag: ends a wait between passes
  platform::UniqueHandle doneSemaphore;
  platform::ThreadInterrupt interrupt;  // ends the reader's synchronous read at a stop
  DiskTally tally;
  // Read latency: tick bounds of the classes (each the least count of ticks
  // that is not under the bound), the slow-read limit in milliseconds and in
  // ticks, and seconds per tick.
  std::int64_t classTicks[kDiskLatencyClasses - 1] = {};
  std::int32_t slowReadMs = CDiskTester::kDefaultSlowReadMs;
  std::int64_t slowTicks = 0;
  double secondsPerTick = 0.0;
  // The first slow reads, written by the reader alone; a record is complete
  // before the count that covers it is released.
  DiskSlowRead slowReads[CDiskTester::kSlowReadsKept] = {};
  std::atomic<std::int32_t> slowReadsKept{0};
  // Notify window, message and slot, mutex, snapshot and pending flag.
  StatusChannel<DiskTestStatus> channel;

  // Narrowing: asked for before Start; the rest made by Start.
  bool narrowing = false;
  std::unique_ptr<platform::Volume> narrowDevice;  // the narrower's own handle of the volume
  void* narrowBuffer = nullptr;                    // narrowPieceBytes, page-aligned
  std::int32_t narrowPieceBytes = 0;               // whole sectors, about kNarrowPieceBytes
  platform::UniqueHandle narrowWake;  // a count per chunk queued
  platform::UniqueHandle narrowDone;  // released once as the narrower ends
  platform::ThreadInterrupt narrowInterrupt;
  std::atomic<std::int32_t> narrowHandoff{0};  // as `handoff`, for the narrower's handle
  // The queue of failed chunks (a ring of `narrowQueue.size()`), the offsets
  // in it, and what was found; all under narrowMutex.
  std::mutex narrowMutex;
  std::vector<ByteRange> narrowQueue;
  std::size_t queueHead = 0;
  std::size_t queueCount = 0;
  std::set<std::int64_t> queuedOffsets;
  bool narrowBusy = false;  // narrowing `narrowCurrent`, or cut there by the stop
  ByteRange narrowCurrent{};
  std::set<std::int64_t> narrowedOffsets;  // chunks narrowed to their end at least once
  ByteRangeSet found;               // every bad byte reported so far
  std::vector<ByteRange> notTaken;  // found since the last TakeBadRanges
  std::int64_t reportedWhole = 0;
  std::int64_t chunksQueued = 0;
  std::int64_t chunksNarrowed = 0;
};

CDiskTester::CDiskTester() : m_pShare(new (std::nothrow) DiskReaderShare()) {}

CDiskTester::~CDiskTester() {
  if (m_pShare) m_pShare->Release();
}

bool CDiskTester::SetReadDepth(std::int32_t depth) {
  if (!m_pShare || depth < 1 || depth > kMaxReadDepth || m_pShare->device) return false;
  m_pShare->depth = depth;
  return true;
}

std::int32_t CDiskTester::ReadDepth() const { return m_pShare ? m_pShare->depth : 1; }

bool CDiskTester::SetReaderPriority(std::int32_t priority) {
  if (!m_pShare || m_pShare->device) return false;
  if (priority != THREAD_PRIORITY_NORMAL && priority != THREAD_PRIORITY_BELOW_NORMAL &&
      priority != THREAD_PRIORITY_LOWEST && priority != THREAD_PRIORITY_IDLE)
    return false;
  m_pShare->readerPriority = priority;
  return true;
}

std::int32_t CDiskTester::ReaderPriority() const {
  return m_pShare ? m_pShare->readerPriority : THREAD_PRIORITY_LOWEST;
}

bool CDiskTester::SetSlowReadMs(std::int32_t ms) {
  if (!m_pShare || ms < 1 || m_pShare->device) return false;
  m_pShare->slowReadMs = ms;
  return true;
}

std::int32_t CDiskTester::SlowReadMs() const {
  return m_pShare ? m_pShare->slowReadMs : kDefaultSlowReadMs;
}

std::int32_t CDiskTester::SlowReadsFrom(std::int32_t index, std::vector<DiskSlowRead>* out) const {
  if (!m_pShare) return 0;
  const std::int32_t kept = m_pShare->slowReadsKept.load(std::memory_order_acquire);
  for (std::int32_t i = index < 0 ? 0 : index; i < kept; ++i) out->push_back(m_pShare->slowReads[i]);
  return kept;
}

void DiskReaderShare::SetLatencyTicks() {
  const std::int64_t frequency = platform::PerformanceFrequency();
  // The least tick count that is at least `ms` milliseconds.
  const auto ticksOf = [frequency](std::int64_t ms) { return (ms * frequency + 999) / 1000; };
  for (int c = 0; c < kDiskLatencyClasses - 1; ++c) classTicks[c] = ticksOf(kDiskLatencyBoundsMs[c]);
  slowTicks = ticksOf(slowReadMs);
  secondsPerTick = 1.0 / static_cast<double>(frequency);
}

void DiskReaderShare::TimeRead(DiskTestStatus& status, std::int64_t ticks, std::int64_t offset,
                               std::uint32_t bytes, bool failed) {
  int c = 0;
  while (c < kDiskLatencyClasses - 1 && ticks >= classTicks[c]) ++c;
  ++status.m_nLatencyCounts[c];
  const double seconds = static_cast<double>(ticks) * secondsPerTick;
  status.m_dLatencySeconds += seconds;
  if (ticks < slowTicks) return;
  ++status.m_nSlowReads;
  const std::int32_t kept = slowReadsKept.load(std::memory_order_relaxed);
  if (kept >= CDiskTester::kSlowReadsKept) return;
  slowReads[kept] = DiskSlowRead{offset, bytes, failed, seconds * 1000.0};
  slowReadsKept.store(kept + 1, std::memory_order_release);
}

bool CDiskTester::SetNarrowing(bool on) {
  if (!m_pShare || m_pShare->device) return false;
  m_pShare->narrowing = on;
  return true;
}

bool CDiskTester::Narrowing() const { return m_pShare && m_pShare->narrowing; }

std::vector<ByteRange> CDiskTester::TakeBadRanges() {
  if (!m_pShare) return {};
  std::lock_guard<std::mutex> lock(m_pShare->narrowMutex);
  std::vector<ByteRange> out = MergeByteRanges(m_pShare->notTaken);
  m_pShare->notTaken.clear();
  return out;
}

std::int64_t CDiskTester::ChunksReportedWhole() const {
  if (!m_pShare) return 0;
  std::lock_guard<std::mutex> lock(m_pShare->narrowMutex);
  return m_pShare->reportedWhole;
}

bool CDiskTester::NarrowingIdle() const {
  if (!m_pShare) return true;
  std::lock_guard<std::mutex> lock(m_pShare->narrowMutex);
  return m_pShare->queueCount == 0 && !m_pShare->narrowBusy;
}

std::int64_t CDiskTester::ChunksQueued() const {
  if (!m_pShare) return 0;
  std::lock_guard<std::mutex> lock(m_pShare->narrowMutex);
  return m_pShare->chunksQueued;
}

std::int64_t CDiskTester::ChunksNarrowed() const {
  if (!m_pShare) return 0;
  std::lock_guard<std::mutex> lock(m_pShare->narrowMutex);
  return m_pShare->chunksNarrowed;
}

DiskTestStatus CDiskTester::Take() {
  return m_pShare ? m_pShare->channel.Take() : DiskTestStatus{};
}

void CDiskTester::DropReadBufferForTest() {
  if (!m_pShare) return;
  platform::FreeMemory(m_pShare->readBuffer, kChunkBytes);
  m_pShare->readBuffer = nullptr;
}

bool CDiskTester::IsStopRequestedForTest() const { return m_pShare && m_pShare->Stopping(); }
std::int32_t CDiskTester::BytesPerSectorForTest() const {
  return m_pShare ? m_pShare->bytesPerSector : 0;
}
std::int64_t CDiskTester::TotalSectorsForTest() const {
  return m_pShare ? m_pShare->totalSectors : 0;
}
std::int64_t CDiskTester::SectorsPerChunkForTest() const {
  return m_pShare ? m_pShare->sectorsPerChunk : 0;
}
const void* CDiskTester::ReadBufferForTest() const {
  return m_pShare ? m_pShare->readBuffer : nullptr;
}
std::int64_t CDiskTester::DeviceBytes() const {
  return m_pShare ? m_pShare->totalSectors * m_pShare->bytesPerSector : 0;
}
DiskTestStatus CDiskTester::RunningFiguresForTest() const {
  return m_pShare ? m_pShare->tally.Load() : DiskTestStatus{};
}

bool CDiskTester::Start(const CString& drive, CWnd* notify, std::int32_t slot, CString& error) {
  if (!m_pShare || !m_pShare->readBuffer) {
    error = L"Insufficient memory.";
    return false;
  }
  DiskReaderShare& s = *m_pShare;
  s.channel.SetNotify(notify, WM_DISK_TEST_UPDATE, slot);
  s.freeingRing = m_hooks.freeingRing;

  // The platform layer builds the device path ("\\.\" + drive on Windows,
  // "/dev/" + drive on Linux) and opens it shared, unbuffered, synchronous.
  m_refusalReason.clear();
  s.device = m_hooks.volumes ? m_hooks.volumes->Open(drive.str())
                             : platform::OpenVolume(drive.str(), &m_refusalReason);
  if (!s.device) {
    error = CString(L"Cannot open drive ") + drive;
    return false;
  }
  std::int64_t length = 0;
  if (!s.device->QueryLength(&length)) {
    error = L"Error - DeviceIoControl IOCTL_DISK_GET_LENGTH_INFO";
    s.device.reset();
    return false;
  }
  std::int32_t bytesPerSector = 0;
  if (!s.device->QuerySectorSize(&bytesPerSector)) {
    error = L"Error - DeviceIoControl IOCTL_DISK_GET_DRIVE_GEOMETRY_EX";
    s.device.reset();
    return false;
  }
  if (!s.device->AllowExtendedAccess()) {
    error = L"Error - DeviceIoControl FSCTL_ALLOW_EXTENDED_DASD_IO";
    s.device.reset();
    return false;
  }

  // A chunk is a whole number of sectors in 1 MiB: a sector size outside
  // 1..1 MiB would divide by zero or make a chunk of no sectors.
  if (bytesPerSector < 1 || bytesPerSector > kChunkBytes) {
    error = L"Error - Unsupported sector size of " + std::to_wstring(bytesPerSector) + L" bytes";
    s.device.reset();
    return false;
  }
  s.bytesPerSector = bytesPerSector;
  s.totalSectors = length / bytesPerSector;
  s.sectorsPerChunk = static_cast<std::int64_t>(kChunkBytes / bytesPerSector);
  // A volume without one whole sector has nothing to read; a run on it would
  // only spin a core moving the file pointer to 0.
  if (s.totalSectors < 1) {
    error = L"Error - Volume of " + std::to_wstring(length) + L" bytes holds no whole sector";
    s.device.reset();
    return false;
  }

  s.stop.store(0);
  s.channel.ClearPending();
  s.SetLatencyTicks();

  auto fail = [&](const std::wstring& text) {
    error = text;
    s.CloseDevice();
    s.CloseNarrower();
    s.narrowWake.reset();
    s.narrowDone.reset();
    s.doneSemaphore.reset();
    s.stopEvent.reset();
    return false;
  };
  if (!m_hooks.failDoneSemaphore) s.doneSemaphore.reset(platform::CreateCountingSemaphore(0, 100));
  if (!m_hooks.failStopEvent) s.stopEvent.reset(platform::CreateManualResetEvent());
  if (!s.doneSemaphore || !s.stopEvent) return fail(L"Insufficient system resources.");
  if (s.depth > 1) {
    // The stop event also ends a wait for reads in flight.
    s.ring = platform::CommitMemory(static_cast<std::size_t>(s.depth) * kChunkBytes);
    if (s.ring) s.reads = s.device->OpenReads(s.depth, s.stopEvent.get());
    // Pages held once for the whole run where the system allows; else each
    // read holds its own.
    if (s.reads) s.reads->UseBuffers(s.ring, static_cast<std::size_t>(s.depth) * kChunkBytes);
    if (!s.reads) {
      return fail(s.ring ? L"Error - Cannot keep " + std::to_wstring(s.depth) +
                               L" reads in flight on drive " + drive.str()
                         : std::wstring(L"Insufficient memory."));
    }
  }
  const bool narrowerStarted = s.narrowing;
  if (s.narrowing) {
    // A handle of its own: the reader's position is the reader's alone.
    s.narrowDevice = m_hooks.volumes ? m_hooks.volumes->Open(drive.str())
                                     : platform::OpenVolume(drive.str(), &m_refusalReason);
    if (!s.narrowDevice) return fail(std::wstring(L"Cannot open drive ") + drive.str());
    const std::int32_t sectors = kNarrowPieceBytes / bytesPerSector;
    s.narrowPieceBytes = sectors > 1 ? sectors * bytesPerSector : bytesPerSector;
    s.narrowBuffer = platform::CommitMemory(static_cast<std::size_t>(s.narrowPieceBytes));
    if (!s.narrowBuffer) return fail(L"Insufficient memory.");
    const std::int32_t capacity =
        m_hooks.narrowQueueChunks > 0 ? m_hooks.narrowQueueChunks : kNarrowQueueChunks;
    s.narrowQueue.assign(static_cast<std::size_t>(capacity), ByteRange{});
    s.narrowWake.reset(platform::CreateCountingSemaphore(0, capacity));
    s.narrowDone.reset(platform::CreateCountingSemaphore(0, 1));
    if (!s.narrowWake || !s.narrowDone) return fail(L"Insufficient system resources.");
    s.owners.fetch_add(1, std::memory_order_relaxed);
    if (m_hooks.failThread || AfxBeginThread(&CDiskTester::NarrowThreadProc, m_pShare,
                                             THREAD_PRIORITY_LOWEST, 0, 0, nullptr) == nullptr) {
      s.owners.fetch_sub(1, std::memory_order_relaxed);
      return fail(L"The reader thread cannot be started.");
    }
  }
  // The reader's hold on the share, taken before it can run.
  s.owners.fetch_add(1, std::memory_order_relaxed);
  const bool started =
      !m_hooks.failThread &&
      AfxBeginThread(&CDiskTester::ReadThreadProc, m_pShare, s.readerPriority, 0, 0, nullptr) !=
          nullptr;
  if (!started) {
    s.owners.fetch_sub(1, std::memory_order_relaxed);
    if (narrowerStarted) {
      // The narrower waits for work and has none: it ends at once.
      s.stop.store(1);
      platform::SetEvent(s.stopEvent.get());
      platform::Wait(s.narrowDone.get(), platform::kInfinite);
    }
    return fail(L"The reader thread cannot be started.");
  }
  return true;
}

void CDiskTester::Stop() {
  DiskReaderShare& s = *m_pShare;
  s.stop.store(1);
  platform::SetEvent(s.stopEvent.get());
  // The interrupt is sent again at every slice of the wait: a read that began
  // just after the first one would not have seen it.
  bool readerDone = false;
  bool narrowerDone = !s.narrowDone;  // no narrower
  const std::uint32_t begin = platform::TickCount();
  for (;;) {
    if (!readerDone) s.interrupt.Interrupt();
    if (!narrowerDone) s.narrowInterrupt.Interrupt();
    if (!readerDone && platform::Wait(s.doneSemaphore.get(), 5) == platform::WaitResult::kObject0)
      readerDone = true;
    if (!narrowerDone &&
        platform::Wait(s.narrowDone.get(), readerDone ? 5 : 0) == platform::WaitResult::kObject0)
      narrowerDone = true;
    if (readerDone && narrowerDone) break;
    if (static_cast<std::uint32_t>(platform::TickCount() - begin) >= m_hooks.stopWaitMs) break;
  }
  // Each thread that is done uses nothing more but the share itself: close
  // what it used here (the reader's reads first, then their ring). One that
  // is not leaves it to that thread, unless it was done just now.
  bool readerStuck = false;
  if (readerDone ||
      s.handoff.exchange(DiskReaderShare::kStopGaveUp) == DiskReaderShare::kReaderDone) {
    s.CloseDevice();
  } else {
    readerStuck = true;
  }
  bool narrowerStuck = false;
  if (s.narrowDone) {
    {
      std::lock_guard<std::mutex> lock(s.narrowMutex);
      s.ReportUnnarrowedWholeLocked();
    }
    if (narrowerDone ||
        s.narrowHandoff.exchange(DiskReaderShare::kStopGaveUp) == DiskReaderShare::kReaderDone) {
      s.CloseNarrower();
    } else {
      narrowerStuck = true;
    }
  }
  m_bReadUnderWay = readerStuck || narrowerStuck;
  // The read does not end. What the reader had counted is the run's result;
  // the reader publishes nothing more and closes the device itself.
  if (readerStuck) s.channel.Freeze(s.tally.Load());
}

UINT CDiskTester::ReadThreadProc(LPVOID param) {
  auto* share = static_cast<DiskReaderShare*>(param);
  DiskTestStatus status{};
  share->channel.Publish(status);  // the dialog shows the run at once
  std::uint32_t lastPublish = platform::TickCount();
  if (share->reads) {
    share->ReadPassesInFlight(status, lastPublish);
  } else {
    share->interrupt.BindCurrentThread();
    share->ReadPasses(status, lastPublish);
    share->interrupt.Unbind();
  }
  // Every read that came back is in the last snapshot.
  share->tally.Store(status);
  share->channel.Publish(status);
  // A Stop that gave up waiting leaves the device to the reader.
  if (share->handoff.exchange(DiskReaderShare::kReaderDone) == DiskReaderShare::kStopGaveUp)
    share->CloseDevice();
  platform::ReleaseSemaphore(share->doneSemaphore.get(), 1);
  // Last: when the tester has gone meanwhile, this frees the share.
  share->Release();
  return 0;
}

void DiskReaderShare::ReadPasses(DiskTestStatus& status, std::uint32_t& lastPublish) {
  const double frequency = static_cast<double>(platform::PerformanceFrequency());
  platform::Volume& volume = *device;
  void* const buffer = readBuffer;

  while (!Stopping()) {
    volume.Seek(0);
    bool anyRead = false;
    for (std::int64_t position = 0; position < totalSectors;) {
      if (Stopping()) return;
      const std::int64_t left = totalSectors - position;
      const auto count = static_cast<std::int32_t>(left < sectorsPerChunk ? left : sectorsPerChunk);
      const auto length = static_cast<std::uint32_t>(bytesPerSector * count);

      std::uint32_t done = 0;
      const std::int64_t t0 = platform::PerformanceCounter();
      const bool ok = volume.Read(buffer, length, &done);
      const std::int64_t t1 = platform::PerformanceCounter();
      const bool interrupted = !ok && volume.LastReadInterrupted();
      // A failed read is timed too: a sector that fails only after seconds
      // of retries inside the drive is worth knowing as slow.
      if (!interrupted)
        TimeRead(status, t1 - t0, position * static_cast<std::int64_t>(bytesPerSector), length,
                 !(ok && done == length));
      if (ok && done == length) {
        status.m_nBytesRead += done;
        status.m_dReadTime += static_cast<double>(t1 - t0) / frequency;
        anyRead = true;
      } else if (interrupted) {
        // Ended by the stop's interrupt (or a stray signal), not by the
        // device: not an error. Without a stop the chunk is read again.
        if (Stopping()) return;
        volume.Seek(position * static_cast<std::int64_t>(bytesPerSector));
        continue;
      } else {
        // One error for the chunk, however many of its sectors were bad; the
        // reader never retries the rest of it (the narrower may).
        ++status.m_nErrorCount;
        if (narrowing) QueueFailedChunk(position * static_cast<std::int64_t>(bytesPerSector), length);
        volume.Seek((position + count) * static_cast<std::int64_t>(bytesPerSector));
      }
      position += count;
      status.m_nPassBytes = position * static_cast<std::int64_t>(bytesPerSector);
      tally.Store(status);
      // The last chunk's figures go out with the pass's end, never as a
      // pass read to its last byte and not yet ended.
      if (position < totalSectors) PublishIfDue(status, lastPublish);
    }
    EndPass(status, lastPublish);
    // Not one read of the pass succeeded: the device is gone or has shrunk
    // under the run, and the next pass would fail as fast. Failed reads are
    // still counted, but at one pass a second, not a core's worth of them.
    if (!anyRead && !Stopping() && !WaitAfterEmptyPass(status, lastPublish)) return;
  }
}

void DiskReaderShare::EndPass(DiskTestStatus& status, std::uint32_t& lastPublish) {
  ++status.m_nPassesDone;
  status.m_nPassBytes = 0;
  tally.Store(status);
  PublishIfDue(status, lastPublish);
}

void DiskReaderShare::PublishIfDue(const DiskTestStatus& status, std::uint32_t& lastPublish) {
  if (static_cast<std::uint32_t>(platform::TickCount() - lastPublish) > kPublishIntervalMs) {
    channel.Publish(status);
    lastPublish = platform::TickCount();
  }
}

bool DiskReaderShare::WaitAfterEmptyPass(const DiskTestStatus& status,
                                         std::uint32_t& lastPublish) {
  // The dialog shows the pass's count during the wait, as soon as the
  // publish limit allows; a stop during the wait leaves the count to the
  // reader's last publish.
  std::uint32_t waited = 0;
  const auto sincePublish = static_cast<std::uint32_t>(platform::TickCount() - lastPublish);
  if (sincePublish <= kPublishIntervalMs) {
    waited = kPublishIntervalMs + 1 - sincePublish;
    platform::Wait(stopEvent.get(), waited);
    if (Stopping()) return false;
  }
  channel.Publish(status);
  lastPublish = platform::TickCount();
  if (waited < CDiskTester::kFailedPassWaitMs)
    platform::Wait(stopEvent.get(), CDiskTester::kFailedPassWaitMs - waited);
  return true;
}

void DiskReaderShare::ReadPassesInFlight(DiskTestStatus& status, std::uint32_t& lastPublish) {
  constexpr std::int32_t kMaxDepth = CDiskTester::kMaxReadDepth;
  const double frequency = static_cast<double>(platform::PerformanceFrequency());
  platform::VolumeReads& inFlight = *reads;
  char* const base = static_cast<char*>(ring);

  // Slots of the ring, and for each read in flight its length and the shared
  // clock when it went out.
  platform::ReadSlots slots(depth);
  std::uint32_t slotLength[kMaxDepth] = {};
  double slotStart[kMaxDepth] = {};
  // Where each read in flight began on the device, and the counter when it
  // was submitted: it reaches the system at the next wait, a moment later.
  std::int64_t slotOffset[kMaxDepth] = {};
  std::int64_t slotSubmitted[kMaxDepth] = {};
  platform::ReadCompletion done[kMaxDepth];
  // Seconds of wall time with reads in flight, each moment divided by the
  // number of them then: a read's share is the difference between its end
  // and its start on this clock.
  double shared = 0.0;
  std::int64_t lastTick = platform::PerformanceCounter();
  auto advance = [&] {
    const std::int64_t now = platform::PerformanceCounter();
    if (slots.InFlight() > 0)
      shared += static_cast<double>(now - lastTick) / frequency / slots.InFlight();
    lastTick = now;
  };
  bool anyRead = false;
  // Counts `n` completions, seen at counter `end`; a cancelled read is
  // neither read nor failed, nor timed.
  auto count = [&](std::int32_t n, std::int64_t end) {
    for (std::int32_t i = 0; i < n; ++i) {
      const auto slot = static_cast<std::int32_t>(done[i].tag);
      slots.Give(slot);
      if (done[i].cancelled) continue;
      const bool good = done[i].ok && done[i].done == slotLength[slot];
      TimeRead(status, end - slotSubmitted[slot], slotOffset[slot], slotLength[slot], !good);
      status.m_nPassBytes += slotLength[slot];
      if (good) {
        status.m_nBytesRead += done[i].done;
        status.m_dReadTime += shared - slotStart[slot];
        anyRead = true;
      } else {
        // One error for the chunk, however many of its sectors were bad.
        ++status.m_nErrorCount;
        if (narrowing) QueueFailedChunk(slotOffset[slot], slotLength[slot]);
      }
    }
    tally.Store(status);
  };
  // At a stop: the reads still out are cancelled; those that complete all
  // the same are counted.
  auto cancel = [&] {
    advance();
    const std::int32_t n = inFlight.CancelAll(done);
    count(n, platform::PerformanceCounter());
  };

  while (!Stopping()) {
    anyRead = false;
    // The pass ends when its last read is back, so that a pass that read
    // nothing is known before the next one begins.
    for (std::int64_t position = 0; position < totalSectors || slots.InFlight() > 0;) {
      advance();
      while (slots.AnyFree() && position < totalSectors) {
        if (Stopping()) return cancel();
        const std::int64_t left = totalSectors - position;
        const auto chunk =
            static_cast<std::int32_t>(left < sectorsPerChunk ? left : sectorsPerChunk);
        const auto length = static_cast<std::uint32_t>(bytesPerSector * chunk);
        const std::int32_t slot = slots.Take();
        if (inFlight.Submit(base + static_cast<std::size_t>(slot) * CDiskTester::kChunkBytes,
                            length, position * static_cast<std::int64_t>(bytesPerSector),
                            static_cast<std::uint64_t>(slot))) {
          slotLength[slot] = length;
          slotStart[slot] = shared;
          slotOffset[slot] = position * static_cast<std::int64_t>(bytesPerSector);
          slotSubmitted[slot] = lastTick;
        } else {
          ++status.m_nErrorCount;  // refused at once: one error, the chunk skipped
          status.m_nPassBytes += length;
          slots.Give(slot);
        }
        position += chunk;
      }
      if (slots.InFlight() == 0) continue;
      const std::int32_t n = inFlight.WaitCompletions(done, depth);
      advance();
      // What came back is counted before a stop is looked at.
      count(n, lastTick);
      if (Stopping()) return cancel();
      if (position < totalSectors || slots.InFlight() > 0) PublishIfDue(status, lastPublish);
    }
    EndPass(status, lastPublish);
    if (!anyRead && !Stopping() && !WaitAfterEmptyPass(status, lastPublish)) return;
  }
}

void DiskReaderShare::RecordBadLocked(const ByteRange& range) {
  std::vector<ByteRange> added;
  found.Add(range, &added);
  for (const ByteRange& r : added) {
    if (!notTaken.empty() && notTaken.back().offset + notTaken.back().bytes == r.offset)
      notTaken.back().bytes += r.bytes;
    else
      notTaken.push_back(r);
  }
}

void DiskReaderShare::QueueFailedChunk(std::int64_t offset, std::int64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(narrowMutex);
    // Waiting already (it failed again in a later pass before its turn).
    if (queuedOffsets.count(offset) != 0) return;
    if (queueCount == narrowQueue.size()) {
      // No room: the chunk is reported whole rather than lost.
      ++reportedWhole;
      ++chunksQueued;
      ++chunksNarrowed;
      RecordBadLocked({offset, bytes});
      return;
    }
    narrowQueue[(queueHead + queueCount) % narrowQueue.size()] = {offset, bytes};
    ++queueCount;
    ++chunksQueued;
    queuedOffsets.insert(offset);
  }
  platform::ReleaseSemaphore(narrowWake.get(), 1);
}

DiskReaderShare::NarrowRead DiskReaderShare::ReadForNarrowing(std::int64_t offset,
                                                              std::uint32_t length) {
  platform::Volume& volume = *narrowDevice;
  for (;;) {
    if (Stopping()) return NarrowRead::kStopped;
    std::uint32_t done = 0;
    if (!volume.Seek(offset)) return Stopping() ? NarrowRead::kStopped : NarrowRead::kBad;
    const bool ok = volume.Read(narrowBuffer, length, &done);
    if (ok && done == length) return NarrowRead::kGood;
    // Ended by the stop's interrupt or a stray signal: read again unless
    // stopping.
    if (!ok && volume.LastReadInterrupted()) continue;
    // A read that failed while the stop came may have been ended by it.
    return Stopping() ? NarrowRead::kStopped : NarrowRead::kBad;
  }
}

void DiskReaderShare::ReportUnnarrowedWholeLocked() {
  if (narrowBusy) {
    if (narrowedOffsets.count(narrowCurrent.offset) == 0) RecordBadLocked(narrowCurrent);
    narrowBusy = false;
    ++chunksNarrowed;
  }
  for (; queueCount > 0; --queueCount) {
    const ByteRange& chunk = narrowQueue[queueHead];
    if (narrowedOffsets.count(chunk.offset) == 0) RecordBadLocked(chunk);
    queueHead = (queueHead + 1) % narrowQueue.size();
    ++chunksNarrowed;
  }
  queuedOffsets.clear();
}

bool DiskReaderShare::NarrowChunk(const ByteRange& chunk) {
  // Pieces first: a chunk bad in one sector costs a piece's sectors, not the
  // chunk's; a chunk bad throughout is read sector by sector, as it must be.
  const std::int64_t end = chunk.offset + chunk.bytes;
  for (std::int64_t piece = chunk.offset; piece < end; piece += narrowPieceBytes) {
    const auto length = static_cast<std::uint32_t>(std::min<std::int64_t>(narrowPieceBytes, end - piece));
    const NarrowRead read = ReadForNarrowing(piece, length);
    if (read == NarrowRead::kStopped) return false;
    if (read == NarrowRead::kGood) continue;
    if (length <= static_cast<std::uint32_t>(bytesPerSector)) {
      std::lock_guard<std::mutex> lock(narrowMutex);
      RecordBadLocked({piece, length});
      continue;
    }
    for (std::int64_t sector = piece; sector < piece + length; sector += bytesPerSector) {
      const NarrowRead one = ReadForNarrowing(sector, static_cast<std::uint32_t>(bytesPerSector));
      if (one == NarrowRead::kStopped) return false;
      if (one == NarrowRead::kBad) {
        std::lock_guard<std::mutex> lock(narrowMutex);
        RecordBadLocked({sector, bytesPerSector});
      }
    }
  }
  return true;
}

UINT CDiskTester::NarrowThreadProc(LPVOID param) {
  auto* share = static_cast<DiskReaderShare*>(param);
  share->narrowInterrupt.BindCurrentThread();
  while (!share->Stopping()) {
    // The stop event first: a stop wins over work waiting.
    if (platform::WaitAny(share->stopEvent.get(), share->narrowWake.get(), platform::kInfinite) !=
            platform::WaitResult::kObject1 ||
        share->Stopping())
      break;
    ByteRange chunk;
    {
      std::lock_guard<std::mutex> lock(share->narrowMutex);
      if (share->queueCount == 0) continue;
      chunk = share->narrowQueue[share->queueHead];
      share->queueHead = (share->queueHead + 1) % share->narrowQueue.size();
      --share->queueCount;
      share->queuedOffsets.erase(chunk.offset);
      share->narrowBusy = true;
      share->narrowCurrent = chunk;
    }
    const bool finished = share->NarrowChunk(chunk);
    std::lock_guard<std::mutex> lock(share->narrowMutex);
    // A chunk the stop cut stays busy: the stop reports it whole (unless it
    // was narrowed to its end before).
    if (finished && share->narrowBusy) {
      share->narrowBusy = false;
      ++share->chunksNarrowed;
      share->narrowedOffsets.insert(chunk.offset);
    }
  }
  share->narrowInterrupt.Unbind();
  // A Stop that gave up waiting leaves the narrower's handle to it.
  if (share->narrowHandoff.exchange(DiskReaderShare::kReaderDone) == DiskReaderShare::kStopGaveUp)
    share->CloseNarrower();
  platform::ReleaseSemaphore(share->narrowDone.get(), 1);
  share->Release();
  return 0;
}
