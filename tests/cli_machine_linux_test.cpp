// quorlin-cli on Linux as root and what the machine itself reports: a
// made-up EDAC tree in a private mount namespace whose counters rise
// mid-run, the kernel's log with a line a program wrote into it and the
// kernel's own I/O error lines from bad sectors behind a loop device, and
// no kernel log to read.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/machine_reports.h"
#include "support/badfs_mount.h"
#include "support/cli_process.h"
#include "support/json_lines.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1048576;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Json(const CliResult& r, std::vector<nlohmann::json>* objects) {
  std::string why;
  EXPECT_TRUE(ParseJsonLines(r.out, objects, &why)) << why;
  EXPECT_FALSE(objects->empty()) << "no JSON on standard output: " << r.err;
  return !objects->empty() && objects->back().value("type", "") == "summary";
}

bool HaveUnshare() { return ::access("/usr/bin/unshare", X_OK) == 0 || ::access("/bin/unshare", X_OK) == 0; }

class CliMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: mount namespaces, the kernel's log";
    ASSERT_FALSE(dir_.path().empty());
  }
  TempDir dir_;
};

// The script that runs quorlin-cli in a mount namespace of its own whose
// /sys/devices/system is a tmpfs with the real folders bound back and a
// made-up edac/ beside them; once the run's log has its start line, the
// counters of `raise` are written.
std::string EdacScript(const std::string& tree, const std::string& raise, const std::string& log) {
  return "set -e\n"
         "mount --make-rprivate /\n"
         "real=$(mktemp -d)\n"
         "mount --bind /sys/devices/system \"$real\"\n"
         "mount -t tmpfs quorlin-edac /sys/devices/system\n"
         "for d in \"$real\"/*; do n=${d##*/}; [ \"$n\" = edac ] && continue\n"
         "  mkdir \"/sys/devices/system/$n\"; mount --bind \"$d\" \"/sys/devices/system/$n\"; done\n"
         "mc=/sys/devices/system/edac/mc/mc0\n"
         "mkdir -p $mc\n"
         "cd $mc\n" +
         tree +
         "\"$@\" &\n"
         "cli=$!\n"
         "for i in $(seq 200); do grep -q '\"type\":\"start\"' " + log + " 2>/dev/null && break; sleep 0.05; done\n"
         "sleep 0.3\n" +
         raise + "wait $cli\n";
}

struct EdacCase {
  const char* name;
  const char* tree;   // shell lines run in mc0/
  const char* raise;  // likewise, mid-run
  const char* counter;  // "corrected" or "uncorrected"
  const char* location;
  const char* dimm;
  std::int64_t before;
  std::int64_t after;
};

const char kDimms[] =
    "mkdir dimm0 dimm1\n"
    "echo 5 > ce_count; echo 1 > ue_count\n"
    "echo DIMM_A1 > dimm0/dimm_label; echo 5 > dimm0/dimm_ce_count; echo 1 > dimm0/dimm_ue_count\n"
    "echo DIMM_A2 > dimm1/dimm_label; echo 0 > dimm1/dimm_ce_count; echo 0 > dimm1/dimm_ue_count\n";
const char kRows[] =
    "mkdir csrow0\n"
    "echo 5 > ce_count; echo 1 > ue_count\n"
    "echo DIMM_A1 > csrow0/ch0_dimm_label; echo 5 > csrow0/ch0_ce_count\n"
    "echo DIMM_A2 > csrow0/ch1_dimm_label; echo 0 > csrow0/ch1_ce_count\n"
    "echo 1 > csrow0/ue_count\n";

const EdacCase kEdacCases[] = {
    {"DimmsCorrected", kDimms, "echo 8 > ce_count; echo 8 > dimm0/dimm_ce_count\n", "corrected", "dimm0",
     "DIMM_A1", 5, 8},
    {"DimmsUncorrected", kDimms, "echo 4 > ue_count; echo 4 > dimm0/dimm_ue_count\n", "uncorrected",
     "dimm0", "DIMM_A1", 1, 4},
    {"RowsCorrected", kRows, "echo 8 > ce_count; echo 8 > csrow0/ch0_ce_count\n", "corrected",
     "csrow0/ch0", "DIMM_A1", 5, 8},
    {"RowsUncorrected", kRows, "echo 4 > ue_count; echo 4 > csrow0/ue_count\n", "uncorrected", "csrow0",
     "DIMM_A1 DIMM_A2", 1, 4},
};

void PrintTo(const EdacCase& c, std::ostream* os) { *os << c.name; }

class CliEdacTest : public CliMachineTest, public ::testing::WithParamInterface<EdacCase> {};

