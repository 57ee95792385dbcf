// quorlin-cli on Linux as root, run as a user runs it: all three loads on a
// loop device, a load that cannot start and what its refusal says, a stop by
// signal, several memory instances, a page spoilt from outside during the
// wait, and real bad sectors from the badfs FUSE fixture.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engines/byte_ranges.h"
#include "support/present_drive.h"
#include "support/badfs_mount.h"
#include "support/cli_process.h"
#include "support/contained_child.h"
#include "support/json_lines.h"
#include "support/loop_device.h"
#include "support/sanitizer_locks.h"
#include "support/small_tmpfs.h"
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

// The kB figure of `field` ("VmLck:") in /proc/PID/status; -1 when gone.
long StatusKb(pid_t pid, const std::string& field) {
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find(field);
  if (at == std::string::npos) return -1;
  return std::stol(status.substr(at + field.size()));
}

// Waits until the child has `kb` kB locked.
bool WaitForLocked(pid_t pid, long kb, std::chrono::milliseconds limit = 10s) {
  if (!kLocksShow) {
    std::this_thread::sleep_for(1s);
    return true;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (StatusKb(pid, "VmLck:") == kb) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lockedBytes = 0;
};

// The mappings of /proc/PID/smaps with their locked bytes.
std::vector<Mapping> Mappings(pid_t pid) {
  std::vector<Mapping> maps;
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t dash = line.find('-');
    if (dash != std::string::npos && dash > 0 && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find(' ') > dash) {
      Mapping m;
      m.start = std::stoull(line.substr(0, dash), nullptr, 16);
      m.bytes = std::stoull(line.substr(dash + 1, line.find(' ') - dash - 1), nullptr, 16) - m.start;
      maps.push_back(m);
    } else if (line.rfind("Locked:", 0) == 0 && !maps.empty()) {
      maps.back().lockedBytes = std::stoull(line.substr(7)) * 1024;
    }
  }
  return maps;
}

// The blocks of `bytes` in the fully locked mappings, in address order. The
// kernel merges neighbouring blocks into one mapping, so a mapping of a
// multiple of the size holds that many.
std::vector<Mapping> LockedBlocks(pid_t pid, std::uint64_t bytes) {
  std::vector<Mapping> blocks;
  for (const Mapping& m : Mappings(pid)) {
    if (m.bytes == 0 || m.bytes % bytes != 0 || m.lockedBytes != m.bytes) continue;
    for (std::uint64_t at = 0; at < m.bytes; at += bytes) blocks.push_back({m.start + at, bytes, bytes});
  }
  return blocks;
}

std::size_t ThreadCount(pid_t pid) {
  return static_cast<std::size_t>(StatusKb(pid, "Threads:"));
}

class CliLinuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: locks beyond RLIMIT_MEMLOCK, raw devices";
    ASSERT_FALSE(dir_.path().empty());
  }
  // A loop device over a fresh file of `bytes`; skips without loop devices.
  bool AttachLoop(LoopDevice* loop, std::int64_t bytes) {
    if (::access("/dev/loop-control", F_OK) != 0) return false;
    const std::string file = dir_.File("disk.img");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, bytes) != 0) return false;
    ::close(fd);
    std::string why;
    return loop->Attach(file, &why);
  }
  static bool Json(const CliResult& r, std::vector<nlohmann::json>* objects) {
    std::string why;
    EXPECT_TRUE(ParseJsonLines(r.out, objects, &why)) << why;
    EXPECT_FALSE(objects->empty()) << "no JSON on standard output";
    return !objects->empty();
  }
  TempDir dir_;
};

std::vector<std::string> ThreeLoads(const std::string& drive, const std::string& duration) {
  // Workers at normal priority: at idle priority a busy machine may hold
  // their end, and so the stop, for long.
  return {"--memory", "16", "--cpu", "1", "--busy", "0.3", "--idle", "0.3", "--cpu-priority", "normal",
          "--disk", drive, "--duration", duration, "--json"};
}

// The three loads run for their duration and end with status 0; their JSON
// Lines parse, with an object of every type.
TEST_F(CliLinuxTest, MemoryCpuAndLoopDiskRunForTheirDurationAndExit0) {
  LoopDevice loop;
  if (!AttachLoop(&loop, 8 * kMiB)) GTEST_SKIP() << "no loop device";
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, ThreeLoads(loop.name(), "3s")));
  EXPECT_TRUE(WaitForLocked(p.pid(), 16 * 1024));
  const CliResult r = p.Finish(30);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, "");
  EXPECT_GE(r.seconds, 2.9);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  for (const char* type : {"start", "memory", "cpu", "disk", "summary"})
    EXPECT_FALSE(OfType(objects, type).empty()) << "no object of type " << type;
  EXPECT_TRUE(OfType(objects, "error").empty());
  const nlohmann::json& summary = objects.back();
  EXPECT_EQ(summary.value("type", ""), "summary");
  EXPECT_EQ(summary.value("reason", ""), "duration");
  EXPECT_EQ(summary.value("exit_status", -1), 0);
  const auto disks = OfType(objects, "disk");
  EXPECT_EQ(disks.back().value("drive", ""), loop.name());
  EXPECT_GT(disks.back().value("bytes_read", std::int64_t{0}), 0);
  EXPECT_GT(OfType(objects, "memory").back().value("compare_passes", 0), 0);
}

TEST_F(CliLinuxTest, MemoryThatCannotBeHadExits2WithTheEnginesText) {
  // Two TiB: more than any machine of this kind has.
  const CliResult r = [] {
    CliProcess p;
    p.Start(QUORLIN_CLI, {"--memory", "2097152", "--json"});
    return p.Finish(30);
  }();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("quorlin-cli: Insufficient memory.", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
}

// A run refused with status 2 at once, the reason on standard error naming
// `named`.
void ExpectRefusedAtOnce(const std::vector<std::string>& args, const std::string& named) {
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, args));
  const CliResult r = p.Finish(30);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
  EXPECT_LT(r.seconds, 10.0);
}

// The command line that runs quorlin-cli with `args` as the user nobody,
// who may not open a loop device's node; empty where setpriv is missing.
std::vector<std::string> AsNobody(const std::vector<std::string>& args) {
  const char* setpriv = "/usr/bin/setpriv";
  if (::access(setpriv, X_OK) != 0) return {};
  std::vector<std::string> line = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                   QUORLIN_CLI};
  line.insert(line.end(), args.begin(), args.end());
  return line;
}

// A refusal after other loads have started: they are stopped, and the
// program ends at once rather than running on. The drive is there (a
// --disk that is not is bad usage) but may not be opened.
TEST_F(CliLinuxTest, ADriveThatCannotOpenStopsWhatStartedAndExits2) {
  LoopDevice loop;
  if (!AttachLoop(&loop, 8 * kMiB)) GTEST_SKIP() << "no loop device";
  const std::vector<std::string> line = AsNobody({"--memory", "4", "--cpu", "2", "--disk", loop.name()});
  if (line.empty()) GTEST_SKIP() << "no setpriv to run as another user";
  CliProcess p;
  ASSERT_TRUE(p.Start(line[0], std::vector<std::string>(line.begin() + 1, line.end())));
  const CliResult r = p.Finish(30);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorlin-cli: Cannot open drive " + loop.name() + ": Permission denied\n");
  EXPECT_LT(r.seconds, 10.0);
}

// Without CAP_IPC_LOCK under a small lock limit: the refusal says what bounds
// the lock, also when each block fits the limit alone but not beside the
// blocks started before it, and in kB where the limit is under 1 MB. The
// capability goes from the bounding set, so that the program, run as root,
// does not get it back.
TEST_F(CliLinuxTest, ALockLimitRefusalSaysWhatBoundsIt) {
  const char* setpriv = "/usr/bin/setpriv";
  if (::access(setpriv, X_OK) != 0) GTEST_SKIP() << "no setpriv to drop CAP_IPC_LOCK with";
  struct Case {
    const char* limitKb;
    const char* args;
    const char* figure;
    bool needsLocks;  // refused only where the blocks really lock
  };
  const Case cases[] = {
      {"8192", "--memory 16 --memory-instances 8", "8 MB", true},
      {"8192", "--memory 9", "8 MB", false},
      {"64", "--memory 1", "64 kB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " under ulimit -l " + c.limitKb);
    if (c.needsLocks && !kLocksShow) continue;
    CliProcess p;
    const std::string command = std::string("ulimit -l ") + c.limitKb + " && exec " + QUORLIN_CLI +
                                " " + c.args + " --cpu 1 --duration 5s";
    ASSERT_TRUE(p.Start(setpriv, {"--bounding-set", "-ipc_lock", "--", "/bin/sh", "-c", command}));
    const CliResult r = p.Finish(30);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string("quorlin-cli: Insufficient memory. Without root, at most ") +
                         c.figure + " can be locked here; run as root or raise ulimit -l.\n");
    EXPECT_LT(r.seconds, 10.0);
  }
}

// The same refusal once the memory's lock has begun, and so the start been
// written: the outputs end with a summary of nothing run, reason "refused"
// and status 2, and the metrics file no longer says a run is on.
TEST_F(CliLinuxTest, ARefusalAfterTheStartWasWrittenEndsTheOutputs) {
  LoopDevice loop;
  if (!AttachLoop(&loop, 8 * kMiB)) GTEST_SKIP() << "no loop device";
  // The metrics file is made by the user nobody.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::string metrics = dir_.File("run.prom");
  const std::vector<std::string> line =
      AsNobody({"--memory", "4", "--disk", loop.name(), "--json", "--metrics", metrics});
  if (line.empty()) GTEST_SKIP() << "no setpriv to run as another user";
  CliProcess p;
  ASSERT_TRUE(p.Start(line[0], std::vector<std::string>(line.begin() + 1, line.end())));
  const CliResult r = p.Finish(30);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Cannot open drive " + loop.name()), std::string::npos) << r.err;
  std::vector<nlohmann::json> objects;
  if (Json(r, &objects)) {
    EXPECT_EQ(objects.front().value("type", ""), "start");
    const nlohmann::json& summary = objects.back();
    EXPECT_EQ(summary.value("type", ""), "summary");
    EXPECT_EQ(summary.value("reason", ""), "refused");
    EXPECT_EQ(summary.value("verdict", ""), "refused");
    EXPECT_EQ(summary.value("exit_status", -1), 2);
    EXPECT_TRUE(summary["memory"].empty()) << summary.dump();
  }
  EXPECT_NE(ReadFile(metrics).find("\nquorlin_up 0\n"), std::string::npos) << ReadFile(metrics);
}

