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
//
// With narrowing on (the headless front-end's choice; the dialog does not
// narrow) every failed chunk, still counted once, is read again by a narrower
// thread of its own, with its own handle of the volume and its own buffer: in
// 64 KiB pieces, then a failing piece sector by sector, so that the exact bad
// sectors are known (TakeBadRanges). The reader only hands it the chunk's
// offset and length through a bounded queue.
//
// A stop never hangs on the device: Stop asks the read under way to end and
// waits for it only briefly. A reader still in a read then finishes on its
// own, publishing nothing more, and frees what it used.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engines/byte_ranges.h"
#include "engines/status_channel.h"
#include "framework/cstring.h"
#include "framework/types.h"
#include "framework/wnd.h"
#include "platform/sync.h"
#include "platform/volume.h"

// Read latency classes: a read that took under kDiskLatencyBoundsMs[i]
// milliseconds and not under the bound before counts in class i; the last
// class holds the reads of 500 ms or more.
inline constexpr int kDiskLatencyClasses = 6;
inline constexpr std::int32_t kDiskLatencyBoundsMs[kDiskLatencyClasses - 1] = {5, 20, 50, 150, 500};

// Snapshot published by the reader thread; copied whole. Summed over the run.
struct DiskTestStatus {
  std::int64_t m_nErrorCount;  // reads that failed or delivered fewer bytes than asked
  // Seconds spent inside successful reads. With reads in flight together,
  // each moment of wall time with reads in flight is shared evenly among
  // them and a read's share counts when it succeeds: with no failed read,
  // the wall time during which at least one read was in flight.
  double m_dReadTime;
  std::int64_t m_nBytesRead;   // bytes delivered by successful reads
  // Every read the device answered, failed ones too, by how long it took on
  // the monotonic clock (one at a time: the read call; in flight: from its
  // submit to its completion), in the latency classes. A read ended by a
  // stop, or refused before it reached the device, is not timed.
  std::int64_t m_nLatencyCounts[kDiskLatencyClasses];
  double m_dLatencySeconds;  // the sum of those reads' times
  std::int64_t m_nSlowReads;  // of them, the reads at least the slow-read limit
  // Progress: whole passes finished (every chunk tried), and bytes of the
  // pass under way whose reads have come back, good or failed.
  std::int64_t m_nPassesDone;
  std::int64_t m_nPassBytes;
};

// A read at least the slow-read limit: where it began on the device in
// bytes, how many it asked for, how long it took, and whether it failed.
struct DiskSlowRead {
  std::int64_t offset;
  std::uint32_t bytes;
  bool failed;
  double milliseconds;
};

// Test seams, set before Start. Defaults change nothing.
struct DiskTesterHooks {
  // Where Start opens the volume; null: the system's volumes.
  platform::VolumeProvider* volumes = nullptr;
  // Make Start behave as if creating that object had failed.
  bool failDoneSemaphore = false;
  bool failStopEvent = false;
  bool failThread = false;
  // Called just before the ring of buffers of reads in flight is freed.
  std::function<void(const void* base, std::size_t bytes)> freeingRing;
  // Longest Stop waits for the reader to finish, in milliseconds.
  std::uint32_t stopWaitMs = 50;
  // Failed chunks that may wait for the narrower at once; 0: kNarrowQueueChunks.
  std::int32_t narrowQueueChunks = 0;
};

// What the reader thread uses: the device, the buffers, the reads in flight,
// the events, the channel. Owned jointly by the tester and its reader thread
// and freed by whichever lets go last, so that Stop need not wait for a read
// that does not end.
struct DiskReaderShare;

class CDiskTester {
 public:
  // Size of the read buffer and the most one read asks for.
  static constexpr std::int32_t kChunkBytes = 1048576;
  // Wait after a pass with no successful read, in milliseconds.
  static constexpr std::uint32_t kFailedPassWaitMs = 1000;
  // Most reads SetReadDepth lets be in flight at once.
  static constexpr std::int32_t kMaxReadDepth = platform::kMaxReadsInFlight;
  // Failed chunks that may wait for the narrower at once. A failed chunk that
  // finds the queue full is not narrowed: the whole chunk is reported as one
  // bad range (and counted, ChunksReportedWhole), so that none is lost.
  static constexpr std::int32_t kNarrowQueueChunks = 1024;
  // Length of the narrower's first reads of a failed chunk; a piece that
  // fails is read again sector by sector.
  static constexpr std::int32_t kNarrowPieceBytes = 65536;

  // Takes the 1 MiB read buffer (none when the system refuses it).
  CDiskTester();
  // Lets go of the reader's share: frees the read buffer unless a reader
  // that Stop left in a read still holds it. Never stops the reader thread:
  // the owner calls Stop on a started tester first.
  virtual ~CDiskTester();
  CDiskTester(const CDiskTester&) = delete;
  CDiskTester& operator=(const CDiskTester&) = delete;

