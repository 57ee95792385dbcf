// CDiskTester on real block devices (Linux, as root): a loop device over a
// file, and a loop device over a FUSE file with bad byte ranges, which gives
// real EIO reads. Every device and mount is gone when a test ends, however it
// ends: loop devices are attached with auto-clear and held by one descriptor,
// and the FUSE daemon dies (unmounting) with the test process.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engines/byte_ranges.h"
#include "engines/disk_tester.h"
#include "support/badfs_mount.h"
#include "support/disk_run.h"
#include "support/fake_volume.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"
#include "support/test_window.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1048576;

std::string ErrnoText() { return std::strerror(errno); }

class DiskDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach loop devices";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    ASSERT_FALSE(dir_.path().empty()) << "mkdtemp: " << ErrnoText();
  }

  // Runs `passes` whole passes over the loop device; the log of `volumes`
  // holds every read.
  DiskTestStatus RunPasses(FakeVolumeProvider& volumes, const LoopDevice& loop,
                           std::int64_t readsPerPass, int passes) {
    return RunReads(tester_, volumes, &window_, loop.drive().c_str(), readsPerPass * passes);
  }

  // The record the window was last told of, taking every notice as the
  // dialog does from `shown` on, until `done` holds of it or `limit` passes.
  template <class Done>
  DiskTestStatus ShownUntil(DiskTestStatus shown, std::chrono::milliseconds limit, Done done) {
    PostedMessage m;
    const auto begin = std::chrono::steady_clock::now();
    while (!done(shown) && std::chrono::steady_clock::now() - begin < limit) {
      if (window_.Next(&m, 20ms)) shown = tester_.Take();
    }
    return shown;
  }

  // Stop, with the run under way, comes back within half a second.
  void ExpectStopAtOnce() {
    const auto stopAt = std::chrono::steady_clock::now();
    tester_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 500ms);
  }

  TempDir dir_;
  TestWindow window_;
  CDiskTester tester_;
};

FakeVolumeConfig PassThrough() {
  FakeVolumeConfig c;
  c.passThrough = true;
  return c;
}

// The drive text names a device in /dev and nothing else.
TEST(DiskDeviceNames, TextsThatAreNoBlockDeviceCannotBeOpened) {
  for (const wchar_t* drive : {L"null", L"../vda", L"vda/../../etc/passwd", L"..", L"no-such-disk0"}) {
    CDiskTester tester;
    TestWindow window;
    CString error;
    EXPECT_FALSE(tester.Start(drive, &window, 0, error));
    EXPECT_EQ(error, CString(L"Cannot open drive ") + drive);
    // The panel's words stay; the system's reason is kept beside them.
    EXPECT_EQ(tester.RefusalReason(), L"No such device");
    EXPECT_EQ(window.Size(), 0u);
  }
}

TEST_F(DiskDeviceTest, LoopDeviceOverAFileIsReadWholeEveryPass) {
  // Five whole chunks and a last one of three sectors.
  const std::int64_t length = 5 * kMiB + 3 * 512;
  LoopDevice loop;
  std::string why;
  ASSERT_TRUE(loop.AttachNewFile(dir_.File("volume.img"), length, &why)) << why;

  FakeVolumeProvider volumes(PassThrough());
  const int passes = 3;
  DiskTestStatus status = RunPasses(volumes, loop, 6, passes);

  EXPECT_EQ(tester_.BytesPerSectorForTest(), 512);
  EXPECT_EQ(tester_.TotalSectorsForTest() * 512, length);
  EXPECT_EQ(status.m_nErrorCount, 0);
  EXPECT_EQ(status.m_nBytesRead, passes * length);
  EXPECT_GT(status.m_dReadTime, 0.0);
  // Each pass: from byte 0, chunk after chunk, exactly to the end.
  std::vector<VolumeEvent> reads = volumes.Reads();
  ASSERT_EQ(reads.size(), 6u * passes);
  for (int pass = 0; pass < passes; ++pass) {
    std::int64_t offset = 0;
    for (int i = 0; i < 6; ++i) {
      const VolumeEvent& r = reads[pass * 6 + i];
      EXPECT_EQ(r.offset, offset);
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(r.done, r.length);
      offset += r.done;
    }
    EXPECT_EQ(offset, length) << "pass " << pass;
  }
}