// The automatic size inside a memory cgroup of 256 MiB: nine tenths of what
// the cgroup leaves, less 64 MB, at most; split in two with two instances.
// The program is moved into the cgroup by a shell before it runs.
TEST_F(CliLinuxTest, AutomaticSizeFollowsTheAvailableMemory) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  for (int instances : {1, 2}) {
    contained::MemoryCgroup cgroup(256 * kMiB);
    if (!cgroup.ok()) GTEST_SKIP() << cgroup.reason();
    CliProcess p;
    const std::string command = "echo $$ > " + cgroup.path() + "/cgroup.procs && exec " +
                                QUORLIN_CLI + " --memory auto --memory-instances " +
                                std::to_string(instances) + " --duration 3s --json";
    ASSERT_TRUE(p.Start("/bin/sh", {"-c", command}));
    // Settled: the same lock for half a second, all of it in.
    long locked = 0;
    int same = 0;
    std::vector<Mapping> maps;
    for (int i = 0; i < 200 && same < 10; ++i) {
      std::this_thread::sleep_for(50ms);
      const long now = StatusKb(p.pid(), "VmLck:");
      maps = Mappings(p.pid());
      std::uint64_t in = 0;
      for (const Mapping& m : maps)
        if (m.lockedBytes > 0 && m.lockedBytes == m.bytes) in += m.bytes;
      same = now > 0 && now == locked && in == static_cast<std::uint64_t>(now) * 1024 ? same + 1 : 0;
      locked = now;
    }
    const CliResult r = p.Finish(30);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
    // The first size tried fits: the cgroup's own few MB aside, all of it.
    // One step of 100 MB down would be far below.
    EXPECT_LE(locked, (256 * 9 / 10 - 64) * 1024) << instances;
    EXPECT_GT(locked, (256 * 9 / 10 - 64 - 25) * 1024) << instances;
    // Equal blocks, one per instance.
    std::uint64_t blockBytes = 0;
    for (const Mapping& m : maps)
      if (m.lockedBytes > 0 && m.lockedBytes == m.bytes && m.bytes > blockBytes) blockBytes = m.bytes;
    if (instances == 2 && blockBytes == static_cast<std::uint64_t>(locked) * 1024) blockBytes /= 2;  // merged
    EXPECT_EQ(blockBytes * instances, static_cast<std::uint64_t>(locked) * 1024) << instances;
  }
}

// Four instances the cgroup cannot hold, with the CPU stress asked for too:
// refused (the first lock already leaves room for the blocks still to
// come, so none is locked), the program ends at once with the engine's text.
TEST_F(CliLinuxTest, AnInstanceRefusedStopsTheOthersAndExits2) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  contained::MemoryCgroup cgroup(128 * kMiB);
  if (!cgroup.ok()) GTEST_SKIP() << cgroup.reason();
  CliProcess p;
  const std::string command = "echo $$ > " + cgroup.path() + "/cgroup.procs && exec " +
                              QUORLIN_CLI + " --memory 200 --memory-instances 4 --cpu 1 --json";
  ASSERT_TRUE(p.Start("/bin/sh", {"-c", command}));
  const CliResult r = p.Finish(30);
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("quorlin-cli: Insufficient memory.", 0), 0u) << r.err;
  EXPECT_LT(r.seconds, 10.0);
}

// Needs the log file output: a log that cannot be opened is refused before
// any load starts.
TEST_F(CliLinuxTest, ALogFileThatCannotBeOpenedExits2) {
  ExpectRefusedAtOnce({"--cpu", "1", "--duration", "5s", "--log", dir_.File("no-such-folder/run.jsonl")},
                      "run.jsonl");
}


