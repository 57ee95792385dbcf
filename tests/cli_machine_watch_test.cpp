// What the machine reports beside the loads: the kernel's lines sorted into
// errors, notes and nothing, and (Linux) the memory controllers' counters of
// a made-up EDAC tree watched as they rise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <algorithm>

#include "cli/machine_watch.h"
#include "cli/report/report_json.h"
#include "cli/report/report_sinks.h"
#include "cli/report/report_text.h"
#include "cli/report/throttled_sink.h"
#include "cli_report_events.h"
#include "support/recording_sink.h"
#ifndef _WIN32
#include "support/temp_dir.h"
#endif

namespace {

using cli::KernelLineKind;

// One kernel line with what ClassifyKernelLine is given beside it (the disks under test, whether
// the controllers' counters are read) and the verdict it must return.
struct LineCase {
  const char* line;
  std::vector<std::string> disks;
  // Decides who counts a memory error. The same "EDAC MC0: 1 CE" line is in the table twice: a
  // note when true, since the counters already count that error, and an error when false, since
  // the line is then the one trace of it. The mce line with true stays an error.
  bool countersRead;
  KernelLineKind kind;
  // Index into `disks` of the drive the line names, or -1 when the verdict concerns no disk. With
  // disks {"sdb", "sda"} a line on sda must give 1, so the order of the list matters.
  int slot;
};

// Lines as the kernel writes them.
const LineCase kLines[] = {
    {"mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 4: b200000000070005", {}, false,
     KernelLineKind::kError, -1},
    {"mce: [Hardware Error]: Machine check events logged", {}, true, KernelLineKind::kError, -1},
    {"mce: CPU0: Machine Check Exception: 5 Bank 0: b200000000000137", {}, false, KernelLineKind::kError, -1},
    {"{1}[Hardware Error]: event severity: corrected", {}, false, KernelLineKind::kError, -1},
    {"mce: CPU3: Core temperature above threshold, cpu clock throttled (total events = 1)", {}, false,
     KernelLineKind::kNote, -1},
    {"mce: CPU3: Core temperature/speed normal", {}, false, KernelLineKind::kNone, -1},
    {"mce: CPU supports 32 MCE banks", {}, false, KernelLineKind::kNone, -1},
    // The controllers' driver: its error lines are what its counters count.
    {"EDAC MC0: 1 CE memory read error on CPU_SrcID#0_Ha#0_Chan#0_DIMM#0 (channel:0 slot:0 page:0x1234 "
     "offset:0x0 grain:32 syndrome:0x0)",
     {}, true, KernelLineKind::kNote, -1},
    {"EDAC MC0: 1 CE memory read error on CPU_SrcID#0_Ha#0_Chan#0_DIMM#0 (channel:0 slot:0 page:0x1234 "
     "offset:0x0 grain:32 syndrome:0x0)",
     {}, false, KernelLineKind::kError, -1},
    {"EDAC MC1: 1 UE memory read error on DIMM_B1 (page:0x2000 offset:0x40)", {}, false,
     KernelLineKind::kError, -1},
    {"EDAC MC: Ver: 3.0.0", {}, false, KernelLineKind::kNone, -1},
    {"EDAC MC0: Giving out device to module ie31200_edac controller IE31200: DEV 0000:00:00.0 (POLLED)", {},
     false, KernelLineKind::kNone, -1},
    {"pcieport 0000:00:1c.0: PCIe Bus Error: severity=Corrected, type=Physical Layer, (Receiver ID)", {},
     false, KernelLineKind::kNote, -1},
    {"pcieport 0000:00:1c.0: PCIe Bus Error: severity=Uncorrected (Non-Fatal), type=Transaction Layer", {},
     false, KernelLineKind::kError, -1},
    // I/O errors: only on a disk under test, named exactly, or its partition.
    {"I/O error, dev sda, sector 2048 op 0x0:(READ) flags 0x4000 phys_seg 1 prio class 2", {"sda"}, false,
     KernelLineKind::kDiskError, 0},
    {"I/O error, dev sda, sector 2048 op 0x0:(READ) flags 0x4000 phys_seg 1 prio class 2", {"sdb", "sda"},
     false, KernelLineKind::kDiskError, 1},
    {"I/O error, dev sda, sector 2048 op 0x0:(READ) flags 0x4000 phys_seg 1 prio class 2", {"sdb"}, false,
     KernelLineKind::kNone, -1},
    {"blk_update_request: I/O error, dev sda1, sector 2048 op 0x0:(READ) flags 0x0 phys_seg 1 prio class 0",
     {"sda"}, false, KernelLineKind::kDiskError, 0},
    {"I/O error, dev loop10, sector 0 op 0x0:(READ) flags 0x4000 phys_seg 256 prio class 2", {"loop1"},
     false, KernelLineKind::kNone, -1},
    {"I/O error, dev loop1, sector 0 op 0x0:(READ) flags 0x4000 phys_seg 256 prio class 2", {"loop10"},
     false, KernelLineKind::kNone, -1},
    {"I/O error, dev loop1p2, sector 0 op 0x0:(READ) flags 0x0 phys_seg 1 prio class 2", {"loop1"}, false,
     KernelLineKind::kDiskError, 0},
    {"I/O error, dev loop12, sector 0 op 0x0:(READ) flags 0x0 phys_seg 1 prio class 2", {"loop1"}, false,
     KernelLineKind::kNone, -1},
    {"Buffer I/O error on dev loop5, logical block 0, async page read", {"loop5"}, false,
     KernelLineKind::kDiskError, 0},
    {"critical medium error, dev sdb, sector 10 op 0x0:(READ) flags 0x0 phys_seg 1 prio class 0", {"sdb"},
     false, KernelLineKind::kDiskError, 0},
    {"sd 2:0:0:0: [sdc] tag#12 Sense Key : Medium Error [current]", {"sdc"}, false,
     KernelLineKind::kDiskError, 0},
    {"sd 2:0:0:0: [sdc] tag#12 Sense Key : Medium Error [current]", {"sd"}, false, KernelLineKind::kNone, -1},
    {"sd 2:0:0:0: [sdc] tag#12 FAILED Result: hostbyte=DID_OK driverbyte=DRIVER_OK cmd_age=3s", {"sdc"},
     false, KernelLineKind::kDiskError, 0},
    {"nvme0n1: Read(0x2) @ LBA 2048, 8 blocks, Unrecovered Read Error (sct 0x2 / sc 0x81) DNR",
     {"nvme0n1"}, false, KernelLineKind::kDiskError, 0},
    {"nvme0n1: Read(0x2) @ LBA 2048, 8 blocks, Unrecovered Read Error (sct 0x2 / sc 0x81) DNR",
     {"nvme0n10"}, false, KernelLineKind::kNone, -1},
    {"EXT4-fs (sda1): mounted filesystem with ordered data mode", {"sda"}, false, KernelLineKind::kNone, -1},
    {"loop5: detected capacity change from 0 to 12288", {"loop5"}, false, KernelLineKind::kNone, -1},
};

TEST(KernelLines, EachIsSortedAsTheKernelMeansIt) {
  for (const LineCase& c : kLines) {
    const cli::KernelLineVerdict v = cli::ClassifyKernelLine(c.line, c.disks, c.countersRead);
    // The disks are joined only for the failure message, as several cases share one line and
    // differ in the disks alone.
    std::string disks;
    for (const auto& d : c.disks) disks += d + " ";
    // Compared as ints so that a failure prints plain numbers for the enum's values.
    EXPECT_EQ(static_cast<int>(v.kind), static_cast<int>(c.kind)) << c.line << " / disks " << disks;
    EXPECT_EQ(v.slot, c.slot) << c.line << " / disks " << disks;
  }
}

// A drive whose name ends in a letter takes the partition's digits directly (sda1), one that ends
// in a digit needs a "p" and digits after it (loop1p3). Without that distinction loop10 would pass
// for a partition of loop1, and its errors would be laid on the wrong disk. A "p" with no digits
// and an empty name on either side are refused.
TEST(KernelLines, APartitionIsTheDriveAndADigitOrPAndDigits) {
  const struct {
    const char* name;
    const char* drive;
    bool is;
  } cases[] = {
      {"sda", "sda", true},       {"sda1", "sda", true},         {"sda12", "sda", true},
      {"sdab", "sda", false},     {"sd", "sda", false},          {"nvme0n1p1", "nvme0n1", true},
      {"nvme0n11", "nvme0n1", false}, {"nvme0n1p", "nvme0n1", false}, {"loop1", "loop1", true},
      {"loop10", "loop1", false}, {"loop1p3", "loop1", true},    {"mmcblk0p1", "mmcblk0", true},
      {"", "sda", false},         {"sda", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cli::IsDriveOrPartition(c.name, c.drive), c.is) << c.name << " of " << c.drive;
}

#ifndef _WIN32

// A made-up EDAC tree in the layout of one of the two kinds a driver gives.
class EdacTree {
 public:
  // kDimms gives each DIMM a folder with both counters. kRows gives a row's folder a corrected
  // count for each channel but a single uncorrected count for the whole row, so an uncorrected
  // error there can't be pinned to one DIMM.
  enum Layout { kDimms, kRows };
  // Starts at 5 corrected and 0 uncorrected errors. The controller's totals equal the sum over its
  // DIMMs or channels, so at first no error is left without a place.
  EdacTree(const TempDir& dir, Layout layout) : dir_(dir), layout_(layout) {
    dir_.Write("mc/mc0/ce_count", "5\n");
    dir_.Write("mc/mc0/ue_count", "0\n");
    dir_.Write("mc/mc0/ce_noinfo_count", "0\n");
    if (layout == kDimms) {
      dir_.Write("mc/mc0/dimm0/dimm_label", "DIMM_A1\n");
      dir_.Write("mc/mc0/dimm0/dimm_ce_count", "5\n");
      dir_.Write("mc/mc0/dimm0/dimm_ue_count", "0\n");
      dir_.Write("mc/mc0/dimm1/dimm_label", "DIMM_A2\n");
      dir_.Write("mc/mc0/dimm1/dimm_ce_count", "0\n");
      dir_.Write("mc/mc0/dimm1/dimm_ue_count", "0\n");
    } else {
      dir_.Write("mc/mc0/csrow0/ch0_dimm_label", "DIMM_A1\n");
      dir_.Write("mc/mc0/csrow0/ch0_ce_count", "5\n");
      dir_.Write("mc/mc0/csrow0/ch1_dimm_label", "DIMM_A2\n");
      dir_.Write("mc/mc0/csrow0/ch1_ce_count", "0\n");
      // Shared by both channels of the row, which is why a rise here is reported at "csrow0" with
      // both labels, "DIMM_A1 DIMM_A2".
      dir_.Write("mc/mc0/csrow0/ue_count", "0\n");
    }
  }
  std::string root() const { return dir_.File("mc"); }
  // `n` more errors on the first DIMM, corrected or not.
  void Raise(bool corrected, int n, std::uint64_t* ce, std::uint64_t* ue) {
    (corrected ? *ce : *ue) += static_cast<std::uint64_t>(n);
    // The caller holds the running totals and the files get the new total, not the rise.
    // Controller and DIMM must move by the same amount: were the controller's file alone to rise,
    // the watch would report the errors with an empty location.
    dir_.Write("mc/mc0/ce_count", std::to_string(*ce) + "\n");
    dir_.Write("mc/mc0/ue_count", std::to_string(*ue) + "\n");
    if (layout_ == kDimms) {
      dir_.Write("mc/mc0/dimm0/dimm_ce_count", std::to_string(*ce) + "\n");
      dir_.Write("mc/mc0/dimm0/dimm_ue_count", std::to_string(*ue) + "\n");
    } else {
      dir_.Write("mc/mc0/csrow0/ch0_ce_count", std::to_string(*ce) + "\n");
      // The row's count stands in for the DIMM's here, as this layout has no uncorrected count by
      // channel.
      dir_.Write("mc/mc0/csrow0/ue_count", std::to_string(*ue) + "\n");
    }
  }

 private:
  // Held by reference, so the folder must outlive the tree; the tests declare the TempDir first.
  const TempDir& dir_;
  Layout layout_;
};

// One layout and one counter to raise, with the place and DIMM names the report must then carry.
struct RiseCase {
  EdacTree::Layout layout;
  bool corrected;
  const char* location;  // of the report
  const char* dimm;
};

// A rise of either counter in either layout: one error event of the
// machine naming the controller and the DIMM with the new and total counts;
// then nothing until the next rise.
TEST(MachineWatchCounters, ARiseIsOneEventWithTheControllerTheDimmAndTheCounts) {
  const RiseCase cases[] = {
      {EdacTree::kDimms, true, "dimm0", "DIMM_A1"},
      {EdacTree::kDimms, false, "dimm0", "DIMM_A1"},
      {EdacTree::kRows, true, "csrow0/ch0", "DIMM_A1"},
      {EdacTree::kRows, false, "csrow0", "DIMM_A1 DIMM_A2"},
  };
  for (const RiseCase& c : cases) {
    const std::string where = std::string(c.location) + (c.corrected ? " corrected" : " uncorrected");
    // Each case gets a folder and a watch of its own, so counts and totals from one layout can't
    // reach the next.
    TempDir dir;
    EdacTree tree(dir, c.layout);
    // The log's path names a file that is not there. This keeps the real machine's kernel lines
    // out of the test and accounts for the one note expected from Begin.
    cli::MachineWatch watch(tree.root(), dir.File("no-kmsg"));
    std::vector<cli::RunNote> notes;
    // Begin takes the counts found now as the baseline, here 5 and 0; later polls tell only what
    // rises above it.
    watch.Begin({}, {}, &notes);
    // The made-up log is missing: that note alone.
    ASSERT_EQ(notes.size(), 1u) << where;
    EXPECT_EQ(notes[0].source, "kmsg");
    std::vector<cli::ErrorEvent> errors;
    watch.Poll({}, true, &errors, &notes);
    EXPECT_TRUE(errors.empty()) << where << ": the counts at the start are no error";

    // Must match what the EdacTree constructor wrote, because Raise adds to these and writes the
    // sums back.
    std::uint64_t ce = 5, ue = 0;
    tree.Raise(c.corrected, 3, &ce, &ue);
    // With false the counters are left unread, and the rise isn't lost: the next poll with true
    // still reports all 3.
    watch.Poll({}, false, &errors, &notes);
    EXPECT_TRUE(errors.empty()) << where << ": the counters are read only when asked";
    watch.Poll({}, true, &errors, &notes);
    ASSERT_EQ(errors.size(), 1u) << where;
    const cli::ErrorEvent& e = errors[0];
    EXPECT_EQ(e.kind, cli::LoadKind::kMachine);
    EXPECT_EQ(e.newErrors, 3) << where;
    EXPECT_EQ(e.totalErrors, 3) << where;
    // The controller's own total rose by 3 as well, yet there is one report, the DIMM's: a rise
    // that a DIMM accounts for is not told a second time for the controller.
    ASSERT_EQ(e.machineReports.size(), 1u) << where;
    const cli::MachineReport& r = e.machineReports[0];
    EXPECT_EQ(r.source, "edac");
    EXPECT_EQ(r.count.controller, "mc0");
    EXPECT_EQ(r.count.location, c.location);
    EXPECT_EQ(r.count.Dimm(), c.dimm);
    EXPECT_EQ(c.corrected ? r.newCorrected : r.newUncorrected, 3u) << where;
    // The report carries the counter's full value beside the rise: 5 + 3 = 8 corrected, or 0 + 3 =
    // 3 uncorrected.
    EXPECT_EQ(c.corrected ? r.count.corrected : r.count.uncorrected, c.corrected ? 8u : 3u) << where;

    // Emptied before each further poll, so that an event found afterwards can only come from that
    // poll.
    errors.clear();
    watch.Poll({}, true, &errors, &notes);
    EXPECT_TRUE(errors.empty()) << where;
    tree.Raise(c.corrected, 1, &ce, &ue);
    watch.Poll({}, true, &errors, &notes);
    ASSERT_EQ(errors.size(), 1u) << where;
    EXPECT_EQ(errors[0].newErrors, 1);
    // The total runs over the whole watch, 3 + 1 = 4, while newErrors holds this rise alone. It
    // counts errors since Begin, so the 5 found at the start are not in it.
    EXPECT_EQ(errors[0].totalErrors, 4);

    const cli::MachineFigures f = watch.Figures();
    EXPECT_TRUE(f.countersRead);
    EXPECT_EQ(f.errors, 4);
    ASSERT_FALSE(f.countsAtStart.empty());
    // The first row is the controller's own, marked by an empty location; the rows of its DIMMs or
    // channels carry one.
    EXPECT_EQ(f.countsAtStart[0].location, "");
    EXPECT_EQ(f.countsAtStart[0].corrected, 5u);
    // After both rises the end row reads 9 and 0 in the corrected cases, 5 and 4 in the
    // uncorrected ones.
    EXPECT_EQ(f.countsAtEnd[0].corrected, ce);
    EXPECT_EQ(f.countsAtEnd[0].uncorrected, ue);
  }
}

// Errors the controller counts without naming a DIMM are told as the
// controller's; counters that go down (reset) are a new start, no error.
TEST(MachineWatchCounters, UnplacedErrorsAreTheControllersAndAResetIsNoError) {
  TempDir dir;
  EdacTree tree(dir, EdacTree::kDimms);
  cli::MachineWatch watch(tree.root(), dir.File("no-kmsg"));
  std::vector<cli::RunNote> notes;
  std::vector<cli::ErrorEvent> errors;
  watch.Begin({}, {}, &notes);
  // Only the controller's total moves, from 5 to 7, while dimm0 stays at 5. The 2 errors that no
  // DIMM accounts for must come out under the controller with an empty location.
  dir.Write("mc/mc0/ce_count", "7\n");
  watch.Poll({}, true, &errors, &notes);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].newErrors, 2);
  ASSERT_EQ(errors[0].machineReports.size(), 1u);
  EXPECT_EQ(errors[0].machineReports[0].count.location, "");
  EXPECT_EQ(cli::MachineReportText(errors[0].machineReports[0]),
            "memory controller mc0: corrected +2 = 7, uncorrected +0 = 0");

