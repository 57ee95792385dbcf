// Stop requests through SetConsoleCtrlHandler and a manual-reset event. The
// system ends the process when the handler of a console close, logoff or
// shutdown returns, so that handler waits until the program says its stop is
// done (the system allows it a few seconds).
#include "platform/console.h"

#include <atomic>

#include "platform/win32/win32.h"

namespace platform {
namespace {

std::atomic<int> g_stopRequested{0};
HANDLE g_stopEvent = nullptr;
HANDLE g_handledEvent = nullptr;
// Standard output's console mode before StdoutTakesEscapes changed it.
DWORD g_savedMode = 0;
bool g_modeChanged = false;

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

BOOL WINAPI OnConsoleControl(DWORD type) {
  g_stopRequested.store(1);
  if (g_stopEvent) ::SetEvent(g_stopEvent);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    if (g_handledEvent) ::WaitForSingleObject(g_handledEvent, INFINITE);
  }
  return TRUE;
}

}  // namespace

bool StdoutIsTerminal() {
  DWORD mode = 0;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode) != 0;
}

int StdoutColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : 0;
}

int StdoutRows() {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return rows > 0 ? rows : 0;
}

bool StdoutTakesEscapes() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(out, &mode)) return false;
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    if (!::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    // A console that keeps the flag off without failing the call takes no
    // escapes either.
    DWORD now = 0;
    if (!::GetConsoleMode(out, &now) || !(now & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    if (!g_modeChanged) g_savedMode = mode;
    g_modeChanged = true;
  }
  // Some consoles take the flag and still print escapes as text (Wine's).
  // An escape that moves nothing tells: where it moved the cursor, it was
  // printed, and is wiped out again.
  CONSOLE_SCREEN_BUFFER_INFO before = {}, after = {};
  DWORD written = 0;
  if (!::GetConsoleScreenBufferInfo(out, &before) || !::WriteConsoleA(out, "\x1b[0m", 4, &written, nullptr) ||
      !::GetConsoleScreenBufferInfo(out, &after)) {
    RestoreStdoutMode();
    return false;
  }
  if (after.dwCursorPosition.X != before.dwCursorPosition.X ||
      after.dwCursorPosition.Y != before.dwCursorPosition.Y) {
    ::SetConsoleCursorPosition(out, before.dwCursorPosition);
    DWORD filled = 0;
    ::FillConsoleOutputCharacterW(out, L' ', 4, before.dwCursorPosition, &filled);
    RestoreStdoutMode();
    return false;
  }
  return true;
}

void RestoreStdoutMode() {
  if (g_modeChanged) ::SetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), g_savedMode);
  g_modeChanged = false;
}

std::uint32_t TerminalResizes() { return 0; }

bool InstallStopRequestHandler() {
  if (g_stopEvent) return true;
  g_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_handledEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!g_stopEvent || !g_handledEvent) return false;
  return ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

bool WaitForStopRequest(std::uint32_t timeout_ms) {
  if (g_stopRequested.load()) return true;
  if (!g_stopEvent) return false;
  ::WaitForSingleObject(g_stopEvent, timeout_ms);
  return g_stopRequested.load() != 0;
}

void RequestStop() {
  g_stopRequested.store(1);
  if (g_stopEvent) ::SetEvent(g_stopEvent);
}

void StopRequestHandled() {
  if (g_handledEvent) ::SetEvent(g_handledEvent);
}

}  // namespace platform