// A counter raised mid-run: an error event of the machine at its next read,
// naming the controller and the DIMM with the new and total count; the
// summary's counts at the start and the end and its verdict; the metrics;
// exit status 1.
TEST_P(CliEdacTest, ACounterRaisedMidRunIsAnErrorOfTheMachine) {
  if (!HaveUnshare()) GTEST_SKIP() << "no unshare";
  const EdacCase& c = GetParam();
  const std::string log = dir_.File("run.jsonl"), metrics = dir_.File("quorlin.prom");
  const std::string script = dir_.File("edac.sh");
  ASSERT_TRUE(dir_.Write("edac.sh", EdacScript(c.tree, c.raise, log)));
  CliProcess p;
  ASSERT_TRUE(p.Start("/usr/bin/unshare", {"-m", "/bin/sh", script, QUORLIN_CLI, "--memory", "16",
                                            "--duration", "4s", "--json", "--log", log, "--metrics",
                                            metrics}));
  const CliResult r = p.Finish(60);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  for (const auto& note : OfType(objects, "note"))
    EXPECT_NE(note.value("source", ""), "edac") << note.dump();
  const auto errors = OfType(objects, "error");
  ASSERT_EQ(errors.size(), 1u) << r.out;
  const nlohmann::json& e = errors[0];
  EXPECT_EQ(e.value("load", ""), "machine");
  EXPECT_EQ(e.value("new_errors", 0), c.after - c.before);
  EXPECT_EQ(e.value("errors", 0), c.after - c.before);
  const nlohmann::json& summary = objects.back();
  // Seen at a read during the run, not only at the end.
  EXPECT_LT(e.value("monotonic_s", 99.0) + 1.0, summary.value("monotonic_s", 0.0)) << e.dump();
  ASSERT_EQ(e["machine"].size(), 1u) << e.dump();
  const nlohmann::json& report = e["machine"][0];
  EXPECT_EQ(report.value("source", ""), "edac");
  EXPECT_EQ(report.value("controller", ""), "mc0");
  EXPECT_EQ(report.value("location", ""), c.location);
  EXPECT_EQ(report.value("dimm", ""), c.dimm);
  EXPECT_EQ(report.value(std::string("new_") + c.counter, -1), c.after - c.before) << report.dump();
  EXPECT_EQ(report.value(c.counter, -1), c.after) << report.dump();

  EXPECT_EQ(summary.value("exit_status", -1), 1);
  const nlohmann::json& machine = summary["machine"];
  EXPECT_TRUE(machine.value("memory_controllers_read", false));
  EXPECT_EQ(machine.value("errors", -1), c.after - c.before);
  bool found = false;
  for (const auto& row : machine["memory_controllers"]) {
    if (row.value("location", "-") == "") {
      EXPECT_EQ(row.value(std::string(c.counter) + "_start", -1), c.before) << row.dump();
      EXPECT_EQ(row.value(std::string(c.counter) + "_end", -1), c.after) << row.dump();
    }
    if (row.value("location", "") == c.location) {
      found = true;
      EXPECT_EQ(row.value(std::string(c.counter) + "_start", -1), c.before) << row.dump();
      EXPECT_EQ(row.value(std::string(c.counter) + "_end", -1), c.after) << row.dump();
    }
  }
  EXPECT_TRUE(found) << machine.dump();
  const std::string text = ReadFile(metrics);
  EXPECT_NE(text.find(std::string("quorlin_edac_") + c.counter + "_errors_total{controller=\"mc0\",dimm=\"" +
                      c.dimm + "\"} " + std::to_string(c.after)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nquorlin_machine_errors_total " + std::to_string(c.after - c.before) + "\n"),
            std::string::npos)
      << text;
}

INSTANTIATE_TEST_SUITE_P(Layouts, CliEdacTest, ::testing::ValuesIn(kEdacCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The text output: the machine's error line, its counters in the summary,
// and a verdict that counts them.
TEST_F(CliMachineTest, TheTextSummaryCountsTheMachinesErrors) {
  if (!HaveUnshare()) GTEST_SKIP() << "no unshare";
  const std::string log = dir_.File("run.jsonl");
  ASSERT_TRUE(dir_.Write("edac.sh", EdacScript(kDimms, "echo 6 > ce_count; echo 6 > dimm0/dimm_ce_count\n", log)));
  CliProcess p;
  ASSERT_TRUE(p.Start("/usr/bin/unshare", {"-m", "/bin/sh", dir_.File("edac.sh"), QUORLIN_CLI, "--memory",
                                            "16", "--duration", "3s", "--log", log}));
  const CliResult r = p.Finish(60);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("Machine: 1 new error, 1 in all; memory controller mc0 DIMM_A1 (dimm0): corrected +1 = 6, "
                       "uncorrected +0 = 1"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Memory controller mc0 DIMM_A1 (dimm0): corrected 5 -> 6, uncorrected 1 -> 1"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1 Error Detected!"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("0 Errors Detected."), std::string::npos) << r.out;
}

// A record of /dev/kmsg: "PRIORITY,SEQUENCE,...;TEXT".
struct KmsgRecord {
  int priority = -1;
  std::string text;
};

// The kernel's log read from its end, as the test sees it.
class KmsgReader {
 public:
  KmsgReader() {
    fd_ = ::open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) ::lseek(fd_, 0, SEEK_END);
  }
  ~KmsgReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::vector<KmsgRecord> ReadNew() {
    std::vector<KmsgRecord> records;
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EPIPE) continue;
      if (n <= 0) break;
      const std::string record(buffer, static_cast<std::size_t>(n));
      const std::size_t semicolon = record.find(';');
      if (semicolon == std::string::npos) continue;
      KmsgRecord r;
      r.priority = std::atoi(record.c_str());
      r.text = record.substr(semicolon + 1, record.find('\n', semicolon) - semicolon - 1);
      records.push_back(r);
    }
    return records;
  }

 private:
  int fd_ = -1;
};

