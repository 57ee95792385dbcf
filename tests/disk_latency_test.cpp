// CDiskTester's timing of every read: the latency classes, the sum of the
// read times and the slow reads it counts and keeps, one read at a time and
// with reads in flight, over fake volumes whose chosen sectors answer slowly
// (both builds) and on Linux as root over a loop device on the badfs FUSE
// fixture, whose chosen byte ranges answer late.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engines/disk_tester.h"
#include "support/fake_volume.h"
#include "support/test_window.h"

#ifndef _WIN32
#include <unistd.h>

#include "support/badfs_mount.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"
#endif

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1048576;

std::int64_t ClassSum(const DiskTestStatus& s, int from, int to) {
  std::int64_t n = 0;
  for (int c = from; c < to; ++c) n += s.m_nLatencyCounts[c];
  return n;
}

// Starts `tester` at its depth through `volumes` (reads held at the gate
// from read `reads` on; one read at a time the held read must be
// interruptible), waits until the `reads` reads before it are counted and
// stops: the held reads end by the stop and are neither counted nor timed.
// Returns the last snapshot.
DiskTestStatus RunTimedReads(CDiskTester& tester, FakeVolumeProvider& volumes, TestWindow* window,
                             const wchar_t* drive, std::int64_t reads) {
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  hooks.stopWaitMs = 10000;
  tester.SetHooksForTest(hooks);
  volumes.HoldReadsFrom(reads);
  CString error;
  if (!tester.Start(drive, window, 0, error)) {
    ADD_FAILURE() << "Start failed: " << error.ToUtf8();
    return DiskTestStatus{};
  }
  const bool reached = tester.ReadDepth() > 1 ? volumes.WaitUntilReaderWaits(20s)
                                              : volumes.WaitUntilReadHeld(20s);
  EXPECT_TRUE(reached) << "the reads before the gate did not end";
  tester.Stop();
  EXPECT_FALSE(tester.ReadStillUnderWay());
  return tester.Take();
}

struct SlowCase {
  const char* name;
  std::int32_t depth;
};

class DiskLatencyTest : public ::testing::TestWithParam<SlowCase> {
 protected:
  TestWindow window_;
  CDiskTester tester_;
};

// Eight chunks, the third slow, the sixth slow and bad, read twice: the four
// slow reads are counted and kept with their offsets, bytes, times and
// whether they failed; the twelve quick ones sit in the classes under
// 150 ms; every read the device answered is in one class, and the sum of
// the times holds the slow reads' times.
TEST_P(DiskLatencyTest, SlowSectorsAreTimedIntoTheClassesAndKeptAsSlowReads) {
  FakeVolumeConfig config;
  config.length = 8 * kMiB;
  config.slowSectors = {{2 * 2048 + 100, 8}, {5 * 2048, 1}};
  config.badSectors = {{5 * 2048 + 2047, 1}};
  config.slowDelayMs = 200;
  config.heldReadsInterruptible = true;
  FakeVolumeProvider volumes(config);
  ASSERT_TRUE(tester_.SetReadDepth(GetParam().depth));
  ASSERT_TRUE(tester_.SetSlowReadMs(100));
  const DiskTestStatus s = RunTimedReads(tester_, volumes, &window_, L"X:", 16);

  EXPECT_EQ(s.m_nErrorCount, 2);
  EXPECT_EQ(s.m_nBytesRead, 14 * kMiB);
  EXPECT_EQ(ClassSum(s, 0, kDiskLatencyClasses), 16) << "every read answered is in one class";
  // A quick read's time is its call's; on a loaded machine under the thread
  // sanitizer the first ones took up to 47 ms.
  EXPECT_EQ(ClassSum(s, 0, 4), 12) << "quick reads under 150 ms";
  EXPECT_EQ(ClassSum(s, 4, kDiskLatencyClasses), 4) << "slow reads at 150 ms or more";
  EXPECT_EQ(s.m_nSlowReads, 4);

  std::vector<DiskSlowRead> slow;
  EXPECT_EQ(tester_.SlowReadsFrom(0, &slow), 4);
  ASSERT_EQ(slow.size(), 4u);
  double slowSeconds = 0.0;
  for (const DiskSlowRead& r : slow) {
    EXPECT_TRUE(r.offset == 2 * kMiB || r.offset == 5 * kMiB) << r.offset;
    EXPECT_EQ(r.bytes, static_cast<std::uint32_t>(kMiB));
    EXPECT_EQ(r.failed, r.offset == 5 * kMiB) << r.offset;
    EXPECT_GE(r.milliseconds, 200.0);
    EXPECT_LT(r.milliseconds, 10000.0);
    slowSeconds += r.milliseconds / 1000.0;
  }
  EXPECT_EQ(std::count_if(slow.begin(), slow.end(), [](const DiskSlowRead& r) { return r.failed; }), 2);
  EXPECT_GE(s.m_dLatencySeconds, slowSeconds - 1e-6);
  EXPECT_LT(s.m_dLatencySeconds, slowSeconds + 12 * 0.15);

  // Read on from an index: the later ones alone, the same records.
  std::vector<DiskSlowRead> later;
  EXPECT_EQ(tester_.SlowReadsFrom(2, &later), 4);
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].offset, slow[2].offset);
  EXPECT_EQ(later[1].milliseconds, slow[3].milliseconds);
}

