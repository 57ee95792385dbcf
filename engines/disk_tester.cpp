#include "engines/disk_tester.h"

#include <string>

#include "framework/thread.h"
#include "platform/clock.h"
#include "platform/virtual_memory.h"

CDiskTester::CDiskTester() { m_pReadBuffer = platform::CommitMemory(kChunkBytes); }

CDiskTester::~CDiskTester() {
  m_reads.reset();
  FreeRing();
  platform::FreeMemory(m_pReadBuffer, kChunkBytes);
}

bool CDiskTester::SetReadDepth(std::int32_t depth) {
  if (depth < 1 || depth > kMaxReadDepth || m_device) return false;
  m_nReadDepth = depth;
  return true;
}

void CDiskTester::FreeRing() {
  if (!m_pRing) return;
  const std::size_t bytes = static_cast<std::size_t>(m_nReadDepth) * kChunkBytes;
  if (m_hooks.freeingRing) m_hooks.freeingRing(m_pRing, bytes);
  platform::FreeMemory(m_pRing, bytes);
  m_pRing = nullptr;
}

void CDiskTester::Close() {
  m_reads.reset();
  FreeRing();
  m_device.reset();
  m_hDoneSemaphore.reset();
  m_hStopEvent.reset();
}

void CDiskTester::DropReadBufferForTest() {
  platform::FreeMemory(m_pReadBuffer, kChunkBytes);
  m_pReadBuffer = nullptr;
}

bool CDiskTester::Start(const CString& drive, CWnd* notify, std::int32_t slot, CString& error) {
  if (!m_pReadBuffer) {
    error = L"Insufficient memory.";
    return false;
  }
  m_channel.SetNotify(notify, WM_DISK_TEST_UPDATE, slot);

  // The platform layer builds the device path ("\\.\" + drive on Windows,
  // "/dev/" + drive on Linux) and opens it shared, unbuffered, synchronous.
  m_refusalReason.clear();
  m_device = m_hooks.volumes ? m_hooks.volumes->Open(drive.str())
                             : platform::OpenVolume(drive.str(), &m_refusalReason);
  if (!m_device) {
    error = CString(L"Cannot open drive ") + drive;
    return false;
  }
  std::int64_t length = 0;
  if (!m_device->QueryLength(&length)) {
    error = L"Error - DeviceIoControl IOCTL_DISK_GET_LENGTH_INFO";
    m_device.reset();
    return false;
  }
  std::int32_t bytesPerSector = 0;
  if (!m_device->QuerySectorSize(&bytesPerSector)) {
    error = L"Error - DeviceIoControl IOCTL_DISK_GET_DRIVE_GEOMETRY_EX";
    m_device.reset();
    return false;
  }
  if (!m_device->AllowExtendedAccess()) {
    error = L"Error - DeviceIoControl FSCTL_ALLOW_EXTENDED_DASD_IO";
    m_device.reset();
    return false;
  }

  // A chunk is a whole number of sectors in 1 MiB: a sector size outside
  // 1..1 MiB would divide by zero or make a chunk of no sectors.
  if (bytesPerSector < 1 || bytesPerSector > kChunkBytes) {
    error = L"Error - Unsupported sector size of " + std::to_wstring(bytesPerSector) + L" bytes";
    m_device.reset();
    return false;
  }
  m_nBytesPerSector = bytesPerSector;
  m_nTotalSectors = length / bytesPerSector;
  m_nSectorsPerChunk = static_cast<std::int64_t>(kChunkBytes / bytesPerSector);
  // A volume without one whole sector has nothing to read; a run on it would
  // only spin a core moving the file pointer to 0.
  if (m_nTotalSectors < 1) {
    error = L"Error - Volume of " + std::to_wstring(length) + L" bytes holds no whole sector";
    m_device.reset();
    return false;
  }

  m_nStop.store(0);
  m_channel.ClearPending();

  if (!m_hooks.failDoneSemaphore) m_hDoneSemaphore.reset(platform::CreateCountingSemaphore(0, 100));
  if (!m_hooks.failStopEvent) m_hStopEvent.reset(platform::CreateManualResetEvent());
  if (!m_hDoneSemaphore || !m_hStopEvent) {
    error = L"Insufficient system resources.";
    Close();
    return false;
  }
  if (m_nReadDepth > 1) {
    // The stop event also ends a wait for reads in flight.
    m_pRing = platform::CommitMemory(static_cast<std::size_t>(m_nReadDepth) * kChunkBytes);
    if (m_pRing) m_reads = m_device->OpenReads(m_nReadDepth, m_hStopEvent.get());
    // Pages held once for the whole run where the system allows; else each
    // read holds its own.
    if (m_reads) m_reads->UseBuffers(m_pRing, static_cast<std::size_t>(m_nReadDepth) * kChunkBytes);
    if (!m_reads) {
      error = m_pRing ? L"Error - Cannot keep " + std::to_wstring(m_nReadDepth) +
                            L" reads in flight on drive " + drive.str()
                      : std::wstring(L"Insufficient memory.");
      Close();
      return false;
    }
  }
  const bool started =
      !m_hooks.failThread &&
      AfxBeginThread(&CDiskTester::ReadThreadProc, this, THREAD_PRIORITY_LOWEST, 0, 0, nullptr) !=
          nullptr;
  if (!started) {
    error = L"The reader thread cannot be started.";
    Close();
    return false;
  }
  return true;
}