TEST_F(DiskDeviceTest, RealBadSectorsCountOneErrorPerFailedChunkPerPass) {
#ifndef QUORLIN_BADFS
  GTEST_SKIP() << "built without libfuse3 (pkg-config fuse3), so there is no badfs fixture";
#else
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  // Six chunks. Chunk 1 has one bad sector, chunk 3 two bad ranges, the last
  // chunk its last sector; chunks 0, 2 and 4 are good.
  const std::int64_t length = 6 * kMiB;
  const std::string bad = std::to_string(kMiB + 4096) + ":512," +
                          std::to_string(3 * kMiB + 100 * 1024) + ":8192," +
                          std::to_string(3 * kMiB + 700 * 1024) + ":4096," +
                          std::to_string(length - 512) + ":512";
  const bool chunkBad[6] = {false, true, false, true, false, true};

  BadFsMount fs;
  std::string why;
  ASSERT_TRUE(fs.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), length, bad, &why)) << why;
  LoopDevice loop;  // goes before the mount
  ASSERT_TRUE(loop.Attach(fs.disk(), &why)) << why;
  EXPECT_TRUE(loop.DirectIo()) << loop.name() << " reads its file through the page cache";

  FakeVolumeProvider volumes(PassThrough());
  const int passes = 2;
  DiskTestStatus status = RunPasses(volumes, loop, 6, passes);

  EXPECT_EQ(status.m_nErrorCount, 3 * passes);
  EXPECT_EQ(status.m_nBytesRead, 3 * kMiB * passes);
  std::vector<VolumeEvent> reads = volumes.Reads();
  ASSERT_EQ(reads.size(), 6u * passes);
  for (int pass = 0; pass < passes; ++pass) {
    for (int chunk = 0; chunk < 6; ++chunk) {
      const VolumeEvent& r = reads[pass * 6 + chunk];
      EXPECT_EQ(r.offset, chunk * kMiB) << "pass " << pass << " chunk " << chunk;
      EXPECT_EQ(r.length, static_cast<std::uint32_t>(kMiB));
      if (chunkBad[chunk]) {
        EXPECT_TRUE(!r.ok || r.done < r.length) << "pass " << pass << " chunk " << chunk;
      } else {
        EXPECT_TRUE(r.ok && r.done == r.length) << "pass " << pass << " chunk " << chunk;
      }
    }
  }
#endif
}

