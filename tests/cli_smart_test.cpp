// SMART failure counters read from smartctl's JSON (ATA attributes, the NVMe
// health log, the SCSI grown defect list), what counts as a rise, and how a
// rise reads in every output. Both builds.
#include "cli/smart.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli/report/report_json.h"
#include "cli/report/report_text.h"
#include "cli/report/throttled_sink.h"
#include "support/recording_sink.h"

namespace {

using cli::SmartValue;

// Each entry is written as key=value plus a space, the last one too, so the expected strings end
// in a space and an empty list gives an empty string. Comparing the one string checks keys, values
// and order together.
std::string Values(const std::vector<SmartValue>& values) {
  std::string text;
  for (const SmartValue& v : values) text += v.key + "=" + std::to_string(v.value) + " ";
  return text;
}

// One smartctl answer and all that must come out of it. The four expected fields are compared in
// every case, so an available reading must also have an empty problem, and an unavailable one must
// have no values.
struct ParseCase {
  const char* name;
  const char* json;
  int exitStatus;
  bool available;
  const char* values;   // as Values() writes them
  const char* problem;  // when not available
  bool failing;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its name
// rather than as a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class SmartParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SmartParseTest, FindsTheFailureCountersWhereSmartctlPutsThem) {
  const ParseCase& c = GetParam();
  // The exit status goes in beside the text because the text need not hold it: in NotJson it can
  // only come from this argument, and it must turn up in the problem.
  const cli::SmartReading r = cli::ParseSmartctlJson(c.json, c.exitStatus);
  EXPECT_EQ(r.available, c.available);
  EXPECT_EQ(Values(r.values), c.values);
  EXPECT_EQ(r.problem, c.problem);
  EXPECT_EQ(r.assessedFailing, c.failing);
}

// Ata drops ids 1, 9 and 194 and keeps the rest in table order; 4295032833 is 2^32 + 65537, so a
// count cut to 32 bits would fail. Nvme's values come in the parser's order, with critical_warning
// last though the JSON has it first. Exit status 8 does not make a reading unavailable if counters
// were found. Without counters the problem is an error message, its newline turned into a space,
// or else a sentence with the exit status. In OddValuesLeftOut each bad entry is skipped alone,
// and the SCSI count after them is still read.
INSTANTIATE_TEST_SUITE_P(
    Smartctl, SmartParseTest,
    ::testing::Values(
        ParseCase{"Ata",
                  R"({"smartctl":{"exit_status":0},"device":{"protocol":"ATA"},"smart_status":{"passed":true},
                      "ata_smart_attributes":{"table":[
                        {"id":1,"name":"Raw_Read_Error_Rate","raw":{"value":12345}},
                        {"id":5,"name":"Reallocated_Sector_Ct","value":100,"raw":{"value":8,"string":"8"}},
                        {"id":9,"name":"Power_On_Hours","raw":{"value":4000}},
                        {"id":187,"raw":{"value":2}},{"id":188,"raw":{"value":4295032833}},
                        {"id":194,"raw":{"value":40}},{"id":196,"raw":{"value":1}},
                        {"id":197,"raw":{"value":3}},{"id":198,"raw":{"value":0}},
                        {"id":199,"raw":{"value":7}}]}})",
                  0, true,
                  "ata_5=8 ata_187=2 ata_188=4295032833 ata_196=1 ata_197=3 ata_198=0 ata_199=7 ", "", false},
        ParseCase{"AtaFailingAssessment",
                  R"({"smart_status":{"passed":false},
                      "ata_smart_attributes":{"table":[{"id":5,"raw":{"value":900}}]}})",
                  8, true, "ata_5=900 ", "", true},
        ParseCase{"Nvme",
                  R"({"device":{"protocol":"NVMe"},"smart_status":{"passed":true},
                      "nvme_smart_health_information_log":{"critical_warning":0,"temperature":35,
                        "available_spare":100,"percentage_used":3,"media_errors":2,
                        "num_err_log_entries":17,"unsafe_shutdowns":9}})",
                  0, true, "nvme_media_errors=2 nvme_num_err_log_entries=17 nvme_critical_warning=0 ", "",
                  false},
        ParseCase{"Scsi",
                  R"({"device":{"protocol":"SCSI"},"smart_status":{"passed":true},
                      "scsi_grown_defect_list":12,
                      "scsi_error_counter_log":{"read":{"total_uncorrected_errors":1}}})",
                  0, true, "scsi_grown_defect_list=12 ", "", false},
        // What smartctl gives a loop or virtio disk.
        ParseCase{"NoSmart",
                  R"({"smartctl":{"messages":[{"string":"/dev/loop0: Unable to detect device type",
                      "severity":"error"}],"exit_status":1}})",
                  1, false, "", "/dev/loop0: Unable to detect device type", false},
        ParseCase{"ErrorMessagePreferred",
                  R"({"smartctl":{"messages":[{"string":"a note","severity":"information"},
                      {"string":"Read SMART Data failed:\nInput/output error","severity":"error"}]}})",
                  4, false, "", "Read SMART Data failed: Input/output error", false},
        ParseCase{"NotJson", "smartctl: unrecognized option '--json'\n", 1, false, "",
                  "smartctl gave no JSON (exit status 1)", false},
        ParseCase{"NoCountersNoMessage", R"({"device":{"protocol":"ATA"}})", 4, false, "",
                  "smartctl gave no failure counters (exit status 4)", false},
        // Values no count can be: negative, fractional, text, beyond 64 bits.
        ParseCase{"OddValuesLeftOut",
                  R"({"ata_smart_attributes":{"table":[{"id":5,"raw":{"value":-1}},
                      {"id":197,"raw":{"value":"3"}},{"id":198,"raw":{"value":1.5}},{"id":"199"},
                      {"id":187}]},
                      "nvme_smart_health_information_log":{"media_errors":1e40},
                      "scsi_grown_defect_list":4})",
                  0, true, "scsi_grown_defect_list=4 ", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two readings of one disk and the changes expected between them, in the order SmartIncreases
