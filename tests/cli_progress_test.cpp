// Progress of a headless run: a large block's lock told piece by piece from
// the load set through the runner to the outputs, and on Linux as root a run
// that ends after whole passes of a loop device, with each disk's pass, its
// share and the device's size in the JSON Lines.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/load_set.h"
#include "cli/notice_window.h"
#include "cli/runner.h"
#include "support/badfs_mount.h"
#include "support/cli_process.h"
#include "support/json_lines.h"
#include "support/loop_device.h"
#include "support/recording_sink.h"
#include "support/temp_dir.h"

namespace {

constexpr std::int64_t kMiB = 1048576;

// What a start tells its lock watch.
struct RecordingWatch : cli::LockWatch {
  struct Call {
    int instance;
    std::size_t locked, block;
  };
  std::vector<Call> calls;
  bool KeepLocking(int, std::int32_t) override { return true; }
  void Locking(int instance, std::size_t locked, std::size_t block) override {
    calls.push_back({instance, locked, block});
  }
};

// Before each piece of each block's lock the watch hears which instance is
// locking and how far it has got.
TEST(CliLockProgress, TheLoadSetTellsEachInstanceAndItsLockedBytes) {
  cli::CNoticeQueueWnd window;
  cli::RunOptions options;
  options.memory.enabled = true;
  options.memory.sizeMegabytes = 4;
  options.memory.instances = 2;
  cli::LoadSet loads(&window);
  RecordingWatch watch;
  std::wstring error;
  if (!loads.Start(options, &error, &watch))
    GTEST_SKIP() << "cannot lock 2 MiB blocks here: " << CString(error).ToUtf8();
  loads.StopAll();
  ASSERT_EQ(watch.calls.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(watch.calls[i].instance, i);
    EXPECT_EQ(watch.calls[i].locked, 0u);
    EXPECT_EQ(watch.calls[i].block, static_cast<std::size_t>(2 * kMiB));
  }
}

// Blocks above 1 GB tell their lock from its first piece on, after the start;
// smaller ones lock without a word.
TEST(CliLockProgress, TheRunnerTellsTheLockOfBlocksAbove1GB) {
  cli::CNoticeQueueWnd window;
  cli::RunOptions options;
  options.memory.enabled = true;
  options.memory.sizeMegabytes = 4096;
  options.memory.instances = 2;
  cli::LoadSet loads(&window);
  Recorded got;
  std::vector<std::unique_ptr<cli::ReportSink>> sinks;
  sinks.push_back(std::make_unique<RecordingSink>(&got));
  cli::Runner runner(options, &loads, &window, std::move(sinks));
  const std::size_t gib = std::size_t{1} << 30;
  ASSERT_TRUE(runner.KeepLocking(2, 2048));
  runner.Locking(0, 0, 2 * gib);
  ASSERT_TRUE(runner.KeepLocking(2, 2048));
  runner.Locking(0, 256 * kMiB, 2 * gib);
  ASSERT_TRUE(runner.KeepLocking(2, 2048));
  runner.Locking(1, 0, 2 * gib);
  runner.Locking(0, 0, gib);  // exactly 1 GB: no word
  runner.Locking(0, 0, 512 * kMiB);
  const std::vector<std::string> expected = {"start", "lock 0 0/2048", "lock 0 256/2048", "lock 1 0/2048"};
  std::vector<std::string> events;  // the start, the summary and each lock, in order
  std::size_t lock = 0;
  for (const std::string& call : got.calls) {
    if (call == "lock") {
      const cli::LockProgress& p = got.locks[lock++];
      events.push_back("lock " + std::to_string(p.instance) + " " + std::to_string(p.lockedMegabytes) + "/" +
                       std::to_string(p.sizeMegabytes));
    } else if (call == "start" || call == "summary") {
      events.push_back(call);
    }
  }
  EXPECT_EQ(events, expected);
}

// On Linux as root: a loop device of 16 MiB read for whole passes.
class CliDiskPassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a loop device";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    const std::string file = dir_.File("disk.img");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 16 * kMiB), 0);
    ::close(fd);
    std::string why;
    ASSERT_TRUE(loop_.Attach(file, &why)) << why;
  }
  TempDir dir_;
  LoopDevice loop_;
};