void CDiskTester::Stop() {
  m_nStop.store(1);
  platform::SetEvent(m_hStopEvent.get());
  platform::Wait(m_hDoneSemaphore.get(), platform::kInfinite);
  // The reader thread is done with the tester and has no read in flight:
  // close the device (its reads first, then their ring), then the done
  // semaphore and the stop event.
  Close();
}

UINT CDiskTester::ReadThreadProc(LPVOID param) {
  auto* tester = static_cast<CDiskTester*>(param);
  DiskTestStatus status{};
  tester->m_channel.Publish(status);  // the dialog shows the run at once
  std::uint32_t lastPublish = platform::TickCount();
  if (tester->m_reads)
    tester->ReadPassesInFlight(status, lastPublish);
  else
    tester->ReadPasses(status, lastPublish);
  // Last access to the tester: Stop may close and destroy it right after.
  platform::ReleaseSemaphore(tester->m_hDoneSemaphore.get(), 1);
  return 0;
}

void CDiskTester::ReadPasses(DiskTestStatus& status, std::uint32_t& lastPublish) {
  const double frequency = static_cast<double>(platform::PerformanceFrequency());
  platform::Volume& device = *m_device;
  void* const buffer = m_pReadBuffer;
  const std::int64_t totalSectors = m_nTotalSectors;
  const std::int64_t sectorsPerChunk = m_nSectorsPerChunk;
  const std::int32_t bytesPerSector = m_nBytesPerSector;

  while (m_nStop.load(std::memory_order_relaxed) == 0) {
    device.Seek(0);
    bool anyRead = false;
    for (std::int64_t position = 0; position < totalSectors;) {
      if (m_nStop.load(std::memory_order_relaxed) != 0) return;
      const std::int64_t left = totalSectors - position;
      const auto count = static_cast<std::int32_t>(left < sectorsPerChunk ? left : sectorsPerChunk);
      const auto length = static_cast<std::uint32_t>(bytesPerSector * count);

      std::uint32_t done = 0;
      const std::int64_t t0 = platform::PerformanceCounter();
      const bool ok = device.Read(buffer, length, &done);
      if (ok && done == length) {
        const std::int64_t t1 = platform::PerformanceCounter();
        status.m_nBytesRead += done;
        status.m_dReadTime += static_cast<double>(t1 - t0) / frequency;
        anyRead = true;
      } else {
        // One error for the chunk, however many of its sectors were bad; the
        // rest of it is never retried.
        ++status.m_nErrorCount;
        device.Seek((position + count) * static_cast<std::int64_t>(bytesPerSector));
      }
      PublishIfDue(status, lastPublish);
      position += count;
    }
    // Not one read of the pass succeeded: the device is gone or has shrunk
    // under the run, and the next pass would fail as fast. Failed reads are
    // still counted, but at one pass a second, not a core's worth of them.
    if (!anyRead && m_nStop.load(std::memory_order_relaxed) == 0 &&
        !WaitAfterEmptyPass(status, lastPublish))
      return;
  }
}

