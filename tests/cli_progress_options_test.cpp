// --disk-passes: a count of whole passes of every disk, only with a disk, and
// an end the run plans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"
#include "support/present_drive.h"

namespace {


TEST(CliProgressOptions, DiskPassesAreACountOfOneOrMoreWithADisk) {
  const struct {
    std::vector<const char*> args;
    int exitStatus;  // 0: a run
    std::int64_t passes;
    const char* err;  // part of the usage error
  } cases[] = {
      {{"--disk", "sda", "--disk-passes", "3"}, 0, 3, ""},
      {{"--disk", "sda", "--disk-passes", "1", "--duration", "1h"}, 0, 1, ""},
      {{"--disk", "sda"}, 0, 0, ""},
      {{"--disk", "sda", "--disk-passes", "0"}, 64, 0, "--disk-passes: '0' is not a count of 1 or more"},
      {{"--disk", "sda", "--disk-passes", "-2"}, 64, 0, "is not a count of 1 or more"},
      {{"--disk", "sda", "--disk-passes", "1.5"}, 64, 0, "is not a count of 1 or more"},
      {{"--disk", "sda", "--disk-passes", ""}, 64, 0, "--disk-passes: the value is empty"},
      {{"--cpu", "1", "--disk-passes", "2"}, 64, 0, "--disk-passes: only with --disk"},
  };
  const std::string drive = PresentDrive();
  if (drive.empty()) GTEST_SKIP() << "no drive here for --disk";
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"quorlin-cli"};
    for (const char* arg : c.args) argv.push_back(std::string(arg) == "sda" ? drive.c_str() : arg);
    cli::RunOptions options;
    const cli::ParseResult r = cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), &options);
    const std::string what = c.args.size() > 3 ? c.args[3] : "(none)";
    EXPECT_EQ(r.run, c.exitStatus == 0) << what << ": " << r.err;
    if (c.exitStatus == 0) {
      EXPECT_EQ(options.diskPasses, c.passes) << what;
      // Passes are a planned end: a signal before them is an incomplete run.
      EXPECT_EQ(options.plannedEnd, c.passes > 0) << what;
    } else {
      EXPECT_EQ(r.exitStatus, c.exitStatus) << what;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    }
  }
}

}  // namespace
