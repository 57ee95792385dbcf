// posix_spawn of the path found on PATH (not spawnp: what runs is the file
// looked at), in a process group of its own so a kill reaches whatever it
// started, with the default signal dispositions and an empty mask whatever
// the caller had (quorlin-cli ignores SIGPIPE).
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process_output.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSliceMs = 50;
// How long a killed program is waited for before it is left to be reaped later.
constexpr auto kReapWait = std::chrono::seconds(1);

// A descriptor with one owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The first regular executable file `name` in an absolute directory of PATH.
bool FindOnPath(const std::string& name, std::string* path) {
  const char* list = std::getenv("PATH");
  if (!list) return false;
  const std::string dirs = list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty or relative entry means the working directory: never taken.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + name;
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        *path = candidate;
        return true;
      }
    }
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

// Waits for `pid` until `until`; true, with its status, once it has ended.
bool ReapBy(pid_t pid, Clock::time_point until, int* status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // not ours to wait for any more
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         std::size_t outputLimit, std::uint32_t timeLimitMs,
                         const std::atomic<bool>* cancel) {
  ProgramResult result;
  if (program.empty() || program.find('/') != std::string::npos) {
    result.error = "not a program name: " + program;
    return result;
  }
  std::string path;
  if (!FindOnPath(program, &path)) {
    result.error = program + " is not on PATH";
    return result;
  }
  result.found = true;

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  Fd readEnd(ends[0]), writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  writeEnd.Close();
  if (rc != 0) {
    result.error = path + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;

  ProgramOutput output(&result, outputLimit, timeLimitMs, cancel);
  char buffer[65536];
  bool kill = false;
  for (;;) {
    const std::uint32_t wait = output.NextWaitMs(kSliceMs);
    if (wait == 0) {
      kill = true;
      break;
    }
    pollfd p = {readEnd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait)) <= 0) continue;  // a slice passed, or a signal came
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    output.Take(buffer, static_cast<std::size_t>(n));
  }

  int status = 0;
  // The output has ended: the program ends too, within the time left.
  if (!kill && !ReapBy(pid, output.deadline(), &status)) kill = true;
  if (kill) {
    result.timedOut = true;
    ::kill(-pid, SIGKILL);
    if (!ReapBy(pid, Clock::now() + kReapWait, &status)) {
      // Stuck in the kernel (a device that does not answer): it ends when
      // the call does; reaped then, so it leaves no zombie behind.
      std::thread([pid] {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return result;
    }
    return result;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace platform