bool WaitForStart(CliProcess* p) {
  const auto begin = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begin < 10s) {
    if (p->OutSoFar().find("\"type\":\"start\"") != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A program may write anything into the kernel's log; the kernel keeps it
// under the user's facility, never its own. A machine check line written so
// mid-run is no error of the machine.
TEST_F(CliMachineTest, AMachineCheckLineAProgramWroteIsNoErrorOfTheMachine) {
  KmsgReader reader;
  if (!reader.ok()) GTEST_SKIP() << "cannot read /dev/kmsg";
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--cpu", "1", "--duration", "3s", "--json"}));
  ASSERT_TRUE(WaitForStart(&p));
  std::this_thread::sleep_for(300ms);
  const std::string line = "<2>mce: [Hardware Error]: CPU 0: Machine Check: 0 Bank 4: b200000000070005 (quorlin test " +
                           std::to_string(::getpid()) + ")\n";
  const int fd = ::open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
  bool stored = false;
  for (const KmsgRecord& r : reader.ReadNew()) {
    if (r.text.find("(quorlin test " + std::to_string(::getpid()) + ")") == std::string::npos) continue;
    stored = true;
    EXPECT_EQ(r.priority >> 3, 1) << "the user's facility";
    EXPECT_EQ(r.priority & 7, 2);
  }
  EXPECT_TRUE(stored);
  const CliResult r = p.Finish(30);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  EXPECT_TRUE(OfType(objects, "error").empty()) << r.out;
  EXPECT_EQ(objects.back()["machine"].value("kernel_log", ""), "kmsg");
  EXPECT_EQ(objects.back()["machine"].value("errors", -1), 0);
}

// Bad sectors behind a loop device: the kernel's own I/O error lines on the
// disk under test become notes on that disk carrying the line (its failed
// reads count the same faults); lines of another loop device, failing at
// the same time, are never taken for it.
TEST_F(CliMachineTest, TheKernelsIoErrorLinesOfTheDiskUnderTestAreNotesOnItAlone) {
#ifndef QUORLIN_BADFS
  GTEST_SKIP() << "the badfs fixture is not built";
#else
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
  KmsgReader reader;
  if (!reader.ok()) GTEST_SKIP() << "cannot read /dev/kmsg";
  const std::int64_t length = 4 * kMiB;
  BadFsMount fsTested, fsOther;
  std::string why;
  ASSERT_TRUE(fsTested.Mount(QUORLIN_BADFS, dir_.Dir("tested"), length, std::to_string(kMiB) + ":4096", &why))
      << why;
  ASSERT_TRUE(fsOther.Mount(QUORLIN_BADFS, dir_.Dir("other"), length, "0:" + std::to_string(length), &why))
      << why;
  LoopDevice tested, other;
  ASSERT_TRUE(tested.Attach(fsTested.disk(), &why)) << why;
  ASSERT_TRUE(other.Attach(fsOther.disk(), &why)) << why;

  // The other device fails every read all through the run.
  std::atomic<bool> done{false};
  std::thread otherReads([&] {
    const int fd = ::open(("/dev/" + other.name()).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    void* buffer = nullptr;
    if (fd < 0 || ::posix_memalign(&buffer, 4096, kMiB) != 0) return;
    while (!done.load()) {
      (void)::pread(fd, buffer, kMiB, 0);
      std::this_thread::sleep_for(20ms);
    }
    std::free(buffer);
    ::close(fd);
  });
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", tested.name(), "--duration", "3s", "--json"}));
  ASSERT_TRUE(WaitForStart(&p));
  reader.ReadNew();  // what came before the run
  const CliResult r = p.Finish(30);
  const std::vector<KmsgRecord> during = reader.ReadNew();
  done.store(true);
  otherReads.join();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1) << "failed reads";
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  for (const auto& e : OfType(objects, "error")) EXPECT_EQ(e.value("load", ""), "disk") << e.dump();
  EXPECT_EQ(objects.back()["machine"].value("errors", -1), 0);

  const std::string mine = "dev " + tested.name() + ",";
  std::size_t kernelLines = 0;
  for (const KmsgRecord& k : during)
    if (k.priority >> 3 == 0 && k.text.find("I/O error, " + mine) != std::string::npos) ++kernelLines;
  std::size_t notes = 0;
  std::set<std::string> told;
  for (const auto& n : OfType(objects, "note")) {
    if (n.value("source", "") != "kmsg") continue;
    const std::string text = n.value("text", "");
    // The chunk fails every pass: its line is told once.
    EXPECT_TRUE(told.insert(text).second) << "told twice: " << text;
    EXPECT_EQ(text.find("dev " + other.name() + ","), std::string::npos) << text;
    EXPECT_EQ(n.value("load", ""), "disk") << n.dump();
    EXPECT_EQ(n.value("drive", ""), tested.name()) << n.dump();
    if (text.rfind("kernel: I/O error, " + mine, 0) == 0) ++notes;
  }
  // The kernel holds back all but about ten such lines in five seconds, of
  // every device together.
  if (kernelLines == 0) GTEST_SKIP() << "the kernel's rate limit held back every line of " << tested.name();
  EXPECT_GE(notes, 1u) << r.out;
#endif
}

// No kernel log to read (here: none at its path) and no memory controller:
// one note for each, and a clean run.
TEST_F(CliMachineTest, NoKernelLogIsOneNoteAndNoFailure) {
  if (!HaveUnshare()) GTEST_SKIP() << "no unshare";
  ASSERT_TRUE(dir_.Write("nodev.sh",
                         "set -e\nmount --make-rprivate /\nmount -t tmpfs quorlin-nodev /dev\nexec \"$@\"\n"));
  CliProcess p;
  ASSERT_TRUE(p.Start("/usr/bin/unshare", {"-m", "/bin/sh", dir_.File("nodev.sh"), QUORLIN_CLI, "--cpu", "1",
                                            "--duration", "1s", "--json"}));
  const CliResult r = p.Finish(30);
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  std::size_t kmsg = 0;
  for (const auto& n : OfType(objects, "note")) {
    if (n.value("source", "") != "kmsg") continue;
    ++kmsg;
    EXPECT_EQ(n.value("text", ""), "no kernel log: /dev/kmsg: No such file or directory");
    EXPECT_EQ(n.value("load", ""), "machine");
  }
  EXPECT_EQ(kmsg, 1u) << r.out;
  EXPECT_EQ(objects.back()["machine"].value("kernel_log", nlohmann::json("x")), nullptr);
}

// The log device only: a regular file at its path is refused, and a record
// a program wrote is read back as not the kernel's.
TEST_F(CliMachineTest, TheLogIsTheKernelsDeviceAndKnowsWhoWroteARecord) {
  ASSERT_TRUE(dir_.Write("kmsg", "6,1,1,-;mce: [Hardware Error]: planted\n"));
  platform::MachineLog planted;
  std::string why;
  EXPECT_FALSE(planted.OpenAt(dir_.File("kmsg"), &why));
  EXPECT_EQ(why, dir_.File("kmsg") + ": not the kernel's log device");

  platform::MachineLog log;
  if (!log.Open(&why)) GTEST_SKIP() << why;
  const std::string tag = "quorlin platform test " + std::to_string(::getpid());
  const std::string line = "<3>" + tag + "\n";
  const int fd = ::open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
  std::vector<platform::MachineLogRecord> records;
  std::uint64_t lost = 0;
  log.ReadNew(&records, 100000, &lost);
  bool found = false;
  for (const auto& record : records) {
    if (record.text != tag) continue;
    found = true;
    EXPECT_FALSE(record.fromKernel);
    EXPECT_EQ(record.level, 3);
  }
  EXPECT_TRUE(found);
}

}  // namespace
