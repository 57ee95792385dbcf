// quorlin-cli's SMART watch on Linux as root, on a loop device: a stand-in
// smartctl first on PATH prints smartctl's JSON with a counter that moves a
// step each reading (an ATA attribute, an NVMe field, the SCSI defect list;
// rising, staying, falling); no smartctl at all; the real smartctl on a
// device without SMART; a smartctl that never answers.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/badfs_mount.h"
#include "support/cli_process.h"
#include "support/json_lines.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The JSON of `smartctl --json -a` for each kind of disk, with @V@ where the
// moving count goes.
constexpr char kAtaJson[] =
    R"({"json_format_version":[1,0],"smartctl":{"version":[7,3],"exit_status":0},)"
    R"("device":{"name":"@DEV@","type":"sat","protocol":"ATA"},"smart_status":{"passed":true},)"
    R"("ata_smart_attributes":{"revision":16,"table":[)"
    R"({"id":1,"name":"Raw_Read_Error_Rate","value":200,"raw":{"value":0,"string":"0"}},)"
    R"({"id":5,"name":"Reallocated_Sector_Ct","value":200,"raw":{"value":@V5@,"string":"@V5@"}},)"
    R"({"id":9,"name":"Power_On_Hours","value":90,"raw":{"value":7310,"string":"7310"}},)"
    R"({"id":197,"name":"Current_Pending_Sector","value":200,"raw":{"value":@V197@,"string":"@V197@"}},)"
    R"({"id":198,"name":"Offline_Uncorrectable","value":200,"raw":{"value":0,"string":"0"}}]}})";
constexpr char kNvmeJson[] =
    R"({"json_format_version":[1,0],"smartctl":{"version":[7,3],"exit_status":0},)"
    R"("device":{"name":"@DEV@","type":"nvme","protocol":"NVMe"},"smart_status":{"passed":true},)"
    R"("nvme_smart_health_information_log":{"critical_warning":0,"temperature":36,"available_spare":100,)"
    R"("percentage_used":2,"power_on_hours":1200,"media_errors":@V@,"num_err_log_entries":4}})";
constexpr char kScsiJson[] =
    R"({"json_format_version":[1,0],"smartctl":{"version":[7,3],"exit_status":0},)"
    R"("device":{"name":"@DEV@","type":"scsi","protocol":"SCSI"},"smart_status":{"passed":true},)"
    R"("scsi_grown_defect_list":@V@,"scsi_error_counter_log":{"read":{"total_uncorrected_errors":0}}})";

class CliSmartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: loop devices, raw reads";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    std::string why;
    if (!loop_.AttachNewFile(dir_.File("disk.img"), 8 << 20, &why)) GTEST_SKIP() << "no loop device: " << why;
    bin_ = dir_.Dir("bin");
  }

  // A stand-in smartctl in bin/: prints `json` with the count of reading n
  // (0 first) in place of @V@, base + step * n; its readings and argument
  // lists are kept beside it.
  void WriteStandIn(const std::string& json, long base, long step, const std::string& valueMark = "@V@") {
    const std::string script =
        "#!/bin/sh\n"
        "dir=$(dirname \"$0\")\n"
        "n=$(cat \"$dir/readings\" 2>/dev/null || echo 0)\n"
        "echo $((n + 1)) > \"$dir/readings\"\n"
        "echo \"$*\" >> \"$dir/argv\"\n"
        "v=$((" + std::to_string(base) + " + " + std::to_string(step) + " * n))\n"
        "cat <<EOF\n" +
        std::regex_replace(Replace(Replace(json, valueMark, "$v"), "@DEV@", "$3"), std::regex("@V[0-9]*@"),
                           "0") +
        "\nEOF\n";
    ASSERT_TRUE(dir_.Write("bin/smartctl", script));
    ::chmod((bin_ + "/smartctl").c_str(), 0755);
  }

  int Readings() { return std::atoi(ReadFile(bin_ + "/readings").c_str()); }

  // quorlin-cli on the loop device with `path` as its PATH.
  CliResult Run(const std::string& path, std::vector<std::string> extra) {
    std::vector<std::string> args = {"--disk", loop_.name(), "--json", "--metrics", dir_.File("q.prom")};
    args.insert(args.end(), extra.begin(), extra.end());
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    ::setenv("PATH", path.c_str(), 1);
    CliProcess cli;
    const bool started = cli.Start(QUORLIN_CLI, args);
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(started);
    return cli.Finish(60.0);
  }

  // The lines of `type`; of the notes only SMART's (the machine's own
  // sources, its memory controllers and its log, note beside them).
  static std::vector<json> Of(const std::vector<json>& lines, const char* type) {
    std::vector<json> out;
    for (const json& j : lines)
      if (j["type"] == type && (j["type"] != "note" || j.value("source", "") == "smart")) out.push_back(j);
    return out;
  }

  TempDir dir_;
  LoopDevice loop_;
  std::string bin_;
};

