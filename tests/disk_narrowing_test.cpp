// Narrowing failed chunks down to their bad sectors, over fake volumes: the
// exact ranges at every depth and sector size, how few reads a chunk bad in
// one sector costs, a full queue that reports chunks whole, and a stop while
// the narrower is in a read. Runs on both builds.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engines/byte_ranges.h"
#include "engines/disk_tester.h"
#include "support/fake_volume.h"
#include "support/test_window.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kPiece = CDiskTester::kNarrowPieceBytes;

// ---- The set of ranges -------------------------------------------------------

struct AddCase {
  const char* name;
  std::vector<ByteRange> before;
  ByteRange add;
  std::vector<ByteRange> after;  // the set's ranges
  std::vector<ByteRange> added;  // the new parts
};
void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }

class ByteRangeSetTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(ByteRangeSetTest, MergesAndTellsWhatIsNew) {
  const AddCase& c = GetParam();
  ByteRangeSet set;
  set.Add(c.before);
  std::vector<ByteRange> added;
  set.Add(c.add, &added);
  EXPECT_EQ(set.Ranges(), c.after);
  EXPECT_EQ(added, c.added);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ByteRangeSetTest,
    ::testing::Values(
        AddCase{"IntoEmpty", {}, {512, 512}, {{512, 512}}, {{512, 512}}},
        AddCase{"AdjacentAfterJoins", {{0, 512}}, {512, 512}, {{0, 1024}}, {{512, 512}}},
        AddCase{"AdjacentBeforeJoins", {{512, 512}}, {0, 512}, {{0, 1024}}, {{0, 512}}},
        AddCase{"GapStaysApart", {{0, 512}}, {1024, 512}, {{0, 512}, {1024, 512}}, {{1024, 512}}},
        AddCase{"Inside", {{0, 4096}}, {512, 512}, {{0, 4096}}, {}},
        AddCase{"BridgesTwo", {{0, 512}, {1024, 512}}, {256, 1024}, {{0, 1536}}, {{512, 512}}},
        AddCase{"CoversSeveral",
                {{512, 512}, {2048, 512}},
                {0, 4096},
                {{0, 4096}},
                {{0, 512}, {1024, 1024}, {2560, 1536}}},
        AddCase{"Empty", {{0, 512}}, {4096, 0}, {{0, 512}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ByteRanges, MergeSortsAndJoins) {
  EXPECT_EQ(MergeByteRanges({{4096, 512}, {0, 512}, {512, 512}, {4608, 100}}),
            (std::vector<ByteRange>{{0, 1024}, {4096, 612}}));
}

// ---- Narrowing ---------------------------------------------------------------

struct NarrowCase {
  const char* name;
  std::int32_t sectorSize;
  std::int64_t length;
  std::vector<SectorRange> bad;
  std::int32_t depth;
};
void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

// The bad bytes of `c`, merged.
std::vector<ByteRange> BadBytes(const NarrowCase& c) {
  std::vector<ByteRange> ranges;
  for (const SectorRange& r : c.bad) ranges.push_back({r.first * c.sectorSize, r.count * c.sectorSize});
  return MergeByteRanges(ranges);
}

bool Touches(const std::vector<ByteRange>& bad, std::int64_t offset, std::int64_t bytes) {
  for (const ByteRange& r : bad)
    if (r.offset < offset + bytes && offset < r.offset + r.bytes) return true;
  return false;
}

class DiskNarrowingTest : public ::testing::TestWithParam<NarrowCase> {
 protected:
  // Takes ranges until `found` holds `want`, then a little longer, so that
  // any extra range shows too.
  void Collect(const std::vector<ByteRange>& want) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (found_.Ranges() != want && std::chrono::steady_clock::now() < end) {
      for (const ByteRange& r : tester_.TakeBadRanges()) found_.Add(r);
      std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(200ms);
    for (const ByteRange& r : tester_.TakeBadRanges()) found_.Add(r);
  }
  TestWindow window_;
  CDiskTester tester_;
  ByteRangeSet found_;
};

TEST_P(DiskNarrowingTest, FindsExactlyTheBadSectorsOfEveryFailedChunk) {
  const NarrowCase& c = GetParam();
  FakeVolumeConfig config;
  config.sectorSize = c.sectorSize;
  config.length = c.length;
  config.badSectors = c.bad;
  FakeVolumeProvider volumes(config);
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  tester_.SetHooksForTest(hooks);
  ASSERT_TRUE(tester_.SetReadDepth(c.depth));
  ASSERT_TRUE(tester_.SetNarrowing(true));
  CString error;
  ASSERT_TRUE(tester_.Start(L"X:", &window_, 0, error)) << error.ToUtf8();
  EXPECT_EQ(volumes.OpenCount(), 2) << "the narrower reads through a handle of its own";
  const std::vector<ByteRange> want = BadBytes(c);
  Collect(want);
  tester_.Stop();
  EXPECT_EQ(found_.Ranges(), want);
  EXPECT_GT(tester_.RunningFiguresForTest().m_nErrorCount, 0);
  EXPECT_EQ(tester_.ChunksReportedWhole(), 0);

  // Sector by sector only inside a piece that fails: a chunk bad in one
  // sector is not read sector by sector throughout.
  const std::int64_t piece = kPiece / c.sectorSize * c.sectorSize;
  for (const VolumeEvent& r : volumes.Reads()) {
    if (r.length != static_cast<std::uint32_t>(c.sectorSize)) continue;
    const std::int64_t chunk = r.offset / kMiB * kMiB;
    const std::int64_t from = chunk + (r.offset - chunk) / piece * piece;
    EXPECT_TRUE(Touches(want, from, piece)) << "sector read at " << r.offset << " in a good piece";
  }
  EXPECT_EQ(volumes.OpenCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiskNarrowingTest,
    ::testing::Values(
        // 1 MiB + 4608: one sector, inside the chunk's first piece.
        NarrowCase{"OneSectorDepth1", 512, 4 * kMiB, {{2048 + 9, 1}}, 1},
        NarrowCase{"OneSectorDepth32", 512, 4 * kMiB, {{2048 + 9, 1}}, 32},
        NarrowCase{"ChunkBadThroughoutDepth32", 512, 3 * kMiB, {{2048, 2048}}, 32},
        // Twelve sectors across the boundary of chunks 1 and 2: two chunks
        // narrowed apart, their ranges joined.
        NarrowCase{"AcrossAChunkBoundaryDepth4", 512, 4 * kMiB, {{4090, 12}}, 4},
        NarrowCase{"TwoRangesInOneChunkDepth1", 512, 2 * kMiB, {{100, 3}, {1900, 1}}, 1},
        // The last chunk holds five sectors, the last of them bad.
        NarrowCase{"LastPartialChunkDepth32", 512, 3 * kMiB + 5 * 512, {{6144 + 4, 1}}, 32},
        NarrowCase{"FourKiBSectorsDepth1", 4096, 4 * kMiB, {{300, 2}}, 1},
        NarrowCase{"FourKiBSectorsDepth32", 4096, 4 * kMiB, {{255, 2}, {1000, 1}}, 32}),
    [](const auto& info) { return std::string(info.param.name); });

// The dialog's tester does not narrow: one handle, whole chunks only.
TEST(DiskNarrowingOff, ReadsOnlyWholeChunksAndFindsNoRanges) {
  FakeVolumeConfig config;
  config.length = 3 * kMiB;
  config.badSectors = {{2048 + 9, 1}};
  FakeVolumeProvider volumes(config);
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  CDiskTester tester;
  tester.SetHooksForTest(hooks);
  TestWindow window;
  CString error;
  ASSERT_TRUE(tester.Start(L"X:", &window, 0, error)) << error.ToUtf8();
  EXPECT_EQ(volumes.OpenCount(), 1);
  EXPECT_FALSE(tester.SetNarrowing(true)) << "only before Start";
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (tester.RunningFiguresForTest().m_nErrorCount < 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  tester.Stop();
  EXPECT_TRUE(tester.TakeBadRanges().empty());
  EXPECT_TRUE(tester.NarrowingIdle());
  for (const VolumeEvent& r : volumes.Reads()) EXPECT_EQ(r.length, static_cast<std::uint32_t>(kMiB));
}

// A queue that is full loses no failed chunk: it is reported whole. The
// narrower meanwhile waits in a read that does not end; Stop does not wait
// for it, and once the read ends the narrower finds nothing more and closes
// its handle.
TEST(DiskNarrowingQueue, AFullQueueReportsTheChunkWholeAndStopLeavesAStuckNarrower) {
  FakeVolumeConfig config;
  config.length = 4 * kMiB;
  config.badSectors = {{0, 4 * 2048}};  // every chunk fails
  config.holdReadsBelow = static_cast<std::uint32_t>(kMiB);  // the narrower's reads wait
  FakeVolumeProvider volumes(config);
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  hooks.narrowQueueChunks = 1;
  CDiskTester tester;
  tester.SetHooksForTest(hooks);
  ASSERT_TRUE(tester.SetNarrowing(true));
  TestWindow window;
  CString error;
  ASSERT_TRUE(tester.Start(L"X:", &window, 0, error)) << error.ToUtf8();
  EXPECT_TRUE(volumes.WaitUntilReadHeld()) << "the narrower never read";
  // One chunk is being narrowed and one waits: the other two of the first
  // pass, and more in later passes, find no room.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (tester.ChunksReportedWhole() < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_GE(tester.ChunksReportedWhole(), 2);
  EXPECT_FALSE(tester.NarrowingIdle());
  // (Expectations only from here on: the tester must be stopped, and the
  // held reads let go, whatever they find.)
  const std::vector<ByteRange> whole = tester.TakeBadRanges();
  EXPECT_FALSE(whole.empty()) << "chunks that found the queue full were lost";
  std::int64_t bytes = 0;
  for (const ByteRange& r : whole) {
    EXPECT_EQ(r.offset % kMiB, 0) << "not a whole chunk";
    EXPECT_EQ(r.bytes % kMiB, 0) << "not a whole chunk";
    bytes += r.bytes;
  }
  EXPECT_GE(bytes, 2 * kMiB);

  const auto stopAt = std::chrono::steady_clock::now();
  tester.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 1s) << "Stop waited for the narrower";
  EXPECT_TRUE(tester.ReadStillUnderWay());
  EXPECT_EQ(volumes.OpenCount(), 1) << "the reader's handle closed, the narrower's kept";
  tester.TakeBadRanges();  // what the stop itself reports
  volumes.ReleaseReads();
  const auto closedBy = std::chrono::steady_clock::now() + 10s;
  while (volumes.OpenCount() != 0 && std::chrono::steady_clock::now() < closedBy)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(volumes.OpenCount(), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(tester.TakeBadRanges().empty()) << "the narrower found more after the stop";
}

}  // namespace
