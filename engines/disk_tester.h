// CDiskTester: keeps one volume busy with reads. On a reader thread of its own
// it reads the raw volume from its first sector to its last in unbuffered,
// synchronous chunks of up to 1 MiB, pass after pass, and counts the reads
// that fail. After a pass in which no read succeeded (a device pulled or
// shrunk under the run fails every read at once) it waits a second, or until
// Stop, before the next pass. Its progress reaches the dialog through a
// StatusChannel<DiskTestStatus>, one slot of the five per message.
//
// With a read depth above 1 (the headless front-end's choice; the dialog keeps
// 1) it keeps that many chunk reads in flight over a ring of 1 MiB buffers,
// still issued in order from the first sector to the last, each failed or
// short read counted once and its chunk skipped.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engines/status_channel.h"
#include "framework/cstring.h"
#include "framework/types.h"
#include "framework/wnd.h"
#include "platform/sync.h"
#include "platform/volume.h"

// Snapshot published by the reader thread; copied whole. Summed over the run.
struct DiskTestStatus {
  std::int64_t m_nErrorCount;  // reads that failed or delivered fewer bytes than asked
  // Seconds spent inside successful reads. With reads in flight together,
  // each moment of wall time with reads in flight is shared evenly among
  // them and a read's share counts when it succeeds: with no failed read,
  // the wall time during which at least one read was in flight.
  double m_dReadTime;
  std::int64_t m_nBytesRead;   // bytes delivered by successful reads
};

// Test seams, set before Start. Defaults change nothing.
struct DiskTesterHooks {
  // Where Start opens the volume; null: the system's volumes.
  platform::VolumeProvider* volumes = nullptr;
  // Make Start behave as if creating that object had failed.
  bool failDoneSemaphore = false;
  bool failStopEvent = false;
  bool failThread = false;
  // Called just before Stop frees the ring of buffers of reads in flight.
  std::function<void(const void* base, std::size_t bytes)> freeingRing;
};

class CDiskTester {
 public:
  // Size of the read buffer and the most one read asks for.
  static constexpr std::int32_t kChunkBytes = 1048576;
  // Wait after a pass with no successful read, in milliseconds.
  static constexpr std::uint32_t kFailedPassWaitMs = 1000;
  // Most reads SetReadDepth lets be in flight at once.
  static constexpr std::int32_t kMaxReadDepth = platform::kMaxReadsInFlight;

  // Takes the 1 MiB read buffer (none when the system refuses it).
  CDiskTester();
  // Frees the read buffer. Never stops the reader thread: the owner calls Stop
  // on a started tester first.
  virtual ~CDiskTester();
  CDiskTester(const CDiskTester&) = delete;
  CDiskTester& operator=(const CDiskTester&) = delete;

  // Before Start: keep `depth` chunk reads in flight at once (1..kMaxReadDepth,
  // reads). 1, the default, is one synchronous read at a time into the read
  // buffer; above 1, Start also takes a ring of `depth` 1 MiB buffers and sets
  // up the volume's reads in flight. False, the depth unchanged, for any other
  // value or once started.
  bool SetReadDepth(std::int32_t depth);
  std::int32_t ReadDepth() const { return m_nReadDepth; }

  // UI thread, once. `drive` is a drive list item ("C:" on Windows, a block
  // device's name under /dev on Linux: "sda", "cciss/c0d0"), `notify`
  // receives WM_DISK_TEST_UPDATE with lParam `slot` (0..4). False with the reason in `error` when nothing runs;
  // then nothing is left open. On success `error` is left alone.
  bool Start(const CString& drive, CWnd* notify, std::int32_t slot, CString& error);
  // After Start refused: the system's reason the volume could not be opened
  // ("Permission denied"), for callers that show it beside `error`; empty
  // when the refusal was another or no reason was given.
  const std::wstring& RefusalReason() const { return m_refusalReason; }
  // UI thread, once, after a successful Start: returns when the reader thread
  // is done with the tester (after the read under way, or at once when it
  // waits between passes), then closes the device, the done semaphore and the
  // stop event. With reads in flight, the reader cancels them and waits until
  // each one has completed or been cancelled before it is done; Stop then
  // frees their ring.
  void Stop();

  // UI thread: the newest snapshot (clears the pending notice).
  DiskTestStatus Take() { return m_channel.Take(); }

  static UINT ReadThreadProc(LPVOID param);

  void SetHooksForTest(const DiskTesterHooks& hooks) { m_hooks = hooks; }
  // Frees the read buffer, as if the system had refused it at construction.
  void DropReadBufferForTest();
  bool IsStopRequestedForTest() const { return m_nStop.load() != 0; }
  std::int32_t BytesPerSectorForTest() const { return m_nBytesPerSector; }
  std::int64_t TotalSectorsForTest() const { return m_nTotalSectors; }
  std::int64_t SectorsPerChunkForTest() const { return m_nSectorsPerChunk; }
  const void* ReadBufferForTest() const { return m_pReadBuffer; }

 private:
  // Most often the reader thread publishes its snapshot, in milliseconds.
  static constexpr std::uint32_t kPublishIntervalMs = 500;

  // The reader thread's passes, one read at a time or with reads in flight,
  // summing into `status`, published last at tick `lastPublish`.
  void ReadPasses(DiskTestStatus& status, std::uint32_t& lastPublish);
  void ReadPassesInFlight(DiskTestStatus& status, std::uint32_t& lastPublish);
  // Publishes `status` when kPublishIntervalMs have passed since `lastPublish`.
  void PublishIfDue(const DiskTestStatus& status, std::uint32_t& lastPublish);
  // After a pass with no good read: publishes and waits out the rest of
  // kFailedPassWaitMs. False when Stop came meanwhile.
  bool WaitAfterEmptyPass(const DiskTestStatus& status, std::uint32_t& lastPublish);
  void FreeRing();
  // Closes what Start opened, as far as it got: the reads in flight, their
  // ring, the device, the done semaphore and the stop event.
  void Close();

  std::unique_ptr<platform::Volume> m_device;  // open from Start to Stop
  std::int32_t m_nBytesPerSector = 0;
  std::int64_t m_nTotalSectors = 0;
  std::int64_t m_nSectorsPerChunk = 0;
  void* m_pReadBuffer = nullptr;  // kChunkBytes, page-aligned
  std::int32_t m_nReadDepth = 1;
  // Depth above 1, from Start to Stop: the reads in flight and their ring of
  // m_nReadDepth page-aligned kChunkBytes buffers.
  std::unique_ptr<platform::VolumeReads> m_reads;
  void* m_pRing = nullptr;
  std::atomic<std::int32_t> m_nStop{0};
  platform::UniqueHandle m_hStopEvent;  // set with the stop flag: ends a wait between passes
  platform::UniqueHandle m_hDoneSemaphore;
  // Notify window, message and slot, mutex, snapshot and pending flag.
  StatusChannel<DiskTestStatus> m_channel;
  DiskTesterHooks m_hooks;
  std::wstring m_refusalReason;
};
