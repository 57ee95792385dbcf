// quorlin-cli's status block on a real terminal, read back as a person sees
// it: a tmux pane of 60, 80 and 200 columns, resized mid-run, over a disk
// with real bad sectors (the badfs fixture behind a loop device); and on a
// pseudo-terminal of the test's own, what a terminal without escapes gets.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/badfs_mount.h"
#include "support/loop_device.h"
#include "support/temp_dir.h"
#include "support/tmux_pane.h"

namespace {

constexpr std::int64_t kMiB = 1048576;

std::size_t Width(const std::string& line) {
  std::size_t n = 0;
  for (const char c : line)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// The lines of `screen` that hold `text`.
std::vector<std::string> With(const std::vector<std::string>& screen, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : screen)
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}
// The lines of `screen` that begin with `text` (rows of the block; the
// error lines above it begin with the clock time).
std::vector<std::string> Starting(const std::vector<std::string>& screen, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : screen)
    if (line.rfind(text, 0) == 0) found.push_back(line);
  return found;
}

// A status block shown whole at `columns`: every row of it fits without
// touching the last column, the disk's row shows its failed reads and the
// verdict line is there once, so no stale block or piece of one is left.
// The error and note lines above it wrap as any long line does.
void ExpectWholeBlock(const std::vector<std::string>& screen, int columns, const std::string& drive,
                      const std::string& where) {
  const std::string text = Joined(screen);
  for (const std::string& line : screen) {
    const bool row = line.rfind("Memory ", 0) == 0 || line.rfind("CPU  ", 0) == 0 ||
                     line.rfind("Disk ", 0) == 0 || line.find("Errors Detected") != std::string::npos;
    if (row) EXPECT_LT(Width(line), static_cast<std::size_t>(columns)) << where << ": " << line << "\n" << text;
  }
  const std::vector<std::string> verdicts = With(screen, "Errors Detected!");
  ASSERT_EQ(verdicts.size(), 1u) << where << "\n" << text;
  EXPECT_EQ(verdicts[0].rfind("0 Errors", 0), std::string::npos) << where << "\n" << text;
  const std::vector<std::string> disk = Starting(screen, "Disk 1  " + drive);
  ASSERT_EQ(disk.size(), 1u) << where << "\n" << text;
  EXPECT_NE(disk[0].find(" Errors"), std::string::npos) << where << ": " << disk[0];
  EXPECT_EQ(disk[0].find("/ 0 Errors"), std::string::npos) << where << ": the count is there: " << disk[0];
  EXPECT_EQ(Starting(screen, "CPU  1 thread").size(), 1u) << where << "\n" << text;
}

// Six 1 MiB chunks, the second, fourth and sixth bad, behind a loop device.
class TerminalBadDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QUORLIN_BADFS
    GTEST_SKIP() << "the badfs fixture is not built";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: a loop device";
    if (!TmuxPane::Available()) GTEST_SKIP() << "no tmux";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    const std::string bad = std::to_string(kMiB + 4096) + ":512," + std::to_string(3 * kMiB) + ":8192," +
                            std::to_string(6 * kMiB - 512) + ":512";
    std::string why;
    ASSERT_TRUE(fs_.Mount(QUORLIN_BADFS, dir_.Dir("mnt"), 6 * kMiB, bad, &why)) << why;
    ASSERT_TRUE(loop_.Attach(fs_.disk(), &why)) << why;
#endif
  }
  // The run as a shell line: its status, then a pause that keeps the pane.
  std::string Command(const std::string& duration, const std::string& env = "TERM=xterm-256color") const {
    return "env " + env + " " + std::string(QUORLIN_CLI) + " --cpu 1 --disk " + loop_.name() +
           " --duration " + duration + "; echo EXIT=$?; sleep 60";
  }
  TempDir dir_;
  BadFsMount fs_;
  LoopDevice loop_;  // goes before the mount
};

class TerminalWidthTest : public TerminalBadDiskTest, public ::testing::WithParamInterface<int> {};

// At each width every row fits and the failed reads stay in sight, with the
// elapsed and remaining time where there is room; the summary follows at the
// end, with the terminal wrapping lines again.
TEST_P(TerminalWidthTest, TheBlockFitsAndShowsTheErrors) {
  const int columns = GetParam();
  TmuxPane pane;
  ASSERT_TRUE(pane.Start(Command("4s"), columns, 20));
  ASSERT_TRUE(pane.WaitFor("Errors Detected!", 10)) << Joined(pane.Screen());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::vector<std::string> screen = pane.Screen();
  ExpectWholeBlock(screen, columns, loop_.name(), std::to_string(columns) + " columns");
  if (columns >= 80) {
    EXPECT_EQ(With(screen, "Elapsed: 0:00:0").size(), 1u) << Joined(screen);
    EXPECT_EQ(With(screen, "Remaining: 0:00:0").size(), 1u) << Joined(screen);
    EXPECT_EQ(With(screen, "Pass ").size(), 1u) << Joined(screen);
  }
  ASSERT_TRUE(pane.WaitFor("EXIT=1", 15)) << Joined(pane.Screen());
  const std::vector<std::string> end = pane.Screen();
  EXPECT_EQ(With(end, "Run ended (duration)").size(), 1u) << Joined(end);
  EXPECT_EQ(pane.WrapFlag(), "1") << "lines wrap again after the run";
}

