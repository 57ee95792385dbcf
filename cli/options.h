// The command line of quorlin-cli: what to load, for how long, and where the
// results go.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engines/cpu_tester.h"
#include "engines/memory_patterns.h"
#include "engines/memory_tester.h"
#include "ui/number_parse.h"

namespace cli {

inline constexpr char kVersion[] = "0.0.5.0";
inline constexpr int kMaxDisks = 5;
inline constexpr int kMaxMemoryInstances = 64;
// Longest --duration: 36500 days (100 years). The run's deadline, its start on
// the steady clock plus this, must fit the clock's 64-bit count of
// nanoseconds (about 292 years from the clock's zero, the boot), with room
// to spare.
inline constexpr double kMaxDurationSeconds = 36500.0 * 86400.0;
// Most --metrics-label options: every one is on every series.
inline constexpr std::size_t kMaxMetricsLabels = 8;
// Most characters of a value echoed in a usage error.
inline constexpr std::size_t kMaxShownCharacters = 80;

struct MemoryOptions {
  bool enabled = false;
  bool autoSize = false;
  std::int32_t sizeMegabytes = 0;  // all instances together; 2^20 bytes
  double waitSeconds = 0.0;
  std::int32_t priority = -1;  // a ThreadPriorityTable value
  int instances = 1;
  // The patterns of a cycle, in order; "all" is page, address, inversions,
  // checker.
  std::vector<MemoryPattern> patterns{MemoryPattern::kPage, MemoryPattern::kAddress,
                                      MemoryPattern::kInversions, MemoryPattern::kChecker};
  double fadeWaitSeconds = 300.0;
  // Each tester's thread on a logical processor of its own (a core each
  // while there are cores, spread over the NUMA nodes), its block on that
  // processor's node.
  bool pinned = true;
  HugePages hugePages = HugePages::kAuto;
};

struct CpuOptions {
  bool enabled = false;
  int threads = 0;
  double busySeconds = 5.0;
  double idleSeconds = 5.0;
  std::int32_t priority = -15;
  // Checked always; fma where the processor has AVX2 and FMA, else series.
  CpuMethod method = CpuMethod::kSeries;
};

struct RunOptions {
  MemoryOptions memory;
  CpuOptions cpu;
  std::vector<std::string> disks;  // slot i is disks[i]
  std::int32_t diskDepth = 1;      // 1 MiB reads in flight per disk, 1..32
  // Each disk reader's thread priority, a ThreadPriorityTable value: normal,
  // so that a busy machine does not leave the device idle between reads.
  std::int32_t diskPriority = 0;
  // A disk read of at least this many milliseconds is a slow read, a
  // warning; with failOnSlow it fails the run (exit status 1).
  std::int32_t slowReadMs = 500;
  bool failOnSlow = false;
  std::int64_t diskPasses = 0;     // end after this many whole passes of every disk; 0: no such end
  double durationSeconds = 0.0;    // 0: until a stop is requested
  // The run is to end by itself (--duration, or another planned end): a
  // signal before it leaves the run incomplete rather than passed.
  bool plannedEnd = false;
  bool stopOnError = false;
  bool json = false;
  // Least seconds between two updates of one load in the JSON Lines and the
  // log (errors, the start, notes and the summary are never held).
  double jsonIntervalSeconds = 1.0;
  std::string logPath;
  std::string metricsPath;
  // --bad-blocks: for disk slot i the file badBlocksPaths[i] (one per disk,
  // or none), in blocks of badBlockBytes.
  std::vector<std::string> badBlocksPaths;
  std::int64_t badBlockBytes = 4096;
  // SMART of each disk under test through smartctl: at the start, every
  // interval and at the end; a smartctl still running after the time limit
  // is ended.
  bool smart = true;
  double smartIntervalSeconds = 600.0;
  double smartTimeoutSeconds = 60.0;
  // --metrics-label NAME=VALUE, in the order given: on every series.
  std::vector<std::pair<std::string, std::string>> metricsLabels;
};

// Block sizes --bad-block-size takes: powers of two in this range.
inline constexpr std::int64_t kMinBadBlockBytes = 512;
inline constexpr std::int64_t kMaxBadBlockBytes = 1048576;

// What the command line asks for: a run, or to exit at once (help, version,
// bad usage) with `exitStatus` after writing `out` to standard output and
// `err` to standard error.
struct ParseResult {
  bool run = false;
  int exitStatus = 0;
  std::string out;
  std::string err;
};

inline constexpr int kExitUsage = 64;
// Longest --slow-read: an hour, in milliseconds.
inline constexpr std::int32_t kMaxSlowReadMs = 3600000;

// Reads argv[1..argc-1] into `options`.
ParseResult ParseOptions(int argc, const char* const* argv, RunOptions* options);

// The readers of the option values, strict: the whole text must be the
// number. False on anything else.
bool ParseWholeInt(const std::string& text, std::int64_t* value);
bool ParseSeconds(const std::string& text, double* seconds);  // finite, >= 0
// A duration above 0: a bare number of seconds ("90"), or numbers each with
// a unit d, h, m or s, the units in that order and each once ("90s", "1.5h",
// "1h30m", "2d12h").
bool ParseDuration(const std::string& text, double* seconds);
// A size in MB (2^20 bytes): a bare number is MB; K, M, G and T after it
// (any case, "B" or "iB" may follow) are powers of 1024: "512", "512M",
// "1G" (1024), "1.5GiB", "2T". Finite and >= 0; not rounded.
bool ParseMegabytes(const std::string& text, double* megabytes);
// A share of the available memory: a number above 0 and at most 100, then
// "%" ("90%").
bool ParsePercent(const std::string& text, double* percent);

// What --version prints: the program, its version, the build (OS,
// processor, compiler) and the commit it was built from.
std::string VersionText();
// What --list-drives prints: each drive a --disk can name, one a line, with
// its size where the system tells it and "fixed" for a fixed drive.
std::string DriveListText();

// `text` made safe for a terminal: control characters (C0, DEL, C1) and
// bytes that are not UTF-8 written as \xHH, the rest as it is.
std::string EscapeControls(const std::string& text);
// A value as a usage error echoes it: quoted and escaped, cut after
// kMaxShownCharacters characters with a note that it was.
std::string ShownValue(const std::string& text);

// Milliseconds for seconds as the panels hand them to the engines: the panels'
// own conversion (truncated toward zero, saturated to the 32-bit signed range,
// NaN 0).
using panel_number::SecondsToMilliseconds;

}  // namespace cli