// The same bad sectors read with several reads in flight: io_uring reads of
// the loop device, issued in order, completing in any order. Each pass counts
// exactly the errors of one read at a time.
class DiskDeviceDepthTest : public DiskDeviceTest,
                            public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(DiskDeviceDepthTest, RealBadSectorsCountTheSameErrorsPerPassAtEveryDepth) {
#ifndef QUORLIN_BADFS
  GTEST_SKIP() << "built without libfuse3 (pkg-config fuse3), so there is no badfs fixture";
#else
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  const std::int32_t depth = GetParam();
  // Ten chunks; chunks 1, 2 (one range across both), 6 and the last are bad.
  const std::int64_t length = 10 * kMiB;
  const std::string bad = std::to_string(2 * kMiB - 4096) + ":8192," +
                          std::to_string(6 * kMiB + 512 * 1024) + ":512," +
                          std::to_string(length - 4096) + ":4096";
  const bool chunkBad[10] = {false, true, true, false, false, false, true, false, false, true};

  BadFsMount fs;
  std::string why;
  ASSERT_TRUE(fs.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), length, bad, &why)) << why;
  LoopDevice loop;  // goes before the mount
  ASSERT_TRUE(loop.Attach(fs.disk(), &why)) << why;
  EXPECT_TRUE(loop.DirectIo()) << loop.name() << " reads its file through the page cache";

  FakeVolumeProvider volumes(PassThrough());
  ASSERT_TRUE(tester_.SetReadDepth(depth));
  const int passes = 3;
  DiskTestStatus status =
      RunReadsAtDepth(tester_, volumes, &window_, loop.drive().c_str(), 10 * passes);

  EXPECT_EQ(status.m_nErrorCount, 4 * passes);
  EXPECT_EQ(status.m_nBytesRead, 6 * kMiB * passes);
  std::vector<VolumeEvent> reads = volumes.Reads();
  ASSERT_GE(reads.size(), 10u * passes);
  for (int i = 0; i < 10 * passes; ++i) {
    const VolumeEvent& r = reads[i];
    EXPECT_EQ(r.offset, (i % 10) * kMiB) << "read " << i;
    EXPECT_EQ(r.length, static_cast<std::uint32_t>(kMiB));
    EXPECT_EQ(!r.ok || r.done < r.length, chunkBad[i % 10]) << "read " << i;
  }
  if (depth > 1) {
    EXPECT_EQ(volumes.MaxOutstanding(), depth < 10 ? depth : 10);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Depths, DiskDeviceDepthTest, ::testing::Values(1, 4, 32),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });

// The system's own volume with 32 reads in flight: whole passes without an
// error, and Stop with reads out comes back at once.
TEST_F(DiskDeviceTest, ALoopDeviceReadWithThirtyTwoReadsInFlightStopsAtOnce) {
  const std::int64_t length = 64 * kMiB;
  LoopDevice loop;
  std::string why;
  ASSERT_TRUE(loop.AttachNewFile(dir_.File("volume.img"), length, &why)) << why;

  ASSERT_TRUE(tester_.SetReadDepth(32));
  CString error;
  ASSERT_TRUE(tester_.Start(loop.drive().c_str(), &window_, 0, error)) << error.ToUtf8();
  const DiskTestStatus shown =
      ShownUntil({}, 10s, [&](const DiskTestStatus& s) { return s.m_nBytesRead >= 2 * length; });
  EXPECT_GE(shown.m_nBytesRead, 2 * length) << "not two whole passes in 10 s";
  EXPECT_EQ(shown.m_nErrorCount, 0);
  EXPECT_GT(shown.m_dReadTime, 0.0);
  ExpectStopAtOnce();
}

// A device that shrinks under the run (its loop file cut to nothing) fails
// every read at once. The reader goes on counting them, a pass at a time, at
// about one pass a second rather than a core's worth, and still stops at once.
TEST_F(DiskDeviceTest, ALoopDeviceWhoseFileIsTruncatedIsReadAboutOncePerSecond) {
  const std::int64_t length = 8 * kMiB;  // 8 reads a pass
  const std::string file = dir_.File("volume.img");
  LoopDevice loop;
  std::string why;
  ASSERT_TRUE(loop.AttachNewFile(file, length, &why)) << why;

  CString error;
  ASSERT_TRUE(tester_.Start(loop.drive().c_str(), &window_, 0, error)) << error.ToUtf8();
  // Reading well: the first notice after the zero record shows bytes read.
  DiskTestStatus shown =
      ShownUntil({}, 5s, [](const DiskTestStatus& s) { return s.m_nBytesRead > 0; });
  ASSERT_GT(shown.m_nBytesRead, 0);
  EXPECT_EQ(shown.m_nErrorCount, 0);

  ASSERT_EQ(::truncate(file.c_str(), 0), 0) << ErrnoText();
  shown = ShownUntil(shown, 2500ms, [](const DiskTestStatus&) { return false; });
  // The pass under way at the cut, then about two passes that read nothing.
  EXPECT_GT(shown.m_nErrorCount, 0) << "reads past the cut did not fail";
  EXPECT_LE(shown.m_nErrorCount, 8 * 5) << "failed passes followed each other without a wait";
  const std::int64_t bytesAtCut = shown.m_nBytesRead;

  ExpectStopAtOnce();
  DiskTestStatus last = tester_.Take();
  EXPECT_LE(last.m_nErrorCount, 8 * 5);
  EXPECT_EQ(last.m_nBytesRead, bytesAtCut) << "reads succeeded after the cut";
}