// gives them. An empty rises list means that nothing may be reported.
struct RiseCase {
  const char* name;
  std::vector<SmartValue> before;
  std::vector<SmartValue> after;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> rises;  // before, after
};

void PrintTo(const RiseCase& c, std::ostream* os) { *os << c.name; }

class SmartRiseTest : public ::testing::TestWithParam<RiseCase> {};

TEST_P(SmartRiseTest, OnlyARiseByItsRuleIsAChange) {
  const RiseCase& c = GetParam();
  const std::vector<cli::SmartChange> changes = cli::SmartIncreases(c.before, c.after);
  // Must stop the test on a mismatch, since the loop below uses one index for both lists.
  ASSERT_EQ(changes.size(), c.rises.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(changes[i].before, c.rises[i].first);
    EXPECT_EQ(changes[i].after, c.rises[i].second);
    EXPECT_NE(cli::FindSmartCounter(changes[i].attribute), nullptr);
    EXPECT_EQ(changes[i].name, cli::FindSmartCounter(changes[i].attribute)->name);
  }
}

// AtaRises lists only ata_197, as ata_5 stays at 8. The warning cases go by bits: 0 to 4 sets bit
// 2; 3 to 2 (binary 011 to 010) only clears bit 0; 4 to 3 (100 to 011) sets bits 0 and 1, so it
// counts although the number falls. A key found in one reading alone has nothing to be compared
// with, so ata_197 at 9 is not taken as a rise from 0. ata_9 does grow, but is not a watched
// counter.
INSTANTIATE_TEST_SUITE_P(
    Counters, SmartRiseTest,
    ::testing::Values(
        RiseCase{"AtaRises", {{"ata_197", 0}, {"ata_5", 8}}, {{"ata_197", 2}, {"ata_5", 8}}, {{0, 2}}},
        RiseCase{"Same", {{"ata_5", 8}, {"nvme_media_errors", 1}}, {{"ata_5", 8}, {"nvme_media_errors", 1}}, {}},
        // A pending sector rewritten successfully leaves the count: no fault.
        RiseCase{"Falls", {{"ata_197", 5}}, {{"ata_197", 0}}, {}},
        RiseCase{"SeveralAtOnce",
                 {{"nvme_media_errors", 1}, {"nvme_num_err_log_entries", 10}},
                 {{"nvme_media_errors", 4}, {"nvme_num_err_log_entries", 12}},
                 {{1, 4}, {10, 12}}},
        RiseCase{"ScsiDefects", {{"scsi_grown_defect_list", 12}}, {{"scsi_grown_defect_list", 13}}, {{12, 13}}},
        // critical_warning is flags: a new one counts, one going away does not,
        // even where the number grows or falls the other way.
        RiseCase{"WarningBitSet", {{"nvme_critical_warning", 0}}, {{"nvme_critical_warning", 4}}, {{0, 4}}},
        RiseCase{"WarningBitCleared", {{"nvme_critical_warning", 3}}, {{"nvme_critical_warning", 2}}, {}},
        RiseCase{"WarningOtherBitLowerNumber", {{"nvme_critical_warning", 4}}, {{"nvme_critical_warning", 3}},
                 {{4, 3}}},
        RiseCase{"MissingFromEither", {{"ata_5", 1}}, {{"ata_197", 9}}, {}},
        RiseCase{"NotACounterOfOurs", {{"ata_9", 1}}, {{"ata_9", 2}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An event with a SMART rise and no new failed read: the 3 failed reads are from before, and
// smartErrors is a running count of its own. Each call builds a fresh event, so the tests below
// can change theirs freely.
cli::ErrorEvent SmartError() {
  cli::ErrorEvent e;
  e.at.monotonicSeconds = 12.5;
  e.kind = cli::LoadKind::kDisk;
  e.index = 1;
  e.drive = "sdb";
  e.newErrors = 0;
  e.totalErrors = 3;
  e.smartChanges = {{"ata_197", "Current_Pending_Sector", 0, 8}};
  e.smartErrors = 1;
  return e;
}

TEST(SmartOutputsTest, ARiseReadsAsAnErrorOfTheDiskBesideItsFailedReads) {
  const nlohmann::ordered_json j = cli::ErrorJson(SmartError());
  EXPECT_EQ(j["load"], "disk");
  // The event counts disks from 0 and the outputs from 1, so index 1 is shown as 2, here and as
  // "Disk 2" in the text line.
  EXPECT_EQ(j["index"], 2);
  EXPECT_EQ(j["drive"], "sdb");
  EXPECT_EQ(j["new_errors"], 0);
  EXPECT_EQ(j["errors"], 3);  // the failed reads stay the reads'
  EXPECT_EQ(j["smart_errors"], 1);
  ASSERT_EQ(j["smart"].size(), 1u);
  EXPECT_EQ(j["smart"][0]["attribute"], "ata_197");
  EXPECT_EQ(j["smart"][0]["name"], "Current_Pending_Sector");
  EXPECT_EQ(j["smart"][0]["before"], 0);
  EXPECT_EQ(j["smart"][0]["after"], 8);
  // With no new failed reads the line leaves out the reads' part altogether, even though their
  // total is 3.
  EXPECT_EQ(cli::ErrorLine(SmartError()),
            "Disk 2  sdb: SMART ata_197 Current_Pending_Sector rose from 0 to 8 (1 SMART error in all)");

  // With both kinds in one event the reads come first and each part keeps its own total: 3 for the
  // reads, 1 for SMART.
  cli::ErrorEvent both = SmartError();
  both.newErrors = 2;
  EXPECT_EQ(cli::ErrorLine(both),
            "Disk 2  sdb: 2 new failed reads, 3 in all; SMART ata_197 Current_Pending_Sector rose from 0 to 8 "
            "(1 SMART error in all)");
  // smartErrors is still 1 in this copy, so it is the empty list of changes, not the running
  // count, that drops the SMART part.
  cli::ErrorEvent reads = both;
  reads.smartChanges.clear();
  EXPECT_EQ(cli::ErrorLine(reads), "Disk 2  sdb: 2 new failed reads, 3 in all");
  EXPECT_EQ(cli::ErrorJson(reads)["smart"].size(), 0u);
}

TEST(SmartOutputsTest, TheSummaryGivesTheStartAndEndValuesAndTheVerdictCountsRises) {
  cli::RunSummary summary;
  summary.exitStatus = 1;
  cli::DiskFigures d;
  // The drive is a partition, while SMART is read from the whole disk, so the outputs must show
  // smartDevice and not a path built from the drive's name.
  d.slot = 0;
  d.drive = "sda1";
  d.smartDevice = "/dev/sda";
  d.smartFirst = {{"ata_5", 0}, {"ata_197", 1}};
  d.smartLast = {{"ata_5", 8}, {"ata_197", 1}};
  // Counts rises, not the growth of the counters: ata_5 grows by 8 here, yet the figure shown is
  // 2.
  d.smartErrors = 2;
  summary.disks.push_back(d);
  // Its SMART fields keep their defaults, which is how a disk without any reading looks. The JSON
  // must then give null for smart, and still a smart_errors of 0.
  cli::DiskFigures unwatched;
  unwatched.slot = 1;
  unwatched.drive = "loop3";
  summary.disks.push_back(unwatched);

  const nlohmann::ordered_json j = cli::SummaryJson(summary);
  EXPECT_EQ(j["disks"][0]["smart_errors"], 2);
  EXPECT_EQ(j["disks"][0]["smart"]["device"], "/dev/sda");
  EXPECT_EQ(j["disks"][0]["smart"]["start"]["ata_5"], 0);
  EXPECT_EQ(j["disks"][0]["smart"]["end"]["ata_5"], 8);
  EXPECT_EQ(j["disks"][0]["smart"]["end"]["ata_197"], 1);
  EXPECT_TRUE(j["disks"][1]["smart"].is_null());
  EXPECT_EQ(j["disks"][1]["smart_errors"], 0);

  const std::vector<std::string> lines = cli::SummaryLines(summary);
  bool row = false;
  // Looked for among all the lines, so the row may move within the summary, but its text must
  // match exactly.
  for (const std::string& line : lines)
    row = row || line == "  SMART /dev/sda, start -> end: ata_5 0 -> 8, ata_197 1 -> 1  (2 SMART errors)";
  EXPECT_TRUE(row);
  // No failed reads are set on either disk, so the 2 in the closing verdict can only come from the
  // SMART errors.
  EXPECT_EQ(lines.back(), cli::ErrorSummaryLine(2));
}

// Held up by the one-a-second pace, a rise is folded into the next error
// line of the disk with nothing lost.
TEST(SmartOutputsTest, ThrottledRisesAreFoldedNotLost) {
  // Declared before the sink, and so destroyed after it, because the recording sink is given a
  // pointer to it. The reference below sees each event as it is recorded.
  Recorded got;
  const std::vector<cli::ErrorEvent>& out = got.errors;
  auto sink = cli::NewThrottledSink(std::make_unique<RecordingSink>(&got), cli::ThrottleUpdates::kNo);
  cli::ErrorEvent first = SmartError();
  // The first error, at 12.5 s, has nothing before it to wait for and comes out by itself as
  // out[0].
  sink->OnError(first);
  cli::ErrorEvent reads = SmartError();
  // Only 0.2 s after the first, so it is held back. It brings one new failed read and no SMART
  // change.
  reads.at.monotonicSeconds = 12.7;
  reads.smartChanges.clear();
  reads.newErrors = 1;
  reads.totalErrors = 4;
  sink->OnError(reads);
  cli::ErrorEvent second = SmartError();
  // Still within the same second, so it joins the held event: that one now has the read from 12.7
  // s and this rise.
  second.at.monotonicSeconds = 12.9;
  second.smartChanges = {{"ata_5", "Reallocated_Sector_Ct", 0, 1}};
  second.smartErrors = 2;
  second.totalErrors = 4;  // the reads' count as it stands
  sink->OnError(second);
  cli::RunSummary summary;
  // Just 0.5 s after the first error, so the pace alone would not let the held event go yet; it
  // must be out by the time the summary has been passed on.
  summary.at.monotonicSeconds = 13.0;
  sink->OnSummary(summary);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].smartChanges.size(), 1u);
  // New errors are added up over the held events (1 + 0), while totalErrors and smartErrors are
  // running counts, so the latest ones stand: 4 and 2.
  EXPECT_EQ(out[1].newErrors, 1);
  EXPECT_EQ(out[1].totalErrors, 4);
  ASSERT_EQ(out[1].smartChanges.size(), 1u);
  EXPECT_EQ(out[1].smartChanges[0].attribute, "ata_5");
  EXPECT_EQ(out[1].smartErrors, 2);
}

}  // namespace