  // Before Start: keep `depth` chunk reads in flight at once (1..kMaxReadDepth,
  // reads). 1, the default, is one synchronous read at a time into the read
  // buffer; above 1, Start also takes a ring of `depth` 1 MiB buffers and sets
  // up the volume's reads in flight. False, the depth unchanged, for any other
  // value or once started.
  bool SetReadDepth(std::int32_t depth);
  std::int32_t ReadDepth() const;
  // Before Start: narrow every failed chunk down to its bad sectors (off by
  // default). False once started.
  bool SetNarrowing(bool on);
  bool Narrowing() const;
  // Before Start: the reader thread's priority, one of THREAD_PRIORITY_NORMAL,
  // _BELOW_NORMAL, _LOWEST (the default, a reader in the background of the
  // dialog) and _IDLE. A reader spends its time waiting for the device and
  // uses little processor time; but below the priority of the busy threads
  // of a loaded machine each of its reads waits for a core after the device
  // has answered, and the device idles meanwhile (on a loaded machine here a
  // reader at Lowest read 0.65-0.70 of what one at Normal did). False, the
  // priority unchanged, for any other value or once started.
  bool SetReaderPriority(std::int32_t priority);
  std::int32_t ReaderPriority() const;

  // Any thread, after Start: the bad sectors found since the last call, as
  // byte ranges on the device in order of offset, adjacent ones merged; only
  // bytes not reported before (a chunk that fails again in a later pass is
  // narrowed again, and only a newly bad sector of it comes back).
  std::vector<ByteRange> TakeBadRanges();
  // Failed chunks reported whole, unnarrowed, because the queue was full.
  std::int64_t ChunksReportedWhole() const;
  // Whether no failed chunk waits for the narrower or is being narrowed
  // (always true without narrowing).
  bool NarrowingIdle() const;
  // Failed chunks handed to the narrower so far, and those it is done with
  // (reported whole included). They are narrowed in the order they failed,
  // so once ChunksNarrowed reaches an earlier ChunksQueued, every chunk that
  // had failed by then is narrowed (or the narrowing was cut by Stop).
  std::int64_t ChunksQueued() const;
  std::int64_t ChunksNarrowed() const;

  // Most slow reads a run keeps (the first ones); later ones are counted only.
  static constexpr std::int32_t kSlowReadsKept = 1024;
  // Default slow-read limit, in milliseconds.
  static constexpr std::int32_t kDefaultSlowReadMs = 500;
  // Before Start: a read that takes at least `ms` milliseconds (1 or more)
  // is a slow read, counted in m_nSlowReads and, among the first
  // kSlowReadsKept, kept. False, the limit unchanged, for any other value
  // or once started.
  bool SetSlowReadMs(std::int32_t ms);
  std::int32_t SlowReadMs() const;
  // Any thread, while the tester lives: appends the kept slow reads numbered
  // `index` and on (0 is the first of the run) to `out` and returns how many
  // were kept in all. A kept slow read never changes.
  std::int32_t SlowReadsFrom(std::int32_t index, std::vector<DiskSlowRead>* out) const;

  // UI thread, once. `drive` is a drive list item ("C:" on Windows, a block
  // device's name under /dev on Linux: "sda", "cciss/c0d0"), `notify`
  // receives WM_DISK_TEST_UPDATE with lParam `slot` (0..4). False with the reason in `error` when nothing runs;
  // then nothing is left open. On success `error` is left alone.
  bool Start(const CString& drive, CWnd* notify, std::int32_t slot, CString& error);
  // After Start refused: the system's reason the volume could not be opened
  // ("Permission denied"), for callers that show it beside `error`; empty
  // when the refusal was another or no reason was given.
  const std::wstring& RefusalReason() const { return m_refusalReason; }
  // UI thread, once, after a successful Start. Tells the reader (and the
  // narrower) to stop and asks the read under way to end (reads in flight are
  // cancelled; a synchronous read is interrupted), then waits for them at
  // most the stop wait (50 ms). A narrower still in a read is left to end on
  // its own as the reader is, and finds nothing more; the chunk it had not
  // finished and those still queued are reported whole (TakeBadRanges),
  // unless narrowed to their end in an earlier pass. When the reader is done in time, its last snapshot
  // counts every read that completed, and the device and the ring are closed
  // here. Otherwise a read is still under way (ReadStillUnderWay): the
  // snapshot is fixed at every read completed so far, nothing more is
  // published, and the reader closes what it used once its read ends.
  void Stop();
  // After a successful Start: the bytes one pass reads, whole sectors.
  std::int64_t DeviceBytes() const;
  // After Stop: the reader, or the narrower, was still in a read when Stop
  // returned.
  bool ReadStillUnderWay() const { return m_bReadUnderWay; }

  // UI thread: the newest snapshot (clears the pending notice).
  DiskTestStatus Take();

  // The reader thread's procedure; `param` is the share, with one hold on it
  // taken for the thread, which the thread lets go of last.
  static UINT ReadThreadProc(LPVOID param);
  // The narrower thread's procedure, likewise with a hold of its own.
  static UINT NarrowThreadProc(LPVOID param);

  void SetHooksForTest(const DiskTesterHooks& hooks) { m_hooks = hooks; }
  // Frees the read buffer, as if the system had refused it at construction.
  void DropReadBufferForTest();
  bool IsStopRequestedForTest() const;
  std::int32_t BytesPerSectorForTest() const;
  std::int64_t TotalSectorsForTest() const;
  std::int64_t SectorsPerChunkForTest() const;
  const void* ReadBufferForTest() const;
  // The reader's running figures now, ahead of the last snapshot published.
  DiskTestStatus RunningFiguresForTest() const;

 private:
  DiskReaderShare* m_pShare = nullptr;  // null only when memory ran out
  bool m_bReadUnderWay = false;
  DiskTesterHooks m_hooks;
  std::wstring m_refusalReason;
};