INSTANTIATE_TEST_SUITE_P(Depths, DiskLatencyTest,
                         ::testing::Values(SlowCase{"OneAtATime", 1}, SlowCase{"FourInFlight", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads that take about 1, 11, 33, 91, 281 and 521 ms, every one a slow
// read at a limit of 1 ms: each is counted in the class its own time falls
// in (under 5, 20, 50, 150, 500 ms, or 500 ms or more).
TEST_P(DiskLatencyTest, EachReadCountsInTheClassOfItsTime) {
  FakeVolumeConfig config;
  config.length = 6 * kMiB;
  config.readDelayMs = 1;
  config.delayedOffsets = {{1 * kMiB, 10}, {2 * kMiB, 32}, {3 * kMiB, 90}, {4 * kMiB, 280}, {5 * kMiB, 520}};
  config.heldReadsInterruptible = true;
  FakeVolumeProvider volumes(config);
  ASSERT_TRUE(tester_.SetReadDepth(GetParam().depth));
  ASSERT_TRUE(tester_.SetSlowReadMs(1));
  const DiskTestStatus s = RunTimedReads(tester_, volumes, &window_, L"X:", 6);
  std::vector<DiskSlowRead> reads;
  tester_.SlowReadsFrom(0, &reads);
  ASSERT_EQ(reads.size(), 6u);
  std::int64_t expected[kDiskLatencyClasses] = {};
  double seconds = 0.0;
  for (const DiskSlowRead& r : reads) {
    EXPECT_GE(r.milliseconds, 1.0 + (r.offset == 0 ? 0 : config.delayedOffsets[r.offset / kMiB - 1].second));
    int c = 0;
    while (c < kDiskLatencyClasses - 1 && r.milliseconds >= kDiskLatencyBoundsMs[c]) ++c;
    ++expected[c];
    seconds += r.milliseconds / 1000.0;
  }
  for (int c = 0; c < kDiskLatencyClasses; ++c)
    EXPECT_EQ(s.m_nLatencyCounts[c], expected[c]) << "class " << c;
  EXPECT_EQ(s.m_nSlowReads, 6);
  EXPECT_NEAR(s.m_dLatencySeconds, seconds, 1e-6);
}

// The limit is a count of milliseconds of 1 or more, set before Start; the
// default is 500 ms.
TEST(DiskSlowReadLimit, OnlyAPositiveLimitBeforeStartIsTaken) {
  CDiskTester tester;
  EXPECT_EQ(tester.SlowReadMs(), 500);
  const struct {
    std::int32_t ms;
    bool taken;
  } cases[] = {{0, false}, {-1, false}, {1, true}, {30000, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(tester.SetSlowReadMs(c.ms), c.taken) << c.ms;
    EXPECT_EQ(tester.SlowReadMs(), c.taken ? c.ms : tester.SlowReadMs());
  }
  FakeVolumeConfig config;
  config.length = 4 * kMiB;
  FakeVolumeProvider volumes(config);
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  tester.SetHooksForTest(hooks);
  TestWindow window;
  CString error;
  ASSERT_TRUE(tester.Start(L"X:", &window, 0, error));
  EXPECT_FALSE(tester.SetSlowReadMs(100)) << "taken while running";
  EXPECT_EQ(tester.SlowReadMs(), 30000);
  tester.Stop();
}

// Every read slow: the first 1024 are kept in the order they came, with
// their offsets; every one is counted.
TEST(DiskSlowReadList, TheFirst1024AreKeptAndEveryOneCounted) {
  FakeVolumeConfig config;
  config.length = 64 * kMiB;
  config.readDelayMs = 1;
  FakeVolumeProvider volumes(config);
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  CDiskTester tester;
  tester.SetHooksForTest(hooks);
  ASSERT_TRUE(tester.SetSlowReadMs(1));
  TestWindow window;
  CString error;
  ASSERT_TRUE(tester.Start(L"X:", &window, 0, error));
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (tester.RunningFiguresForTest().m_nSlowReads < 1100 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  tester.Stop();
  const DiskTestStatus s = tester.Take();
  EXPECT_GE(s.m_nSlowReads, 1100);
  EXPECT_EQ(s.m_nSlowReads, ClassSum(s, 0, kDiskLatencyClasses));
  std::vector<DiskSlowRead> slow;
  EXPECT_EQ(tester.SlowReadsFrom(0, &slow), CDiskTester::kSlowReadsKept);
  ASSERT_EQ(slow.size(), static_cast<std::size_t>(CDiskTester::kSlowReadsKept));
  for (std::size_t i = 0; i < slow.size(); ++i) {
    EXPECT_EQ(slow[i].offset, static_cast<std::int64_t>(i % 64) * kMiB) << i;
    EXPECT_FALSE(slow[i].failed);
  }
  std::vector<DiskSlowRead> none;
  EXPECT_EQ(tester.SlowReadsFrom(CDiskTester::kSlowReadsKept, &none), CDiskTester::kSlowReadsKept);
  EXPECT_TRUE(none.empty());
}

#ifndef _WIN32
// A loop device over a badfs file whose chunks 2 and 6 answer after 250 ms,
// served several reads at once as a disk with a queue serves them.
class DiskLatencyDeviceTest : public DiskLatencyTest {
 protected:
  void SetUp() override {
#ifndef QUORLIN_BADFS
    GTEST_SKIP() << "built without libfuse3 (pkg-config fuse3), so there is no badfs fixture";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach loop devices";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    ASSERT_FALSE(dir_.path().empty());
    const std::string slow = "--slow=" + std::to_string(2 * kMiB + 4096) + ":512," +
                             std::to_string(7 * kMiB - 512) + ":512";
    std::string why;
    ASSERT_TRUE(fs_.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), 8 * kMiB, "", &why,
                          {slow, "--delay-ms=250"}, true))
        << why;
    ASSERT_TRUE(loop_.Attach(fs_.disk(), &why)) << why;
#endif
  }
  TempDir dir_;
  BadFsMount fs_;
  LoopDevice loop_;  // goes before the mount
};

// Two passes: the reads of the slow chunks are slow reads of 250 ms or
// more, at their offsets; one read at a time they are the only ones. With
// reads in flight a read is timed from its submit, so one that the device
// queues behind a slow read (a busy machine's FUSE daemon may) can be slow
// too.
TEST_P(DiskLatencyDeviceTest, ReadsOfSlowRangesAreTheSlowReads) {
  FakeVolumeConfig config;
  config.passThrough = true;
  config.heldReadsInterruptible = true;
  FakeVolumeProvider volumes(config);
  const bool oneAtATime = GetParam().depth == 1;
  ASSERT_TRUE(tester_.SetReadDepth(GetParam().depth));
  ASSERT_TRUE(tester_.SetSlowReadMs(150));
  const DiskTestStatus s = RunTimedReads(tester_, volumes, &window_, loop_.drive().c_str(), 16);

  EXPECT_EQ(s.m_nErrorCount, 0);
  EXPECT_EQ(s.m_nBytesRead, 16 * kMiB);
  EXPECT_EQ(ClassSum(s, 0, kDiskLatencyClasses), 16);
  EXPECT_EQ(ClassSum(s, 4, kDiskLatencyClasses), s.m_nSlowReads) << "slow reads at 150 ms or more";
  std::vector<DiskSlowRead> slow;
  tester_.SlowReadsFrom(0, &slow);
  EXPECT_EQ(static_cast<std::int64_t>(slow.size()), s.m_nSlowReads);
  int ofSlowChunks = 0;
  for (const DiskSlowRead& r : slow) {
    const bool slowChunk = r.offset == 2 * kMiB || r.offset == 6 * kMiB;
    EXPECT_TRUE(slowChunk || !oneAtATime) << r.offset << " " << r.milliseconds;
    EXPECT_EQ(r.bytes, static_cast<std::uint32_t>(kMiB));
    EXPECT_FALSE(r.failed);
    EXPECT_GE(r.milliseconds, slowChunk ? 250.0 : 150.0);
    ofSlowChunks += slowChunk ? 1 : 0;
  }
  EXPECT_EQ(ofSlowChunks, 4) << "each pass reads both slow chunks";
  if (oneAtATime) {
    EXPECT_EQ(s.m_nSlowReads, 4);
  } else {
    RecordProperty("slow_reads_behind_slow_ones", std::to_string(s.m_nSlowReads - ofSlowChunks));
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, DiskLatencyDeviceTest,
                         ::testing::Values(SlowCase{"OneAtATime", 1}, SlowCase{"EightInFlight", 8}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
