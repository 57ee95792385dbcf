// What a headless run tells its outputs: the run's start, each load's new
// figures, each new error, and the summary at the end. The runner fills these
// in on its one thread; every output (terminal block, plain lines, JSON Lines,
// the log file, the metrics file) is a ReportSink that turns them into text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engines/byte_ranges.h"
#include "cli/smart.h"
#include "engines/cpu_tester.h"
#include "engines/disk_tester.h"
#include "engines/memory_tester.h"

namespace cli {

// kMachine: what the machine itself reports beside the loads (memory
// controller counters, the kernel's log).
enum class LoadKind { kMemory, kCpu, kDisk, kMachine };

// The number a person reads for a load's index: memory testers are 1 to N
// and disk slots 1 to 5 in every output, while the engines and the run count
// from 0.
inline int ShownNumber(int index) { return index + 1; }

// When something happened: seconds on the monotonic clock since the run
// began, and the wall clock in milliseconds since 1970-01-01 UTC.
// With a planned end (--duration), `remainingSeconds` is the time left to it
// once the loads are on (-1 without one, and during the lock).
struct Timestamp {
  double monotonicSeconds = 0.0;
  std::int64_t wallMilliseconds = 0;
  double remainingSeconds = -1.0;
};

// One memory tester of the run (instance 0..N-1, shown as tester 1..N), its block and its newest
// snapshot (the engine's own record: GB/s are 2^30 bytes per second).
struct MemoryFigures {
  int instance = 0;
  std::int64_t sizeMegabytes = 0;  // 2^20 bytes
  // The logical processor its thread is pinned to and the NUMA node its
  // block was asked from; -1 where it runs unpinned.
  int cpu = -1;
  int node = -1;
  // Bytes of the pages that mapped most of its block once locked; 0 before.
  std::int64_t pageBytes = 0;
  MemoryTestStatus status{};
  // The patterns of its cycle (none set: the page cycle alone) and the pages
  // each found differing, by MemoryPattern.
  std::vector<MemoryPattern> patterns;
  std::int64_t patternErrors[5] = {};
  // The times each pattern's passes ran whole, by MemoryPattern.
  std::int64_t patternPasses[5] = {};
};

// The memory throughput of the whole run: the bytes of every completed pass
// of every tester (copy and compare, each pattern's), over the wall-clock
// time from the earliest first pass's start to the latest pass's end among
// the testers. Testers whose passes overlap share that time, so the total is
// at most the sum of their speeds, and less where they slow each other down.
struct MemoryTotal {
  std::int64_t bytes = 0;
  double seconds = 0.0;
  double GibPerSecond() const { return seconds > 0.0 ? static_cast<double>(bytes) / 1073741824.0 / seconds : 0.0; }
};
inline std::int64_t PassBytesOf(const MemoryTestStatus& s) { return s.m_nCopyBytes + s.m_nCompareBytes; }
// The total over any list of testers, `statusOf` giving each one's record.
template <typename List, typename StatusOf>
MemoryTotal MemoryTotalOver(const List& testers, StatusOf statusOf) {
  MemoryTotal total;
  double first = 0.0, last = 0.0;
  bool any = false;
  for (const auto& tester : testers) {
    const MemoryTestStatus& s = statusOf(tester);
    if (s.m_dLastPassEnd == 0.0) continue;  // no pass ended yet
    total.bytes += PassBytesOf(s);
    if (!any || s.m_dFirstPassStart < first) first = s.m_dFirstPassStart;
    if (!any || s.m_dLastPassEnd > last) last = s.m_dLastPassEnd;
    any = true;
  }
  total.seconds = any && last > first ? last - first : 0.0;
  return total;
}
inline MemoryTotal MemoryTotalOf(const std::vector<MemoryFigures>& memory) {
  return MemoryTotalOver(memory, [](const MemoryFigures& m) -> const MemoryTestStatus& { return m.status; });
}

// One logical CPU of a checked CPU stress: the results it verified (computed
// second, agreeing with the first CPU) and the CPU errors naming it.
struct CpuCount {
  int cpu = -1;
  std::uint64_t verified = 0;
  std::uint64_t errors = 0;
};

// The CPU stress: its settings and its newest phase (1 busy, 2 idle); when
// checked, what the check has found so far.
struct CpuFigures {
  int threads = 0;
  std::int32_t busyMilliseconds = 0;
  std::int32_t idleMilliseconds = 0;
  int priority = 0;  // a ThreadPriorityTable value
  std::int32_t phase = 0;
  bool checked = false;
  std::string method;  // "series" or "fma"
  std::string kernel;  // "series", "avx2-fma" or "sse2"
  std::uint64_t verifiedResults = 0;
  std::uint64_t errors = 0;
  std::vector<CpuCount> perCpu;  // the CPUs the workers rotate over
};

// One disk slot (0..4, shown as 1..5) and its newest snapshot.
struct DiskFigures {
  int slot = 0;
  std::string drive;  // as given: "C:" on Windows, a kernel name on Linux
  DiskTestStatus status{};
  // The run has stopped while the slot's reader was still in a read.
  bool readUnderWay = false;
  // In the summary: the first slow reads (status.m_nSlowReads counts them
  // all), in the order they came.
  std::vector<DiskSlowRead> slowReads;
  // In the summary only: every bad sector found on the volume, as merged
  // byte ranges, and the failed chunks among them reported whole because the
  // narrowing queue was full.
  std::vector<ByteRange> badRanges;
  std::int64_t chunksNotNarrowed = 0;
  // Bytes a pass reads (0: not known yet), and when the pass under way is
  // expected to end, wall-clock milliseconds since 1970 (0: not known yet).
  // The pass and its share are the status's m_nPassesDone and m_nPassBytes.
  std::int64_t deviceBytes = 0;
  std::int64_t passEndWallMilliseconds = 0;
  // SMART through smartctl: the device it reads (empty: not watched), the
  // failure counters of the first and of the newest reading (none until a
  // reading had some), and how many rises of a counter were seen.
  std::string smartDevice;
  std::vector<SmartValue> smartFirst;
  std::vector<SmartValue> smartLast;
  std::int64_t smartErrors = 0;
};

// How a summary marks a disk whose reader was still in a read at the end.
inline constexpr const char* kDiskReadUnderWayText = "stopping, a read is still under way";

// A page that differed in a compare pass. `offset` is from the block's start
// in bytes (a multiple of 4096); the physical address is known only where the
// system tells it (Linux as root, from /proc/self/pagemap).
struct BadPage {
  int instance = 0;
  std::int64_t offset = 0;
  std::uint64_t virtualAddress = 0;
  bool hasPhysicalAddress = false;
  std::uint64_t physicalAddress = 0;
  // What the page held when found: the pattern that found it, the block
  // offset of its first differing 64-bit word, the word the pattern wrote
  // there and the one read (the same where the page read back right on its
  // second reading).
  MemoryPattern pattern = MemoryPattern::kPage;
  std::int64_t firstBadOffset = 0;
  std::uint64_t expected = 0;
  std::uint64_t actual = 0;
  std::uint64_t Bits() const { return expected ^ actual; }
};

// The bits that differed in the bad pages of memory instance `instance`: their
// OR, and per bit position (0 the lowest) the pages in which it differed.
struct FailingBits {
  std::uint64_t any = 0;
  std::int64_t counts[64] = {};
};
inline FailingBits FailingBitsOf(const std::vector<BadPage>& pages, int instance) {
  FailingBits bits;
  for (const BadPage& page : pages) {
    if (page.instance != instance) continue;
    bits.any |= page.Bits();
    for (int b = 0; b < 64; ++b)
      if ((page.Bits() >> b) & 1) ++bits.counts[b];
  }
  return bits;
}

// One set of a memory controller's error counters (EDAC): `location` "" is
// the controller's own totals, else a DIMM ("dimm0"), a channel of a
// chip-select row ("csrow0/ch1", corrected only) or the row ("csrow0",
// uncorrected only). Counts are since the driver loaded.
struct EdacCount {
  std::string controller;  // "mc0"
  std::string location;
  std::string label;       // the DIMM's label; may be empty
  bool hasCorrected = false;
  bool hasUncorrected = false;
  std::uint64_t corrected = 0;
  std::uint64_t uncorrected = 0;
  // The DIMM as a person finds it: its label, else its location.
  std::string Dimm() const { return label.empty() ? location : label; }
};

// A fault the machine reported during the run: counters of a memory
// controller that rose (source "edac"), or a line of the kernel's log or a
// WHEA event (source "kmsg" or "whea").
struct MachineReport {
  std::string source;
  EdacCount count;  // edac: the counters now
  std::uint64_t newCorrected = 0;
  std::uint64_t newUncorrected = 0;
  std::string line;  // kmsg, whea
};

// What the machine itself reported over the run.
struct MachineFigures {
  bool countersRead = false;      // the memory controllers' counters were read
  std::string kernelLog;          // "kmsg" or "whea" where it was read, else ""
  std::vector<EdacCount> countsAtStart;
  std::vector<EdacCount> countsAtEnd;
  std::int64_t errors = 0;        // counter increases and error lines of the log
  std::int64_t diskLines = 0;     // log lines of I/O errors on the disks under test
};

struct RunStart {
  Timestamp at;
  std::vector<EdacCount> edacCounts;  // the memory controllers' counters at the start
  bool machineWatched = false;        // the machine's own reports are watched over the run
  std::string version;  // the version record's figure, "0.0.5.0"
  double durationSeconds = 0.0;  // 0: until interrupted
  bool stopOnError = false;
  std::int64_t diskPasses = 0;  // 0: no end after whole disk passes
  std::vector<MemoryFigures> memory;  // the loads that started, figures zero
  bool cpuRunning = false;
  CpuFigures cpu;
  std::vector<DiskFigures> disks;
  // A disk read at least this slow is a slow read; with failOnSlow one fails
  // the run.
  std::int32_t slowReadMs = CDiskTester::kDefaultSlowReadMs;
  bool failOnSlow = false;
};

// A memory block above 1 GB being locked, piece by piece: `lockedMegabytes`
// of instance `instance`'s `sizeMegabytes` locked so far (0 as it begins).
struct LockProgress {
  Timestamp at;
  int instance = 0;
  std::int64_t lockedMegabytes = 0;
  std::int64_t sizeMegabytes = 0;
};

// Blocks above this many MB (2^20 bytes) tell their lock's progress.
inline constexpr std::int64_t kLockProgressAboveMegabytes = 1024;

// A load's figures changed (at most what the engine published; the runner
// may coalesce).
struct LoadUpdate {
  Timestamp at;
  LoadKind kind = LoadKind::kMemory;
  MemoryFigures memory;  // kind kMemory
  MemoryTotal memoryTotal;  // kind kMemory: of all testers, this one's new figures included
  CpuFigures cpu;        // kind kCpu
  DiskFigures disk;      // kind kDisk
};

// New errors were found: bad pages of a memory instance, or failed reads of
// a disk slot. Totals are the run's so far; `newPages` are the pages first
// seen bad since the previous error event of that instance.
struct ErrorEvent {
  Timestamp at;
  LoadKind kind = LoadKind::kMemory;
  int index = 0;            // memory instance or disk slot
  std::string drive;        // kind kDisk
  std::int64_t newErrors = 0;
  std::int64_t totalErrors = 0;
  std::vector<BadPage> newPages;  // kind kMemory
  std::vector<CpuError> newCpuErrors;  // kind kCpu: both CPUs and the batch of each
  // Kind kDisk: the bad sectors found since the slot's previous error event,
  // as merged byte ranges on the device. The narrowing of a failed read ends
  // after that read's own event, so its ranges may come in a later event,
  // one with no new errors.
  std::vector<ByteRange> badRanges;
  std::vector<MachineReport> machineReports;  // kind kMachine
  // Kind kDisk: the SMART failure counters that rose since the reading
  // before (no failed read of their own: `newErrors` stays the reads'), and
  // the disk's SMART rises so far.
  std::vector<SmartChange> smartChanges;
  std::int64_t smartErrors = 0;
};

// A disk read at least the slow-read limit, as it came: a warning, which
// fails the run only where the run was told to fail on slow reads.
struct SlowReadWarning {
  Timestamp at;
  int index = 0;       // disk slot
  std::string drive;
  DiskSlowRead read{};
  std::int64_t totalSlowReads = 0;  // the disk's so far
  std::int32_t slowReadMs = 0;      // the limit
  bool failsRun = false;
};

// Something the run could not watch, or a fact worth telling that is no
// error: a source of counters that is missing ("no memory controller
// counters"), a device without SMART. Never fails the run.
struct RunNote {
  Timestamp at;
  std::string source;  // "smart", "edac", "kmsg", "whea", ...
  LoadKind kind = LoadKind::kMachine;
  int index = -1;      // the disk slot for kind kDisk, else -1
  std::string drive;   // kind kDisk
  std::string text;    // one line, without a line feed
};

// Why the run ended. kRefused: a load could not start after the start was
// written (the memory is announced before its lock), exit status 2.
// kDiskPasses: every disk has read the whole passes asked for.
enum class EndReason { kDuration, kSignal, kStopOnError, kRefused, kDiskPasses };

// What the run proves. kFail: errors found (exit 1), whatever ended the run.
// kIncomplete: no error, but a signal ended the run before its planned end
// (a --duration, or another end the options plan), so it proves less than
// was asked (exit 3). kRefused: a load could not start (exit 2). kPass
// otherwise, a signal being the normal end of a run with no planned end.
enum class Verdict { kPass, kFail, kIncomplete, kRefused };

// The exit status of each verdict.
inline constexpr int kExitPass = 0;
inline constexpr int kExitFail = 1;
inline constexpr int kExitRefused = 2;
inline constexpr int kExitIncomplete = 3;

// An output file that did not keep all it was given: log lines that never
// reached it, or a metrics file whose last rewrite failed.
struct OutputLoss {
  std::string output;            // "log" or "metrics"
  std::string path;
  std::int64_t linesLost = 0;    // the log's
  bool neverWritten = false;     // not one write reached the file
  std::string reason;            // the last failure, with the path and the system's reason
};

struct RunSummary {
  Timestamp at;
  EndReason reason = EndReason::kDuration;
  Verdict verdict = Verdict::kPass;
  // 0 pass, 1 errors found, 2 refused or an output file never written, 3
  // incomplete.
  int exitStatus = 0;
  // The run had a planned end; its --duration in seconds (0: none).
  bool plannedEnd = false;
  double plannedSeconds = 0.0;
  std::vector<MemoryFigures> memory;
  bool cpuRan = false;
  CpuFigures cpu;
  std::vector<DiskFigures> disks;
  std::vector<BadPage> badPages;  // the first 1024 distinct pages of each instance
  std::vector<CpuError> cpuErrors;  // the first kCpuErrorsKept
  std::vector<OutputLoss> outputLosses;
  // The slow-read limit, and whether slow reads fail the run: then
  // `slowReadsFailed` when a disk had one (exit status 1).
  std::int32_t slowReadMs = CDiskTester::kDefaultSlowReadMs;
  bool failOnSlow = false;
  bool slowReadsFailed = false;
  MachineFigures machine;
};

class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void OnStart(const RunStart& start) = 0;
  virtual void OnUpdate(const LoadUpdate& update) = 0;
  virtual void OnError(const ErrorEvent& error) = 0;
  virtual void OnSummary(const RunSummary& summary) = 0;
  // A note, as it comes; outputs without a place for notes leave it.
  virtual void OnNote(const RunNote& /*note*/) {}
  // A slow read, as it comes; outputs without a place for it leave it.
  virtual void OnWarning(const SlowReadWarning& /*warning*/) {}
  // A large block's lock goes on; outputs that show none leave it.
  virtual void OnLockProgress(const LockProgress& /*progress*/) {}
  // About once a second while the run is on, whatever else happens (for
  // outputs that write on a clock of their own, such as the metrics file).
  virtual void OnTick(const Timestamp& /*now*/) {}
  // Every load has started (any memory is locked): the run proper begins.
  virtual void OnLoadsOn(const Timestamp& /*now*/) {}
  // The run's end has come and its loads are being stopped; the summary
  // follows once they have.
  virtual void OnStopping(const Timestamp& /*now*/, EndReason /*reason*/) {}
  // After OnSummary: what this output could not keep, added to `losses`
  // (an output file's; the others lose nothing they can tell).
  virtual void NoteLoss(std::vector<OutputLoss>* /*losses*/) const {}
};

}  // namespace cli