// An output path that is not a regular file (or, for the log, a terminal)
// is refused with status 2 before any load starts, promptly: a FIFO without
// a reader held the program in its open before, deaf to SIGTERM. The node
// itself is left as it was.
TEST_F(CliLinuxTest, AnOutputPathThatIsNotARegularFileIsRefusedAtOnceAndLeftAlone) {
  ASSERT_EQ(::mkfifo(dir_.File("fifo").c_str(), 0600), 0);
  // A node of the kind of /dev/full, made here rather than risking the real one.
  ASSERT_EQ(::mknod(dir_.File("full").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
  dir_.Dir("folder");
  const struct {
    const char* option;
    const char* name;
  } cases[] = {
      {"--log", "fifo"},        {"--metrics", "fifo"},      {"--log", "full"},
      {"--metrics", "full"},    {"--metrics", "folder"},    {"--log", "folder"},
      {"--bad-blocks", "fifo"}, {"--bad-blocks", "full"}, {"--bad-blocks", "folder"},
  };
  for (const auto& c : cases) {
    const std::string path = dir_.File(c.name);
    CliProcess p;
    std::vector<std::string> args = {"--cpu", "1", "--duration", "3s", c.option, path};
    // A list belongs to a disk; the outputs are refused before any load starts.
    if (std::string(c.option) == "--bad-blocks") {
      const std::string drive = PresentDrive();
      if (drive.empty()) continue;  // no drive to name: nothing to refuse a list for
      args.insert(args.end(), {"--disk", drive});
    }
    ASSERT_TRUE(p.Start(QUORLIN_CLI, args));
    // Without the mend the program waits in open: a signal must not be what
    // ends it.
    const CliResult r = p.Finish(10);
    EXPECT_TRUE(r.exited) << c.option << " " << c.name;
    EXPECT_EQ(r.status, 2) << c.option << " " << c.name << "\n" << r.err;
    EXPECT_LT(r.seconds, 2.5) << c.option << " " << c.name << ": refused before the run";
    EXPECT_EQ(r.err.rfind("quorlin-cli: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
  }
  struct stat st = {};
  ASSERT_EQ(::stat(dir_.File("fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::stat(dir_.File("full").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 7));
  ASSERT_EQ(::stat(dir_.File("folder").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The log and the metrics on a tmpfs of 64 KiB. `fillAfter`: seconds into
// the run at which the test takes the room left (0: full from the start).
struct FullDiskRun {
  CliResult result;
  std::string log, metrics;
};

FullDiskRun RunOnFullDisk(const TempDir& dir, double fillAfter, std::string* why) {
  FullDiskRun run;
  SmallTmpfs fs;
  if (!fs.Mount(dir.File("small"), 64 * 1024, why)) return run;
  if (fillAfter == 0.0 && !fs.Fill()) {
    *why = "cannot fill the tmpfs";
    return run;
  }
  CliProcess p;
  p.Start(QUORLIN_CLI, {"--cpu", "1", "--busy", "0.1", "--idle", "0.1", "--cpu-priority", "normal",
                        "--duration", "4s", "--json", "--log", fs.File("run.log"), "--metrics",
                        fs.File("quorlin.prom")});
  if (fillAfter > 0.0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(fillAfter));
    fs.Fill();
  }
  run.result = p.Finish(30);
  run.log = ReadFile(fs.File("run.log"));
  run.metrics = ReadFile(fs.File("quorlin.prom"));
  return run;
}

// Full from the start: each file tells its failure on standard error once,
// the run goes on to its end, the summary on standard output keeps the
// verdict and lists both losses, and the status is 2.
TEST_F(CliLinuxTest, OutputFilesThatNeverCouldBeWrittenAreToldOnceAndGiveStatus2) {
  std::string why;
  const FullDiskRun run = RunOnFullDisk(dir_, 0.0, &why);
  if (!why.empty()) GTEST_SKIP() << why;
  const CliResult& r = run.result;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_GE(r.seconds, 3.9) << "the run itself goes on";
  std::istringstream err(r.err);
  std::string line;
  int logLines = 0, metricsLines = 0;
  while (std::getline(err, line)) {
    EXPECT_NE(line.find(std::strerror(ENOSPC)), std::string::npos) << line;
    logLines += line.rfind("quorlin-cli: log: ", 0) == 0 && line.find("run.log") != std::string::npos;
    metricsLines += line.rfind("quorlin-cli: metrics: ", 0) == 0 &&
                    line.find("quorlin.prom") != std::string::npos;
  }
  EXPECT_EQ(logLines, 1) << r.err;
  EXPECT_EQ(metricsLines, 1) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary");
  EXPECT_EQ(summary.value("reason", ""), "duration");
  EXPECT_EQ(summary.value("exit_status", -1), 2);
  ASSERT_TRUE(summary.contains("outputs_lost")) << summary.dump();
  ASSERT_EQ(summary["outputs_lost"].size(), 2u) << summary.dump();
  for (const auto& lost : summary["outputs_lost"]) {
    EXPECT_TRUE(lost.value("never_written", false)) << lost.dump();
    EXPECT_NE(lost.value("reason", "").find(std::strerror(ENOSPC)), std::string::npos) << lost.dump();
  }
  EXPECT_EQ(run.log, "");
  EXPECT_EQ(run.metrics, "");
}

// Full one second in: the files were written, so the status is the
// verdict's; what the log lost and the metrics' stale last state are in
// the summary.
TEST_F(CliLinuxTest, OutputFilesThatFillUpMidRunKeepTheVerdictsStatusAndNoteTheLoss) {
  std::string why;
  const FullDiskRun run = RunOnFullDisk(dir_, 1.0, &why);
  if (!why.empty()) GTEST_SKIP() << why;
  const CliResult& r = run.result;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("quorlin-cli: metrics: "), std::string::npos) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  EXPECT_EQ(summary.value("exit_status", -1), 0);
  bool metricsLost = false;
  for (const auto& lost : summary["outputs_lost"]) {
    EXPECT_FALSE(lost.value("never_written", true)) << lost.dump();
    metricsLost = metricsLost || lost.value("output", "") == "metrics";
  }
  EXPECT_TRUE(metricsLost) << summary.dump();
  EXPECT_NE(run.metrics.find("quorlin_up 1"), std::string::npos) << "the last file kept, whole";
  EXPECT_EQ(run.log.rfind("{\"type\":\"start\"", 0), 0u) << run.log.substr(0, 200);
}

// A log deleted mid-run is made anew at its path and gets the rest of the
// run, its summary included.
TEST_F(CliLinuxTest, ALogDeletedMidRunIsMadeAnewAtItsPath) {
  const std::string log = dir_.File("run.log");
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--cpu", "1", "--busy", "0.2", "--idle", "0.2", "--cpu-priority",
                                    "normal", "--duration", "3s", "--log", log}));
  for (int i = 0; i < 200 && ReadFile(log).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(ReadFile(log).empty());
  ASSERT_EQ(::unlink(log.c_str()), 0);
  const CliResult r = p.Finish(30);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(log), std::string::npos) << r.err;
  std::vector<nlohmann::json> objects;
  std::string bad;
  ASSERT_TRUE(ParseJsonLines(ReadFile(log), &objects, &bad)) << bad;
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back().value("type", ""), "summary");
  EXPECT_GE(OfType(objects, "cpu").size(), 2u) << "the phases after the deletion";
}

// SIGTERM, SIGINT or SIGHUP mid-run, then another while the loads stop: the loads
// stop through their engines, the program ends by itself with a clean status.
TEST_F(CliLinuxTest, SigtermMidRunStopsEveryLoadAndExitsCleanly) {
  const int pairs[][2] = {{SIGTERM, SIGTERM}, {SIGINT, SIGINT}, {SIGTERM, SIGINT},
                          {SIGINT, SIGTERM}, {SIGHUP, SIGHUP}};
  for (const auto& pair : pairs) {
    CliProcess p;
    ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--memory", "16", "--cpu", "2", "--busy", "0.2", "--idle",
                                      "0.2", "--cpu-priority", "normal", "--json"}));
    ASSERT_TRUE(WaitForLocked(p.pid(), 16 * 1024));
    std::this_thread::sleep_for(300ms);
    p.Signal(pair[0]);
    // Apart, so that the second is not merged into the first while pending.
    std::this_thread::sleep_for(1ms);
    p.Signal(pair[1]);
    const CliResult r = p.Finish(30);
    EXPECT_TRUE(r.exited) << "signals " << pair[0] << ", " << pair[1] << ": ended by " << r.signal;
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// Needs the JSON Lines output.
TEST_F(CliLinuxTest, SigtermMidRunSummaryNamesTheSignal) {
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--memory", "16", "--cpu", "1", "--cpu-priority", "normal", "--json"}));
  ASSERT_TRUE(WaitForLocked(p.pid(), 16 * 1024));
  std::this_thread::sleep_for(300ms);
  p.Signal(SIGTERM);
  const CliResult r = p.Finish(20);
  ASSERT_TRUE(r.exited);
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  EXPECT_EQ(objects.back().value("type", ""), "summary");
  EXPECT_EQ(objects.back().value("reason", ""), "signal");
  EXPECT_EQ(objects.back().value("exit_status", -1), 0);
}

// The block made to hold one page at two places, from outside as a faulty
// module would: the page cycle passes it, address and inversions (and so the
// default, all) find it and end with status 1, naming a page of the two.
TEST_F(CliLinuxTest, AliasedPagesAreFoundByAddressAndInversionsNotByPage) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  const struct {
    const char* patterns;
    int status;
  } cases[] = {{"page", 0}, {"address", 1}, {"inversions", 1}, {"all", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patterns);
    CliProcess p;
    const std::string command = std::string("LD_PRELOAD=") + QUORLIN_ALIAS_PAGES +
                                " QUORLIN_ALIAS_MIN_MB=16 exec " + QUORLIN_CLI +
                                " --memory 16 --duration 2s --json --memory-patterns " + c.patterns;
    ASSERT_TRUE(p.Start("/bin/sh", {"-c", command}));
    const CliResult r = p.Finish(30);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<nlohmann::json> objects;
    if (!Json(r, &objects)) continue;
    const nlohmann::json& summary = objects.back();
    EXPECT_GT(summary["memory"][0].value("compare_passes", 0), 1);
    if (c.status == 0) {
      EXPECT_EQ(summary["bad_pages"].size(), 0u);
      continue;
    }
    // The two places, 6 pages apart, 4 MiB in less what the block's start
    // was moved on to a large-page boundary (under 2 MiB).
    const nlohmann::json& pages = summary["bad_pages"];
    ASSERT_GE(pages.size(), 1u);
    ASSERT_LE(pages.size(), 2u);
    for (const auto& page : pages) {
      const std::int64_t offset = page.value("offset", -1);
      EXPECT_GT(offset, (2 << 20)) << offset;
      EXPECT_LT(offset, (4 << 20) + 10 * 4096) << offset;
      EXPECT_NE(page.value("bits", ""), "0x0000000000000000");
    }
    if (pages.size() == 2) {
      EXPECT_EQ(std::abs(pages[1].value("offset", 0) - pages[0].value("offset", 0)), 6 * 4096);
    }
  }
}

// SIGTERM in the middle of a lock of 300 MB, two pieces whose locks are each
// made to take 2 s: the start is written before the lock begins, the stop is
// heeded between the pieces, and the program ends at once with the summary
// of nothing run (the signal's reason, status 0, or 3 with a planned end
// not reached), with JSON Lines and plain lines alike.
TEST_F(CliLinuxTest, SigtermDuringTheLockEndsItWithASummaryOfNothingRun) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  struct Case {
    const char* output;  // extra option
    const char* started;  // what the start says, before the lock ends
    const char* ended;    // what the summary says
  };
  const Case cases[] = {{"--json", "\"type\":\"start\"", "\"type\":\"summary\""},
                        {"", "started: memory 1 300 MB", "Run ended (signal)"},
                        {"--duration 1h --json", "\"type\":\"start\"", "\"verdict\":\"incomplete\""},
                        {"--duration 1h", "started: memory 1 300 MB", "Incomplete: a signal stopped"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    CliProcess p;
    const std::string command = std::string("LD_PRELOAD=") + QUORLIN_SLOW_MLOCK +
                                " QUORLIN_SLOW_MLOCK_MS=2000 exec " + QUORLIN_CLI +
                                " --memory 300 " + c.output;
    ASSERT_TRUE(p.Start("/bin/sh", {"-c", command}));
    bool started = false;
    for (int i = 0; i < 1000 && !started; ++i) {
      started = p.OutSoFar().find(c.started) != std::string::npos;
      if (!started) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(started) << "no start within 5 s: " << p.OutSoFar();
    p.Signal(SIGTERM);
    const CliResult r = p.Finish(20);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    // Stopped before its planned end, a run is incomplete; with none, clean.
    const bool planned = std::string(c.output).find("--duration") != std::string::npos;
    EXPECT_EQ(r.status, planned ? 3 : 0) << r.err;
    // The first piece's 2 s, then the stop: never the second piece's.
    EXPECT_LT(r.seconds, 3.6);
    EXPECT_NE(r.out.find(c.ended), std::string::npos) << r.out;
    if (std::string(c.output).find("--json") == std::string::npos) continue;
    std::vector<nlohmann::json> objects;
    if (!Json(r, &objects)) continue;
    ASSERT_EQ(objects.front().value("type", ""), "start");
    ASSERT_EQ(objects.front()["memory"].size(), 1u);
    EXPECT_EQ(objects.front()["memory"][0].value("size_mib", 0), 300);
    EXPECT_TRUE(OfType(objects, "memory").empty()) << "the test thread ran";
    const nlohmann::json& summary = objects.back();
    EXPECT_EQ(summary.value("type", ""), "summary");
    EXPECT_EQ(summary.value("reason", ""), "signal");
    EXPECT_EQ(summary.value("exit_status", -1), planned ? 3 : 0);
    EXPECT_EQ(summary.value("verdict", ""), planned ? "incomplete" : "pass");
    EXPECT_TRUE(summary["memory"].empty()) << summary.dump();
  }
}

// Disks reading 32 chunks in flight each pin a ring of 32 MiB beside their
// read buffer, taken after the block is locked. In a memory cgroup of 256 MiB
// the automatic size leaves room for them, and a size that leaves none is
// refused: the program is never killed for want of memory.
TEST_F(CliLinuxTest, DiskBuffersPinnedAfterTheLockFitInTheCgroup) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  LoopDevice loop;
  if (!AttachLoop(&loop, 8 * kMiB)) GTEST_SKIP() << "no loop device";
  struct Case {
    const char* memory;
    int status;
  };
  const Case cases[] = {{"auto", 0}, {"150", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memory);
    contained::MemoryCgroup cgroup(256 * kMiB);
    if (!cgroup.ok()) GTEST_SKIP() << cgroup.reason();
    std::string disks;
    for (int i = 0; i < 4; ++i) disks += " --disk " + loop.name();
    CliProcess p;
    const std::string command = "echo $$ > " + cgroup.path() + "/cgroup.procs && exec " +
                                QUORLIN_CLI + " --memory " + c.memory + disks +
                                " --disk-depth 32 --duration 2s --json";
    ASSERT_TRUE(p.Start("/bin/sh", {"-c", command}));
    const CliResult r = p.Finish(30);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal << (r.signal == SIGKILL ? " (OOM kill)" : "");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.err.rfind("quorlin-cli: Insufficient memory.", 0), 0u) << r.err;
      // What bounds it, and what would fit beside the disks' buffers.
      EXPECT_NE(r.err.find("memory cgroup's room included) leaves room for at most "), std::string::npos)
          << r.err;
      // Four disks of 1 + 32 MiB and a 64 KiB narrowing buffer each.
      EXPECT_NE(r.err.find("beside the 133 MB the rest of the run holds"), std::string::npos) << r.err;
      continue;
    }
    std::vector<nlohmann::json> objects;
    if (!Json(r, &objects)) continue;
    EXPECT_GT(OfType(objects, "memory").back().value("compare_passes", 0), 0);
    EXPECT_EQ(OfType(objects, "disk").size() > 0, true);
  }
}

// Four instances: four locked blocks of a quarter each, each with its own
// thread.
TEST_F(CliLinuxTest, FourMemoryInstancesLockFourBlocksOnFourThreads) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--memory", "64", "--memory-instances", "4", "--duration", "2s",
                                    "--json"}));
  ASSERT_TRUE(WaitForLocked(p.pid(), 64 * 1024));
  // VmLck counts a block from the start of its lock, smaps only once all of
  // it is in.
  std::size_t blocks = 0;
  for (int i = 0; i < 250 && blocks != 4; ++i) {
    blocks = LockedBlocks(p.pid(), 16 * kMiB).size();
    if (blocks != 4) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(blocks, 4u);
  // The main thread, the stop watcher and four test threads (the last of
  // them may still be on its way when the fourth block is locked).
  std::size_t threads = 0;
  for (int i = 0; i < 250 && threads < 6; ++i) {
    threads = ThreadCount(p.pid());
    if (threads < 6) std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(threads, 6u);
  const CliResult r = p.Finish(30);
  EXPECT_EQ(r.status, 0) << r.err;
}

// Needs the JSON Lines output.
TEST_F(CliLinuxTest, FourMemoryInstancesEachInTheSummary) {
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--memory", "64", "--memory-instances", "4", "--duration", "2s",
                                    "--json"}));
  const CliResult r = p.Finish(30);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  ASSERT_TRUE(summary.contains("memory")) << summary.dump();
  ASSERT_EQ(summary["memory"].size(), 4u) << summary.dump();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(summary["memory"][i].value("tester", -1), i + 1);
    EXPECT_FALSE(summary["memory"][i].contains("instance"));
    EXPECT_EQ(summary["memory"][i].value("size_mib", 0), 16);
    EXPECT_EQ(summary["memory"][i].value("errors", -1), 0);
  }
}

// --huge-pages: each choice reaches the tester, and the summary's page_bytes
// tells what the block got (the transparent huge page size where THP gave
// them, "on" where the system offers them; small pages for "off"; "auto"
// locks on small pages and collapses them between its cycles where the
// kernel can).
TEST_F(CliLinuxTest, HugePagesChoiceInTheSummary) {
  const std::string enabled = ReadFile("/sys/kernel/mm/transparent_hugepage/enabled");
  const bool offered = enabled.find("[madvise]") != std::string::npos ||
                       enabled.find("[always]") != std::string::npos;
  const long small = ::sysconf(_SC_PAGESIZE);
  for (const char* choice : {"auto", "on", "off"}) {
    CliProcess p;
    ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--memory", "64", "--huge-pages", choice, "--duration", "1s", "--json"}));
    const CliResult r = p.Finish(30);
    ASSERT_EQ(r.status, 0) << choice << ": " << r.err;
    std::vector<nlohmann::json> objects;
    if (!Json(r, &objects)) return;
    const nlohmann::json& summary = objects.back();
    ASSERT_TRUE(summary.contains("memory")) << summary.dump();
    const long long pageBytes = summary["memory"][0].value("page_bytes", -1LL);
    if (std::string(choice) == "on" && offered) {
      // A sanitizer's mlock faults nothing in: its block is on whatever the
      // passes fault later.
      if (kLocksShow) {
        EXPECT_GT(pageBytes, small) << choice << ": " << summary.dump();
      }
    } else if (std::string(choice) == "auto") {
      // Locked on small pages, collapsed between the cycles where the
      // kernel can.
      EXPECT_GE(pageBytes, small) << choice << ": " << summary.dump();
    } else {
      EXPECT_EQ(pageBytes, small) << choice << ": " << summary.dump();
    }
  }
}

