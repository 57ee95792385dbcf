// The readers of quorlin-cli's option values.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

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
}

}  // namespace
