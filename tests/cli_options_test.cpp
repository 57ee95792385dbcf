// The readers of quorlin-cli's option values.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli/options.h"

namespace {

struct SecondsCase {
  const char* text;
  bool ok;
  double seconds;  // when ok
};

// Each text through `parse`: accepted or not, and the seconds it reads.
template <std::size_t N>
void ExpectSeconds(bool (*parse)(const std::string&, double*), const SecondsCase (&cases)[N]) {
  for (const SecondsCase& c : cases) {
    double seconds = -1;
    EXPECT_EQ(parse(c.text, &seconds), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.text;
    }
  }
}

TEST(CliOptions, DurationsTakeOneUnit) {
  const SecondsCase cases[] = {
      {"90s", true, 90}, {"30m", true, 1800}, {"2h", true, 7200}, {"1d", true, 86400},
      {"1.5h", true, 5400}, {"0.5s", true, 0.5}, {"+2m", true, 120},
      {"90", false, 0}, {"s", false, 0}, {"0s", false, 0}, {"-1m", false, 0}, {"1w", false, 0},
      {"1 m", false, 0}, {"1mm", false, 0}, {"infs", false, 0}, {"nanm", false, 0}, {"1e400s", false, 0},
      {"", false, 0},
  };
  ExpectSeconds(cli::ParseDuration, cases);
}

TEST(CliOptions, SecondsAreFiniteAndNotNegative) {
  const SecondsCase cases[] = {
      {"0", true, 0}, {"0.0", true, 0}, {"5", true, 5}, {".25", true, 0.25}, {"1e2", true, 100},
      {"-1", false, 0}, {"-0", false, 0}, {"1x", false, 0}, {"inf", false, 0}, {"nan", false, 0},
      {"", false, 0}, {" 1", false, 0}, {"1 ", false, 0}, {"0x10", false, 0},
  };
  ExpectSeconds(cli::ParseSeconds, cases);
}

TEST(CliOptions, SecondsBecomeMillisecondsAsThePanelsHandThem) {
  EXPECT_EQ(cli::SecondsToMilliseconds(5.0), 5000);
  EXPECT_EQ(cli::SecondsToMilliseconds(0.0019), 1);
  EXPECT_EQ(cli::SecondsToMilliseconds(1e12), 2147483647);
  EXPECT_EQ(cli::SecondsToMilliseconds(-1e12), -2147483647 - 1);
}

TEST(CliOptions, ValuesReachTheRunOptions) {
  const char* argv[] = {"quorlin-cli", "--memory", "auto", "--memory-instances", "3", "--wait", "1.5",
                        "--memory-priority", "idle", "--cpu=4", "--busy", "2", "--cpu-priority",
                        "normal", "--disk", "loop1", "--disk", "loop2", "--duration", "2h",
                        "--stop-on-error", "--log", "run.jsonl"};
  cli::RunOptions o;
  const cli::ParseResult r = cli::ParseOptions(sizeof argv / sizeof argv[0], argv, &o);
  ASSERT_TRUE(r.run) << r.err;
  EXPECT_TRUE(o.memory.enabled);
  EXPECT_TRUE(o.memory.autoSize);
  EXPECT_EQ(o.memory.instances, 3);
  EXPECT_DOUBLE_EQ(o.memory.waitSeconds, 1.5);
  EXPECT_EQ(o.memory.priority, -15);
  EXPECT_TRUE(o.cpu.enabled);
  EXPECT_EQ(o.cpu.threads, 4);
  EXPECT_DOUBLE_EQ(o.cpu.busySeconds, 2.0);
  EXPECT_DOUBLE_EQ(o.cpu.idleSeconds, 5.0);
  EXPECT_EQ(o.cpu.priority, 0);
  ASSERT_EQ(o.disks.size(), 2u);
  EXPECT_EQ(o.disks[0], "loop1");
  EXPECT_EQ(o.disks[1], "loop2");
  EXPECT_DOUBLE_EQ(o.durationSeconds, 7200.0);
  EXPECT_TRUE(o.stopOnError);
  EXPECT_FALSE(o.json);
  EXPECT_EQ(o.logPath, "run.jsonl");
}

TEST(CliOptions, DefaultsAreThePanels) {
  const char* argv[] = {"quorlin-cli", "--memory", "64", "--cpu", "1"};
  cli::RunOptions o;
  ASSERT_TRUE(cli::ParseOptions(5, argv, &o).run);
  EXPECT_EQ(o.memory.sizeMegabytes, 64);
  EXPECT_EQ(o.memory.instances, 1);
  EXPECT_DOUBLE_EQ(o.memory.waitSeconds, 0.0);
  EXPECT_EQ(o.memory.priority, -1);  // below normal
  EXPECT_DOUBLE_EQ(o.cpu.busySeconds, 5.0);
  EXPECT_DOUBLE_EQ(o.cpu.idleSeconds, 5.0);
  EXPECT_EQ(o.cpu.priority, -15);  // idle
  EXPECT_DOUBLE_EQ(o.durationSeconds, 0.0);
  EXPECT_EQ(o.memory.patterns, (std::vector<MemoryPattern>{MemoryPattern::kPage, MemoryPattern::kAddress,
                                                           MemoryPattern::kInversions, MemoryPattern::kChecker}));
  EXPECT_DOUBLE_EQ(o.memory.fadeWaitSeconds, 300.0);
}


struct UsageCase {
  std::vector<std::string> args;
  const char* reason;  // part of the reason on standard error
};

cli::ParseResult Parse(const std::vector<std::string>& args, cli::RunOptions* o) {
  std::vector<const char*> argv = {"quorlin-cli"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), o);
}

