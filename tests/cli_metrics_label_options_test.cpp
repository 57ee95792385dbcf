// --metrics-label on the command line: what is taken, what is bad usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace {

// Runs ParseOptions on a command line given without its program name. The list is taken by value
// so that the name can be put in front without touching the caller's copy.
cli::ParseResult Parse(std::vector<std::string> args, cli::RunOptions* options) {
  // This has to come before any pointer is collected: the insert moves the strings, and a c_str()
  // taken earlier would dangle.
  args.insert(args.begin(), "quorlin-cli");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), options);
}

// A label splits at its first '=' only: "rack=b7=x" gives the key "rack" and the value "b7=x". In
// the "--metrics-label=rack=b7=x" form the option's own '=' goes first, so the text holds three of
// them. A space and bytes beyond ASCII stay in the value as they are.
TEST(MetricsLabelOption, LabelsReachTheRunOptionsInTheirOrder) {
  cli::RunOptions o;
  const cli::ParseResult r = Parse({"--cpu", "1", "--metrics", "q.prom", "--metrics-label", "run=night 1",
                                    "--metrics-label=rack=b7=x", "--metrics-label", "site=M\xc3\xbcnchen"},
                                   &o);
  ASSERT_TRUE(r.run) << r.err;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"run", "night 1"}, {"rack", "b7=x"}, {"site", "M\xc3\xbcnchen"}};
  EXPECT_EQ(o.metricsLabels, expected);
}

TEST(MetricsLabelOption, WhatCannotBeALabelIsBadUsageWithTheReason) {
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"--metrics-label", "run=a"}, "--metrics-label: only with --metrics"},
      {{"--metrics", "q.prom", "--metrics-label", "run"}, "'run' is not KEY=VALUE"},
      {{"--metrics", "q.prom", "--metrics-label", "instance=web1"}, "Prometheus sets that label"},
      {{"--metrics", "q.prom", "--metrics-label", "job=x"}, "Prometheus sets that label"},
      {{"--metrics", "q.prom", "--metrics-label", "tester=1"}, "use that label themselves"},
      {{"--metrics", "q.prom", "--metrics-label", "slot=1"}, "use that label themselves"},
      // The labels of the disks' SMART and the memory controllers' series.
      {{"--metrics", "q.prom", "--metrics-label", "attribute=x"}, "use that label themselves"},
      {{"--metrics", "q.prom", "--metrics-label", "controller=x"}, "use that label themselves"},
      {{"--metrics", "q.prom", "--metrics-label", "dimm=x"}, "use that label themselves"},
      {{"--metrics", "q.prom", "--metrics-label", "run-id=1"}, "label name is a letter"},
      {{"--metrics", "q.prom", "--metrics-label", "=1"}, "label name is a letter"},
      {{"--metrics", "q.prom", "--metrics-label", "run="}, "value is empty"},
      {{"--metrics", "q.prom", "--metrics-label", "run=\xff"}, "not UTF-8"},
      {{"--metrics", "q.prom", "--metrics-label", "run=a", "--metrics-label", "run=b"}, "'run' is given twice"},
      {{"--metrics", "q.prom", "--metrics-label="}, "--metrics-label: a label is empty"},
      {{"--metrics", "q.prom", "--metrics-label", ""}, "--metrics-label: a label is empty"},
      {{"--metrics", "q.prom", "--metrics-label"}, "--metrics-label needs a value"},
      {{"--metrics", "q.prom", "--metrics-label", "a=1", "--metrics-label", "b=1", "--metrics-label", "c=1",
        "--metrics-label", "d=1", "--metrics-label", "e=1", "--metrics-label", "f=1", "--metrics-label", "g=1",
        "--metrics-label", "h=1", "--metrics-label", "i=1"},
       "at most 8 labels"},
  };
  for (const auto& c : cases) {
    // A valid CPU load goes in front, so that a refusal comes from the metrics options and not
    // from a run with nothing to do.
    std::vector<std::string> args = {"--cpu", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    cli::RunOptions o;
    const cli::ParseResult r = Parse(args, &o);
    EXPECT_FALSE(r.run) << c.reason;
    EXPECT_EQ(r.exitStatus, cli::kExitUsage) << c.reason;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // The first newline must also be the last character. For an empty text both sides would be
    // npos and this would pass, so the check above, which needs the reason to be in the text, is
    // what rules that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

// The upper edge of the label limit: eight are taken here, while the table above ends with nine, a
// to i, being refused.
TEST(MetricsLabelOption, EightLabelsAreTaken) {
  std::vector<std::string> args = {"--cpu", "1", "--metrics", "q.prom"};
  // The letters a to h give eight different names, since a repeated name would be refused whatever
  // the count.
  for (char c = 'a'; c < 'a' + 8; ++c) {
    args.push_back("--metrics-label");
    args.push_back(std::string(1, c) + "=1");
  }
  cli::RunOptions o;
  const cli::ParseResult r = Parse(args, &o);
  ASSERT_TRUE(r.run) << r.err;
  EXPECT_EQ(o.metricsLabels.size(), 8u);
}

}  // namespace
