// quorlin-cli as a user runs it, on both builds: what bad usage, --help and
// --version give, a refusal, a short CPU run, and its end by a stop request.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_process.h"
#include "support/json_lines.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace {

CliResult RunCli(const std::vector<std::string>& args, double timeoutSeconds = 30.0) {
  CliProcess p;
  if (!p.Start(QUORLIN_CLI, args)) return CliResult{};
  return p.Finish(timeoutSeconds);
}

struct BadUsage {
  std::vector<std::string> args;
  const char* reason;  // part of the one line on standard error
};

TEST(CliProgram, BadUsageExits64WithOneLineReasonAndTheHint) {
  const BadUsage cases[] = {
      {{"--cpu", "1", "--frobnicate"}, "--frobnicate"},
      {{}, "no load"},
      {{"--duration", "1m"}, "no load"},
      {{"--cpu", "0"}, "--cpu"},
      {{"--cpu", "17"}, "--cpu"},
      {{"--cpu", "two"}, "--cpu"},
      {{"--cpu", "4x"}, "--cpu"},
      {{"--cpu", "1", "--busy", "-1"}, "--busy"},
      {{"--cpu", "1", "--idle", "nan"}, "--idle"},
      {{"--cpu", "1", "--idle", "inf"}, "--idle"},
      {{"--cpu", "1", "--busy", "2147483.648"}, "--busy"},  // its milliseconds beyond 32 bits
      {{"--cpu", "1", "--idle", "2147484"}, "--idle"},
      {{"--cpu", "1", "--cpu-priority", "high"}, "--cpu-priority"},
      {{"--busy", "1"}, "--cpu"},
      {{"--cpu", "1", "--cpu-method", "avx512"}, "--cpu-method"},
      {{"--cpu-method", "fma"}, "--cpu"},
      {{"--memory", "12x"}, "--memory"},
      {{"--memory", "0"}, "--memory"},
      {{"--memory", "-5"}, "--memory"},
      {{"--memory", "3", "--memory-instances", "4"}, "--memory"},
      {{"--memory", "16", "--memory-instances", "0"}, "--memory-instances"},
      {{"--memory", "16", "--wait", "1s"}, "--wait"},
      {{"--memory", "16", "--wait", "2147484"}, "--wait"},
      {{"--memory", "16", "--memory-priority", "realtime"}, "--memory-priority"},
      {{"--wait", "1"}, "--memory"},
      {{"--cpu", "1", "--duration", "30m1h"}, "--duration"},
      {{"--cpu", "1", "--duration", "1h1h"}, "--duration"},
      {{"--cpu", "1", "--duration", "1h30"}, "--duration"},
      {{"--memory", "512K"}, "--memory"},
      {{"--memory", "1Q"}, "--memory"},
      {{"--memory", "1GB2"}, "--memory"},
      {{"--memory", "101%"}, "--memory"},
      {{"--memory", "0%"}, "--memory"},
      {{"--memory", "%"}, "--memory"},
      {{"--memory", "4096T"}, "--memory"},
      {{"--cpu", "1", "--json-interval", "1"}, "--json-interval: only with --json or --log"},
      {{"--cpu", "1", "--json", "--json-interval", "-1"}, "--json-interval"},
      {{"--cpu", "1", "--json", "--json-interval", "1s"}, "--json-interval"},
      {{"--cpu", "1", "--json", "--json-interval", ""}, "--json-interval: the value is empty"},
      {{"--disk", "no-such-drive"}, "--disk: 'no-such-drive' is no drive here (quorlin-cli --list-drives"},
      {{"--cpu", "1", "--duration", "90x"}, "--duration"},
      {{"--cpu", "1", "--duration", "0s"}, "--duration"},
      {{"--cpu", "1", "--duration", "s"}, "--duration"},
      {{"--cpu", "1", "--duration", "-1m"}, "--duration"},
      {{"--disk", "a", "--disk", "b", "--disk", "c", "--disk", "d", "--disk", "e", "--disk", "f"},
       "--disk"},
      {{"--disk", "a", "--disk-depth", "0"}, "--disk-depth"},
      {{"--disk", "a", "--disk-depth", "33"}, "--disk-depth"},
      {{"--disk", "a", "--disk-depth", "4k"}, "--disk-depth"},
      {{"--cpu", "1", "--disk-depth", "4"}, "--disk"},
      // Neither runs for ever nor ends at once as a clean run.
      {{"--cpu", "1", "--duration", ""}, "--duration: the value is empty"},
      {{"--cpu", "1", "--busy", ""}, "--busy: the value is empty"},
      {{"--cpu", "1", "--duration", "9e18s"}, "--duration"},
      {{"--memory", "--duration", "2s"}, "--memory needs a value"},
  };
  for (const BadUsage& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const CliResult r = RunCli(c.args);
    EXPECT_TRUE(r.exited) << line;
    EXPECT_EQ(r.status, 64) << line << "\n" << r.err;
    EXPECT_EQ(r.out, "") << line;
    // One line: the reason, then the hint.
    ASSERT_FALSE(r.err.empty()) << line;
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << line << "\n" << r.err;
    EXPECT_NE(first.find(c.reason), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(first.find("--help"), std::string::npos) << line << "\n" << r.err;
  }
}

// A drive that is not there is bad usage before any load starts: one line
// naming it as the user gave it, with its control characters escaped, and
// how to list the drives. (A drive that is there but cannot be opened is
// refused with the system's reason and status 2: the Linux tests.)
TEST(CliProgram, ADriveThatIsNotThereIsBadUsageSayingHowToListThem) {
  const struct {
    const char* drive;
    const char* shown;
  } cases[] = {{"no-such-drive", "'no-such-drive'"},
               {"\x1b[31mred", "'\\x1b[31mred'"},
#ifdef _WIN32
               {"\\\\.\\PhysicalDrive0", "'\\\\.\\PhysicalDrive0'"},
#else
               {"/dev/no-such-drive", "'/dev/no-such-drive'"},
               {"/tmp", "'/tmp'"},
#endif
  };
  for (const auto& c : cases) {
    const CliResult r = RunCli({"--memory", "16", "--disk", c.drive, "--duration", "5s"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("quorlin-cli: --disk: ") + c.shown +
                         " is no drive here (quorlin-cli --list-drives lists them). See --help.\n");
  }
}

// --list-drives: every drive a --disk takes, each line starting with its
// name, which a run then accepts.
TEST(CliProgram, ListDrivesGivesNamesADiskTakes) {
  const CliResult r = RunCli({"--list-drives"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
#ifdef _WIN32
  EXPECT_NE(r.out.find("C:"), std::string::npos) << r.out;
#endif
  std::size_t begin = 0;
  int lines = 0;
  while (begin < r.out.size() && lines < 3) {
    const std::size_t end = r.out.find('\n', begin);
    ASSERT_NE(end, std::string::npos) << "the last line ends too";
    const std::string line = r.out.substr(begin, end - begin);
    const std::string name = line.substr(0, line.find("  "));
    begin = end + 1;
    // Other tests attach and detach loop devices meanwhile: one listed a
    // moment ago may be gone.
    if (name.rfind("loop", 0) == 0) continue;
    // Bad usage would come at once; a drive taken starts (or is refused
    // opening, status 2).
    const CliResult run = RunCli({"--disk", name, "--duration", "0.2", "--json"});
    EXPECT_NE(run.status, 64) << name << ": " << run.err;
    ++lines;
  }
}

// The program, the version record's figure, the build and the commit, each
// on its line.
TEST(CliProgram, VersionNamesTheProgramVersionBuildAndCommit) {
  const CliResult r = RunCli({"--version"});
  EXPECT_EQ(r.status, 0);
#ifdef _WIN32
  const char* build = "windows x86_64";
#else
  const char* build = "linux x86_64";
#endif
  const std::regex version(std::string("quorlin-cli 0\\.0\\.5\\.0\nbuild: ") + build +
                           ", [A-Za-z]+ [0-9.]+\ncommit: ([0-9a-f]{12}(\\+changes)?|unknown)\n");
  EXPECT_TRUE(std::regex_match(r.out, version)) << r.out;
}

TEST(CliProgram, HelpListsEveryOptionWithItsUnitOrDefault) {
  const CliResult r = RunCli({"--help"});
  EXPECT_EQ(r.status, 0);
  const char* expected[] = {"--memory SIZE|N%|auto", "1G is 1024 MB", "90%", "--wait SEC", "default 0.0", "--memory-priority",
                            "default below-normal", "--memory-instances N", "--cpu THREADS",
                            "--busy SEC", "--idle SEC", "default 5.0", "--cpu-priority",
                            "default idle", "--disk NAME", "--duration", "90s", "--stop-on-error",
                            "--json", "--log FILE", "--metrics FILE", "--version",
                            "9/10 of the available memory", "1h30m", "--json-interval SEC",
                            "--list-drives", "/dev/disk/by-id/", "Exit status:", "  0   pass",
                            "  1   fail", "  2   a load could not start", "  3   incomplete",
                            "  64  bad usage"};
  for (const char* text : expected) EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// A short CPU run ends by itself after its duration, cleanly; its JSON Lines
// have the start, both phases and the summary.
TEST(CliProgram, ShortCpuRunEndsAfterItsDurationWithStatus0AndJsonOfItsPhases) {
  // Phases a little over a second, so that the JSON's pace of one update a
  // second a load shows every one of them.
  const CliResult r = RunCli({"--cpu", "1", "--busy", "1.1", "--idle", "1.1", "--cpu-priority",
                              "normal", "--duration", "4s", "--json"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, "");
  EXPECT_GE(r.seconds, 3.9);
  EXPECT_LT(r.seconds, 15.0);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> objects;
  std::string why;
  ASSERT_TRUE(ParseJsonLines(r.out, &objects, &why)) << why;
  ASSERT_FALSE(objects.empty()) << "no JSON on standard output";
  EXPECT_EQ(objects.front().value("type", ""), "start");
  EXPECT_EQ(objects.back().value("type", ""), "summary");
  for (const auto& j : objects) {
    EXPECT_TRUE(j.contains("monotonic_s")) << j.dump();
    EXPECT_TRUE(j.contains("wall_time")) << j.dump();
  }
  // 4 s of 1.1 s phases: both phases shown, several times.
  const auto cpu = OfType(objects, "cpu");
  int busy = 0, idle = 0;
  for (const auto& j : cpu) {
    if (j.value("phase", "") == "busy") ++busy;
    if (j.value("phase", "") == "idle") ++idle;
  }
  EXPECT_GE(busy, 2);
  EXPECT_GE(idle, 2);
  const nlohmann::json& summary = objects.back();
  EXPECT_EQ(summary.value("reason", ""), "duration");
  EXPECT_EQ(summary.value("exit_status", -1), 0);
}

// A machine with no memory controller counters to read (this one, and
// Windows): one note saying so, at most one about the log of hardware
// errors where it cannot be read, and a clean run.
TEST(CliProgram, NoMemoryControllerCountersIsOneNoteAndNoFailure) {
#ifndef _WIN32
  if (std::filesystem::exists("/sys/devices/system/edac/mc/mc0"))
    GTEST_SKIP() << "this machine has memory controller counters";
#endif
  const CliResult r = RunCli({"--cpu", "1", "--duration", "1s", "--json"});
  EXPECT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> objects;
  std::string why;
  ASSERT_TRUE(ParseJsonLines(r.out, &objects, &why)) << why;
  ASSERT_FALSE(objects.empty());
  std::size_t edac = 0, log = 0;
  for (const auto& n : OfType(objects, "note")) {
    EXPECT_EQ(n.value("load", ""), "machine") << n.dump();
    const std::string source = n.value("source", "");
    if (source == "edac") {
      ++edac;
      EXPECT_EQ(n.value("text", "").rfind("no memory controller counters", 0), 0u) << n.dump();
    } else {
      ++log;
      EXPECT_TRUE(source == "kmsg" || source == "whea") << n.dump();
    }
  }
  EXPECT_EQ(edac, 1u) << r.out;
  EXPECT_LE(log, 1u) << r.out;
  EXPECT_TRUE(OfType(objects, "error").empty()) << r.out;
  const nlohmann::json& machine = objects.back()["machine"];
  EXPECT_FALSE(machine.value("memory_controllers_read", true));
  EXPECT_EQ(machine.value("errors", -1), 0);
  EXPECT_TRUE(machine["memory_controllers"].empty());
}

// --json-interval: a load's updates on standard output and in the log at
// most one per its seconds (the newest held one goes out before the
// summary); the default is one a second.
TEST(CliProgram, JsonIntervalPacesTheUpdatesOfStandardOutputAndTheLog) {
  const std::filesystem::path log = std::filesystem::temp_directory_path() / "quorlin_json_interval.jsonl";
  const struct {
    const char* interval;
    double seconds;
  } cases[] = {{"2.5", 2.5}, {"1", 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    std::error_code ec;
    std::filesystem::remove(log, ec);
    // A phase every 0.3 s: an update each time.
    const CliResult r = RunCli({"--cpu", "1", "--busy", "0.3", "--idle", "0.3", "--cpu-priority", "normal",
                                "--duration", "4", "--json", "--json-interval", c.interval, "--log",
                                log.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(log, std::ios::binary);
    const std::string logText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string* text : {&r.out, &logText}) {
      std::vector<nlohmann::json> objects;
      std::string why;
      ASSERT_TRUE(ParseJsonLines(*text, &objects, &why)) << why;
      const auto cpu = OfType(objects, "cpu");
      ASSERT_GE(cpu.size(), 2u);
      EXPECT_LE(cpu.size(), static_cast<std::size_t>(4.0 / c.seconds) + 2) << *text;
      // Each object carries the time of the newest figures it stands for,
      // at most one 0.3 s phase before it went out.
      for (std::size_t i = 1; i + 1 < cpu.size(); ++i)
        EXPECT_GE(cpu[i].value("monotonic_s", 0.0) - cpu[i - 1].value("monotonic_s", 0.0), c.seconds - 0.35)
            << i;
    }
  }
  std::error_code ec;
  std::filesystem::remove(log, ec);
}

// Busy and idle 0: the workers are busy the whole run with no switching, so
// the JSON has one CPU object, not one per flip.
TEST(CliProgram, ZeroBusyAndIdleTimesGiveOneBusyPhaseAndNoFlood) {
  const CliResult r = RunCli({"--cpu", "1", "--busy", "0", "--idle", "0", "--cpu-priority",
                              "normal", "--duration", "2s", "--json"});
  EXPECT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> objects;
  std::string why;
  ASSERT_TRUE(ParseJsonLines(r.out, &objects, &why)) << why;
  EXPECT_LT(objects.size(), 50u);
  const auto cpu = OfType(objects, "cpu");
  ASSERT_EQ(cpu.size(), 1u) << r.out.substr(0, 2000);
  EXPECT_EQ(cpu[0].value("phase", ""), "busy");
  EXPECT_EQ(objects.back().value("type", ""), "summary");
  EXPECT_EQ(objects.back()["cpu"].value("phase", ""), "busy");
}

#ifndef _WIN32
// A hangup is taken as SIGTERM: the loads stop through their engines, the
// summary is written and the status is the run's own: incomplete (3) before
// a planned end, a pass (0) where the run had none.
TEST(CliProgram, HangupEndsTheRunAsSigtermDoes) {
  const struct {
    int sig;
    bool planned;
  } cases[] = {{SIGTERM, true}, {SIGHUP, true}, {SIGTERM, false}, {SIGHUP, false}};
  for (const auto& c : cases) {
    const int sig = c.sig;
    SCOPED_TRACE(std::to_string(sig) + (c.planned ? " with --duration" : " without"));
    CliProcess p;
    std::vector<std::string> args = {"--cpu", "1", "--busy", "0.2", "--idle", "0.2", "--cpu-priority",
                                     "normal", "--json"};
    if (c.planned) args.insert(args.end(), {"--duration", "60s"});
    ASSERT_TRUE(p.Start(QUORLIN_CLI, args));
    for (int i = 0; i < 500 && p.OutSoFar().find("\"start\"") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    p.Signal(sig);
    const CliResult r = p.Finish(30);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.signal;
    EXPECT_EQ(r.status, c.planned ? 3 : 0) << r.err;
    EXPECT_LT(r.seconds, 30.0);
    std::vector<nlohmann::json> objects;
    std::string why;
    ASSERT_TRUE(ParseJsonLines(r.out, &objects, &why)) << why;
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back().value("type", ""), "summary");
    EXPECT_EQ(objects.back().value("reason", ""), "signal");
    EXPECT_EQ(objects.back().value("verdict", ""), c.planned ? "incomplete" : "pass");
    EXPECT_EQ(objects.back().value("exit_status", -1), c.planned ? 3 : 0);
  }
}

// The text summary of a run cut short ends saying so, with the status.
TEST(CliProgram, ASignalBeforeThePlannedEndIsToldLastInTheText) {
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--cpu", "1", "--cpu-priority", "normal", "--duration", "12h"}));
  for (int i = 0; i < 500 && p.OutSoFar().find("started") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  p.Signal(SIGINT);
  const CliResult r = p.Finish(30);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.out.find("Run ended (signal) after "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0 Errors Detected.\n"), std::string::npos) << r.out;
  const std::string last = "Incomplete: a signal stopped the run before its planned end (43200 sec), exit status 3\n";
  ASSERT_GT(r.out.size(), last.size());
  EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
}
#endif

// An output that is not a regular file (nor, for the log, a terminal) is
// refused before any load starts, with status 2 and a reason naming it:
// the same on both builds. The device is NUL on Windows, which no rename
// can replace; on Linux a null device node made in the folder (as root),
// never the system's own: a fault in the refusal would rename a file over
// it.
TEST(CliProgram, AFolderOrADeviceAsAnOutputIsRefusedWithStatus2) {
  const std::filesystem::path top = std::filesystem::temp_directory_path() / "quorlin_cli_outputs";
  std::error_code ec;
  std::filesystem::remove_all(top, ec);
  const std::filesystem::path folder = top / "folder";
  std::filesystem::create_directories(folder);
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = (top / "null").string();
  const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
#endif
  const struct {
    const char* option;
    std::string path;
    const char* kind;
  } cases[] = {
      {"--metrics", folder.string(), "folder"},
      {"--log", folder.string(), "folder"},
      {"--metrics", device, "character device"},
      {"--log", device, "character device"},
  };
  for (const auto& c : cases) {
#ifndef _WIN32
    if (c.path == device && !haveDevice) continue;  // making a device node needs root
#endif
    const CliResult r = RunCli({"--cpu", "1", "--duration", "60s", c.option, c.path});
    EXPECT_TRUE(r.exited) << c.option << " " << c.path;
    EXPECT_EQ(r.status, 2) << c.option << " " << c.path << "\n" << r.err;
    EXPECT_LT(r.seconds, 30.0) << "refused before the run";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string("quorlin-cli: ") + (c.option + 2) + ": " + c.path + " is ", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(c.kind), std::string::npos) << r.err;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
#ifndef _WIN32
  if (haveDevice) {
    EXPECT_TRUE(std::filesystem::is_character_file(device));
  }
#endif
  std::filesystem::remove_all(top, ec);
}

#ifdef _WIN32
// Ctrl+Break reaches the console handler: the loads stop, the program ends
// by itself long before its duration, cleanly.
TEST(CliProgram, CtrlBreakStopsTheRunAndExitsCleanly) {
  // The event goes through a console the child shares: make one where the
  // test has none (as under ctest).
  DWORD mode = 0;
  if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) ::AllocConsole();
  CliProcess p;
  p.SetNewProcessGroup();
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--cpu", "1", "--busy", "0.2", "--idle", "0.2", "--cpu-priority",
                                    "normal", "--duration", "60s", "--json"}));
  ::Sleep(1500);
  if (!::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, p.pid())) {
    p.Finish(0);
    GTEST_SKIP() << "no console to send Ctrl+Break through (error " << ::GetLastError() << ")";
  }
  const CliResult r = p.Finish(30);
  EXPECT_TRUE(r.exited);
  // Before the run's planned end: incomplete.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_LT(r.seconds, 30.0);
}
#endif

}  // namespace

namespace {

// Two memory testers: the summary's total is the bytes of both testers' whole
// passes over the wall clock they ran in, more than nothing and at most what
// their speeds summed come to; every memory update carries the run's total
// so far.
TEST(CliProgram, TwoMemoryTestersGiveATotalByTheWallClockNoMoreThanTheirSpeedsSummed) {
  const CliResult r = RunCli({"--memory", "64", "--memory-instances", "2", "--memory-patterns", "page",
                              "--duration", "3s", "--json"});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<nlohmann::json> objects;
  std::string why;
  ASSERT_TRUE(ParseJsonLines(r.out, &objects, &why)) << why;
  ASSERT_FALSE(objects.empty());
  const nlohmann::json& summary = objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary");
  ASSERT_TRUE(summary.contains("memory_total")) << summary.dump();
  const nlohmann::json& total = summary["memory_total"];
  ASSERT_EQ(summary["memory"].size(), 2u);
  double sum = 0;
  std::int64_t bytes = 0;
  for (const auto& m : summary["memory"]) {
    sum += m["copy_gib_per_s"].get<double>() + m["compare_gib_per_s"].get<double>();
    bytes += m["bytes"].get<std::int64_t>();
    EXPECT_GT(m["bytes"].get<std::int64_t>(), 0) << m.dump();
  }
  EXPECT_EQ(total["bytes"].get<std::int64_t>(), bytes);
  EXPECT_GT(total["gib_per_s"].get<double>(), 0.0);
  EXPECT_LE(total["gib_per_s"].get<double>(), sum);
  EXPECT_GT(total["seconds"].get<double>(), 0.0);
  EXPECT_LE(total["seconds"].get<double>(), summary["elapsed_s"].get<double>());
  EXPECT_NEAR(total["gib_per_s"].get<double>(),
              static_cast<double>(bytes) / 1073741824.0 / total["seconds"].get<double>(), 1e-9 * sum);
  const auto updates = OfType(objects, "memory");
  ASSERT_FALSE(updates.empty());
  // The run's so far, of both testers: never less than the updating
  // tester's own bytes, and under way once passes have ended.
  std::int64_t most = 0;
  for (const auto& u : updates) {
    ASSERT_TRUE(u.contains("memory_total")) << u.dump();
    EXPECT_GE(u["memory_total"]["bytes"].get<std::int64_t>(), u["bytes"].get<std::int64_t>()) << u.dump();
    most = std::max(most, u["memory_total"]["bytes"].get<std::int64_t>());
  }
  EXPECT_GT(most, 0);
}

}  // namespace