std::string Line(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) line += "[" + a + "] ";
  return line;
}

void ExpectUsage(const UsageCase& c) {
  cli::RunOptions o;
  const cli::ParseResult r = Parse(c.args, &o);
  EXPECT_FALSE(r.run) << Line(c.args);
  EXPECT_EQ(r.exitStatus, cli::kExitUsage) << Line(c.args);
  EXPECT_EQ(r.err.rfind("quorlin-cli: ", 0), 0u) << Line(c.args) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << Line(c.args) << r.err;
}

// Pattern lists in the order given, each once, "all" where it stands; names
// unknown, empty items and the settings without --memory are bad usage.
TEST(CliOptions, MemoryPatternLists) {
  using P = MemoryPattern;
  const struct {
    std::vector<std::string> args;
    std::vector<P> patterns;
  } good[] = {
      {{"--memory-patterns", "page"}, {P::kPage}},
      {{"--memory-patterns", "fade,address"}, {P::kFade, P::kAddress}},
      {{"--memory-patterns", "fade,all,page"}, {P::kFade, P::kPage, P::kAddress, P::kInversions, P::kChecker}},
      {{"--memory-patterns", "checker,checker"}, {P::kChecker}},
  };
  for (const auto& c : good) {
    std::vector<std::string> args = {"--memory", "16", "--fade-wait", "2.5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    cli::RunOptions o;
    ASSERT_TRUE(Parse(args, &o).run) << Line(args);
    EXPECT_EQ(o.memory.patterns, c.patterns) << Line(args);
    EXPECT_DOUBLE_EQ(o.memory.fadeWaitSeconds, 2.5);
  }
  const UsageCase bad[] = {
      {{"--memory", "16", "--memory-patterns", "pages"}, "--memory-patterns: 'pages' is not a list"},
      {{"--memory", "16", "--memory-patterns", "page,,address"}, "--memory-patterns: 'page,,address'"},
      {{"--memory", "16", "--memory-patterns", "page,"}, "--memory-patterns: 'page,'"},
      {{"--memory", "16", "--fade-wait", "-1"}, "--fade-wait"},
      {{"--cpu", "1", "--memory-patterns", "page"}, "--memory-patterns: only with --memory"},
      {{"--cpu", "1", "--fade-wait", "3"}, "--fade-wait: only with --memory"},
  };
  for (const UsageCase& c : bad) ExpectUsage(c);
}

// A duration whose deadline the run's clock cannot hold is bad usage, not a
// run that ends at once; the longest one taken is read exactly.
TEST(CliOptions, DurationsBeyondTheClockAreBadUsage) {
  const char* tooLong[] = {"106752d", "300000d", "1e12s", "9e18s",
                           "1234567890123456789012345678901234567890s", "36501d", "876001h"};
  for (const char* text : tooLong) ExpectUsage({{"--cpu", "1", "--duration", text}, "--duration"});
  cli::RunOptions o;
  const cli::ParseResult r = Parse({"--cpu", "1", "--duration", "36500d"}, &o);
  ASSERT_TRUE(r.run) << r.err;
  EXPECT_DOUBLE_EQ(o.durationSeconds, cli::kMaxDurationSeconds);
}

// An empty value is never "not given": every option says so by name.
TEST(CliOptions, EmptyValuesAreBadUsageNamingTheOption) {
  const UsageCase cases[] = {
      {{"--cpu", "1", "--duration", ""}, "--duration: the value is empty"},
      {{"--cpu", "1", "--duration="}, "--duration: the value is empty"},
      {{"--memory", "16", "--wait", ""}, "--wait: the value is empty"},
      {{"--memory", "16", "--memory-priority", ""}, "--memory-priority: the value is empty"},
      {{"--memory", "16", "--memory-instances", ""}, "--memory-instances: the value is empty"},
      {{"--memory", ""}, "--memory: the value is empty"},
      {{"--memory", "16", "--memory-patterns", ""}, "--memory-patterns: the value is empty"},
      {{"--memory", "16", "--fade-wait", ""}, "--fade-wait: the value is empty"},
      {{"--cpu", ""}, "--cpu: the value is empty"},
      {{"--cpu", "1", "--busy", ""}, "--busy: the value is empty"},
      {{"--cpu", "1", "--idle", ""}, "--idle: the value is empty"},
      {{"--cpu", "1", "--cpu-priority", ""}, "--cpu-priority: the value is empty"},
      {{"--disk", "a", "--disk-depth", ""}, "--disk-depth: the value is empty"},
      {{"--disk", ""}, "--disk: a drive name is empty"},
      {{"--cpu", "1", "--log", ""}, "--log: the file name is empty"},
      {{"--cpu", "1", "--metrics="}, "--metrics: the file name is empty"},
  };
  for (const UsageCase& c : cases) ExpectUsage(c);
}

// An option followed by another option, or by nothing, has no value: the
// other option is not taken as one.
TEST(CliOptions, AnOptionWithoutItsValueSaysSo) {
  const UsageCase cases[] = {
      {{"--memory", "--duration", "2s"}, "--memory needs a value"},
      {{"--cpu", "1", "--memory"}, "--memory needs a value"},
      {{"--cpu", "1", "--log", "--json"}, "--log needs a value"},
      {{"--cpu", "--help"}, "--cpu needs a value"},
      {{"--disk", "--disk=a"}, "--disk needs a value"},
  };
  for (const UsageCase& c : cases) ExpectUsage(c);
  // A value that merely starts with a dash is still a value.
  cli::RunOptions o;
  EXPECT_EQ(Parse({"--cpu", "1", "--busy", "-1"}, &o).err.find("needs a value"), std::string::npos);
}

// A value echoed in a usage error reaches a terminal: control characters are
// escaped, and a long value is cut (saying so).
TEST(CliOptions, EchoedValuesAreEscapedAndCut) {
  const std::string esc = "\x1b[31mred";
  const std::string longValue(300, '7');
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // in the reason
  };
  const Case cases[] = {
      {{"--cpu", esc}, "'\\x1b[31mred'"},
      {{"--cpu", "1", esc}, "'\\x1b[31mred'"},
      {{"--cpu", "1", "--busy", "1\t\x7f"}, "'1\\x09\\x7f'"},
      {{"--cpu", "1", "--cpu-priority", "\xc2\x9b" "1m\xff"}, "'\\xc2\\x9b1m\\xff'"},
      {{"--cpu", "1", "--duration", "\xe2\x82\xac"}, "'\xe2\x82\xac'"},  // UTF-8 stays
      {{"--cpu", longValue}, "'" + longValue.substr(0, 80) + "' (cut to its first 80 characters)"},
      {{"--cpu", "1", "--duration", std::string(100, '9') + "s"},
       "'" + std::string(80, '9') + "' (cut to its first 80 characters)"},
      // The parser's own texts too.
      {{"--cpu", "1", "--json=" + esc + longValue}, "\\x1b[31mred7777"},
  };
  for (const Case& c : cases) {
    cli::RunOptions o;
    const cli::ParseResult r = Parse(c.args, &o);
    EXPECT_EQ(r.exitStatus, cli::kExitUsage) << Line(c.args);
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << Line(c.args) << "\n" << r.err;
    for (char ch : r.err.substr(0, r.err.size() - 1))
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) << Line(c.args) << r.err;
  }
}

