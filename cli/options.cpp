// CLI11 does the GNU-style reading (--name value, --name=value, --help,
// --version); the values are read here, strictly, so that "12x", "inf" or a
// missing unit is bad usage rather than a number.
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <map>
#include <sstream>

#include "engines/cpu_tester.h"
#include "engines/disk_tester.h"
#include "framework/types.h"

namespace cli {
namespace {

// Longest wait or phase: its milliseconds fit a 32-bit signed count.
constexpr double kMaxSeconds = 2147483.647;

const std::map<std::string, std::int32_t>& PriorityNames() {
  static const std::map<std::string, std::int32_t> names = {
      {"normal", THREAD_PRIORITY_NORMAL},
      {"below-normal", THREAD_PRIORITY_BELOW_NORMAL},
      {"lowest", THREAD_PRIORITY_LOWEST},
      {"idle", THREAD_PRIORITY_IDLE},
  };
  return names;
}

// A seconds option's text, when given, read into `*seconds`: at most
// kMaxSeconds. False on anything else.
bool ReadSecondsOption(const std::string& text, double* seconds) {
  return text.empty() || (ParseSeconds(text, seconds) && *seconds <= kMaxSeconds);
}

// A priority option's text, when given, read into `*priority`. False for a
// name not in PriorityNames.
bool ReadPriorityOption(const std::string& text, std::int32_t* priority) {
  if (text.empty()) return true;
  const auto it = PriorityNames().find(text);
  if (it == PriorityNames().end()) return false;
  *priority = it->second;
  return true;
}

std::string NotSeconds(const char* name, const std::string& text) {
  return std::string(name) + ": '" + text + "' is not a number of seconds (0..2147483)";
}

std::string NotPriority(const char* name, const std::string& text) {
  return std::string(name) + ": '" + text + "' is not normal, below-normal, lowest or idle";
}

ParseResult Usage(const std::string& reason) {
  ParseResult result;
  result.exitStatus = kExitUsage;
  std::string text = reason;
  while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  result.err = "quorlin-cli: " + text + ". See --help.\n";
  return result;
}

}  // namespace

bool ParseWholeInt(const std::string& text, std::int64_t* value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, *value);
  return ec == std::errc() && end == last && first != last;
}

bool ParseSeconds(const std::string& text, double* seconds) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  if (first == last || !((*first >= '0' && *first <= '9') || *first == '.')) return false;
  const auto [end, ec] = std::from_chars(first, last, *seconds, std::chars_format::general);
  return ec == std::errc() && end == last && std::isfinite(*seconds) && *seconds >= 0.0;
}

bool ParseDuration(const std::string& text, double* seconds) {
  if (text.size() < 2) return false;
  double unit = 0.0;
  switch (text.back()) {
    case 's': unit = 1.0; break;
    case 'm': unit = 60.0; break;
    case 'h': unit = 3600.0; break;
    case 'd': unit = 86400.0; break;
    default: return false;
  }
  double number = 0.0;
  if (!ParseSeconds(text.substr(0, text.size() - 1), &number) || number <= 0.0) return false;
  *seconds = number * unit;
  return std::isfinite(*seconds);
}