// A read that stalls in the device (a FUSE file that does not answer behind
// the loop device): Stop returns within its short wait at every depth, the
// last snapshot counts the reads that came back, and once the read ends the
// reader closes the volume by itself.
TEST_P(DiskDeviceDepthTest, StopReturnsPromptlyWhileAReadStallsInTheDevice) {
#ifndef QUORLIN_BADFS
  GTEST_SKIP() << "built without libfuse3 (pkg-config fuse3), so there is no badfs fixture";
#else
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  const std::int32_t depth = GetParam();
  const std::int64_t length = 16 * kMiB;  // chunk 3 stalls
  BadFsMount fs;
  std::string why;
  ASSERT_TRUE(fs.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), length, "", &why,
                       {"--stall=" + std::to_string(3 * kMiB) + ":4096"}, true))
      << why;
  LoopDevice loop;  // goes before the mount
  ASSERT_TRUE(loop.Attach(fs.disk(), &why)) << why;

  FakeVolumeProvider volumes(PassThrough());
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  tester_.SetHooksForTest(hooks);
  ASSERT_TRUE(tester_.SetReadDepth(depth));
  CString error;
  ASSERT_TRUE(tester_.Start(loop.drive().c_str(), &window_, 0, error)) << error.ToUtf8();
  // Every chunk of the first pass asked for, the stalled one among them.
  const std::int64_t asked = depth == 1 ? 4 : 16;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (volumes.ReadCount() < asked && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(volumes.ReadCount(), asked);
  // Every read but the stalled one back and counted by the reader, however
  // slowly a loaded machine lets it take them.
  const std::int64_t back = depth == 1 ? 3 * kMiB : 15 * kMiB;
  while (tester_.RunningFiguresForTest().m_nBytesRead < back && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);

  // Should Stop wait for the stalled read after all, it is let go after 3 s
  // so that the test ends.
  std::atomic<bool> stopped{false};
  std::thread release([&] {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!stopped && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    fs.Signal(SIGUSR2);
  });
  const auto stopAt = std::chrono::steady_clock::now();
  tester_.Stop();
  const auto took = std::chrono::steady_clock::now() - stopAt;
  stopped = true;
  release.join();
  EXPECT_LT(took, 1s) << "Stop waited for the stalled read";
  EXPECT_TRUE(tester_.ReadStillUnderWay());
  const DiskTestStatus last = tester_.Take();
  EXPECT_EQ(last.m_nErrorCount, 0);
  if (depth == 1) {
    EXPECT_EQ(last.m_nBytesRead, 3 * kMiB);
  } else {
    EXPECT_EQ(last.m_nBytesRead, 15 * kMiB) << "every chunk but the stalled one came back";
  }
  // Once the stalled read ends the reader closes the volume by itself.
  const auto closedBy = std::chrono::steady_clock::now() + 10s;
  while (volumes.OpenCount() != 0 && std::chrono::steady_clock::now() < closedBy)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(volumes.OpenCount(), 0);
#endif
}

#ifdef QUORLIN_BADFS
// Narrowing on real bad sectors: EIO ranges aligned to nothing, behind a loop
// device of 512- or 4096-byte logical sectors, read at depth 1 and 32. Every
// range comes back as the logical sectors it touches.
struct NarrowDeviceCase {
  std::int32_t depth;
  std::uint32_t sectorBytes;
};

