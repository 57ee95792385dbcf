// RunProgram's contract on both builds (the Windows one under Wine): the
// program found on PATH by its name, every argument arriving as it was given
// whatever it holds, the exit status, the output bounded, a program that
// does not end killed at the time limit or on the cancel.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win32/win32.h"
#else
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"
#endif

namespace {

constexpr char kChild[] = "quorlin-process-child";

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The fixture program's folder first on PATH, as a stand-in is put there.
    std::string dir = QUORLIN_PROCESS_CHILD_DIR;
#ifdef _WIN32
    if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
    for (char& c : dir)
      if (c == '/') c = '\\';
    const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string path = dir + ";" + old;
    SetEnvironmentVariableA("PATH", path.c_str());
#else
    const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir + ":" + old).c_str(), 1);
#endif
  }
};

TEST_F(ProcessTest, EveryArgumentArrivesAsGivenWithoutAShell) {
  const std::vector<std::string> args = {
      "plain",   "two words", "",        "quote\"inside", "back\\slash", "trailing\\", "tail\\\"q",
      "  lead",  "$(echo no)", "a;b|c&d", "*",            "%PATH%",      "\\\\server\\share\\"};
  std::vector<std::string> all = {"echo"};
  all.insert(all.end(), args.begin(), args.end());
  const platform::ProgramResult r = platform::RunProgram(kChild, all, 1 << 20, 30000);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 0);
  std::string expected;
  for (const std::string& a : args) expected += std::to_string(a.size()) + ":" + a + "\n";
  EXPECT_EQ(r.output, expected);
  EXPECT_FALSE(r.outputCut);
  EXPECT_FALSE(r.timedOut);
}

TEST_F(ProcessTest, ExitStatusIsTheProgramsOwn) {
  for (const int status : {0, 1, 3, 42, 255}) {
    const platform::ProgramResult r =
        platform::RunProgram(kChild, {"exit", std::to_string(status)}, 4096, 30000);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_TRUE(r.exited) << status;
    EXPECT_EQ(r.exitStatus, status);
    EXPECT_EQ(r.output, "bye\n");
  }
}

TEST_F(ProcessTest, OutputBeyondTheLimitIsCutAndTheProgramStillEnds) {
  struct Case {
    long bytes;
    std::size_t limit;
  };
  for (const Case c : {Case{1000, 4096}, Case{4096, 4096}, Case{300000, 4096}, Case{300000, 0}}) {
    const platform::ProgramResult r =
        platform::RunProgram(kChild, {"bytes", std::to_string(c.bytes)}, c.limit, 30000);
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_TRUE(r.exited) << c.bytes;
    EXPECT_FALSE(r.timedOut);
    const std::size_t kept = static_cast<std::size_t>(c.bytes) < c.limit ? static_cast<std::size_t>(c.bytes) : c.limit;
    EXPECT_EQ(r.output, std::string(kept, 'x'));
    EXPECT_EQ(r.outputCut, static_cast<std::size_t>(c.bytes) > c.limit) << c.bytes;
  }
}

TEST_F(ProcessTest, AProgramThatDoesNotEndIsKilledAtTheTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  const platform::ProgramResult r = platform::RunProgram(kChild, {"sleep", "60000"}, 4096, 300);
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.exited);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(r.output, "");
}

TEST_F(ProcessTest, ACancelKillsTheProgramAtOnce) {
  std::atomic<bool> cancel{false};
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancel.store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  const platform::ProgramResult r = platform::RunProgram(kChild, {"sleep", "60000"}, 4096, 60000, &cancel);
  canceller.join();
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_TRUE(r.cancelled);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.exited);
}

