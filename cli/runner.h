// Runner: the one thread of a headless run once its loads are on. It takes
// the engines' notices from the queue window, turns them into the run's
// events for every output, ends the run (duration, stop request, first error
// with --stop-on-error), stops the loads and writes the summary.
#pragma once
#include <chrono>
#include <memory>
#include <vector>

#include "cli/load_set.h"
#include "cli/machine_watch.h"
#include "cli/notice_window.h"
#include "cli/options.h"
#include "cli/report/run_report.h"
#include "cli/smart_watch.h"

namespace cli {

// Posted to the queue window when a stop has been requested.
inline constexpr UINT kStopRequestMessage = WM_APP + 200;
// Posted when standard output's terminal has changed its size.
inline constexpr UINT kTerminalResizedMessage = WM_APP + 201;
// Posted by the SMART watch when a reading of the disk slot in lParam is in.
inline constexpr UINT kSmartReadingMessage = WM_APP + 202;
// The longest the reading at the end may take (less when --smart-timeout is
// less), so a disk that does not answer holds the summary up at most this.
inline constexpr double kSmartEndSeconds = 10.0;

// Made before the loads start, and handed to their start as its lock watch:
// the start is written as the first lock begins, so a lock of many GB is not
// silent, and a stop request ends the lock.
class Runner : public LockWatch {
 public:
  Runner(const RunOptions& options, LoadSet* loads, CNoticeQueueWnd* window,
         std::vector<std::unique_ptr<ReportSink>> sinks);
  // The same with the machine's reports read from other sources (tests).
  Runner(const RunOptions& options, LoadSet* loads, CNoticeQueueWnd* window,
         std::vector<std::unique_ptr<ReportSink>> sinks, MachineWatch machine);

  // Once the loads have started (or a stop request ended their start): runs
  // until the end, stops every load, writes the summary. Returns the exit
  // status: 0 clean, 1 errors found, 2 an output file never written, 3 a
  // signal before the planned end.
  int Run();
  // After a start that was refused: where the start was written already, the
  // outputs are closed with a summary of nothing run, reason "refused".
  void EndRefused();

  bool KeepLocking(int instances, std::int32_t sizeMegabytes) override;
  void Locking(int instance, std::size_t lockedBytes, std::size_t blockBytes) override;

 private:
  // The snapshot of one load taken last.
  template <typename Status>
  struct Watch {
    Status last{};
    bool seen = false;
    // Takes `status` as the newest. False when it is the one taken last;
    // else true with the error count before it in `*before`.
    bool Renew(const Status& status, std::int64_t* before);
  };
  struct MemoryWatch : Watch<MemoryTestStatus> {
    std::size_t pagesReported = 0;
    const unsigned char* block = nullptr;  // kept for the addresses after Stop
  };
  struct DiskWatch : Watch<DiskTestStatus> {
    std::int32_t slowReported = 0;  // slow reads told as warnings
    bool listFullNoted = false;     // the note that later ones are only counted
  };
  // Where the pass under way of a disk was first seen: its number, and the
  // time and its bytes then, for the estimate of its end.
  struct DiskPass {
    std::int64_t passesDone = -1;
    double at = 0.0;
    std::int64_t bytes = 0;
  };
  bool DiskPassesDone() const;
  // Seconds until every disk has read the passes asked for, at the pace of
  // its pass under way; -1 while a disk's pace is not known yet.
  double DiskPassesSeconds(double now) const;
  // A disk slot's SMART: what its readings gave so far and what was noted.
  struct SmartState {
    std::string device;  // empty: not watched
    bool read = false;   // a reading with counters came
    std::vector<SmartValue> first;  // each counter's first value
    std::vector<SmartValue> last;   // each counter's newest value
    std::int64_t errors = 0;
    std::vector<std::string> noted;
    bool lastTimedOut = false;  // the newest outcome: smartctl did not answer
  };

  Timestamp Now() const;
  void Handle(const Notice& notice);
  void SweepMemory(bool blocksLocked);
  void SweepCpu();
  void SweepDisk(int slot);
  // Warnings of the slow reads of `slot` that `status` counts and none has
  // told yet.
  void TellSlowReads(int slot, const DiskTestStatus& status, const Timestamp& at);
  void StartSmart();
  void SweepSmart();
  void NoteSmart(int slot, const std::string& text);
  void Emit(const LoadUpdate& update);
  void Emit(const ErrorEvent& error);
  void Emit(const RunNote& note);
  void Emit(const SlowReadWarning& warning);
  MemoryFigures FiguresOfMemory(std::size_t i) const;
  std::vector<MemoryFigures> FiguresOfAllMemory() const;
  DiskFigures FiguresOfDisk(int slot) const;
  std::vector<DiskFigures> FiguresOfAllDisks() const;
  CpuFigures CpuSettings() const;
  RunStart MakeStart() const;
  void WriteStart(RunStart start);
  // What the machine reported since the last look; the counters only
  // when `readCounters`.
  void SweepMachine(bool readCounters);
  RunSummary MakeSummary(EndReason reason) const;
  // With --stop-on-error, once an error is seen: whether the stop may come,
  // the disks' reads failed by then narrowed (or kNarrowBeforeStop passed).
  bool NarrowedBeforeStop(std::chrono::steady_clock::time_point now);

  const RunOptions& m_options;
  LoadSet* m_pLoads;
  CNoticeQueueWnd* m_pWindow;
  std::vector<std::unique_ptr<ReportSink>> m_sinks;
  std::chrono::steady_clock::time_point m_start;
  std::vector<MemoryWatch> m_memory;
  std::int32_t m_cpuPhase = 0;
  // What the last cpu update told of the check, and the CPU errors reported.
  std::uint64_t m_cpuVerified = 0;
  std::uint64_t m_cpuErrors = 0;
  std::size_t m_cpuErrorsReported = 0;
  double m_cpuUpdateAt = 0.0;
  std::vector<CpuError> m_cpuErrorList;
  DiskWatch m_disks[kMaxDisks];
  // Each disk's bad sectors: all found, and those not yet in an error event
  // (held until the slot's figures count a failed read).
  ByteRangeSet m_badRanges[kMaxDisks];
  std::vector<ByteRange> m_rangesToTell[kMaxDisks];
  bool m_toldReportedWhole[kMaxDisks] = {};
  DiskPass m_diskPasses[kMaxDisks];
  // Set once the loads are on: the planned end's clock starts there.
  bool m_loadsOn = false;
  std::chrono::steady_clock::time_point m_loadsOnAt;
  std::vector<BadPage> m_badPages;
  // With --stop-on-error: the disks' failed chunks to be narrowed before
  // the stop, counted when the first error was seen, and since when.
  bool m_narrowingBeforeStop = false;
  std::int64_t m_chunksToNarrow[kMaxDisks] = {};
  std::chrono::steady_clock::time_point m_errorSeenAt;
  SmartState m_smart[kMaxDisks];
  std::unique_ptr<SmartWatch> m_pSmartWatch;
  bool m_stopRequested = false;
  bool m_startWritten = false;
  bool m_errorSeen = false;
  bool m_slowReadSeen = false;
  MachineWatch m_machine;
};

}  // namespace cli