// Spoils one byte of page `page` of the block of `blockBytes` that process
// `pid` has locked (the `which`th such block in address order).
bool SpoilPage(pid_t pid, std::uint64_t blockBytes, std::size_t which, std::int64_t page,
               std::string* why) {
  const std::vector<Mapping> blocks = LockedBlocks(pid, blockBytes);
  if (blocks.size() <= which) {
    *why = "found " + std::to_string(blocks.size()) + " locked blocks";
    return false;
  }
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open /proc/PID/mem";
    return false;
  }
  const off_t at = static_cast<off_t>(blocks[which].start + page * 4096 + 123);
  unsigned char byte = 0;
  bool ok = ::pread(fd, &byte, 1, at) == 1;
  byte = static_cast<unsigned char>(~byte);
  ok = ok && ::pwrite(fd, &byte, 1, at) == 1;
  ::close(fd);
  if (!ok) *why = "cannot change the byte";
  return ok;
}

// Waits until the copy pass has written every block of `blockBytes` of
// process `pid` (`count` of them): the blocks start zeroed and the pass goes
// page by page, so a last page with a byte set means a whole pass.
bool WaitForCopied(pid_t pid, std::uint64_t blockBytes, std::size_t count, std::string* why) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = "cannot open /proc/PID/mem";
    return false;
  }
  bool copied = false;
  while (!copied && std::chrono::steady_clock::now() < end) {
    const std::vector<Mapping> blocks = LockedBlocks(pid, blockBytes);
    copied = blocks.size() == count;
    for (const Mapping& b : blocks) {
      unsigned char page[4096] = {};
      if (::pread(fd, page, sizeof page, static_cast<off_t>(b.start + b.bytes - sizeof page)) !=
          static_cast<ssize_t>(sizeof page)) {
        copied = false;
        break;
      }
      bool set = false;
      for (unsigned char c : page) set = set || c != 0;
      copied = copied && set;
    }
    if (!copied) std::this_thread::sleep_for(20ms);
  }
  ::close(fd);
  if (!copied) *why = "the copy pass did not end within 10 s";
  return copied;
}

struct FlippedRun {
  CliResult result;
  bool spoilt = false;
  std::string why;
};

// A run with a 3 s wait whose block gets page 5 spoilt during the first wait.
FlippedRun RunWithSpoiltPage(const std::vector<std::string>& extra) {
  FlippedRun run;
  CliProcess p;
  std::vector<std::string> args = {"--memory", "16", "--wait", "3", "--duration", "20s", "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!p.Start(QUORLIN_CLI, args)) return run;
  run.spoilt = WaitForLocked(p.pid(), 16 * 1024) && WaitForCopied(p.pid(), 16 * kMiB, 1, &run.why) &&
               SpoilPage(p.pid(), 16 * kMiB, 0, 5, &run.why);
  run.result = p.Finish(30);
  return run;
}

// The page is found, the run ends with status 1 at once, and the error and
// the summary name the page by its offset.
TEST_F(CliLinuxTest, APageChangedDuringTheWaitIsFoundNamedByItsOffsetAndExits1) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  const FlippedRun run = RunWithSpoiltPage({"--stop-on-error"});
  ASSERT_TRUE(run.spoilt) << run.why;
  EXPECT_TRUE(run.result.exited);
  // Ended by the error, not by the 20 s duration.
  EXPECT_LT(run.result.seconds, 15.0);
  ASSERT_EQ(run.result.status, 1) << run.result.err;
  std::vector<nlohmann::json> objects;
  if (!Json(run.result, &objects)) return;
  const auto errors = OfType(objects, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].value("load", ""), "memory");
  EXPECT_EQ(errors[0].value("new_errors", 0), 1);
  ASSERT_TRUE(errors[0].contains("pages"));
  ASSERT_EQ(errors[0]["pages"].size(), 1u);
  // The byte at 123 of the page, turned over: bits 24..31 of the word at
  // 120, with the pattern's value and the one read.
  const nlohmann::json& bad = errors[0]["pages"][0];
  EXPECT_EQ(bad.value("offset", -1), 5 * 4096);
  EXPECT_EQ(bad.value("pattern", ""), "page");
  EXPECT_EQ(bad.value("first_bad_offset", -1), 5 * 4096 + 120);
  EXPECT_EQ(bad.value("bits", ""), "0x00000000ff000000");
  const std::uint64_t expected = std::stoull(bad.value("expected", "0"), nullptr, 16);
  const std::uint64_t actual = std::stoull(bad.value("actual", "0"), nullptr, 16);
  EXPECT_EQ(expected ^ actual, 0xff000000ull);
  EXPECT_EQ(bad.value("expected", "").size(), 18u);
  const nlohmann::json& summary = objects.back();
  EXPECT_EQ(summary["bad_pages"][0], bad);
  EXPECT_EQ(summary["memory"][0].value("failing_bits", ""), "0x00000000ff000000");
  ASSERT_EQ(summary["memory"][0]["bit_errors"].size(), 64u);
  for (int b = 0; b < 64; ++b) EXPECT_EQ(summary["memory"][0]["bit_errors"][b], (b >= 24 && b < 32) ? 1 : 0) << b;
  EXPECT_EQ(summary.value("reason", ""), "stop-on-error");
  EXPECT_EQ(summary.value("exit_status", -1), 1);
  ASSERT_TRUE(summary.contains("bad_pages"));
  ASSERT_EQ(summary["bad_pages"].size(), 1u);
  EXPECT_EQ(summary["bad_pages"][0].value("offset", -1), 5 * 4096);
  EXPECT_EQ(summary["memory"][0].value("errors", -1), 1);
}

// Errors found stand when a signal ends the run before its planned end:
// status 1, verdict "fail", not "incomplete".
TEST_F(CliLinuxTest, ErrorsFoundWinOverASignalBeforeThePlannedEnd) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  CliProcess p;
  // A long wait, so that a loaded machine still spoils the page within it.
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--memory", "16", "--wait", "6", "--duration", "60s", "--json"}));
  std::string why;
  ASSERT_TRUE(WaitForLocked(p.pid(), 16 * 1024));
  ASSERT_TRUE(WaitForCopied(p.pid(), 16 * kMiB, 1, &why)) << why;
  ASSERT_TRUE(SpoilPage(p.pid(), 16 * kMiB, 0, 5, &why)) << why;
  for (int i = 0; i < 1000 && p.OutSoFar().find("\"type\":\"error\"") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  p.Signal(SIGTERM);
  const CliResult r = p.Finish(30);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  EXPECT_EQ(summary.value("reason", ""), "signal");
  EXPECT_EQ(summary.value("verdict", ""), "fail");
  EXPECT_EQ(summary.value("exit_status", -1), 1);
}

// A disk named by its node or by a link to the node, as /dev/disk/by-id/
// holds them, reads that drive: the outputs name it as the drive list does,
// in slot 1.
TEST_F(CliLinuxTest, ADiskNamedByItsNodeOrALinkReadsThatDrive) {
  LoopDevice loop;
  if (!AttachLoop(&loop, 8 * kMiB)) GTEST_SKIP() << "no loop device";
  // --list-drives shows it by its list name, with the size the dialog shows.
  {
    CliProcess p;
    ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--list-drives"}));
    const CliResult r = p.Finish(30);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(("\n" + r.out).find("\n" + loop.name() + "  8.0 MB\n"), std::string::npos) << r.out;
  }
  const std::string link = dir_.File("by-id-quorlin-test");
  ASSERT_EQ(::symlink(("/dev/" + loop.name()).c_str(), link.c_str()), 0);
  for (const std::string& name : {"/dev/" + loop.name(), link}) {
    SCOPED_TRACE(name);
    CliProcess p;
    ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", name, "--duration", "1", "--json"}));
    const CliResult r = p.Finish(30);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> objects;
    if (!Json(r, &objects)) continue;
    ASSERT_EQ(objects.back()["disks"].size(), 1u);
    EXPECT_EQ(objects.back()["disks"][0].value("drive", ""), loop.name());
    EXPECT_EQ(objects.back()["disks"][0].value("slot", 0), 1);
    EXPECT_GT(objects.back()["disks"][0].value("bytes_read", std::int64_t{0}), 0);
  }
}

// The commit --version tells: "unknown" outside a git work tree, the head's
// short hash inside one, marked where tracked files differ from it; the
// header is rewritten only when that changes.
TEST(CliVersion, TheCommitComesFromGitOrIsUnknown) {
  if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no git";
  TempDir dir;
  const std::string tree = dir.Dir("tree"), header = dir.File("build_commit.h");
  const auto run = [&](const std::string& command) { return std::system(command.c_str()); };
  const auto write = [&] {
    return run(std::string(QUORLIN_CMAKE) + " -DSOURCE=" + tree + " -DOUT=" + header + " -P " +
               QUORLIN_COMMIT_SCRIPT + " > /dev/null 2>&1");
  };
  ASSERT_EQ(write(), 0);
  EXPECT_NE(ReadFile(header).find("kBuildCommit[] = \"unknown\";"), std::string::npos) << ReadFile(header);

  const std::string git = "git -C " + tree + " -c user.name=t -c user.email=t@t ";
  ASSERT_TRUE(dir.Write("tree/a.txt", "one\n"));
  ASSERT_EQ(run(git + "init -q && " + git + "add a.txt && " + git + "commit -qm one"), 0);
  std::FILE* head = ::popen((git + "rev-parse --short=12 HEAD").c_str(), "r");
  ASSERT_NE(head, nullptr);
  char hash[64] = {};
  ASSERT_NE(std::fgets(hash, sizeof hash, head), nullptr);
  ::pclose(head);
  const std::string commit = std::string(hash).substr(0, 12);
  ASSERT_EQ(write(), 0);
  EXPECT_NE(ReadFile(header).find("kBuildCommit[] = \"" + commit + "\";"), std::string::npos)
      << ReadFile(header);
  struct stat before{};
  ASSERT_EQ(::stat(header.c_str(), &before), 0);
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(write(), 0);
  struct stat after{};
  ASSERT_EQ(::stat(header.c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec) << "rewritten with the same commit";
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);

  ASSERT_TRUE(dir.Write("tree/a.txt", "two\n"));
  ASSERT_EQ(write(), 0);
  EXPECT_NE(ReadFile(header).find("kBuildCommit[] = \"" + commit + "+changes\";"), std::string::npos)
      << ReadFile(header);
}