// --disk-passes ends the run once every disk has read that many whole
// passes, or the duration ends it first; the JSON lines tell each disk's
// pass, its share and the device size, and every object the elapsed time.
TEST_F(CliDiskPassesTest, TheRunEndsAfterWholePassesOrItsDurationWhicheverComesFirst) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
    std::int64_t passes;  // at least, by the end
  } cases[] = {
      {"passes alone", {"--disk-passes", "3"}, "disk-passes", 3},
      {"passes before the duration", {"--disk-passes", "2", "--duration", "1h"}, "disk-passes", 2},
      {"duration before the passes", {"--disk-passes", "1000000", "--duration", "1s"}, "duration", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--disk", loop_.name(), "--disk", loop_.name(), "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliProcess p;
    ASSERT_TRUE(p.Start(QUORLIN_CLI, args));
    const CliResult r = p.Finish(30);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> objects;
    std::string why;
    ASSERT_TRUE(ParseJsonLines(r.out, &objects, &why)) << why;
    ASSERT_FALSE(objects.empty());
    const nlohmann::json& summary = objects.back();
    EXPECT_EQ(summary.value("reason", ""), c.reason) << summary.dump();
    ASSERT_EQ(summary["disks"].size(), 2u);
    for (const auto& disk : summary["disks"]) {
      EXPECT_EQ(disk.value("device_bytes", std::int64_t{0}), 16 * kMiB);
      EXPECT_GE(disk.value("passes_done", std::int64_t{0}), c.passes) << disk.dump();
      EXPECT_GE(disk.value("bytes_read", std::int64_t{0}), c.passes * 16 * kMiB) << disk.dump();
    }
    for (const auto& o : objects) EXPECT_TRUE(o.contains("elapsed_s")) << o.dump();
    const std::string type = objects.front().value("type", "");
    EXPECT_EQ(type, "start");
    bool remaining = false;
    for (const auto& o : objects) {
      remaining = remaining || o.contains("remaining_s");
      if (o.value("type", "") != "disk") continue;
      EXPECT_EQ(o.value("pass", std::int64_t{0}), o.value("passes_done", std::int64_t{-1}) + 1) << o.dump();
      const double share = o.value("pass_fraction", -1.0);
      EXPECT_GE(share, 0.0) << o.dump();
      EXPECT_LT(share, 1.0) << o.dump();
    }
    // With --duration the time left is always told (the passes' own
    // estimate needs a pass longer than these).
    if (c.args.size() > 2) {
      EXPECT_TRUE(remaining) << "a remaining time with --duration";
    }
  }
}

#ifdef QUORLIN_BADFS
// A disk whose every read is slow, so one pass takes seconds: once a pass
// has gone on a while, its end is told, near the time it really ended, and
// so is the time left to the passes asked for.
TEST(CliDiskPassEnd, ASlowPassTellsWhenItShouldEnd) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: a loop device";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
  TempDir dir;
  BadFsMount fs;
  LoopDevice loop;  // goes before the mount
  std::string why;
  ASSERT_TRUE(fs.Mount(QUORLIN_BADFS, dir.Dir("mnt"), 8 * kMiB, "", &why,
                       {"--slow=0:" + std::to_string(8 * kMiB), "--delay-ms=150"}))
      << why;
  ASSERT_TRUE(loop.Attach(fs.disk(), &why)) << why;
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", loop.name(), "--json", "--disk-passes", "1", "--duration", "30s"}));
  const CliResult r = p.Finish(40);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> objects;
  ASSERT_TRUE(ParseJsonLines(r.out, &objects, &why)) << why;
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back().value("reason", ""), "disk-passes");
  const std::int64_t ended = objects.back().value("wall_time_unix_ms", std::int64_t{0});
  int told = 0;
  for (const auto& o : objects) {
    if (o.value("type", "") != "disk" || o["pass_end_unix_ms"].is_null()) continue;
    ++told;
    const std::int64_t at = o.value("wall_time_unix_ms", std::int64_t{0});
    const std::int64_t end = o["pass_end_unix_ms"].get<std::int64_t>();
    EXPECT_GT(end, at) << o.dump();
    EXPECT_LT(end, at + 30000) << o.dump();
    // The pass ended before the run did; the estimate is near it.
    EXPECT_LT(std::llabs(end - ended), 3000) << o.dump() << " run ended at " << ended;
  }
  EXPECT_GE(told, 1) << r.out;
  // The time left is that of the passes, well before the duration's end.
  bool remaining = false;
  for (const auto& o : objects)
    if (o.value("type", "") == "disk" && o.contains("remaining_s")) {
      const double left = o.value("remaining_s", -1.0);
      remaining = remaining || (left > 0.0 && left < 10.0);
    }
  EXPECT_TRUE(remaining) << r.out;
}
#endif

}  // namespace
