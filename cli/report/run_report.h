// What a headless run tells its outputs: the run's start, each load's new
// figures, each new error, and the summary at the end. The runner fills these
// in on its one thread; every output (terminal block, plain lines, JSON Lines,
// the log file, the metrics file) is a ReportSink that turns them into text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engines/cpu_tester.h"
#include "engines/disk_tester.h"
#include "engines/memory_tester.h"

namespace cli {

// kMachine: what the machine itself reports beside the loads (memory
// controller counters, the kernel's log).
enum class LoadKind { kMemory, kCpu, kDisk, kMachine };

// When something happened: seconds on the monotonic clock since the run
// began, and the wall clock in milliseconds since 1970-01-01 UTC.
struct Timestamp {
  double monotonicSeconds = 0.0;
  std::int64_t wallMilliseconds = 0;
};

// One memory tester of the run (instance 0..N-1), its block and its newest
// snapshot (the engine's own record: GB/s are 2^30 bytes per second).
struct MemoryFigures {
  int instance = 0;
  std::int64_t sizeMegabytes = 0;  // 2^20 bytes
  MemoryTestStatus status{};
  // The patterns of its cycle (none set: the page cycle alone) and the pages
  // each found differing, by MemoryPattern.
  std::vector<MemoryPattern> patterns;
  std::int64_t patternErrors[5] = {};
};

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

// One disk slot (0..4) and its newest snapshot.
struct DiskFigures {
  int slot = 0;
  std::string drive;  // as given: "C:" on Windows, a kernel name on Linux
  DiskTestStatus status{};
  // The run has stopped while the slot's reader was still in a read.
  bool readUnderWay = false;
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

struct RunStart {
  Timestamp at;
  std::string version;  // the version record's figure, "0.0.5.0"
  double durationSeconds = 0.0;  // 0: until interrupted
  bool stopOnError = false;
  std::vector<MemoryFigures> memory;  // the loads that started, figures zero
  bool cpuRunning = false;
  CpuFigures cpu;
  std::vector<DiskFigures> disks;
};

// A load's figures changed (at most what the engine published; the runner
// may coalesce).
struct LoadUpdate {
  Timestamp at;
  LoadKind kind = LoadKind::kMemory;
  MemoryFigures memory;  // kind kMemory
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
enum class EndReason { kDuration, kSignal, kStopOnError, kRefused };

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
  int exitStatus = 0;  // 0 clean, 1 errors found, 2 refused or an output file never written
  std::vector<MemoryFigures> memory;
  bool cpuRan = false;
  CpuFigures cpu;
  std::vector<DiskFigures> disks;
  std::vector<BadPage> badPages;  // the first 1024 distinct pages of each instance
  std::vector<CpuError> cpuErrors;  // the first kCpuErrorsKept
  std::vector<OutputLoss> outputLosses;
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