INSTANTIATE_TEST_SUITE_P(Columns, TerminalWidthTest, ::testing::Values(60, 80, 200));

// Made narrower and then wider mid-run, the terminal shows one whole block
// of the new width each time, and no piece of the old one.
TEST_F(TerminalBadDiskTest, AResizeMidRunRedrawsTheBlockToTheNewWidth) {
  TmuxPane pane;
  ASSERT_TRUE(pane.Start(Command("20s"), 200, 20));
  ASSERT_TRUE(pane.WaitFor("Errors Detected!", 10)) << Joined(pane.Screen());
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ExpectWholeBlock(pane.Screen(), 200, loop_.name(), "200 columns");
  for (const int columns : {60, 120, 45}) {
    ASSERT_TRUE(pane.Resize(columns, 20));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ExpectWholeBlock(pane.Screen(), columns, loop_.name(), "resized to " + std::to_string(columns));
  }
}

// The verdict of a run with errors stands on red, unless NO_COLOR asks for
// no colour.
TEST_F(TerminalBadDiskTest, TheVerdictIsRedWithErrorsUnlessNoColor) {
  for (const char* env : {"TERM=xterm-256color", "TERM=xterm-256color NO_COLOR=1"}) {
    SCOPED_TRACE(env);
    TmuxPane pane;
    ASSERT_TRUE(pane.Start(Command("20s", env), 100, 20));
    ASSERT_TRUE(pane.WaitFor("Errors Detected!", 10)) << Joined(pane.Screen());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const std::string shown = pane.ScreenWithColours();
    const std::size_t verdict = shown.find("Errors Detected!");
    ASSERT_NE(verdict, std::string::npos) << shown;
    const std::size_t line = shown.rfind('\n', verdict);
    const std::string before = shown.substr(line == std::string::npos ? 0 : line, verdict - line);
    EXPECT_EQ(before.find("41m") != std::string::npos, std::string(env).find("NO_COLOR") == std::string::npos)
        << before;
  }
}

// Output through a pseudo-terminal of the test's own, `columns` wide, with
// the environment `env` (NAME=VALUE; a bare NAME unsets it).
struct PtyRun {
  std::string out;
  int status = -1;
};
PtyRun RunOnPty(const std::vector<std::string>& args, const std::vector<std::string>& env, int columns) {
  PtyRun run;
  struct winsize size = {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return run;
  if (pid == 0) {
    for (const std::string& e : env) {
      const std::size_t eq = e.find('=');
      if (eq == std::string::npos)
        ::unsetenv(e.c_str());
      else
        ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv;
    std::vector<std::string> all = {QUORLIN_CLI};
    all.insert(all.end(), args.begin(), args.end());
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(QUORLIN_CLI, argv.data());
    ::_exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has closed its side
    run.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// A terminal that takes no escapes gets plain lines, time-stamped, with no
// control sequence; one that does gets the block.
TEST(TerminalEscapes, PlainLinesWhereTermIsDumbOrUnset) {
  if (::access(QUORLIN_CLI, X_OK) != 0) GTEST_SKIP() << "no quorlin-cli";
  const struct {
    const char* name;
    std::vector<std::string> env;
    bool block;
  } cases[] = {
      {"TERM=dumb", {"TERM=dumb"}, false},
      {"TERM unset", {"TERM"}, false},
      {"TERM empty", {"TERM="}, false},
      {"TERM=xterm", {"TERM=xterm"}, true},
  };
  for (const auto& c : cases) {
    const PtyRun run = RunOnPty({"--cpu", "1", "--duration", "1s"}, c.env, 80);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.out;
    EXPECT_EQ(run.out.find("\x1b") != std::string::npos, c.block) << c.name << "\n" << run.out;
    EXPECT_NE(run.out.find("Run ended (duration)"), std::string::npos) << c.name << "\n" << run.out;
    if (!c.block) EXPECT_NE(run.out.find(" started: CPU 1 threads"), std::string::npos) << c.name;
  }
}

}  // namespace
