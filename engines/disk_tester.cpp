#include "engines/disk_tester.h"

#include <new>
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
  std::atomic<std::int64_t> passes_{0};
  std::atomic<std::int64_t> passBytes_{0};
};

}  // namespace

struct DiskReaderShare {
  DiskReaderShare() { readBuffer = platform::CommitMemory(CDiskTester::kChunkBytes); }
  ~DiskReaderShare() {
    CloseDevice();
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
  // Notify window, message and slot, mutex, snapshot and pending flag.
  StatusChannel<DiskTestStatus> channel;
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

  auto fail = [&](const std::wstring& text) {
    error = text;
    s.CloseDevice();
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
  // The reader's hold on the share, taken before it can run.
  s.owners.fetch_add(1, std::memory_order_relaxed);
  const bool started =
      !m_hooks.failThread &&
      AfxBeginThread(&CDiskTester::ReadThreadProc, m_pShare, THREAD_PRIORITY_LOWEST, 0, 0,
                     nullptr) != nullptr;
  if (!started) {
    s.owners.fetch_sub(1, std::memory_order_relaxed);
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
  const std::uint32_t begin = platform::TickCount();
  for (;;) {
    s.interrupt.Interrupt();
    if (platform::Wait(s.doneSemaphore.get(), 5) == platform::WaitResult::kObject0) {
      // The reader has made its last publish and uses nothing more but the
      // share itself: close the device here (its reads first, then their
      // ring).
      s.CloseDevice();
      return;
    }
    if (static_cast<std::uint32_t>(platform::TickCount() - begin) >= m_hooks.stopWaitMs) break;
  }
  if (s.handoff.exchange(DiskReaderShare::kStopGaveUp) == DiskReaderShare::kReaderDone) {
    s.CloseDevice();  // the reader was done just now
    return;
  }
  // The read does not end. What the reader had counted is the run's result;
  // the reader publishes nothing more and closes the device itself.
  m_bReadUnderWay = true;
  s.channel.Freeze(s.tally.Load());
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
      if (ok && done == length) {
        const std::int64_t t1 = platform::PerformanceCounter();
        status.m_nBytesRead += done;
        status.m_dReadTime += static_cast<double>(t1 - t0) / frequency;
        anyRead = true;
      } else if (!ok && volume.LastReadInterrupted()) {
        // Ended by the stop's interrupt (or a stray signal), not by the
        // device: not an error. Without a stop the chunk is read again.
        if (Stopping()) return;
        volume.Seek(position * static_cast<std::int64_t>(bytesPerSector));
        continue;
      } else {
        // One error for the chunk, however many of its sectors were bad; the
        // rest of it is never retried.
        ++status.m_nErrorCount;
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
  // Counts `n` completions; a cancelled read is neither read nor failed.
  auto count = [&](std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
      const auto slot = static_cast<std::int32_t>(done[i].tag);
      slots.Give(slot);
      if (done[i].cancelled) continue;
      status.m_nPassBytes += slotLength[slot];
      if (done[i].ok && done[i].done == slotLength[slot]) {
        status.m_nBytesRead += done[i].done;
        status.m_dReadTime += shared - slotStart[slot];
        anyRead = true;
      } else {
        // One error for the chunk, however many of its sectors were bad.
        ++status.m_nErrorCount;
      }
    }
    tally.Store(status);
  };
  // At a stop: the reads still out are cancelled; those that complete all
  // the same are counted.
  auto cancel = [&] {
    advance();
    count(inFlight.CancelAll(done));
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
      count(n);
      if (Stopping()) return cancel();
      if (position < totalSectors || slots.InFlight() > 0) PublishIfDue(status, lastPublish);
    }
    EndPass(status, lastPublish);
    if (!anyRead && !Stopping() && !WaitAfterEmptyPass(status, lastPublish)) return;
  }
}