// The slow-read limit: whole milliseconds of 1 up to an hour, 500 unless
// given; it and --fail-on-slow only with a disk.
TEST(CliOptions, SlowReadLimitAndFailOnSlow) {
  const struct {
    std::vector<std::string> args;
    std::int32_t ms;
    bool fail;
  } taken[] = {
      {{"--disk", "a"}, 500, false},
      {{"--disk", "a", "--slow-read", "250"}, 250, false},
      {{"--disk", "a", "--slow-read=1", "--fail-on-slow"}, 1, true},
      {{"--disk", "a", "--fail-on-slow", "--slow-read", "3600000"}, 3600000, true},
  };
  for (const auto& c : taken) {
    cli::RunOptions o;
    const cli::ParseResult r = Parse(c.args, &o);
    ASSERT_TRUE(r.run) << Line(c.args) << r.err;
    EXPECT_EQ(o.slowReadMs, c.ms) << Line(c.args);
    EXPECT_EQ(o.failOnSlow, c.fail) << Line(c.args);
  }
  const UsageCase refused[] = {
      {{"--disk", "a", "--slow-read", "0"}, "--slow-read: '0' is not a number of milliseconds"},
      {{"--disk", "a", "--slow-read", "-5"}, "--slow-read"},
      {{"--disk", "a", "--slow-read", "1.5"}, "--slow-read"},
      {{"--disk", "a", "--slow-read", "500ms"}, "--slow-read"},
      {{"--disk", "a", "--slow-read", "3600001"}, "--slow-read"},
      {{"--disk", "a", "--slow-read", ""}, "--slow-read: the value is empty"},
      {{"--disk", "a", "--slow-read"}, "--slow-read needs a value"},
      {{"--cpu", "1", "--slow-read", "100"}, "--slow-read: only with --disk"},
      {{"--cpu", "1", "--fail-on-slow"}, "--fail-on-slow: only with --disk"},
  };
  for (const UsageCase& c : refused) ExpectUsage(c);
  cli::RunOptions o;
  const cli::ParseResult help = Parse({"--help"}, &o);
  EXPECT_NE(help.out.find("--slow-read MS"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("(default 500)"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--fail-on-slow"), std::string::npos) << help.out;
}

// --bad-blocks: one list per --disk, in order, each path once, in blocks of a
// power of two from 512 bytes to 1 MiB (4096 unless told).
TEST(CliOptions, BadBlockListsOnePerDiskInBlocksOfAPowerOfTwo) {
  cli::RunOptions o;
  ASSERT_TRUE(Parse({"--disk", "sda", "--disk", "sdb", "--bad-blocks", "a.bb", "--bad-blocks=b.bb"}, &o).run);
  EXPECT_EQ(o.badBlocksPaths, (std::vector<std::string>{"a.bb", "b.bb"}));
  EXPECT_EQ(o.badBlockBytes, 4096);
  const struct {
    const char* size;
    bool ok;
  } sizes[] = {{"512", true},   {"1024", true},    {"4096", true}, {"1048576", true},
               {"256", false},  {"2097152", false}, {"1000", false}, {"0", false},
               {"-4096", false}, {"4k", false},     {"4096.0", false}};
  for (const auto& size : sizes) {
    cli::RunOptions sized;
    const cli::ParseResult r = Parse({"--disk", "sda", "--bad-blocks", "a.bb", "--bad-block-size", size.size}, &sized);
    EXPECT_EQ(r.run, size.ok) << size.size << ": " << r.err;
    if (size.ok) {
      EXPECT_EQ(sized.badBlockBytes, std::stoll(size.size));
    } else {
      EXPECT_EQ(r.exitStatus, cli::kExitUsage) << size.size;
      EXPECT_NE(r.err.find("--bad-block-size: '"), std::string::npos) << r.err;
    }
  }
  const UsageCase usage[] = {
      {{"--cpu", "1", "--bad-blocks", "a.bb"}, "--bad-blocks: only with --disk"},
      {{"--disk", "sda", "--disk", "sdb", "--bad-blocks", "a.bb"},
       "--bad-blocks: give one FILE per --disk, in the same order (2 disks, 1 file)"},
      {{"--disk", "sda", "--bad-blocks", "a.bb", "--bad-blocks", "b.bb"}, "(1 disk, 2 files)"},
      {{"--disk", "sda", "--disk", "sdb", "--bad-blocks", "a.bb", "--bad-blocks", "a.bb"},
       "--bad-blocks: 'a.bb' is given twice"},
      {{"--disk", "sda", "--bad-blocks", ""}, "--bad-blocks: the file name is empty"},
      {{"--disk", "sda", "--bad-block-size", "4096"}, "--bad-block-size: only with --bad-blocks"},
      {{"--disk", "sda", "--bad-blocks", "a.bb", "--bad-block-size="}, "--bad-block-size: the value is empty"},
      {{"--disk", "sda", "--bad-blocks"}, "--bad-blocks needs a value"},
  };
  for (const UsageCase& c : usage) ExpectUsage(c);
}

}  // namespace

namespace {

// The SMART watch of the disks: on by default at 600 s and 60 s, its
// settings only with a disk, positive seconds, and --no-smart alone.
TEST(CliOptions, SmartSettings) {
  cli::RunOptions o;
  ASSERT_TRUE(Parse({"--disk", "sda"}, &o).run);
  EXPECT_TRUE(o.smart);
  EXPECT_DOUBLE_EQ(o.smartIntervalSeconds, 600.0);
  EXPECT_DOUBLE_EQ(o.smartTimeoutSeconds, 60.0);
  cli::RunOptions set;
  ASSERT_TRUE(Parse({"--disk", "sda", "--smart-interval", "1.5", "--smart-timeout=20"}, &set).run);
  EXPECT_DOUBLE_EQ(set.smartIntervalSeconds, 1.5);
  EXPECT_DOUBLE_EQ(set.smartTimeoutSeconds, 20.0);
  cli::RunOptions off;
  ASSERT_TRUE(Parse({"--disk", "sda", "--no-smart"}, &off).run);
  EXPECT_FALSE(off.smart);

  const UsageCase cases[] = {
      {{"--cpu", "1", "--smart-interval", "5"}, "--smart-interval: only with --disk"},
      {{"--cpu", "1", "--no-smart"}, "--no-smart: only with --disk"},
      {{"--disk", "a", "--smart-interval", "0"}, "--smart-interval: '0' is not a positive number of seconds"},
      {{"--disk", "a", "--smart-interval", "-1"}, "--smart-interval: '-1' is not a positive number"},
      {{"--disk", "a", "--smart-timeout", "1m"}, "--smart-timeout: '1m' is not a positive number"},
      {{"--disk", "a", "--smart-timeout", "3000000"}, "--smart-timeout: '3000000' is not a positive"},
      {{"--disk", "a", "--smart-timeout", ""}, "--smart-timeout: the value is empty"},
      {{"--disk", "a", "--smart-interval"}, "--smart-interval needs a value"},
      {{"--disk", "a", "--no-smart", "--smart-timeout", "5"}, "--no-smart: not with --smart-interval"},
  };
  for (const UsageCase& c : cases) ExpectUsage(c);
}

}  // namespace