// Without --stop-on-error the run goes on to its duration and still ends 1.
TEST_F(CliLinuxTest, ErrorsFoundGiveStatus1AtTheDurationsEnd) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--memory", "16", "--wait", "2", "--duration", "4s", "--json"}));
  ASSERT_TRUE(WaitForLocked(p.pid(), 16 * 1024));
  std::string why;
  ASSERT_TRUE(WaitForCopied(p.pid(), 16 * kMiB, 1, &why)) << why;
  ASSERT_TRUE(SpoilPage(p.pid(), 16 * kMiB, 0, 0, &why)) << why;
  const CliResult r = p.Finish(30);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_GE(r.seconds, 3.9);
}

// Errors of one instance of four: counted for it alone, summed in the verdict.
TEST_F(CliLinuxTest, ErrorsOfOneInstanceOfFourAreItsOwn) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--memory", "64", "--memory-instances", "4", "--wait", "3",
                                    "--duration", "20s", "--stop-on-error", "--json"}));
  ASSERT_TRUE(WaitForLocked(p.pid(), 64 * 1024));
  std::string why;
  ASSERT_TRUE(WaitForCopied(p.pid(), 16 * kMiB, 4, &why)) << why;
  ASSERT_TRUE(SpoilPage(p.pid(), 16 * kMiB, 2, 7, &why)) << why;
  ASSERT_TRUE(SpoilPage(p.pid(), 16 * kMiB, 2, 9, &why)) << why;
  const CliResult r = p.Finish(30);
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;  // the rest needs the JSON Lines output
  const nlohmann::json& summary = objects.back();
  ASSERT_EQ(summary["memory"].size(), 4u);
  std::int64_t total = 0;
  int spoilt = 0;
  for (const auto& m : summary["memory"]) {
    total += m.value("errors", 0);
    if (m.value("errors", 0) > 0) ++spoilt;
  }
  EXPECT_EQ(total, 2);
  EXPECT_EQ(spoilt, 1);
  // The testers are 1 to 4, and the spoilt one has the same number in every
  // object that names it.
  int spoiltTester = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(summary["memory"][i].value("tester", 0), static_cast<int>(i) + 1);
    if (summary["memory"][i].value("errors", 0) > 0) spoiltTester = summary["memory"][i].value("tester", 0);
  }
  ASSERT_GE(spoiltTester, 1);
  for (const auto& page : summary["bad_pages"]) EXPECT_EQ(page.value("tester", 0), spoiltTester) << page.dump();
  const auto errors = OfType(objects, "error");
  ASSERT_FALSE(errors.empty());
  for (const auto& e : errors) {
    EXPECT_EQ(e.value("tester", 0), spoiltTester) << e.dump();
    EXPECT_EQ(e.value("index", 0), spoiltTester) << e.dump();
  }
}

// A stuck bit: a thread that keeps setting bit 0 of one byte of page 5 of
// the block until `stop`, so that every pass whose pattern has it clear
// finds the page bad again.
void HoldBitSet(pid_t pid, std::uint64_t start, const std::atomic<bool>* stop) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  const off_t at = static_cast<off_t>(start + 5 * 4096 + 123);
  while (!stop->load()) {
    unsigned char byte = 0;
    if (::pread(fd, &byte, 1, at) != 1) break;  // the process is gone
    if ((byte & 1) == 0) {
      byte = static_cast<unsigned char>(byte | 1);
      if (::pwrite(fd, &byte, 1, at) != 1) break;
    }
    std::this_thread::sleep_for(100us);
  }
  ::close(fd);
}

// The stuck bit fails a compare many times a second: standard output and the
// log carry at most one error object a second (the first at once, what is
// held before the summary) and one memory object a second, and together
// they still count every error and name the page once.
TEST_F(CliLinuxTest, AStuckBitGivesAtMostOneErrorObjectASecondEveryErrorCounted) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  const std::string log = dir_.File("quorlin.jsonl");
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--memory", "16", "--wait", "0", "--duration", "3s", "--json",
                                    "--log", log}));
  ASSERT_TRUE(WaitForLocked(p.pid(), 16 * 1024));
  std::string why;
  ASSERT_TRUE(WaitForCopied(p.pid(), 16 * kMiB, 1, &why)) << why;
  const std::vector<Mapping> blocks = LockedBlocks(p.pid(), 16 * kMiB);
  ASSERT_EQ(blocks.size(), 1u);
  std::atomic<bool> stop{false};
  std::thread stuck(HoldBitSet, p.pid(), blocks[0].start, &stop);
  const CliResult r = p.Finish(30);
  stop.store(true);
  stuck.join();
  ASSERT_EQ(r.status, 1) << r.err;
  for (const std::string* text : {&r.out, static_cast<const std::string*>(nullptr)}) {
    const char* where = text ? "stdout" : "log";
    std::vector<nlohmann::json> objects;
    ASSERT_TRUE(ParseJsonLines(text ? *text : ReadFile(log), &objects, &why)) << where << ": " << why;
    ASSERT_FALSE(objects.empty()) << where;
    const std::int64_t errors = objects.back()["memory"][0].value("errors", std::int64_t{-1});
    EXPECT_GT(errors, 10) << where << ": the bit is found stuck in many passes";
    const auto events = OfType(objects, "error");
    EXPECT_GE(events.size(), 1u) << where;
    EXPECT_LE(events.size(), 5u) << where;
    EXPECT_LE(OfType(objects, "memory").size(), 5u) << where;
    std::int64_t reported = 0;
    std::size_t pages = 0;
    for (const auto& e : events) {
      reported += e.value("new_errors", std::int64_t{0});
      for (const auto& page : e["pages"]) {
        ++pages;
        EXPECT_EQ(page.value("offset", -1), 5 * 4096) << where;
      }
    }
    EXPECT_EQ(reported, errors) << where;
    EXPECT_EQ(pages, 1u) << where;
    ASSERT_EQ(objects.back()["bad_pages"].size(), 1u) << where;
  }
}

// With reads in flight the reader keeps an io_uring open (a descriptor of
// its own); one read at a time, as the dialog reads, it has none.
TEST_F(CliLinuxTest, DiskDepthPutsReadsInFlight) {
  LoopDevice loop;
  if (!AttachLoop(&loop, 8 * kMiB)) GTEST_SKIP() << "no loop device";
  for (const char* depth : {"1", "4"}) {
    CliProcess p;
    ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", loop.name(), "--disk-depth", depth, "--json"}));
    bool ring = false;
    for (int i = 0; i < 40 && !ring; ++i) {
      std::this_thread::sleep_for(50ms);
      const std::string fds = "/proc/" + std::to_string(p.pid()) + "/fd";
      if (DIR* dir = ::opendir(fds.c_str())) {
        while (dirent* e = ::readdir(dir)) {
          char target[256] = {};
          const std::string link = fds + "/" + e->d_name;
          if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
              std::string(target).find("io_uring") != std::string::npos)
            ring = true;
        }
        ::closedir(dir);
      }
    }
    p.Signal(SIGTERM);
    const CliResult r = p.Finish(30);
    EXPECT_EQ(r.status, 0) << "depth " << depth << ": " << r.err;
    EXPECT_EQ(ring, std::string(depth) != "1") << "depth " << depth;
  }
}

// Sectors the kernel has delivered from block device `name` since it came
// (its stat file's third field), or -1.
std::int64_t SectorsReadFrom(const std::string& name) {
  std::ifstream in("/sys/block/" + name + "/stat");
  std::int64_t reads = 0, merged = 0, sectors = -1;
  if (!(in >> reads >> merged >> sectors)) return -1;
  return sectors;
}

struct StopBytesCase {
  const char* name;
  const char* depth;
  bool bySignal;  // else the duration ends the run
};

void PrintTo(const StopBytesCase& c, std::ostream* os) { *os << c.name; }

class CliStopBytesTest : public CliLinuxTest, public ::testing::WithParamInterface<StopBytesCase> {};