class DiskDeviceNarrowTest : public DiskDeviceTest,
                             public ::testing::WithParamInterface<NarrowDeviceCase> {
 protected:
  // The device: 6 MiB and three 4096-byte blocks (its last chunk partial).
  static constexpr std::int64_t kLength = 6 * kMiB + 3 * 4096;
  // Offset and length in bytes of each bad range: inside one sector, across
  // the boundary of chunks 1 and 2, across a 64 KiB piece boundary, and in
  // the last, partial chunk.
  static std::vector<ByteRange> BadRanges() {
    return {{kMiB + 1000, 100},
            {2 * kMiB - 700, 1400},
            {3 * kMiB + 65536 - 300, 9000},
            {6 * kMiB + 8192 + 100, 10}};
  }
  static std::string BadText() {
    std::string text;
    for (const ByteRange& r : BadRanges())
      text += (text.empty() ? "" : ",") + std::to_string(r.offset) + ":" + std::to_string(r.bytes);
    return text;
  }
  // The ranges widened to whole sectors of `sector` bytes, merged.
  static std::vector<ByteRange> Sectors(std::int64_t sector) {
    std::vector<ByteRange> out;
    for (const ByteRange& r : BadRanges()) {
      const std::int64_t from = r.offset / sector * sector;
      const std::int64_t to = (r.offset + r.bytes + sector - 1) / sector * sector;
      out.push_back({from, to - from});
    }
    return MergeByteRanges(out);
  }
  bool MountAndAttach(const std::string& bad, const std::vector<std::string>& more,
                      std::uint32_t sectorBytes) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      skip_ = "no usable /dev/fuse";
      return false;
    }
    std::string why;
    EXPECT_TRUE(fs_.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), kLength, bad, &why, more, true)) << why;
    if (HasFailure()) return false;
    EXPECT_TRUE(loop_.Attach(fs_.disk(), &why, sectorBytes)) << why;
    return !HasFailure();
  }
  std::string skip_;
  BadFsMount fs_;
  LoopDevice loop_;  // goes before the mount
};