ParseResult ParseOptions(int argc, const char* const* argv, RunOptions* options) {
  CLI::App app{"Quorlin's memory test, CPU stress and disk read stress, without a desktop.\n"
               "Exit status: 0 clean run, 1 errors found, 2 a load could not start, 64 bad usage.",
               "quorlin-cli"};
  app.set_version_flag("--version", kVersion, "Print the version and exit");
  app.get_formatter()->column_width(28);

  std::string memory, wait, memoryPriority, instances, cpu, busy, idle, cpuPriority, duration,
      diskDepth;
  std::vector<std::string> disks;
  CLI::Option* memoryOption =
      app.add_option("--memory", memory,
                     "Test a locked block of MB megabytes (2^20 bytes); auto: 9/10 of the free "
                     "memory less 64 MB, then 100 MB less until it can be had")
          ->type_name("MB|auto");
  app.add_option("--wait", wait, "Seconds between each copy pass and its compare (default 0.0)")
      ->type_name("SEC");
  app.add_option("--memory-priority", memoryPriority,
                 "Test thread priority: normal, below-normal, lowest or idle (default below-normal)")
      ->type_name("PRIORITY");
  app.add_option("--memory-instances", instances,
                 "N blocks of 1/N of the size at once, a thread each, 1.." +
                     std::to_string(kMaxMemoryInstances) + " (default 1)")
      ->type_name("N");
  CLI::Option* cpuOption =
      app.add_option("--cpu", cpu, "CPU stress on THREADS workers, 1.." + std::to_string(kCpuMaxThreads))
          ->type_name("THREADS");
  app.add_option("--busy", busy, "Seconds of each busy phase (default 5.0)")->type_name("SEC");
  app.add_option("--idle", idle, "Seconds of each idle phase (default 5.0)")->type_name("SEC");
  app.add_option("--cpu-priority", cpuPriority,
                 "Worker priority: normal, below-normal, lowest or idle (default idle)")
      ->type_name("PRIORITY");
  app.add_option("--disk", disks,
                 "Read the raw volume NAME (\"C:\"; on Linux a kernel name: sda), pass "
                 "after pass; up to 5 times")
      ->type_name("NAME")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--disk-depth", diskDepth,
                 "1 MiB reads in flight on each disk, 1.." +
                     std::to_string(CDiskTester::kMaxReadDepth) + " (default 1: one read at a time)")
      ->type_name("N");
  app.add_option("--duration", duration,
                 "Run this long: a number and s, m, h or d (90s, 30m, 2h, 1d); "
                 "default: until interrupted")
      ->type_name("TIME");
  app.add_flag("--stop-on-error", options->stopOnError, "End the run at the first error found");
  app.add_flag("--json", options->json, "JSON Lines on standard output instead of text");
  app.add_option("--log", options->logPath,
                 "Append the JSON Lines to FILE, synced at every error and at the end")
      ->type_name("FILE");
  app.add_option("--metrics", options->metricsPath,
                 "Prometheus text metrics, FILE rewritten every 5 s and at the end")
      ->type_name("FILE");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) {
      std::ostringstream out, err;
      ParseResult result;
      result.exitStatus = app.exit(e, out, err);
      result.out = out.str();
      result.err = err.str();
      return result;
    }
    return Usage(e.what());
  }

  // The settings of a load only with that load.
  for (const char* name : {"--wait", "--memory-priority", "--memory-instances"})
    if (app.count(name) > 0 && memoryOption->count() == 0)
      return Usage(std::string(name) + ": only with --memory");
  for (const char* name : {"--busy", "--idle", "--cpu-priority"})
    if (app.count(name) > 0 && cpuOption->count() == 0) return Usage(std::string(name) + ": only with --cpu");

  std::int64_t n = 0;
  MemoryOptions& m = options->memory;
  if (memoryOption->count() > 0) {
    m.enabled = true;
    if (memory == "auto") {
      m.autoSize = true;
    } else if (!ParseWholeInt(memory, &n) || n < 1 || n > 0x7FFFFFFF) {
      return Usage("--memory: '" + memory + "' is not a size in MB (1..2147483647) or auto");
    } else {
      m.sizeMegabytes = static_cast<std::int32_t>(n);
    }
    if (!ReadSecondsOption(wait, &m.waitSeconds)) return Usage(NotSeconds("--wait", wait));
    m.priority = THREAD_PRIORITY_BELOW_NORMAL;
    if (!ReadPriorityOption(memoryPriority, &m.priority))
      return Usage(NotPriority("--memory-priority", memoryPriority));
    if (!instances.empty()) {
      if (!ParseWholeInt(instances, &n) || n < 1 || n > kMaxMemoryInstances)
        return Usage("--memory-instances: '" + instances + "' is not a count of 1.." +
                     std::to_string(kMaxMemoryInstances));
      m.instances = static_cast<int>(n);
    }
    if (!m.autoSize && m.sizeMegabytes / m.instances < 1)
      return Usage("--memory: " + memory + " MB cannot be split into " + std::to_string(m.instances) +
                   " blocks of at least 1 MB");
  }

  CpuOptions& c = options->cpu;
  if (cpuOption->count() > 0) {
    c.enabled = true;
    if (!ParseWholeInt(cpu, &n) || n < 1 || n > kCpuMaxThreads)
      return Usage("--cpu: '" + cpu + "' is not a thread count of 1.." + std::to_string(kCpuMaxThreads));
    c.threads = static_cast<int>(n);
    if (!ReadSecondsOption(busy, &c.busySeconds)) return Usage(NotSeconds("--busy", busy));
    if (!ReadSecondsOption(idle, &c.idleSeconds)) return Usage(NotSeconds("--idle", idle));
    c.priority = THREAD_PRIORITY_IDLE;
    if (!ReadPriorityOption(cpuPriority, &c.priority))
      return Usage(NotPriority("--cpu-priority", cpuPriority));
  }

  if (disks.size() > static_cast<std::size_t>(kMaxDisks))
    return Usage("--disk: at most " + std::to_string(kMaxDisks) + " drives, one per slot");
  for (const std::string& d : disks)
    if (d.empty()) return Usage("--disk: a drive name is empty");
  options->disks = disks;
  if (app.count("--disk-depth") > 0) {
    if (disks.empty()) return Usage("--disk-depth: only with --disk");
    if (!ParseWholeInt(diskDepth, &n) || n < 1 || n > CDiskTester::kMaxReadDepth)
      return Usage("--disk-depth: '" + diskDepth + "' is not a count of 1.." +
                   std::to_string(CDiskTester::kMaxReadDepth));
    options->diskDepth = static_cast<std::int32_t>(n);
  }

  if (!duration.empty() && !ParseDuration(duration, &options->durationSeconds))
    return Usage("--duration: '" + duration + "' is not a positive number with a unit s, m, h or d");
  if (options->logPath.empty() && app.count("--log") > 0) return Usage("--log: the file name is empty");
  if (options->metricsPath.empty() && app.count("--metrics") > 0)
    return Usage("--metrics: the file name is empty");

  if (!m.enabled && !c.enabled && options->disks.empty())
    return Usage("no load asked for: give --memory, --cpu or --disk");

  ParseResult result;
  result.run = true;
  return result;
}

}  // namespace cli