struct CounterCase {
  const char* name;
  const char* json;
  const char* mark;       // where the moving count goes
  const char* attribute;  // its key
  long base;
  long step;
};

void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }

class CliSmartCounterTest : public CliSmartTest, public ::testing::WithParamInterface<CounterCase> {};

// A count that rises between two readings is an error of the disk, with the
// counter and both values, and makes the exit status 1; one that stays or
// falls is no error. The summary and the metrics give the first and last
// values either way.
TEST_P(CliSmartCounterTest, ARiseIsAnErrorOfTheDiskAndOnlyARise) {
  const CounterCase& c = GetParam();
  WriteStandIn(c.json, c.base, c.step, c.mark);
  const CliResult r = Run(bin_ + ":/usr/bin:/bin", {"--duration", "2s", "--smart-interval", "1"});
  ASSERT_TRUE(r.exited) << r.err;
  std::vector<json> lines;
  std::string why;
  ASSERT_TRUE(ParseJsonLines(r.out, &lines, &why)) << why;
  const int readings = Readings();
  // At the start, after a second, and at the end.
  ASSERT_GE(readings, 2) << r.out;
  EXPECT_EQ(ReadFile(bin_ + "/argv").substr(0, ReadFile(bin_ + "/argv").find('\n')),
            "--json -a /dev/" + loop_.name());

  const bool rises = c.step > 0;
  EXPECT_EQ(r.status, rises ? 1 : 0) << r.out;
  EXPECT_TRUE(Of(lines, "note").empty()) << r.out;
  // Each rise from the value the reading before gave (a reading cut short
  // by the end gives none, so a step may be missed between two).
  std::int64_t rose = 0;
  std::uint64_t previous = static_cast<std::uint64_t>(c.base);
  for (const json& e : Of(lines, "error")) {
    EXPECT_EQ(e["load"], "disk");
    EXPECT_EQ(e["index"], 1);
    EXPECT_EQ(e["drive"], loop_.name());
    EXPECT_EQ(e["new_errors"], 0);
    EXPECT_EQ(e["errors"], 0);  // the reads all succeed
    for (const json& s : e["smart"]) {
      EXPECT_EQ(s["attribute"], c.attribute);
      EXPECT_EQ(s["before"].get<std::uint64_t>(), previous);
      EXPECT_GT(s["after"].get<std::uint64_t>(), previous);
      previous = s["after"].get<std::uint64_t>();
      ++rose;
    }
    EXPECT_EQ(e["smart_errors"], rose);
  }
  if (rises) {
    EXPECT_GE(rose, 1) << r.out;
    EXPECT_LE(rose, readings - 1) << r.out;
  } else {
    EXPECT_EQ(rose, 0) << r.out;
  }

  const std::vector<json> summary = Of(lines, "summary");
  ASSERT_EQ(summary.size(), 1u);
  const json& disk = summary[0]["disks"][0];
  EXPECT_EQ(summary[0]["exit_status"], rises ? 1 : 0);
  EXPECT_EQ(disk["smart_errors"], rose);
  EXPECT_EQ(disk["smart"]["device"], "/dev/" + loop_.name());
  const long last = c.base + c.step * (readings - 1);
  EXPECT_EQ(disk["smart"]["start"][c.attribute], c.base);
  EXPECT_EQ(disk["smart"]["end"][c.attribute], last);
  const std::string metrics = ReadFile(dir_.File("q.prom"));
  EXPECT_NE(metrics.find("quorlin_disk_smart_value{slot=\"1\",drive=\"" + loop_.name() + "\",attribute=\"" +
                         c.attribute + "\"} " + std::to_string(last) + "\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("quorlin_disk_smart_errors_total{slot=\"1\",drive=\"" + loop_.name() + "\"} " +
                         std::to_string(rose) + "\n"),
            std::string::npos)
      << metrics;
}

INSTANTIATE_TEST_SUITE_P(
    StandIn, CliSmartCounterTest,
    ::testing::Values(CounterCase{"AtaPendingSectorsRise", kAtaJson, "@V197@", "ata_197", 0, 1},
                      CounterCase{"NvmeMediaErrorsRise", kNvmeJson, "@V@", "nvme_media_errors", 3, 2},
                      CounterCase{"ScsiGrownDefectsRise", kScsiJson, "@V@", "scsi_grown_defect_list", 12, 1},
                      CounterCase{"AtaReallocatedStays", kAtaJson, "@V5@", "ata_5", 8, 0},
                      CounterCase{"AtaPendingSectorsFall", kAtaJson, "@V197@", "ata_197", 10, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The one note of a disk whose SMART cannot be had; the run goes on, clean.
void ExpectOneNoteAndACleanRun(const CliResult& r, const std::string& drive, const std::string& text) {
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<json> lines;
  std::string why;
  ASSERT_TRUE(ParseJsonLines(r.out, &lines, &why)) << why;
  std::vector<json> notes;
  for (const json& j : lines) {
    if (j["type"] == "note" && j.value("source", "") == "smart") notes.push_back(j);
    EXPECT_NE(j["type"], "error") << j.dump();
    if (j["type"] == "summary") EXPECT_TRUE(j["disks"][0]["smart"].is_null()) << j.dump();
  }
  ASSERT_EQ(notes.size(), 1u) << r.out;
  EXPECT_EQ(notes[0]["source"], "smart");
  EXPECT_EQ(notes[0]["load"], "disk");
  EXPECT_EQ(notes[0]["index"], 1);
  EXPECT_EQ(notes[0]["drive"], drive);
  EXPECT_EQ(notes[0]["text"].get<std::string>().rfind(text, 0), 0u) << notes[0].dump();
}

TEST_F(CliSmartTest, NoSmartctlOnPathIsOneNote) {
  const CliResult r = Run(dir_.Dir("empty"), {"--duration", "2s", "--smart-interval", "1"});
  ExpectOneNoteAndACleanRun(r, loop_.name(), "no smartctl on PATH");
}

// The real smartctl finds no SMART on a loop device.
TEST_F(CliSmartTest, ADeviceWithoutSmartIsOneNote) {
  const char* dirs[] = {"/usr/sbin", "/sbin", "/usr/local/sbin"};
  std::string found;
  for (const char* d : dirs)
    if (found.empty() && ::access((std::string(d) + "/smartctl").c_str(), X_OK) == 0) found = d;
  if (found.empty()) GTEST_SKIP() << "smartctl is not installed (Debian: smartmontools)";
  const CliResult r = Run(found + ":/usr/bin:/bin", {"--duration", "2s", "--smart-interval", "1"});
  ExpectOneNoteAndACleanRun(r, loop_.name(), "no SMART: smartctl /dev/" + loop_.name() + ": ");
}

// A smartctl that never answers is ended at --smart-timeout, noted once,
// and holds up neither the loads nor the end.
TEST_F(CliSmartTest, ASmartctlThatHangsIsEndedAndNoted) {
  ASSERT_TRUE(dir_.Write("bin/smartctl", "#!/bin/sh\nsleep 600\n"));
  ::chmod((bin_ + "/smartctl").c_str(), 0755);
  const CliResult r =
      Run(bin_ + ":/usr/bin:/bin", {"--duration", "2s", "--smart-interval", "1", "--smart-timeout", "1"});
  // Two seconds of run and at most one of the end reading, with room to spare.
  EXPECT_LT(r.seconds, 8.0);
  ExpectOneNoteAndACleanRun(r, loop_.name(), "smartctl /dev/" + loop_.name() + " gave no answer within 1 s");
  std::vector<json> lines;
  std::string why;
  ASSERT_TRUE(ParseJsonLines(r.out, &lines, &why));
  // The disk read all along.
  EXPECT_GT(lines.back()["disks"][0]["bytes_read"].get<std::int64_t>(), 8 << 20);
}

// The end does not wait for a reading under way: it is cut short and
// dropped (no note: it was not the disk's fault that it ended), and the
// reading at the end takes its place.
TEST_F(CliSmartTest, AReadingUnderWayAtTheEndIsCutShort) {
  // The second reading hangs; the first and the one at the end answer.
  const std::string ata = std::regex_replace(Replace(kAtaJson, "@DEV@", "$3"), std::regex("@V[0-9]*@"), "0");
  ASSERT_TRUE(dir_.Write("bin/smartctl",
                         "#!/bin/sh\n"
                         "dir=$(dirname \"$0\")\n"
                         "n=$(cat \"$dir/readings\" 2>/dev/null || echo 0)\n"
                         "echo $((n + 1)) > \"$dir/readings\"\n"
                         "[ \"$n\" = 1 ] && sleep 600\n"
                         "cat <<EOF\n" + ata + "\nEOF\n"));
  ::chmod((bin_ + "/smartctl").c_str(), 0755);
  const CliResult r =
      Run(bin_ + ":/usr/bin:/bin", {"--duration", "3s", "--smart-interval", "1", "--smart-timeout", "60"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_LT(r.seconds, 10.0);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Readings(), 3);
  std::vector<json> lines;
  std::string why;
  ASSERT_TRUE(ParseJsonLines(r.out, &lines, &why)) << why;
  EXPECT_TRUE(Of(lines, "note").empty()) << r.out;
  EXPECT_EQ(lines.back()["disks"][0]["smart"]["end"]["ata_5"], 0) << r.out;
}

// Each disk is read as its own device and its rises are its own; with
// --stop-on-error the first rise ends the run.
TEST_F(CliSmartTest, TwoDisksEachTheirOwnAndARiseStopsTheRunOnError) {
  LoopDevice second;
  std::string why;
  if (!second.AttachNewFile(dir_.File("second.img"), 8 << 20, &why)) GTEST_SKIP() << "no second loop device: " << why;
  // The second disk's pending sectors grow; the first's stay.
  const std::string ata = std::regex_replace(Replace(Replace(kAtaJson, "@DEV@", "$3"), "@V197@", "$v"),
                                             std::regex("@V[0-9]*@"), "0");
  ASSERT_TRUE(dir_.Write("bin/smartctl",
                         "#!/bin/sh\n"
                         "dir=$(dirname \"$0\")\n"
                         "name=$(basename \"$3\")\n"
                         "n=$(cat \"$dir/$name.readings\" 2>/dev/null || echo 0)\n"
                         "echo $((n + 1)) > \"$dir/$name.readings\"\n"
                         "v=0\n"
                         "[ \"$3\" = /dev/" + second.name() + " ] && v=$n\n"
                         "cat <<EOF\n" + ata + "\nEOF\n"));
  ::chmod((bin_ + "/smartctl").c_str(), 0755);
  const CliResult r = Run(bin_ + ":/usr/bin:/bin",
                          {"--disk", second.name(), "--duration", "20s", "--smart-interval", "1", "--stop-on-error"});
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_LT(r.seconds, 15.0);
  std::vector<json> lines;
  ASSERT_TRUE(ParseJsonLines(r.out, &lines, &why)) << why;
  const std::vector<json> errors = Of(lines, "error");
  ASSERT_FALSE(errors.empty()) << r.out;
  for (const json& e : errors) {
    EXPECT_EQ(e["index"], 2);
    EXPECT_EQ(e["drive"], second.name());
    EXPECT_EQ(e["smart"][0]["attribute"], "ata_197");
  }
  const json& summary = lines.back();
  EXPECT_EQ(summary["reason"], "stop-on-error");
  EXPECT_EQ(summary["disks"][0]["smart"]["device"], "/dev/" + loop_.name());
  EXPECT_EQ(summary["disks"][0]["smart_errors"], 0);
  EXPECT_EQ(summary["disks"][1]["smart"]["device"], "/dev/" + second.name());
  EXPECT_GE(summary["disks"][1]["smart_errors"].get<int>(), 1);
  EXPECT_EQ(summary["disks"][1]["smart"]["start"]["ata_197"], 0);
}

#ifdef QUORLIN_BADFS
// A disk whose reader is stuck in a read (a FUSE file whose read never
// answers, behind the loop device) is not asked for SMART at the end: its
// smartctl would hang as well, and the summary after a signal stays prompt.
TEST_F(CliSmartTest, ADiskStuckInAReadIsNotReadAtTheEnd) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  const std::int64_t length = 64 << 20;
  BadFsMount fs;
  LoopDevice stuck;  // goes before the mount
  std::string why;
  ASSERT_TRUE(fs.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), length, "", &why,
                       {"--stall=" + std::to_string(3 << 20) + ":4096"}, true))
      << why;
  ASSERT_TRUE(stuck.Attach(fs.disk(), &why)) << why;
  // The first reading answers; every later one hangs, as on a hung disk.
  const std::string ata = std::regex_replace(Replace(kAtaJson, "@DEV@", "$3"), std::regex("@V[0-9]*@"), "0");
  ASSERT_TRUE(dir_.Write("bin/smartctl",
                         "#!/bin/sh\n"
                         "dir=$(dirname \"$0\")\n"
                         "n=$(cat \"$dir/readings\" 2>/dev/null || echo 0)\n"
                         "echo $((n + 1)) > \"$dir/readings\"\n"
                         "[ \"$n\" != 0 ] && sleep 600\n"
                         "cat <<EOF\n" + ata + "\nEOF\n"));
  ::chmod((bin_ + "/smartctl").c_str(), 0755);
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
  CliProcess p;
  const bool started = p.Start(QUORLIN_CLI, {"--disk", stuck.name(), "--json", "--smart-interval", "600"});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(started);
  // The first reading is in, and the reader has reached the stalled chunk.
  const auto begin = std::chrono::steady_clock::now();
  while (Readings() < 1 &&
         std::chrono::steady_clock::now() - begin < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  p.Signal(SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  bool summarised = false;
  while (!summarised && std::chrono::steady_clock::now() - signalled < std::chrono::seconds(20)) {
    summarised = p.OutSoFar().find("\"type\":\"summary\"") != std::string::npos;
    if (!summarised) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  EXPECT_TRUE(summarised);
  // Well below the 10 s the reading at the end may take.
  EXPECT_LT(seconds, 5.0);
  fs.Signal(SIGUSR2);  // the read ends: so does the process
  const CliResult r = p.Finish(20);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(Readings(), 1);
  std::vector<json> lines;
  ASSERT_TRUE(ParseJsonLines(r.out, &lines, &why)) << why;
  const json& summary = lines.back();
  EXPECT_EQ(summary["disks"][0]["stop_state"], "stopping, a read is still under way");
  EXPECT_EQ(summary["disks"][0]["smart"]["end"]["ata_5"], 0) << r.out;
  const std::vector<json> notes = Of(lines, "note");
  ASSERT_EQ(notes.size(), 1u) << r.out;
  EXPECT_EQ(notes[0]["text"].get<std::string>().rfind("SMART not read at the end: a read is still under way", 0), 0u);
}
#endif

}  // namespace
