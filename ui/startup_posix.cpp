// Linux start-up without root: run again through pkexec, or explain.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/app.h"
#include "ui/startup.h"

namespace {

constexpr char kNoElevate[] = "QUORLIN_NO_ELEVATE";

// pkexec's own exit codes: the user dismissed the prompt or was refused (126),
// or pkexec could not run the program (127).
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecFailed = 127;

std::string FindInPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start);
    if (!candidate.empty()) {
      candidate += '/';
      candidate += name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

std::string OwnExecutable() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  buffer[n] = '\0';
  return buffer;
}

// Runs `pkexec env VAR=value... QUORLIN_NO_ELEVATE=1 <exe>` and waits for it.
// pkexec clears the environment, so the display variables are handed on
// through env. Returns the child's exit code, or -1 if it could not start.
int RunThroughPkexec(const std::string& pkexec, const std::string& exe) {
  std::vector<std::string> args = {pkexec, "env"};
  for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                           "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) args.push_back(std::string(name) + "=" + value);
  }
  args.push_back(std::string(kNoElevate) + "=1");
  args.push_back(exe);

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    execv(argv[0], argv.data());
    _exit(kPkexecFailed);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  // Ended by a signal: the copy did run; its end is the program's end.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

StartupRights EnsureAdministratorRights() {
  if (geteuid() == 0) return StartupRights::kContinue;
  const char* guard = std::getenv(kNoElevate);
  const bool mayRestart = !(guard && std::strcmp(guard, "1") == 0);

  if (mayRestart) {
    const std::string pkexec = FindInPath("pkexec");
    const std::string exe = OwnExecutable();
    if (!pkexec.empty() && !exe.empty()) {
      const int code = RunThroughPkexec(pkexec, exe);
      if (code != -1 && code != kPkexecDismissed && code != kPkexecFailed)
        return StartupRights::kRestarted;
    }
  }
  AfxMessageBox(
      L"Quorlin needs root rights to lock large memory blocks and to read disks as raw "
      L"devices. Without them the memory test is limited to small sizes and the disk "
      L"stresses cannot open a drive.\n\nTo start it with root rights, run:\n  sudo quorlin",
      MB_OK);
  return StartupRights::kContinue;
}
