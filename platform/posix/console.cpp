// Stop requests through a manual-reset event of sync.h (an eventfd): the
// signal handler only sets a flag and signals the event, one write, both
// async-signal-safe, and the waiting thread waits on the event.
#include "platform/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sync.h"

namespace platform {
namespace {

std::atomic<int> g_stopRequested{0};
Handle g_stopEvent = nullptr;
std::atomic<std::uint32_t> g_resizes{0};

void OnResizeSignal(int) { g_resizes.fetch_add(1); }

void OnStopSignal(int) {
  const int saved = errno;
  g_stopRequested.store(1);
  SetEvent(g_stopEvent);
  errno = saved;
}

}  // namespace

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int StdoutColumns() {
  struct winsize size = {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

int StdoutRows() {
  struct winsize size = {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_row;
}

bool StdoutTakesEscapes() {
  const char* term = std::getenv("TERM");
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

void RestoreStdoutMode() {}

std::uint32_t TerminalResizes() { return g_resizes.load(); }

bool InstallStopRequestHandler() {
  if (g_stopEvent) return true;
  g_stopEvent = CreateManualResetEvent();
  if (!g_stopEvent) return false;
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A reader of standard output that goes away (a pipe into head) must not
  // end the run without its stop: its writes fail instead.
  ::signal(SIGPIPE, SIG_IGN);
  // A resize only counts: the status block is redrawn to the new width.
  struct sigaction resize = {};
  resize.sa_handler = OnResizeSignal;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &resize, nullptr);
  // A hangup (the terminal gone, or a service manager's reload) ends the run
  // as a stop would, summary and all.
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0 &&
         ::sigaction(SIGHUP, &action, nullptr) == 0;
}

bool WaitForStopRequest(std::uint32_t timeout_ms) {
  if (g_stopRequested.load()) return true;
  if (!g_stopEvent) return false;
  Wait(g_stopEvent, timeout_ms);
  return g_stopRequested.load() != 0;
}

void RequestStop() {
  g_stopRequested.store(1);
  SetEvent(g_stopEvent);
}

void StopRequestHandled() {}

}  // namespace platform