// The summary and the last metrics file carry what the device delivered up
// to the stop, to the byte: the reads of the last half second, after the
// last update, included. The loop device is the test's own; no one else
// reads it meanwhile.
TEST_P(CliStopBytesTest, SummaryAndLastMetricsCountEveryByteTheDeviceDelivered) {
  const StopBytesCase& c = GetParam();
  LoopDevice loop;
  if (!AttachLoop(&loop, 64 * kMiB)) GTEST_SKIP() << "no loop device";
  // Whatever probed the new device has done so.
  std::int64_t before = SectorsReadFrom(loop.name());
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(20ms);
    const std::int64_t now = SectorsReadFrom(loop.name());
    if (now == before) break;
    before = now;
  }
  ASSERT_GE(before, 0) << "no stat of " << loop.name();
  const std::string metrics = dir_.File("stop.prom");
  std::vector<std::string> args = {"--disk", loop.name(), "--disk-depth", c.depth, "--no-smart",
                                   "--json", "--metrics", metrics};
  if (!c.bySignal) {
    args.push_back("--duration");
    args.push_back("1.3");
  }
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, args));
  if (c.bySignal) {
    std::this_thread::sleep_for(1300ms);
    p.Signal(SIGTERM);
  }
  const CliResult r = p.Finish(30);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::int64_t delivered = (SectorsReadFrom(loop.name()) - before) * 512;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary");
  EXPECT_EQ(summary.value("reason", ""), c.bySignal ? "signal" : "duration");
  ASSERT_EQ(summary["disks"].size(), 1u);
  const std::int64_t bytes = summary["disks"][0].value("bytes_read", std::int64_t{-1});
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(bytes, delivered);
  const std::string text = ReadFile(metrics);
  EXPECT_NE(text.find("quorlin_disk_read_bytes_total{slot=\"1\",drive=\"" + loop.name() + "\"} " +
                      std::to_string(delivered) + "\n"),
            std::string::npos)
      << text;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, CliStopBytesTest,
    ::testing::Values(StopBytesCase{"DurationDepth1", "1", false},
                      StopBytesCase{"SignalDepth1", "1", true},
                      StopBytesCase{"DurationDepth4", "4", false},
                      StopBytesCase{"SignalDepth4", "4", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Threads of `pid` at nice value `nice` (the 19th field of their stat).
int ThreadsAtNice(pid_t pid, int nice) {
  int count = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string stat = ReadFile(tasks + "/" + e->d_name + "/stat");
      const std::size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream in(stat.substr(close + 2));
      std::string field;
      for (int i = 3; i <= 19 && in >> field; ++i)
        if (i == 19 && std::atoi(field.c_str()) == nice) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

// The disk reader runs at normal priority unless --disk-priority says
// otherwise; the narrower stays at the lowest (nice 10) in either case.
TEST_F(CliLinuxTest, TheDiskReaderRunsAtNormalPriorityUnlessTold) {
  if (::getpriority(PRIO_PROCESS, 0) != 0) GTEST_SKIP() << "the test runs below normal priority";
  LoopDevice loop;
  if (!AttachLoop(&loop, 8 * kMiB)) GTEST_SKIP() << "no loop device";
  for (const char* priority : {"", "lowest"}) {
    std::vector<std::string> args = {"--disk", loop.name(), "--no-smart", "--json"};
    if (*priority) {
      args.push_back("--disk-priority");
      args.push_back(priority);
    }
    CliProcess p;
    ASSERT_TRUE(p.Start(QUORLIN_CLI, args));
    const int want = *priority ? 2 : 1;
    int atLowest = 0;
    for (int i = 0; i < 100 && atLowest != want; ++i) {
      std::this_thread::sleep_for(20ms);
      atLowest = ThreadsAtNice(p.pid(), 10);
    }
    // A little longer: no second thread at the lowest comes later.
    std::this_thread::sleep_for(100ms);
    atLowest = ThreadsAtNice(p.pid(), 10);
    p.Signal(SIGTERM);
    const CliResult r = p.Finish(30);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(atLowest, want) << "--disk-priority " << (*priority ? priority : "not given");
  }
}

#ifdef QUORLIN_BADFS
// Real bad sectors: six 1 MiB chunks, 1, 3 and 5 of them bad, read for 2 s.
class CliBadSectorsTest : public CliLinuxTest {
 protected:
  void SetUp() override {
    CliLinuxTest::SetUp();
    if (IsSkipped()) return;
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    const std::int64_t length = 6 * kMiB;
    const std::string bad = std::to_string(kMiB + 4096) + ":512," + std::to_string(3 * kMiB) +
                            ":8192," + std::to_string(length - 512) + ":512";
    std::string why;
    ASSERT_TRUE(fs_.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), length, bad, &why)) << why;
    ASSERT_TRUE(loop_.Attach(fs_.disk(), &why)) << why;
  }
  CliResult Run() { return Run({"--json", "--metrics", Metrics()}); }
  CliResult Run(const std::vector<std::string>& outputs) {
    CliProcess p;
    std::vector<std::string> args = {"--disk", loop_.name(), "--duration", "2s"};
    args.insert(args.end(), outputs.begin(), outputs.end());
    p.Start(QUORLIN_CLI, args);
    return p.Finish(30);
  }
  std::string Metrics() const { return dir_.File("quorlin.prom"); }
  BadFsMount fs_;
  LoopDevice loop_;  // goes before the mount
};

// Failed reads give status 1, and the JSON Lines and the metrics file count
// every one of them.
TEST_F(CliBadSectorsTest, FailedReadsGiveStatus1AndJsonAndMetricsCountEveryOne) {
  const CliResult r = Run();
  EXPECT_TRUE(r.exited);
  ASSERT_EQ(r.status, 1) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  ASSERT_TRUE(summary.contains("disks")) << summary.dump();
  ASSERT_EQ(summary["disks"].size(), 1u);
  const std::int64_t errors = summary["disks"][0].value("errors", std::int64_t{-1});
  const std::int64_t bytes = summary["disks"][0].value("bytes_read", std::int64_t{-1});
  // Chunks are read in order, good and bad by turns (0 good, 1 bad, ...), so
  // after any number of reads the failed ones are as many as the good ones,
  // or one fewer.
  EXPECT_GT(errors, 0);
  EXPECT_EQ(bytes % kMiB, 0) << bytes;
  const std::int64_t goodReads = bytes / kMiB;
  EXPECT_TRUE(errors == goodReads || errors == goodReads - 1)
      << "errors " << errors << " good reads " << goodReads;
  std::int64_t reported = 0;
  for (const auto& e : OfType(objects, "error")) {
    EXPECT_EQ(e.value("load", ""), "disk");
    EXPECT_EQ(e.value("drive", ""), loop_.name());
    reported += e.value("new_errors", std::int64_t{0});
  }
  EXPECT_EQ(reported, errors);
  const std::string text = ReadFile(Metrics());
  EXPECT_NE(text.find("quorlin_disk_read_errors_total{slot=\"1\",drive=\"" + loop_.name() + "\"} " +
                      std::to_string(errors)),
            std::string::npos)
      << text;
}

// A read fails in every pass, many times a second: the JSON Lines, the log
// and the plain lines carry at most one error line a second (the first at
// once, what is held before the summary), and still count every failed read.
TEST_F(CliBadSectorsTest, FailedReadsComeAtMostOneErrorLineASecondEachCountedOnce) {
  const std::string log = dir_.File("quorlin.jsonl");
  const CliResult json = Run({"--json", "--log", log});
  ASSERT_EQ(json.status, 1) << json.err;
  for (const std::string* text : {&json.out, static_cast<const std::string*>(nullptr)}) {
    const std::string lines = text ? *text : ReadFile(log);
    const char* where = text ? "stdout" : "log";
    std::vector<nlohmann::json> objects;
    std::string why;
    ASSERT_TRUE(ParseJsonLines(lines, &objects, &why)) << where << ": " << why;
    ASSERT_FALSE(objects.empty()) << where;
    const std::int64_t errors = objects.back()["disks"][0].value("errors", std::int64_t{-1});
    EXPECT_GT(errors, 10) << where << ": the fixture fails reads many times a second";
    const auto events = OfType(objects, "error");
    EXPECT_GE(events.size(), 1u) << where;
    EXPECT_LE(events.size(), 5u) << where;
    EXPECT_LE(OfType(objects, "disk").size(), 5u) << where;
    std::int64_t reported = 0;
    for (const auto& e : events) reported += e.value("new_errors", std::int64_t{0});
    EXPECT_EQ(reported, errors) << where;
    if (!events.empty()) {
      EXPECT_EQ(events.back().value("errors", std::int64_t{-1}), errors) << where;
    }
  }

  // Plain lines: "Disk 1  loopN: 12 new failed reads, 12 in all".
  const CliResult plain = Run({});
  ASSERT_EQ(plain.status, 1) << plain.err;
  std::size_t lines = 0;
  std::int64_t last = -1;
  std::istringstream in(plain.out);
  for (std::string line; std::getline(in, line);) {
    if (line.find("new failed read") == std::string::npos) continue;
    ++lines;
    // "..., 12 in all" may be followed by "; bad bytes 1049088+1024, ...".
    const std::size_t inAll = line.find(" in all");
    ASSERT_NE(inAll, std::string::npos) << line;
    last = std::stoll(line.substr(line.rfind(", ", inAll) + 2));
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 5u) << plain.out.substr(0, 3000);
  const std::string verdict = " Read / " + std::to_string(last) + " Errors";
  const std::size_t summary = plain.out.find("Run ended");
  ASSERT_NE(summary, std::string::npos) << plain.out.substr(0, 3000);
  EXPECT_NE(plain.out.find(verdict, summary), std::string::npos)
      << "the last error line's total is the summary's: " << last;
}

// A loop device over a badfs file whose reads are served several at once:
// `options` choose the faults.
class CliDiskFaultTest : public CliLinuxTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void Mount(std::int64_t length, const std::string& bad, const std::vector<std::string>& options) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    std::string why;
    ASSERT_TRUE(fs_.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), length, bad, &why, options, true)) << why;
    ASSERT_TRUE(loop_.Attach(fs_.disk(), &why)) << why;
  }
  BadFsMount fs_;
  LoopDevice loop_;  // goes before the mount
};

using CliLateErrorsTest = CliDiskFaultTest;

// Reads that fail in the last half second before the run's end, before the
// next publish is due: the summary counts them and the exit status says so.
TEST_P(CliLateErrorsTest, ReadsFailingJustBeforeTheEndAreCountedInTheSummary) {
  const std::int64_t length = 64 * kMiB;
  Mount(length, "0:" + std::to_string(length), {"--bad-on-signal"});
  if (IsSkipped() || HasFatalFailure()) return;
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", loop_.name(), "--disk-depth", GetParam(),
                                    "--duration", "3s", "--json"}));
  // The run's time counts from its start line.
  p.WaitForOut("\"type\":\"start\"", 10s);
  std::this_thread::sleep_for(2650ms);
  fs_.Signal(SIGUSR1);  // every read fails from now on
  const CliResult r = p.Finish(30);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1) << "failed reads, and a clean exit status: " << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary");
  ASSERT_EQ(summary["disks"].size(), 1u);
  const std::int64_t errors = summary["disks"][0].value("errors", std::int64_t{-1});
  EXPECT_GT(errors, 0);
  std::int64_t reported = 0;
  for (const auto& e : OfType(objects, "error")) reported += e.value("new_errors", std::int64_t{0});
  EXPECT_EQ(reported, errors);
}

INSTANTIATE_TEST_SUITE_P(Depths, CliLateErrorsTest, ::testing::Values("1", "4"),
                         [](const auto& info) { return std::string("Depth") + info.param; });

using CliStopOnErrorTest = CliDiskFaultTest;

// --stop-on-error ends the run at the first failed read, but only once that
// read is narrowed: the summary and the bad-block list name its bad sector,
// though its narrowing (a piece and a sector read of 300 ms each) ends after
// the read's error is seen.
TEST_P(CliStopOnErrorTest, StopOnErrorStillTellsTheFirstFailedReadsBadSector) {
  const std::string sector = std::to_string(kMiB + 4096) + ":512";
  Mount(6 * kMiB, sector, {"--slow=" + sector, "--delay-ms=300"});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string list = dir_.File("quorlin.bb");
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", loop_.name(), "--disk-depth", GetParam(), "--json",
                                    "--stop-on-error", "--bad-blocks", list}));
  const CliResult r = p.Finish(30);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 1) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  EXPECT_EQ(summary.value("reason", ""), "stop-on-error");
  EXPECT_LT(summary.value("elapsed_s", 99.0), 5.0) << "the stop came late";
  EXPECT_EQ(summary["disks"][0]["bad_ranges"].dump(), "[[" + std::to_string(kMiB + 4096) + ",512]]");
  EXPECT_EQ(ReadFile(list), "257\n");
}

INSTANTIATE_TEST_SUITE_P(Depths, CliStopOnErrorTest, ::testing::Values("1", "32"),
                         [](const auto& info) { return std::string("Depth") + info.param; });

using CliNarrowingQueueTest = CliDiskFaultTest;

// A device bad throughout and larger than the narrowing queue: its reads
// fail far faster than they can be narrowed. The reads that find the queue
// full are reported whole, counted, and told in one note; none is lost.
TEST_P(CliNarrowingQueueTest, ReadsFailingFasterThanTheyAreNarrowedAreReportedWholeWithANote) {
  const std::int64_t length = 1100 * kMiB;
  Mount(length, "0:" + std::to_string(length), {});
  if (IsSkipped() || HasFatalFailure()) return;
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", loop_.name(), "--disk-depth", GetParam(), "--duration",
                                    "3s", "--json"}));
  const CliResult r = p.Finish(30);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 1) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  // Only the narrowing's own notes: the machine's (its kernel log, its
  // memory controllers) may come beside them.
  const auto notes = NotesFrom(objects, "narrowing");
  ASSERT_EQ(notes.size(), 1u) << r.out.substr(0, 2000);
  EXPECT_EQ(notes[0].value("source", ""), "narrowing");
  EXPECT_EQ(notes[0].value("load", ""), "disk");
  EXPECT_EQ(notes[0].value("drive", ""), loop_.name());
  const nlohmann::json& disk = objects.back()["disks"][0];
  const std::int64_t whole = disk.value("chunks_not_narrowed", std::int64_t{0});
  EXPECT_GT(whole, 0);
  // The first pass alone leaves some 70 of its 1100 failed reads no room in
  // the queue of 1024: each is in the ranges as a whole chunk.
  std::int64_t bytes = 0;
  for (const auto& range : disk["bad_ranges"]) bytes += range[1].get<std::int64_t>();
  EXPECT_GE(bytes, 50 * kMiB);
}

