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
  double durationSeconds = 0.0;    // 0: until a stop is requested
  bool stopOnError = false;
  bool json = false;
  std::string logPath;
  std::string metricsPath;
  // --metrics-label NAME=VALUE, in the order given: on every series.
  std::vector<std::pair<std::string, std::string>> metricsLabels;
};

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

// Reads argv[1..argc-1] into `options`.
ParseResult ParseOptions(int argc, const char* const* argv, RunOptions* options);

// The readers of the option values, strict: the whole text must be the
// number. False on anything else.
bool ParseWholeInt(const std::string& text, std::int64_t* value);
bool ParseSeconds(const std::string& text, double* seconds);  // finite, >= 0
// A duration: a positive number and one unit, s, m, h or d ("90s", "1.5h").
bool ParseDuration(const std::string& text, double* seconds);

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