TEST_F(ProcessTest, OnlyANameFoundOnPathRuns) {
  for (const char* name : {"quorlin-no-such-program", "", "tests/quorlin-process-child",
                           "/bin/sh", "..\\quorlin-process-child", "C:quorlin-process-child"}) {
    const platform::ProgramResult r = platform::RunProgram(name, {"exit", "0"}, 4096, 30000);
    EXPECT_FALSE(r.found) << name;
    EXPECT_FALSE(r.started) << name;
    EXPECT_FALSE(r.error.empty()) << name;
  }
}

#ifndef _WIN32
// A script that hangs in a program it started: the kill reaches that one
// too, so nothing it started is left running (with the output pipe open).
TEST_F(ProcessTest, AScriptHangingInItsOwnChildIsKilledWithIt) {
  TempDir dir;
  ASSERT_TRUE(dir.Write("quorlin-hang",
                        "#!/bin/sh\necho started\nsleep 60 &\necho $! > \"$(dirname \"$0\")/child\"\nwait\n"));
  ::chmod(dir.File("quorlin-hang").c_str(), 0755);
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", (dir.path() + ":" + old).c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  const platform::ProgramResult r = platform::RunProgram("quorlin-hang", {}, 4096, 500);
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_LT(SecondsSince(start), 5.0);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.output, "started\n");
  std::ifstream in(dir.File("child"));
  long child = 0;
  ASSERT_TRUE(in >> child);
  // Gone, or a zombie its new parent has yet to reap, within a few seconds.
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    gone = !(stat >> pid >> name >> state) || state == "Z";
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "the script's child " << child << " still runs";
}

// A file of the name that is not executable is passed over for the next.
TEST_F(ProcessTest, AFileThatCannotRunIsPassedOver) {
  TempDir dir;
  ASSERT_TRUE(dir.Write(kChild, "not a program\n"));
  ::chmod(dir.File(kChild).c_str(), 0644);
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", (dir.path() + ":" + old).c_str(), 1);
  const platform::ProgramResult r = platform::RunProgram(kChild, {"exit", "7"}, 4096, 30000);
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_TRUE(r.exited) << r.error;
  EXPECT_EQ(r.exitStatus, 7);
}

// An empty or relative entry of PATH is the working folder, where anyone
// may have left a file of the name: never looked in.
TEST_F(ProcessTest, TheWorkingFolderIsNeverSearched) {
  TempDir dir;
  ASSERT_TRUE(dir.Write("quorlin-here", "#!/bin/sh\necho ran\n"));
  ::chmod(dir.File("quorlin-here").c_str(), 0755);
  char* was = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  const std::string old = std::getenv("PATH");
  for (const char* path : {"", ":/usr/bin", "/usr/bin::/bin", ".", "./", "/usr/bin:."}) {
    ::setenv("PATH", path, 1);
    const platform::ProgramResult r = platform::RunProgram("quorlin-here", {}, 4096, 30000);
    EXPECT_FALSE(r.found) << "PATH=" << path;
    EXPECT_EQ(r.output, "") << "PATH=" << path;
  }
  ::setenv("PATH", old.c_str(), 1);
  EXPECT_EQ(::chdir(was), 0);
  std::free(was);
}

// The program starts with no signal blocked or ignored, whatever the caller
// had: quorlin-cli ignores SIGPIPE and its threads may block signals.
TEST_F(ProcessTest, TheProgramGetsTheDefaultSignalsNotTheCallers) {
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &before);
  sigset_t block, was;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &was);
  const platform::ProgramResult r = platform::RunProgram(kChild, {"signals"}, 4096, 30000);
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
  ::sigaction(SIGPIPE, &before, nullptr);
  ASSERT_TRUE(r.exited) << r.error;
  // The standard signals 1..31 (the C library keeps two of the real-time
  // ones for itself).
  unsigned long long blocked = ~0ull, ignored = ~0ull;
  ASSERT_EQ(std::sscanf(r.output.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << r.output;
  EXPECT_EQ(blocked & 0x7FFFFFFFull, 0u) << r.output;
  EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << r.output;
}
#endif

}  // namespace
