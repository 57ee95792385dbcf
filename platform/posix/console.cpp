// Stop requests through a self-pipe: the signal handler only sets a flag and
// writes one byte, both async-signal-safe, and the waiting thread polls the
// pipe's read end.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

std::atomic<int> g_stopRequested{0};
int g_pipe[2] = {-1, -1};

void WriteWakeByte() {
  const int fd = g_pipe[1];
  if (fd < 0) return;
  const char byte = 1;
  const int saved = errno;
  // A full pipe already wakes the waiter: the byte may be dropped.
  [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  errno = saved;
}

void OnStopSignal(int) {
  g_stopRequested.store(1);
  WriteWakeByte();
}

}  // namespace

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool InstallStopRequestHandler() {
  if (g_pipe[0] >= 0) return true;
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
    return false;
  }
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A reader of standard output that goes away (a pipe into head) must not
  // end the run without its stop: its writes fail instead.
  ::signal(SIGPIPE, SIG_IGN);
  return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

bool WaitForStopRequest(std::uint32_t timeout_ms) {
  if (g_stopRequested.load()) return true;
  if (g_pipe[0] < 0) return false;
  pollfd fd = {g_pipe[0], POLLIN, 0};
  const int timeout = timeout_ms > 0x7FFFFFFFu ? -1 : static_cast<int>(timeout_ms);
  if (::poll(&fd, 1, timeout) > 0) {
    char sink[64];
    while (::read(g_pipe[0], sink, sizeof sink) > 0) {
    }
  }
  return g_stopRequested.load() != 0;
}

void RequestStop() {
  g_stopRequested.store(1);
  WriteWakeByte();
}

void StopRequestHandled() {}

}  // namespace platform
