#include "engines/disk_tester.h"

#include <string>

#include "framework/thread.h"
#include "platform/clock.h"
#include "platform/virtual_memory.h"

CDiskTester::CDiskTester() { m_pReadBuffer = platform::CommitMemory(kChunkBytes); }

CDiskTester::~CDiskTester() { platform::FreeMemory(m_pReadBuffer, kChunkBytes); }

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
  m_device = m_hooks.volumes ? m_hooks.volumes->Open(drive.str())
                             : platform::OpenVolume(drive.str());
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
    m_device.reset();
    m_hDoneSemaphore.reset();
    m_hStopEvent.reset();
    return false;
  }
  const bool started =
      !m_hooks.failThread &&
      AfxBeginThread(&CDiskTester::ReadThreadProc, this, THREAD_PRIORITY_LOWEST, 0, 0, nullptr) !=
          nullptr;
  if (!started) {
    error = L"The reader thread cannot be started.";
    m_device.reset();
    m_hDoneSemaphore.reset();
    m_hStopEvent.reset();
    return false;
  }
  return true;
}

void CDiskTester::Stop() {
  m_nStop.store(1);
  platform::SetEvent(m_hStopEvent.get());
  platform::Wait(m_hDoneSemaphore.get(), platform::kInfinite);
  // The reader thread is done with the tester: close the device, then the
  // done semaphore and the stop event.
  m_device.reset();
  m_hDoneSemaphore.reset();
  m_hStopEvent.reset();
}

UINT CDiskTester::ReadThreadProc(LPVOID param) {
  auto* tester = static_cast<CDiskTester*>(param);
  tester->ReadPasses();
  // Last access to the tester: Stop may close and destroy it right after.
  platform::ReleaseSemaphore(tester->m_hDoneSemaphore.get(), 1);
  return 0;
}

void CDiskTester::ReadPasses() {
  DiskTestStatus status;
  status.m_nErrorCount = 0;
  status.m_dReadTime = 0.0;
  status.m_nBytesRead = 0;
  m_channel.Publish(status);  // the dialog shows the run at once

  const double frequency = static_cast<double>(platform::PerformanceFrequency());
  std::uint32_t lastPublish = platform::TickCount();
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
      if (static_cast<std::uint32_t>(platform::TickCount() - lastPublish) > 500) {
        m_channel.Publish(status);
        lastPublish = platform::TickCount();
      }
      position += count;
    }
    // Not one read of the pass succeeded: the device is gone or has shrunk
    // under the run, and the next pass would fail as fast. Failed reads are
    // still counted, but at one pass a second, not a core's worth of them.
    if (!anyRead && m_nStop.load(std::memory_order_relaxed) == 0) {
      // The dialog shows the pass's count during the wait, as soon as the
      // publish limit allows.
      std::uint32_t waited = 0;
      const auto sincePublish = static_cast<std::uint32_t>(platform::TickCount() - lastPublish);
      if (sincePublish <= 500) {
        waited = 501 - sincePublish;
        platform::Wait(m_hStopEvent.get(), waited);
        if (m_nStop.load(std::memory_order_relaxed) != 0) return;
      }
      m_channel.Publish(status);
      lastPublish = platform::TickCount();
      if (waited < kFailedPassWaitMs)
        platform::Wait(m_hStopEvent.get(), kFailedPassWaitMs - waited);
    }
  }
}