TEST_P(DiskDeviceNarrowTest, FindsTheSectorsEachBadRangeTouches) {
  const NarrowDeviceCase c = GetParam();
  if (!MountAndAttach(BadText(), {}, c.sectorBytes)) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    return;
  }
  FakeVolumeProvider volumes(PassThrough());
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  tester_.SetHooksForTest(hooks);
  ASSERT_TRUE(tester_.SetReadDepth(c.depth));
  ASSERT_TRUE(tester_.SetNarrowing(true));
  CString error;
  ASSERT_TRUE(tester_.Start(loop_.drive().c_str(), &window_, 0, error)) << error.ToUtf8();
  EXPECT_EQ(tester_.BytesPerSectorForTest(), static_cast<std::int32_t>(c.sectorBytes));
  const std::vector<ByteRange> want = Sectors(c.sectorBytes);
  ByteRangeSet found;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (found.Ranges() != want && std::chrono::steady_clock::now() < end) {
    found.Add(tester_.TakeBadRanges());
    std::this_thread::sleep_for(10ms);
  }
  // A pass more: nothing beyond them.
  const std::int64_t errors = tester_.RunningFiguresForTest().m_nErrorCount;
  while (tester_.RunningFiguresForTest().m_nErrorCount < errors + 4 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  found.Add(tester_.TakeBadRanges());
  ExpectStopAtOnce();
  EXPECT_EQ(found.Ranges(), want);
  EXPECT_EQ(tester_.ChunksReportedWhole(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskDeviceNarrowTest,
                         ::testing::Values(NarrowDeviceCase{1, 512}, NarrowDeviceCase{32, 512},
                                           NarrowDeviceCase{1, 4096}, NarrowDeviceCase{32, 4096}),
                         [](const auto& info) {
                           return "Depth" + std::to_string(info.param.depth) + "Sector" +
                                  std::to_string(info.param.sectorBytes);
                         });

using DiskDeviceNarrowStopTest = DiskDeviceNarrowTest;

// A failed chunk whose narrowing read stalls in the device (the chunk's own
// read fails at once): Stop returns within its short wait, says a read is
// still under way, and once the read ends the narrower closes its handle.
TEST_P(DiskDeviceNarrowStopTest, StopIsPromptWhileTheNarrowerIsStalled) {
  const NarrowDeviceCase c = GetParam();
  const std::string range = std::to_string(kMiB + 4096) + ":512";
  if (!MountAndAttach(range, {"--stall=" + range, "--stall-below=65537"}, c.sectorBytes)) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    return;
  }
  FakeVolumeProvider volumes(PassThrough());
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  tester_.SetHooksForTest(hooks);
  ASSERT_TRUE(tester_.SetReadDepth(c.depth));
  ASSERT_TRUE(tester_.SetNarrowing(true));
  CString error;
  ASSERT_TRUE(tester_.Start(loop_.drive().c_str(), &window_, 0, error)) << error.ToUtf8();
  // The chunk has failed, and its narrowing has begun and stays under way.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while ((tester_.RunningFiguresForTest().m_nErrorCount < 2 || tester_.NarrowingIdle()) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  // (Expectations only from here on: the stop below must come.)
  EXPECT_GE(tester_.RunningFiguresForTest().m_nErrorCount, 2) << "the chunk's own read stalled";
  EXPECT_FALSE(tester_.NarrowingIdle());
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(tester_.NarrowingIdle());

  std::atomic<bool> stopped{false};
  std::thread release([&] {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!stopped && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    fs_.Signal(SIGUSR2);
  });
  const auto stopAt = std::chrono::steady_clock::now();
  tester_.Stop();
  const auto took = std::chrono::steady_clock::now() - stopAt;
  stopped = true;
  release.join();
  EXPECT_LT(took, 1s) << "Stop waited for the stalled narrowing read";
  EXPECT_TRUE(tester_.ReadStillUnderWay());
  const auto closedBy = std::chrono::steady_clock::now() + 10s;
  while (volumes.OpenCount() != 0 && std::chrono::steady_clock::now() < closedBy)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(volumes.OpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskDeviceNarrowStopTest,
                         ::testing::Values(NarrowDeviceCase{1, 512}, NarrowDeviceCase{32, 512}),
                         [](const auto& info) { return "Depth" + std::to_string(info.param.depth); });

// Chunk 1 bad in one sector; chunk 2 bad in a sector of its first 64 KiB
// piece and in one of its fourth, where the narrowing reads stall (the
// chunk's own read fails at once); chunk 4 bad in one sector, queued behind
// chunk 2. The stop comes while the narrower is stalled in chunk 2.
class DiskDeviceNarrowCutTest : public DiskDeviceNarrowTest {
 protected:
  static constexpr ByteRange kChunk1{kMiB + 4096, 512};
  static constexpr ByteRange kChunk2First{2 * kMiB + 4096, 512};
  static constexpr ByteRange kChunk2Stalled{2 * kMiB + 3 * 65536 + 4096, 512};
  static constexpr ByteRange kChunk4{4 * kMiB + 4096, 512};

  struct Cut {
    std::vector<ByteRange> before;  // taken until the narrower stalled
    std::vector<ByteRange> atStop;  // taken as Stop returned
    std::vector<ByteRange> after;   // taken once the stalled read had ended
  };

  // False (with a failure or a reason to skip) when it could not be set up.
  bool StopWhileTheNarrowerIsStalled(Cut* cut) {
    std::string bad;
    for (const ByteRange& r : {kChunk1, kChunk2First, kChunk2Stalled, kChunk4})
      bad += (bad.empty() ? "" : ",") + std::to_string(r.offset) + ":" + std::to_string(r.bytes);
    const std::string stall = std::to_string(kChunk2Stalled.offset) + ":" + std::to_string(kChunk2Stalled.bytes);
    if (!MountAndAttach(bad, {"--stall=" + stall, "--stall-below=65537"}, 512)) return false;
    hooks_.volumes = &volumes_;
    tester_.SetHooksForTest(hooks_);
    EXPECT_TRUE(tester_.SetNarrowing(true));
    CString error;
    EXPECT_TRUE(tester_.Start(loop_.drive().c_str(), &window_, 0, error)) << error.ToUtf8();
    if (HasFailure()) return false;
    // Chunk 1 narrowed, chunk 2's first sector found, chunk 4 waiting.
    ByteRangeSet before;
    const std::vector<ByteRange> found = {kChunk1, kChunk2First};
    const auto end = std::chrono::steady_clock::now() + 10s;
    while ((before.Ranges() != found || tester_.ChunksQueued() < 3) && std::chrono::steady_clock::now() < end) {
      before.Add(tester_.TakeBadRanges());
      std::this_thread::sleep_for(10ms);
    }
    // (Expectations only from here on: the stop below must come.) The
    // narrower seeks to the fourth piece (the reader seeks to chunks only),
    // then its read stalls.
    EXPECT_EQ(before.Ranges(), found);
    const std::int64_t stalledPiece = kChunk2Stalled.offset / 65536 * 65536;
    const auto seeking = [&] {
      for (const VolumeEvent& e : volumes_.Events())
        if (e.kind == VolumeEvent::kSeek && e.offset == stalledPiece) return true;
      return false;
    };
    while (!seeking() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(seeking()) << "the narrower never reached the stalled piece";
    std::this_thread::sleep_for(100ms);
    before.Add(tester_.TakeBadRanges());
    EXPECT_FALSE(tester_.NarrowingIdle());
    EXPECT_EQ(tester_.ChunksNarrowed(), 1) << "chunk 2's narrowing did not stall";
    cut->before = before.Ranges();

    const auto stopAt = std::chrono::steady_clock::now();
    tester_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1s) << "Stop waited for the stalled narrowing read";
    EXPECT_TRUE(tester_.ReadStillUnderWay());
    cut->atStop = tester_.TakeBadRanges();
    fs_.Signal(SIGUSR2);  // the stalled read fails now, after the stop
    const auto closedBy = std::chrono::steady_clock::now() + 10s;
    while (volumes_.OpenCount() != 0 && std::chrono::steady_clock::now() < closedBy)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(volumes_.OpenCount(), 0) << "the narrower did not end once its read did";
    std::this_thread::sleep_for(50ms);
    cut->after = tester_.TakeBadRanges();
    return true;
  }

  FakeVolumeProvider volumes_{PassThrough()};
  DiskTesterHooks hooks_;
};

// What the narrower found before the stop stays found, and it finds
// nothing once its stalled read ends after the stop: the sector that read
// would have found is never reported.
TEST_F(DiskDeviceNarrowCutTest, TheNarrowerFindsNothingAfterTheStop) {
  Cut cut;
  if (!StopWhileTheNarrowerIsStalled(&cut)) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    return;
  }
  EXPECT_EQ(cut.before, (std::vector<ByteRange>{kChunk1, kChunk2First}));
  EXPECT_TRUE(cut.after.empty()) << "the narrower found more after the stop";
}

// A failed chunk whose narrowing the stop cut, or that still waited for it,
// is not lost: reported whole, as a chunk that finds the queue full is, so
// the run's bad ranges and bad-block list hold every chunk its error count
// has.
TEST_F(DiskDeviceNarrowCutTest, AChunkWhoseNarrowingTheStopCutIsReportedWhole) {
  Cut cut;
  if (!StopWhileTheNarrowerIsStalled(&cut)) {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    return;
  }
  ByteRangeSet all;
  all.Add(cut.before);
  all.Add(cut.atStop);
  all.Add(cut.after);
  for (const ByteRange& r : {kChunk2Stalled, kChunk4}) {
    std::vector<ByteRange> added;
    ByteRangeSet covered = all;
    covered.Add(r, &added);
    EXPECT_TRUE(added.empty()) << "bad sector at " << r.offset << " lost at the stop";
  }
  EXPECT_EQ(tester_.ChunksNarrowed(), tester_.ChunksQueued()) << "a queued chunk left unaccounted";
}
#endif

}  // namespace