void CDiskTester::PublishIfDue(const DiskTestStatus& status, std::uint32_t& lastPublish) {
  if (static_cast<std::uint32_t>(platform::TickCount() - lastPublish) > kPublishIntervalMs) {
    m_channel.Publish(status);
    lastPublish = platform::TickCount();
  }
}

bool CDiskTester::WaitAfterEmptyPass(const DiskTestStatus& status, std::uint32_t& lastPublish) {
  // The dialog shows the pass's count during the wait, as soon as the
  // publish limit allows.
  std::uint32_t waited = 0;
  const auto sincePublish = static_cast<std::uint32_t>(platform::TickCount() - lastPublish);
  if (sincePublish <= kPublishIntervalMs) {
    waited = kPublishIntervalMs + 1 - sincePublish;
    platform::Wait(m_hStopEvent.get(), waited);
    if (m_nStop.load(std::memory_order_relaxed) != 0) return false;
  }
  m_channel.Publish(status);
  lastPublish = platform::TickCount();
  if (waited < kFailedPassWaitMs) platform::Wait(m_hStopEvent.get(), kFailedPassWaitMs - waited);
  return true;
}

void CDiskTester::ReadPassesInFlight(DiskTestStatus& status, std::uint32_t& lastPublish) {
  const double frequency = static_cast<double>(platform::PerformanceFrequency());
  platform::VolumeReads& reads = *m_reads;
  char* const ring = static_cast<char*>(m_pRing);
  const std::int32_t depth = m_nReadDepth;
  const std::int64_t totalSectors = m_nTotalSectors;
  const std::int64_t sectorsPerChunk = m_nSectorsPerChunk;
  const std::int32_t bytesPerSector = m_nBytesPerSector;

  // Slots of the ring, and for each read in flight its length and the shared
  // clock when it went out.
  platform::ReadSlots slots(depth);
  std::uint32_t slotLength[kMaxReadDepth] = {};
  double slotStart[kMaxReadDepth] = {};
  platform::ReadCompletion done[kMaxReadDepth];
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

  while (m_nStop.load(std::memory_order_relaxed) == 0) {
    bool anyRead = false;
    // The pass ends when its last read is back, so that a pass that read
    // nothing is known before the next one begins.
    for (std::int64_t position = 0; position < totalSectors || slots.InFlight() > 0;) {
      advance();
      while (slots.AnyFree() && position < totalSectors) {
        if (m_nStop.load(std::memory_order_relaxed) != 0) {
          reads.CancelAll();
          return;
        }
        const std::int64_t left = totalSectors - position;
        const auto count =
            static_cast<std::int32_t>(left < sectorsPerChunk ? left : sectorsPerChunk);
        const auto length = static_cast<std::uint32_t>(bytesPerSector * count);
        const std::int32_t slot = slots.Take();
        if (reads.Submit(ring + static_cast<std::size_t>(slot) * kChunkBytes, length,
                         position * static_cast<std::int64_t>(bytesPerSector),
                         static_cast<std::uint64_t>(slot))) {
          slotLength[slot] = length;
          slotStart[slot] = shared;
        } else {
          ++status.m_nErrorCount;  // refused at once: one error, the chunk skipped
          slots.Give(slot);
        }
        position += count;
      }
      if (slots.InFlight() == 0) continue;
      const std::int32_t n = reads.WaitCompletions(done, depth);
      if (m_nStop.load(std::memory_order_relaxed) != 0) {
        reads.CancelAll();
        return;
      }
      advance();
      for (std::int32_t i = 0; i < n; ++i) {
        const auto slot = static_cast<std::int32_t>(done[i].tag);
        slots.Give(slot);
        if (done[i].ok && done[i].done == slotLength[slot]) {
          status.m_nBytesRead += done[i].done;
          status.m_dReadTime += shared - slotStart[slot];
          anyRead = true;
        } else {
          // One error for the chunk, however many of its sectors were bad.
          ++status.m_nErrorCount;
        }
      }
      PublishIfDue(status, lastPublish);
    }
    if (!anyRead && m_nStop.load(std::memory_order_relaxed) == 0 &&
        !WaitAfterEmptyPass(status, lastPublish))
      return;
  }
}
