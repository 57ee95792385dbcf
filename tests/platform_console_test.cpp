// The console services a status block relies on: the width of standard
// output's terminal, its resizes, and whether it takes escape sequences.
// POSIX: a pseudo-terminal of the test's own as standard output. Windows: a
// console of its own, read back cell by cell.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include "platform/win32/win32.h"
#else
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32
// Standard output on a pseudo-terminal of `columns` for the test's length.
class PtyStdout {
 public:
  explicit PtyStdout(int columns) {
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(slave_, STDOUT_FILENO);
  }
  ~PtyStdout() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return saved_ >= 0; }
  void Resize(int columns) {
    struct winsize size = {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = 24;
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

 private:
  int master_ = -1, slave_ = -1, saved_ = -1;
};

TEST(PlatformConsole, ColumnsOfTheTerminalAndItsResizes) {
  ASSERT_TRUE(platform::InstallStopRequestHandler());
  PtyStdout pty(77);
  ASSERT_TRUE(pty.ok());
  EXPECT_TRUE(platform::StdoutIsTerminal());
  EXPECT_EQ(platform::StdoutColumns(), 77);
  const std::uint32_t before = platform::TerminalResizes();
  pty.Resize(133);
  ::raise(SIGWINCH);  // the kernel sends it to the terminal's foreground group, not to us
  EXPECT_EQ(platform::StdoutColumns(), 133);
  EXPECT_GE(platform::TerminalResizes(), before + 1);
}

TEST(PlatformConsole, NoColumnsOffATerminal) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  ::dup2(pipes[1], STDOUT_FILENO);
  const int columns = platform::StdoutColumns();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(pipes[0]);
  ::close(pipes[1]);
  EXPECT_EQ(columns, 0);
}

TEST(PlatformConsole, EscapesUnlessTermIsDumbOrUnset) {
  const char* saved = std::getenv("TERM");
  const std::string keep = saved ? saved : "";
  const struct {
    const char* term;  // null: unset
    bool escapes;
  } cases[] = {{"xterm-256color", true}, {"screen", true}, {"linux", true},
               {"dumb", false},          {"", false},      {nullptr, false}};
  for (const auto& c : cases) {
    if (c.term)
      ::setenv("TERM", c.term, 1);
    else
      ::unsetenv("TERM");
    EXPECT_EQ(platform::StdoutTakesEscapes(), c.escapes) << (c.term ? c.term : "(unset)");
  }
  if (saved)
    ::setenv("TERM", keep.c_str(), 1);
  else
    ::unsetenv("TERM");
}
#else
// The characters of the console's row `y` from column 0, `n` of them.
std::string Row(HANDLE out, SHORT y, DWORD n) {
  std::string text(n, '\0');
  DWORD read = 0;
  ::ReadConsoleOutputCharacterA(out, text.data(), n, COORD{0, y}, &read);
  text.resize(read);
  return text;
}

// Whatever the console does with escapes, the answer matches it: where it
// says yes an erase and a cursor move work, where it says no the probe left
// nothing on the screen.
TEST(PlatformConsole, EscapesOnlyWhereTheConsoleTakesThem) {
  ::FreeConsole();
  if (!::AllocConsole()) GTEST_SKIP() << "no console can be made here";
  HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  HANDLE savedOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, out);
  EXPECT_TRUE(platform::StdoutIsTerminal());
  EXPECT_GT(platform::StdoutColumns(), 0);
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(out, &info));
  const SHORT y = info.dwCursorPosition.Y;
  const bool escapes = platform::StdoutTakesEscapes();
  DWORD written = 0;
  if (escapes) {
    const char text[] = "abcdef\r\x1b[2KXY\x1b[1CZ";
    ::WriteConsoleA(out, text, sizeof text - 1, &written, nullptr);
    EXPECT_EQ(Row(out, y, 6), "XY Z  ");
  } else {
    EXPECT_EQ(Row(out, y, 6), "      ") << "the probe is wiped out";
  }
  platform::RestoreStdoutMode();
  ::SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
  ::CloseHandle(out);
  ::FreeConsole();
  std::printf("console takes escapes: %s\n", escapes ? "yes" : "no");
}
#endif

}  // namespace