  errors.clear();
  // Controller and DIMM drop together, as after a reset. The lower values become the new baseline.
  dir.Write("mc/mc0/ce_count", "0\n");
  dir.Write("mc/mc0/dimm0/dimm_ce_count", "0\n");
  watch.Poll({}, true, &errors, &notes);
  EXPECT_TRUE(errors.empty());
  // A rise from 0 to 1 counts as one new error although 1 is far below the earlier 7. Were the old
  // baseline kept, errors after a reset would go unseen until the counter passed it again.
  dir.Write("mc/mc0/ce_count", "1\n");
  dir.Write("mc/mc0/dimm1/dimm_ce_count", "1\n");
  watch.Poll({}, true, &errors, &notes);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].newErrors, 1);
  ASSERT_EQ(errors[0].machineReports.size(), 1u);
  EXPECT_EQ(cli::MachineReportText(errors[0].machineReports[0]),
            "memory controller mc0 DIMM_A2 (dimm1): corrected +1 = 1, uncorrected +0 = 0");
}

// No controller: one note, "no memory controller counters", and never an error.
TEST(MachineWatchCounters, NoControllerIsOneNote) {
  TempDir dir;
  // Makes the root folder exist with an entry that is no controller, so the note can't be due to a
  // missing folder alone.
  dir.Dir("mc/power");
  cli::MachineWatch watch(dir.File("mc"), dir.File("no-kmsg"));
  std::vector<cli::RunNote> notes;
  std::vector<cli::ErrorEvent> errors;
  watch.Begin({}, {}, &notes);
  ASSERT_EQ(notes.size(), 2u);
  // The order is fixed: the counters' note comes before the log's.
  EXPECT_EQ(notes[0].source, "edac");
  EXPECT_EQ(notes[0].text.rfind("no memory controller counters", 0), 0u) << notes[0].text;
  EXPECT_EQ(notes[1].text.rfind("no kernel log: ", 0), 0u) << notes[1].text;
  // A controller that turns up after Begin is not taken in: the poll gives neither an error nor
  // another note, and the figures still say that no counters were read.
  dir.Write("mc/mc0/ce_count", "9\n");
  watch.Poll({}, true, &errors, &notes);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(notes.size(), 2u);
  EXPECT_FALSE(watch.Figures().countersRead);
}