INSTANTIATE_TEST_SUITE_P(Depths, CliNarrowingQueueTest, ::testing::Values("32"),
                         [](const auto& info) { return std::string("Depth") + info.param; });

// The run ends while the narrower is stalled in chunk 2 (its sector reads
// there never answer) and chunk 4 still waits for it: the summary's bad
// ranges and the bad-block list still hold both chunks, whole, beside chunk
// 1's one narrowed sector, so no failed read is missing from the verdict.
TEST_F(CliDiskFaultTest, ChunksTheEndCutFromNarrowingAreInTheBadBlocksWhole) {
  const std::int64_t chunk1 = kMiB + 4096, chunk2 = 2 * kMiB + 4096, stalled = 2 * kMiB + 3 * 65536 + 4096,
                     chunk4 = 4 * kMiB + 4096;
  std::string bad;
  for (const std::int64_t at : {chunk1, chunk2, stalled, chunk4})
    bad += (bad.empty() ? "" : ",") + std::to_string(at) + ":512";
  // Only reads below a piece (the narrower's sector reads) stall.
  Mount(8 * kMiB, bad, {"--stall=" + std::to_string(stalled) + ":512", "--stall-below=65537"});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string list = dir_.File("bad-blocks.txt");
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", loop_.name(), "--duration", "2s", "--json", "--bad-blocks", list}));
  p.WaitForOut("\"type\":\"summary\"", 20s);
  fs_.Signal(SIGUSR2);  // the stalled read ends: so does the process
  const CliResult r = p.Finish(10);
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary");
  ASSERT_EQ(summary["disks"].size(), 1u);
  EXPECT_EQ(summary["disks"][0]["bad_ranges"],
            nlohmann::json::parse("[[" + std::to_string(chunk1) + ",512],[" + std::to_string(2 * kMiB) + "," +
                                  std::to_string(kMiB) + "],[" + std::to_string(4 * kMiB) + "," +
                                  std::to_string(kMiB) + "]]"))
      << summary["disks"][0].dump();
  std::set<std::int64_t> blocks;
  std::istringstream in(ReadFile(list));
  for (std::int64_t block; in >> block;) blocks.insert(block);
  for (const std::int64_t at : {chunk1, chunk2, stalled, chunk4})
    EXPECT_EQ(blocks.count(at / 4096), 1u) << "the bad sector at " << at << " is not in the bad-block list";
}

using CliStalledReadTest = CliDiskFaultTest;

// SIGTERM with a read stalled in the device: the summary, the log and the
// metrics are written at once, the disk marked as still in a read; the
// process ends once the read does.
TEST_P(CliStalledReadTest, SignalWritesTheSummaryAtOnceAndMarksTheDiskStillInARead) {
  const std::int64_t length = 64 * kMiB;
  Mount(length, "", {"--stall=" + std::to_string(3 * kMiB) + ":4096"});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string log = dir_.File("run.jsonl"), metrics = dir_.File("quorlin.prom");
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", loop_.name(), "--disk-depth", GetParam(), "--json",
                                    "--log", log, "--metrics", metrics}));
  // From the start line on, the reader reaches the stalled chunk within
  // milliseconds; a loaded machine may be slow to get there.
  p.WaitForOut("\"type\":\"start\"", 10s);
  std::this_thread::sleep_for(1500ms);
  p.Signal(SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  bool summarised = false;
  while (!summarised && std::chrono::steady_clock::now() - signalled < 10s) {
    summarised = p.OutSoFar().find("\"type\":\"summary\"") != std::string::npos;
    if (!summarised) std::this_thread::sleep_for(10ms);
  }
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  EXPECT_TRUE(summarised) << "no summary within 10 s of SIGTERM";
  RecordProperty("summary_after_signal_s", std::to_string(seconds));
  EXPECT_NE(ReadFile(log).find("\"type\":\"summary\""), std::string::npos) << "the log lacks it";
  EXPECT_NE(ReadFile(metrics).find("quorlin_disk_read_errors_total"), std::string::npos);

  fs_.Signal(SIGUSR2);  // the read ends: so does the process
  const CliResult r = p.Finish(10);
  EXPECT_TRUE(r.exited) << "still running 10 s after the stalled read ended";
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary");
  EXPECT_EQ(summary.value("reason", ""), "signal");
  ASSERT_EQ(summary["disks"].size(), 1u);
  EXPECT_EQ(summary["disks"][0].value("stop_state", ""), "stopping, a read is still under way");
  EXPECT_GE(summary["disks"][0].value("bytes_read", std::int64_t{0}), 3 * kMiB);
}

INSTANTIATE_TEST_SUITE_P(Depths, CliStalledReadTest, ::testing::Values("1", "4", "32"),
                         [](const auto& info) { return std::string("Depth") + info.param; });

using CliSlowReadsTest = CliDiskFaultTest;

// The metrics file's samples, "name{labels}" -> value.
std::map<std::string, double> Samples(const std::string& text) {
  std::map<std::string, double> samples;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// promtool's verdict on a metrics file: its exit status and what it said;
// -1 where it is missing.
int Promtool(const std::string& file, std::string* said) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) return -1;
  const std::string command = "promtool check metrics < '" + file + "' 2>&1";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) said->append(buffer, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Chunks 3 and 10 of sixteen answer after 250 ms: their reads, and only
// theirs, are the slow reads, each told as a warning and listed in the
// summary with its offset, bytes and time; the latency classes count every
// read, and the metrics give them as a histogram that promtool accepts. A
// slow read is a warning: the run passes, unless --fail-on-slow, when it
// fails with the reason in the summary.
TEST_P(CliSlowReadsTest, SlowChunksAreListedCountedAndFailTheRunOnlyWhenAsked) {
  const std::int64_t length = 16 * kMiB;
  Mount(length, "",
        {"--slow=" + std::to_string(3 * kMiB + 4096) + ":512," + std::to_string(10 * kMiB) + ":4096",
         "--delay-ms=250"});
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string metrics = dir_.File("quorlin.prom");
  const std::vector<std::string> run = {"--disk", loop_.name(), "--disk-depth", GetParam(),
                                        "--slow-read", "150"};
  std::vector<std::string> args = run;
  args.insert(args.end(), {"--duration", "2s", "--json", "--metrics", metrics});
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, args));
  const CliResult r = p.Finish(30);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << "slow reads are warnings: " << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& summary = objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary");
  EXPECT_EQ(summary["slow_read_ms"], 150);
  EXPECT_EQ(summary["fail_on_slow"], false);
  EXPECT_EQ(summary["slow_reads_failed"], false);
  ASSERT_EQ(summary["disks"].size(), 1u);
  const nlohmann::json& disk = summary["disks"][0];
  EXPECT_EQ(disk.value("errors", -1), 0);
  const std::int64_t reads = disk.value("bytes_read", std::int64_t{0}) / kMiB;
  EXPECT_GE(reads, 16) << "not one pass in 2 s";

  // Every read counted in one class; the slow ones at 150 ms or more.
  const nlohmann::json& classes = disk["latency_ms_classes"];
  std::int64_t counted = 0;
  for (const char* c : {"5", "20", "50", "150", "500", "inf"}) counted += classes.value(c, std::int64_t{-1});
  EXPECT_EQ(counted, reads) << classes.dump();
  const std::int64_t slowCount = disk.value("slow_read_count", std::int64_t{-1});
  EXPECT_GE(slowCount, 2);
  EXPECT_EQ(classes.value("500", std::int64_t{0}) + classes.value("inf", std::int64_t{0}), slowCount)
      << classes.dump();

  // The list: the slow chunks by turns, each a whole chunk of 250 ms or
  // more; one read at a time, they alone (with reads in flight a read is
  // timed from its submit, and one queued behind a slow one may be slow).
  const nlohmann::json& slow = disk["slow_reads"];
  ASSERT_EQ(static_cast<std::int64_t>(slow.size()), slowCount);
  int at3 = 0, at10 = 0;
  for (const nlohmann::json& read : slow) {
    const std::int64_t offset = read.value("offset", std::int64_t{-1});
    const bool slowChunk = offset == 3 * kMiB || offset == 10 * kMiB;
    EXPECT_TRUE(slowChunk || std::string(GetParam()) != "1") << read.dump();
    at3 += offset == 3 * kMiB ? 1 : 0;
    at10 += offset == 10 * kMiB ? 1 : 0;
    EXPECT_EQ(read.value("bytes", 0), kMiB);
    EXPECT_GE(read.value("ms", 0.0), slowChunk ? 250.0 : 150.0);
    EXPECT_LT(read.value("ms", 0.0), 5000.0);
    EXPECT_EQ(read.value("failed", true), false);
  }
  EXPECT_GE(at3, 1);
  EXPECT_LE(std::abs(at3 - at10), 1) << slow.dump();

  // Each one told as it came, in order.
  const auto warnings = OfType(objects, "warning");
  ASSERT_EQ(warnings.size(), slow.size());
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_EQ(warnings[i].value("warning", ""), "slow_read");
    EXPECT_EQ(warnings[i].value("drive", ""), loop_.name());
    EXPECT_EQ(warnings[i]["offset"], slow[i]["offset"]) << i;
    EXPECT_EQ(warnings[i]["ms"], slow[i]["ms"]) << i;
    EXPECT_EQ(warnings[i].value("slow_reads", std::int64_t{0}), static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(warnings[i].value("fails_run", true), false);
  }
  EXPECT_TRUE(OfType(objects, "error").empty());

  // The histogram: cumulative buckets of the same counts.
  const std::map<std::string, double> samples = Samples(ReadFile(metrics));
  const std::string labels = "slot=\"1\",drive=\"" + loop_.name() + "\"";
  std::int64_t cumulative = 0;
  const char* const les[] = {"0.005", "0.02", "0.05", "0.15", "0.5", "+Inf"};
  const char* const keys[] = {"5", "20", "50", "150", "500", "inf"};
  for (int c = 0; c < 6; ++c) {
    cumulative += classes.value(keys[c], std::int64_t{0});
    const std::string bucket = "quorlin_disk_read_duration_seconds_bucket{" + labels + ",le=\"" + les[c] + "\"}";
    ASSERT_TRUE(samples.count(bucket)) << bucket;
    EXPECT_EQ(samples.at(bucket), static_cast<double>(cumulative)) << bucket;
  }
  const std::string sum = "quorlin_disk_read_duration_seconds_sum{" + labels + "}";
  const std::string count = "quorlin_disk_read_duration_seconds_count{" + labels + "}";
  ASSERT_TRUE(samples.count(sum) && samples.count(count));
  EXPECT_EQ(samples.at(count), static_cast<double>(reads));
  EXPECT_NEAR(samples.at(sum), disk.value("timed_read_s", -1.0), 1e-6);
  EXPECT_GE(samples.at(sum), 0.25 * static_cast<double>(slowCount));
  EXPECT_EQ(samples.at("quorlin_disk_slow_reads_total{" + labels + "}"), static_cast<double>(slowCount));
  std::string said;
  const int verdict = Promtool(metrics, &said);
  if (verdict >= 0) {
    EXPECT_EQ(verdict, 0) << said;
    EXPECT_EQ(said, "");
  } else {
    RecordProperty("promtool", "missing (Debian package prometheus): the file was not linted");
  }

  // With --fail-on-slow the same reads fail the run: status 1, each slow
  // read a warning line, and the reason above the verdict.
  args = run;
  args.insert(args.end(), {"--duration", "1s", "--fail-on-slow"});
  CliProcess failing;
  ASSERT_TRUE(failing.Start(QUORLIN_CLI, args));
  const CliResult f = failing.Finish(30);
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.status, 1) << f.out.substr(0, 3000) << f.err;
  EXPECT_NE(f.out.find("Warning: Disk 1  " + loop_.name() + ": slow read: 1048576 bytes at offset "),
            std::string::npos)
      << f.out.substr(0, 3000);
  EXPECT_NE(f.out.find("Slow reads fail this run (--fail-on-slow): reads of 150 ms or more"),
            std::string::npos)
      << f.out.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(Depths, CliSlowReadsTest, ::testing::Values("1", "4"),
                         [](const auto& info) { return std::string("Depth") + info.param; });

