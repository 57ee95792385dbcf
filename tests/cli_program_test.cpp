// quorlin-cli as a user runs it, on both builds: what bad usage, --help and
// --version give, and a short CPU run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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
      {{"--memory", "12x"}, "--memory"},
      {{"--memory", "0"}, "--memory"},
      {{"--memory", "-5"}, "--memory"},
      {{"--memory", "3", "--memory-instances", "4"}, "--memory"},
      {{"--memory", "16", "--memory-instances", "0"}, "--memory-instances"},
      {{"--memory", "16", "--wait", "1s"}, "--wait"},
      {{"--memory", "16", "--wait", "2147484"}, "--wait"},
      {{"--memory", "16", "--memory-priority", "realtime"}, "--memory-priority"},
      {{"--wait", "1"}, "--memory"},
      {{"--cpu", "1", "--duration", "90"}, "--duration"},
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

TEST(CliProgram, VersionIsTheVersionRecordsFigure) {
  const CliResult r = RunCli({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0.0.5.0\n");
}

TEST(CliProgram, HelpListsEveryOptionWithItsUnitOrDefault) {
  const CliResult r = RunCli({"--help"});
  EXPECT_EQ(r.status, 0);
  const char* expected[] = {"--memory MB|auto", "--wait SEC", "default 0.0", "--memory-priority",
                            "default below-normal", "--memory-instances N", "--cpu THREADS",
                            "--busy SEC", "--idle SEC", "default 5.0", "--cpu-priority",
                            "default idle", "--disk NAME", "--duration", "90s", "--stop-on-error",
                            "--json", "--log FILE", "--metrics FILE", "--version"};
  for (const char* text : expected) EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

// A short CPU run ends by itself after its duration, cleanly; its JSON Lines
// have the start, both phases and the summary.
TEST(CliProgram, ShortCpuRunEndsAfterItsDurationWithStatus0AndJsonOfItsPhases) {
  const CliResult r = RunCli({"--cpu", "1", "--busy", "0.2", "--idle", "0.2", "--cpu-priority",
                              "normal", "--duration", "2s", "--json"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.err, "");
  EXPECT_GE(r.seconds, 1.9);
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
  // 2 s of 0.2 s phases: both phases shown, several times.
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
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(r.seconds, 30.0);
}
#endif

}  // namespace