#endif

}  // namespace

// The outputs of the machine's errors, fed scripted events.
namespace cli_report_test {
namespace {

// A row with both counters present. An empty location stands for the controller itself; an empty
// label is a DIMM without a name, which the metrics then call by its location.
cli::EdacCount Count(const char* location, const char* label, std::uint64_t ce, std::uint64_t ue) {
  cli::EdacCount c;
  c.controller = "mc0";
  c.location = location;
  c.label = label;
  c.hasCorrected = c.hasUncorrected = true;
  c.corrected = ce;
  c.uncorrected = ue;
  return c;
}

// The -1 is passed where an error of a disk would have its slot, since the machine's errors belong
// to none.
cli::ErrorEvent MachineError(double t, std::int64_t newErrors, std::int64_t total,
                             std::vector<cli::MachineReport> reports) {
  cli::ErrorEvent e = ErrorAt(t, cli::LoadKind::kMachine, -1, newErrors, total);
  e.machineReports = std::move(reports);
  return e;
}

// `now` holds the totals after the rise, with the new errors already in them: 8 with newCe 3 means
// the counter went from 5 to 8.
cli::MachineReport Edac(const cli::EdacCount& now, std::uint64_t newCe, std::uint64_t newUe) {
  cli::MachineReport r;
  r.source = "edac";
  r.count = now;
  r.newCorrected = newCe;
  r.newUncorrected = newUe;
  return r;
}

// A report from the kernel's log carries its line and leaves the counters' fields at their
// defaults.
cli::MachineReport Line(const char* text) {
  cli::MachineReport r;
  r.source = "kmsg";
  r.line = text;
  return r;
}

using MachineOutputsTest = ScratchFolder;

// The counters as the run found them, each rise as it comes, the summary's
// at the end: by controller and DIMM, with what no DIMM was named for as
// dimm "". A machine error leaves the disks' series alone.
TEST_F(MachineOutputsTest, MetricsGiveEachDimmsCountsAndTheControllersRest) {
  std::string error;
  const std::string path = Path("quorlin.prom").string();
  auto sink = cli::NewMetricsFileSink(path, 0.0, &error);
  ASSERT_NE(sink, nullptr) << error;
  cli::RunStart start = Start(0, false, {"vda"});
  // The series with dimm "" is the controller's count less its DIMMs': 7 - 5 - 0 = 2 corrected and
  // 1 - 1 - 0 = 0 uncorrected. Exporting the controller's full 7 would count the DIMM's 5 twice in
  // a sum over the series. dimm1 has no label, so its location names it.
  start.edacCounts = {Count("", "", 7, 1), Count("dimm0", "DIMM_A1", 5, 1), Count("dimm1", "", 0, 0)};
  start.machineWatched = true;
  sink->OnStart(start);
  std::string text = ReadAll(path);
  EXPECT_NE(text.find("# TYPE quorlin_machine_errors_total counter\nquorlin_machine_errors_total 0\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("# TYPE quorlin_edac_corrected_errors_total counter"), std::string::npos) << text;
  EXPECT_NE(text.find("quorlin_edac_corrected_errors_total{controller=\"mc0\",dimm=\"DIMM_A1\"} 5\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("quorlin_edac_corrected_errors_total{controller=\"mc0\",dimm=\"dimm1\"} 0\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("quorlin_edac_corrected_errors_total{controller=\"mc0\",dimm=\"\"} 2\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("quorlin_edac_uncorrected_errors_total{controller=\"mc0\",dimm=\"DIMM_A1\"} 1\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("quorlin_edac_uncorrected_errors_total{controller=\"mc0\",dimm=\"\"} 0\n"),
            std::string::npos) << text;

  // The event mixes a counter's rise with a log line. The DIMM's series must go to the report's
  // full count, 8, not to 5 + 8.
  sink->OnError(MachineError(2.0, 3, 3,
                             {Edac(Count("dimm0", "DIMM_A1", 8, 1), 3, 0), Line("mce: [Hardware Error]: x")}));
  // The file is read back after a tick, so the check doesn't rest on OnError alone having
  // rewritten it.
  sink->OnTick(At(3.0));
  text = ReadAll(path);
  EXPECT_NE(text.find("quorlin_edac_corrected_errors_total{controller=\"mc0\",dimm=\"DIMM_A1\"} 8\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("quorlin_disk_read_errors_total{slot=\"1\",drive=\"vda\"} 0\n"), std::string::npos)
      << text;
  // The machine's missing slot must not leak into the disks' series as a label.
  EXPECT_EQ(text.find("slot=\"-1\""), std::string::npos) << text;
  EXPECT_NE(text.find("quorlin_machine_errors_total 3\n"), std::string::npos) << text;

  cli::RunSummary summary = Summary(4.0, {}, 1);
  summary.machine.countersRead = true;
  summary.machine.countsAtStart = start.edacCounts;
  // dimm1's rise to 1 had no event before, so its series can only get it from the summary. The
  // rest stays at 11 - 8 - 1 = 2.
  summary.machine.countsAtEnd = {Count("", "", 11, 1), Count("dimm0", "DIMM_A1", 8, 1), Count("dimm1", "", 1, 0)};
  // The summary's count replaces the 3 seen so far and is not added to it: the file must say 7,
  // not 10.
  summary.machine.errors = 7;
  sink->OnSummary(summary);
  text = ReadAll(path);
  EXPECT_NE(text.find("quorlin_machine_errors_total 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find("quorlin_edac_corrected_errors_total{controller=\"mc0\",dimm=\"dimm1\"} 1\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("quorlin_edac_corrected_errors_total{controller=\"mc0\",dimm=\"\"} 2\n"),
            std::string::npos) << text;
}

// The throttle folds the machine's errors of one second into one event with
// every report.
TEST(MachineThrottle, ErrorsOfOneSecondFoldWithEveryReport) {
  Recorded got;
  // A reference into `got`, which the recording sink fills through its pointer, so events
  // delivered later show up here. `got` is declared before the throttle and so outlives it.
  const std::vector<cli::ErrorEvent>& out = got.errors;
  auto throttle = cli::NewThrottledSink(std::make_unique<RecordingSink>(&got), cli::ThrottleUpdates::kYes);
  throttle->OnStart(Start());
  throttle->OnError(MachineError(1.0, 1, 1, {Line("mce: [Hardware Error]: first")}));
  // The error at 1.0 goes through at once; this one and the one at 1.6 fall within the same second
  // and are held back and folded.
  throttle->OnError(MachineError(1.3, 2, 3, {Edac(Count("dimm0", "DIMM_A1", 7, 1), 2, 0)}));
  throttle->OnError(MachineError(1.6, 1, 4, {Line("mce: [Hardware Error]: third")}));
  // Ends the run at 1.8, before the second is over, so the held event must be handed on now or be
  // lost.
  throttle->OnSummary(Summary(1.8, {}, 1));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].machineReports.size(), 1u);
  // New errors are added up, 2 + 1 = 3, while the total is the latest one, 4, as totals already
  // include what came before.
  EXPECT_EQ(out[1].newErrors, 3);
  EXPECT_EQ(out[1].totalErrors, 4);
  ASSERT_EQ(out[1].machineReports.size(), 2u);
  // The folded reports keep the order in which they arrived.
  EXPECT_EQ(out[1].machineReports[0].source, "edac");
  EXPECT_EQ(out[1].machineReports[1].line, "mce: [Hardware Error]: third");
}

// JSON: the error's reports, the summary's counters at the start and end
// (null for a counter the place has not), the verdict's count.
TEST(MachineJson, ErrorAndSummaryCarryTheReportsAndTheCounters) {
  // The ordered JSON type keeps keys as they were inserted, so the comparisons of dump() below
  // also fix the order of the keys.
  const nlohmann::ordered_json e = cli::ErrorJson(
      MachineError(2.0, 3, 3, {Edac(Count("dimm0", "DIMM_A1", 8, 1), 3, 0), Line("mce: [Hardware Error]: x")}));
  EXPECT_EQ(e["load"], "machine");
  ASSERT_EQ(e["machine"].size(), 2u);
  EXPECT_EQ(e["machine"][0].dump(),
            R"({"source":"edac","controller":"mc0","location":"dimm0","dimm":"DIMM_A1","corrected":8,)"
            R"("uncorrected":1,"new_corrected":3,"new_uncorrected":0})");
  // A log line's report has these two keys alone; its unused counters must not appear as zeros.
  EXPECT_EQ(e["machine"][1].dump(), R"({"source":"kmsg","line":"mce: [Hardware Error]: x"})");

  cli::RunSummary summary = Summary(4.0, {}, 1);
  summary.machine.countersRead = true;
  summary.machine.kernelLog = "kmsg";
  summary.machine.errors = 3;
  cli::EdacCount row = Count("csrow0/ch0", "DIMM_A1", 5, 0);
  // A channel in the row layout has no uncorrected count. It must come out as null, since a 0
  // would claim that the counter was read and found clear.
  row.hasUncorrected = false;
  summary.machine.countsAtStart = {row};
  // The list above holds a copy of the row, so the start keeps 5 while the end gets 8.
  row.corrected = 8;
  summary.machine.countsAtEnd = {row};
  const nlohmann::ordered_json s = cli::SummaryJson(summary);
  EXPECT_EQ(s["machine"].dump(),
            R"({"memory_controllers_read":true,"kernel_log":"kmsg","errors":3,"disk_io_error_lines":0,)"
            R"("memory_controllers":[{"controller":"mc0","location":"csrow0/ch0","dimm":"DIMM_A1",)"
            R"("corrected_start":5,"corrected_end":8,"uncorrected_start":null,"uncorrected_end":null}]})");
  // The text summary counts them in its verdict.
  const std::vector<std::string> lines = cli::SummaryLines(summary);
  // The verdict is the last line, and its 3 is the machine's error count.
  EXPECT_EQ(lines.back(), "3 Errors Detected!");
  // A counter the place has not is left out of the text line altogether, where the JSON gives
  // null.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Memory controller mc0 DIMM_A1 (csrow0/ch0): corrected 5 -> 8"),
            lines.end());
}

}  // namespace
}  // namespace cli_report_test