using CliManySlowReadsTest = CliDiskFaultTest;

// Every read slow: the first 1024 are told and listed, every one counted,
// and one note says the later ones are only counted. With --fail-on-slow
// and --stop-on-error the first slow read ends the run.
TEST_P(CliManySlowReadsTest, BeyondTheFirst1024SlowReadsAreCountedNotListed) {
  const std::int64_t length = 32 * kMiB;
  Mount(length, "", {"--slow=0:" + std::to_string(length), "--delay-ms=2"});
  if (IsSkipped() || HasFatalFailure()) return;
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", loop_.name(), "--disk-depth", GetParam(), "--slow-read",
                                    "1", "--json"}));
  p.WaitForOut("\"source\":\"slow-reads\"", 20s);
  p.Signal(SIGTERM);
  const CliResult r = p.Finish(30);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& disk = objects.back()["disks"][0];
  EXPECT_GT(disk.value("slow_read_count", std::int64_t{0}), 1024);
  EXPECT_EQ(disk["slow_reads"].size(), 1024u);
  EXPECT_EQ(OfType(objects, "warning").size(), 1024u);
  const auto notes = NotesFrom(objects, "slow-reads");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].value("source", ""), "slow-reads");
  EXPECT_EQ(notes[0].value("load", ""), "disk");
  EXPECT_EQ(notes[0].value("text", ""), "more than 1024 slow reads: the later ones are counted, not listed");

  CliProcess first;
  ASSERT_TRUE(first.Start(QUORLIN_CLI, {"--disk", loop_.name(), "--disk-depth", GetParam(), "--slow-read",
                                        "1", "--fail-on-slow", "--stop-on-error", "--json"}));
  const CliResult f = first.Finish(20);
  EXPECT_TRUE(f.exited) << "the first slow read did not end the run";
  EXPECT_EQ(f.status, 1) << f.err;
  std::vector<nlohmann::json> stopped;
  if (!Json(f, &stopped)) return;
  EXPECT_EQ(stopped.back().value("reason", ""), "stop-on-error");
  EXPECT_EQ(stopped.back().value("slow_reads_failed", false), true);
  EXPECT_GE(OfType(stopped, "warning").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Depths, CliManySlowReadsTest, ::testing::Values("32"),
                         [](const auto& info) { return std::string("Depth") + info.param; });

// The list's edge: a run of exactly 1024 slow reads tells every one and no
// note; one of 1025 tells the same 1024 and one note. Every chunk but the
// last is slow, and the reader stalls in the last one, so a run has exactly
// one slow read a chunk.
struct SlowReadCapCase {
  const char* name;
  std::int64_t slowChunks;
};

class CliSlowReadCapTest : public CliLinuxTest, public ::testing::WithParamInterface<SlowReadCapCase> {
 protected:
  BadFsMount fs_;
  LoopDevice loop_;  // goes before the mount
};

TEST_P(CliSlowReadCapTest, TheFirst1024AreToldAndOneNoteOnlyBeyondThem) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
  const std::int64_t slow = GetParam().slowChunks;
  std::string why;
  const std::string stalled = dir_.File("stalled");
  ASSERT_TRUE(fs_.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), (slow + 1) * kMiB, "", &why,
                        {"--slow=0:" + std::to_string(slow * kMiB), "--delay-ms=2",
                         "--stall=" + std::to_string(slow * kMiB) + ":4096", "--stall-mark=" + stalled},
                        true))
      << why;
  ASSERT_TRUE(loop_.Attach(fs_.disk(), &why)) << why;
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", loop_.name(), "--disk-depth", "1", "--slow-read", "1", "--json"}));
  // The reader at the stalled chunk (badfs marks it; a sanitizer build takes
  // far longer to get there), then its output told: it stops growing once it
  // is (a stalled reader publishes nothing, so the last slow reads are told
  // with the summary).
  const auto begin = std::chrono::steady_clock::now();
  while (::access(stalled.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() - begin < 300s)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(::access(stalled.c_str(), F_OK), 0) << "the reader never reached the stalled chunk";
  const auto reached = std::chrono::steady_clock::now();
  std::size_t seen = 0;
  while (std::chrono::steady_clock::now() - reached < 30s) {
    std::this_thread::sleep_for(1s);
    const std::size_t now = p.OutSoFar().size();
    if (now == seen && now > 0) break;
    seen = now;
  }
  p.Signal(SIGTERM);
  p.WaitForOut("\"type\":\"summary\"", 10s);
  fs_.Signal(SIGUSR2);  // the stalled read ends: so does the process
  const CliResult r = p.Finish(10);
  EXPECT_TRUE(r.exited);
  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  const nlohmann::json& disk = objects.back()["disks"][0];
  EXPECT_EQ(disk.value("slow_read_count", std::int64_t{0}), slow);
  EXPECT_EQ(disk["slow_reads"].size(), 1024u);
  EXPECT_EQ(OfType(objects, "warning").size(), 1024u);
  EXPECT_EQ(NotesFrom(objects, "slow-reads").size(), slow > 1024 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Edge, CliSlowReadCapTest,
                         ::testing::Values(SlowReadCapCase{"Exactly1024", 1024}, SlowReadCapCase{"Then1025", 1025}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bad-block list against the surface scan's own on the same device,
// byte for byte: EIO ranges aligned neither to 4096 bytes nor to 1 MiB, one
// across a chunk boundary, one across 64 KiB pieces, one in the device's
// last, partial chunk; at depth 1 and 32, behind 512- and 4096-byte logical
// sectors. The error events' ranges add up to the summary's, which are the
// sectors the bad ranges touch.
struct BadBlocksCase {
  const char* depth;
  std::uint32_t sectorBytes;
};

class CliBadBlocksTest : public CliLinuxTest, public ::testing::WithParamInterface<BadBlocksCase> {
 protected:
  static constexpr std::int64_t kLength = 6 * kMiB + 3 * 4096;
  static std::vector<std::pair<std::int64_t, std::int64_t>> Bad() {
    return {{kMiB + 1000, 100},
            {2 * kMiB - 700, 1400},
            {3 * kMiB + 65236, 9000},
            {4 * kMiB + 300000, 70000},
            {6 * kMiB + 8192 + 100, 10}};
  }
  BadFsMount fs_;
  LoopDevice loop_;  // goes before the mount
};

TEST_P(CliBadBlocksTest, TheListEqualsTheSurfaceScansOwnByteForByte) {
  const BadBlocksCase c = GetParam();
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
  const char* badblocks = "/usr/sbin/badblocks";
  if (::access(badblocks, X_OK) != 0) GTEST_SKIP() << "no badblocks (e2fsprogs) to compare with";
  std::string bad;
  for (const auto& [offset, bytes] : Bad())
    bad += (bad.empty() ? "" : ",") + std::to_string(offset) + ":" + std::to_string(bytes);
  std::string why;
  ASSERT_TRUE(fs_.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), kLength, bad, &why, {}, true)) << why;
  ASSERT_TRUE(loop_.Attach(fs_.disk(), &why, c.sectorBytes)) << why;

  const std::string list = dir_.File("quorlin.bb");
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--disk", loop_.name(), "--disk-depth", c.depth, "--duration",
                                    "3s", "--json", "--bad-blocks", list}));
  const CliResult r = p.Finish(30);
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 1) << r.err;

  const std::string theirs = dir_.File("badblocks.out");
  CliProcess scan;
  ASSERT_TRUE(scan.Start(badblocks, {"-b", "4096", "-o", theirs, "/dev/" + loop_.name()}));
  const CliResult scanned = scan.Finish(60);
  ASSERT_TRUE(scanned.exited);
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  const std::string expected = ReadFile(theirs);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ReadFile(list), expected);

  std::vector<nlohmann::json> objects;
  if (!Json(r, &objects)) return;
  std::vector<ByteRange> sectors, told;
  for (const auto& [offset, bytes] : Bad()) {
    const std::int64_t from = offset / c.sectorBytes * c.sectorBytes;
    const std::int64_t to = (offset + bytes + c.sectorBytes - 1) / c.sectorBytes * c.sectorBytes;
    sectors.push_back({from, to - from});
  }
  std::int64_t reported = 0;
  for (const auto& e : OfType(objects, "error")) {
    reported += e.value("new_errors", std::int64_t{0});
    for (const auto& range : e["bad_ranges"]) told.push_back({range[0], range[1]});
  }
  const nlohmann::json& disk = objects.back()["disks"][0];
  EXPECT_EQ(reported, disk.value("errors", std::int64_t{-1}));
  std::vector<ByteRange> summarised;
  for (const auto& range : disk["bad_ranges"]) summarised.push_back({range[0], range[1]});
  EXPECT_EQ(summarised, MergeByteRanges(sectors));
  EXPECT_EQ(MergeByteRanges(told), summarised) << "the events' ranges are the summary's";
  EXPECT_EQ(disk.value("chunks_not_narrowed", std::int64_t{-1}), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliBadBlocksTest,
                         ::testing::Values(BadBlocksCase{"1", 512}, BadBlocksCase{"32", 512},
                                           BadBlocksCase{"1", 4096}, BadBlocksCase{"32", 4096}),
                         [](const auto& info) {
                           return std::string("Depth") + info.param.depth + "Sector" +
                                  std::to_string(info.param.sectorBytes);
                         });
#endif

}  // namespace
