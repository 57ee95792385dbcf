// Bad sectors in a headless run's outputs: the bad-block list (blocks that
// hold any bad byte, each once, in order, none past the volume's last whole
// block), its files, the ranges in the JSON and text lines, and the
// throttle's folding of them.
#include <map>

#include "cli/report/report_json.h"
#include "cli/report/report_sinks.h"
#include "cli/report/report_text.h"
#include "cli/report/throttled_sink.h"
#include "cli_report_events.h"
#include "support/recording_sink.h"

namespace cli_report_test {
namespace {

// Checks how failed bytes become block numbers and report text, from the plain list function up to
// files on disk. A table of cases drives the list function, the text and JSON writers are held to
// exact strings, the throttle is watched through a recording sink, and the file sink is fed a
// scripted run and its files read back. Ranges are pairs of byte offset and length, and a volume
// size of 0 sets no upper limit in these cases.
struct BlockCase {
  const char* name;
  std::vector<ByteRange> ranges;
  std::int64_t blockBytes;
  std::int64_t volumeBytes;
  const char* list;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name in its messages;
// without it the struct would be printed as raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BadBlockListTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BadBlockListTest, ListsEveryBlockHoldingABadByteOnce) {
  const BlockCase& c = GetParam();
  EXPECT_EQ(cli::BadBlockListText(c.ranges, c.blockBytes, c.volumeBytes), c.list);
}

// A block's number is its byte offset divided by the block size, and a range counts through its
// last byte, not the one after. Offset 8191 with 2 bytes touches 8191 and 8192, so blocks 1 and 2;
// offset 4096 with 4096 bytes ends at 8191, so block 1 alone. The names become part of the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadBlockListTest,
    ::testing::Values(
        BlockCase{"None", {}, 4096, 0, ""},
        BlockCase{"OneByte", {{3 * 4096 + 5, 1}}, 4096, 0, "3\n"},
        BlockCase{"EndsOnABoundary", {{4096, 4096}}, 4096, 0, "1\n"},
        BlockCase{"StartsOnTheLastByteOfABlock", {{8191, 2}}, 4096, 0, "1\n2\n"},
        BlockCase{"TwoRangesInOneBlock", {{4096, 512}, {4096 + 1024, 512}}, 4096, 0, "1\n"},
        BlockCase{"AdjacentAcrossABoundary", {{2 * 4096 - 512, 512}, {2 * 4096, 512}}, 4096, 0,
                  "1\n2\n"},
        BlockCase{"Unsorted", {{40960, 512}, {0, 512}}, 4096, 0, "0\n10\n"},
        BlockCase{"ManyBlocks", {{4096, 3 * 4096}}, 4096, 0, "1\n2\n3\n"},
        // A volume of four blocks and 512 bytes: the partial fifth is no block.
        BlockCase{"PartialLastBlockLeftOut", {{4 * 4096, 512}, {3 * 4096, 512}}, 4096,
                  4 * 4096 + 512, "3\n"},
        BlockCase{"LastWholeBlockKept", {{3 * 4096 + 4095, 1}}, 4096, 4 * 4096, "3\n"},
        BlockCase{"Blocks512", {{1000, 100}}, 512, 0, "1\n2\n"},
        BlockCase{"BlocksOfAMebibyte", {{3 * 1048576 - 1, 2}}, 1048576, 0, "2\n3\n"},
        BlockCase{"FarOffset", {{5000000000000LL, 512}}, 4096, 0, "1220703125\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadRangesText, ErrorLineNamesTheFirstThree) {
  // Slot 0 is shown as Disk 1. Of the four ranges three are spelled out as offset+bytes, and the
  // rest are only counted: "1 more".
  cli::ErrorEvent e = DiskError(1.0, 0, "sdb", 1, 4);
  e.badRanges = {{512, 512}, {4096, 1024}, {8192, 512}, {1048576, 512}};
  EXPECT_EQ(cli::ErrorLine(e),
            "Disk 1  sdb: 1 new failed read, 4 in all; bad bytes 512+512, 4096+1024, 8192+512 and 1 more");
  // With no ranges the whole "bad bytes" clause goes, its semicolon included.
  e.badRanges.clear();
  EXPECT_EQ(cli::ErrorLine(e), "Disk 1  sdb: 1 new failed read, 4 in all");
}

TEST(BadRangesJson, ErrorEventsAndTheSummaryCarryThem) {
  // No new failed read, yet two ranges: an event may bring ranges alone, and both must still be
  // written.
  cli::ErrorEvent e = DiskError(1.0, 0, "sdb", 0, 4);
  e.badRanges = {{1049088, 1024}, {2096128, 2048}};
  const nlohmann::ordered_json error = cli::ErrorJson(e);
  EXPECT_EQ(error["bad_ranges"].dump(), "[[1049088,1024],[2096128,2048]]");
  EXPECT_EQ(error["new_errors"], 0);
  // A memory error leaves the key out altogether, rather than carrying an empty list.
  EXPECT_FALSE(cli::ErrorJson(MemoryError(1.0, 0, {Page(0, 0x5000, false)}, 1)).contains("bad_ranges"));

  cli::RunSummary s = Summary(3.0, {}, 1);
  s.disks[0].badRanges = {{512, 512}};
  s.disks[0].chunksNotNarrowed = 2;
  const nlohmann::ordered_json summary = cli::SummaryJson(s);
  EXPECT_EQ(summary["disks"][0]["bad_ranges"].dump(), "[[512,512]]");
  EXPECT_EQ(summary["disks"][0]["chunks_not_narrowed"], 2);
  const std::vector<std::string> lines = cli::SummaryLines(s);
  // The line is looked for anywhere in the summary, so other lines may be added or moved, but its
  // own wording must match exactly.
  bool named = false;
  for (const std::string& line : lines)
    named = named || line == "  bad sectors: 1 range, 512 bytes (offset+bytes): 512+512; 2 failed "
                             "reads reported whole, not narrowed";
  EXPECT_TRUE(named);
}

// Error events held by the throttle keep every range, merged.
TEST(BadRangesThrottle, FoldedEventsKeepEveryRangeMerged) {
  // Declared before the throttle, so it is destroyed after the sink that holds a pointer to it.
  Recorded got;
  const std::vector<cli::ErrorEvent>& out = got.errors;
  auto throttle = cli::NewThrottledSink(std::make_unique<RecordingSink>(&got), cli::ThrottleUpdates::kNo);
  // The first event goes through at once and alone. Those at 1.2 s and 1.4 s are held, and the
  // summary at 1.5 s pushes them out as one event, which makes two in all.
  cli::ErrorEvent first = DiskError(1.0, 0, "sdb", 1, 1);
  throttle->OnError(first);
  cli::ErrorEvent second = DiskError(1.2, 0, "sdb", 0, 1);
  second.badRanges = {{4096, 512}};
  throttle->OnError(second);
  cli::ErrorEvent third = DiskError(1.4, 0, "sdb", 1, 2);
  // Touches the range of the second event, since 4096 + 512 = 4608, and adds one that lies before
  // it, so the result shows both joining and sorting.
  third.badRanges = {{4608, 512}, {0, 512}};
  throttle->OnError(third);
  throttle->OnSummary(Summary(1.5, {}, 1));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].badRanges.empty());
  // The held events' new errors are summed: 0 + 1.
  EXPECT_EQ(out[1].newErrors, 1);
  EXPECT_EQ(out[1].badRanges, (std::vector<ByteRange>{{0, 512}, {4096, 1024}}));
}

class BadBlocksFileTest : public ScratchFolder {
 protected:
  // Makes a sink with one path per disk, in slot order, inside the scratch folder. A fatal
  // assertion can't be used in a function that returns a value, so a failure is recorded here and
  // the caller must stop on null.
  std::unique_ptr<cli::ReportSink> Sink(const std::vector<std::string>& names, std::int64_t block) {
    std::vector<std::string> paths;
    for (const std::string& n : names) paths.push_back(Path(n).string());
    std::string error;
    auto sink = cli::NewBadBlocksFileSink(paths, block, &error, nullptr);
    EXPECT_NE(sink, nullptr) << error;
    return sink;
  }
};

// Each disk's list is its own file: empty from the start, its blocks as the
// error events bring them, the summary's at the end.
TEST_F(BadBlocksFileTest, EachDiskHasItsOwnListFromStartToEnd) {
  auto sink = Sink({"a.bb", "b.bb"}, 4096);
  ASSERT_NE(sink, nullptr);
  sink->OnStart(Start(0, false, {"sda", "sdb"}));
  // Existence is checked apart from the content, because ReadAll gives an empty string for a
  // missing file too.
  EXPECT_TRUE(std::filesystem::exists(Path("a.bb")));
  EXPECT_EQ(ReadAll(Path("a.bb")), "");
  EXPECT_EQ(ReadAll(Path("b.bb")), "");

  cli::DiskFigures disk = Disk(1, "sdb");
  // Room for 64 whole blocks, 0 to 63, and 512 bytes over. The update goes before the error
  // because the error event itself carries no device size.
  disk.deviceBytes = 64 * 4096 + 512;
  sink->OnUpdate(DiskUpdate(0.5, disk));
  cli::ErrorEvent e = DiskError(1.0, 1, "sdb", 1, 1);
  // The first range runs from byte 41060 to 49059, so it touches blocks 10 and 11. The second lies
  // in block 64, past the last whole one.
  e.badRanges = {{10 * 4096 + 100, 8000}, {64 * 4096, 512}};
  sink->OnError(e);
  EXPECT_EQ(ReadAll(Path("a.bb")), "");
  EXPECT_EQ(ReadAll(Path("b.bb")), "10\n11\n") << "the partial last block is no block";

  cli::RunSummary s = Summary(2.0, {}, 1);
  // Replaces the helper's single disk, so that each entry stands at its own slot.
  s.disks = {Disk(0, "sda"), disk};
  // This disk had no error event, so its block can only come from the summary.
  s.disks[0].badRanges = {{0, 512}};
  // Block 1 is new here and must land before 10 and 11: the list is put in order again, not
  // appended to.
  s.disks[1].badRanges = {{4096, 512}, {10 * 4096 + 100, 8000}, {64 * 4096, 512}};
  sink->OnSummary(s);
  EXPECT_EQ(ReadAll(Path("a.bb")), "0\n");
  EXPECT_EQ(ReadAll(Path("b.bb")), "1\n10\n11\n");
  std::vector<cli::OutputLoss> losses;
  sink->NoteLoss(&losses);
  EXPECT_TRUE(losses.empty());
  // The folder is the test's own, so its two lists must be all it holds.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2) << "no temporary file left beside them";
}

TEST_F(BadBlocksFileTest, AFolderAtThePathIsRefusedAndLeftAlone) {
  // The refusal must come when the sink is made, before any event, and the folder must stay as it
  // was.
  std::filesystem::create_directory(Path("folder"));
  std::string error;
  auto sink = cli::NewBadBlocksFileSink({Path("folder").string()}, 4096, &error, nullptr);
  EXPECT_EQ(sink, nullptr);
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  EXPECT_TRUE(std::filesystem::is_empty(Path("folder")));
}

}  // namespace
}  // namespace cli_report_test
