// Linux tests that must not take the machine down with them: a check runs in
// a forked child, optionally inside a fresh memory cgroup with a small limit,
// so that a lock the code failed to refuse ends the child (the cgroup's OOM
// kill) and not the machine, and the parent sees how the child ended.
//
// A test forks while it has no other thread (each case runs in a process of
// its own under ctest, and the threads of earlier cases have ended), so the
// child may allocate; it ends with _exit, so that no test-framework or static
// destructor runs twice, and its body is kept short.
#pragma once
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/posix/resident_memory.h"

namespace contained {

inline bool ReadText(const std::string& path, std::string* text) {
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return n == 0;
}

inline bool WriteText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A memory cgroup of its own, limited to `limit` bytes, removed again on
// destruction. v1: a child of the process's own memory cgroup. v2: a child of
// the process's cgroup where that is the hierarchy's root, else a sibling (a
// v2 cgroup with processes may have no children with controllers).
class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::uint64_t limit) {
    if (::geteuid() != 0) {
      reason_ = "making a memory cgroup needs root";
      return;
    }
    std::string proc_cgroup, mountinfo;
    if (!ReadText("/proc/self/cgroup", &proc_cgroup) ||
        !ReadText("/proc/self/mountinfo", &mountinfo)) {
      reason_ = "no /proc/self/cgroup or /proc/self/mountinfo";
      return;
    }
    const auto dirs = platform::posix::MemoryCgroupDirectories(proc_cgroup, mountinfo, "");
    const std::string name = "/quorlin-test-" + std::to_string(::getpid());
    for (const auto& d : dirs) {
      if (d.v2) continue;  // the first listed is the process's own v1 cgroup
      if (Make(d.path + name) && WriteText(path_ + "/memory.limit_in_bytes", std::to_string(limit)))
        return;
      Remove();
      reason_ = "cannot make a v1 memory cgroup under " + d.path;
      return;
    }
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      if (!dirs[i].v2) continue;
      const std::string own = dirs[i].path;
      const bool is_root = i + 1 == dirs.size() || !dirs[i + 1].v2;
      std::string parent = own;
      if (!is_root) parent = dirs[i + 1].path;
      if (is_root || !Exists(own + "/memory.max"))
        WriteText(parent + "/cgroup.subtree_control", "+memory");
      if (Make(parent + name) && Exists(path_ + "/memory.max") &&
          WriteText(path_ + "/memory.max", std::to_string(limit)))
        return;
      Remove();
      reason_ = "cannot make a v2 memory cgroup under " + parent;
      return;
    }
    if (reason_.empty()) reason_ = "no memory cgroup hierarchy is mounted";
  }
  ~MemoryCgroup() { Remove(); }
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }

 private:
  bool Make(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) return false;
    path_ = path;
    return true;
  }
  void Remove() {
    if (path_.empty()) return;
    // The last process left moments ago; the kernel may still be letting go.
    for (int i = 0; i < 100 && ::rmdir(path_.c_str()) != 0 && errno == EBUSY; ++i) ::usleep(10000);
    path_.clear();
  }
  std::string path_;
  std::string reason_;
};

// Whether the calling process has `capability` in its effective set.
inline bool HasCapability(int capability) {
  __user_cap_header_struct header = {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// Drops `capability` from every capability set of the calling process (for
// CAP_IPC_LOCK: it locks only what RLIMIT_MEMLOCK allows).
inline bool DropCapability(int capability) {
  __user_cap_header_struct header = {};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << (capability % 32);
  data[capability / 32].effective &= ~bit;
  data[capability / 32].permitted &= ~bit;
  data[capability / 32].inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}

struct Outcome {
  int status = 0;       // as waitpid gives it
  std::string message;  // what the child said went wrong; empty when all held
  bool Passed() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0 && message.empty(); }
  std::string Describe() const {
    if (WIFSIGNALED(status))
      return "the child was killed by signal " + std::to_string(WTERMSIG(status)) +
             (WTERMSIG(status) == SIGKILL ? " (the OOM killer?)" : "") + "; " + message;
    return "the child exited with " + std::to_string(WEXITSTATUS(status)) + ": " + message;
  }
};

// Runs `body` in a forked child, first moved into `cgroup` when one is given.
// The body returns what went wrong ("" when nothing did).
inline Outcome Run(const MemoryCgroup* cgroup, const std::function<std::string()>& body) {
  Outcome outcome;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    outcome.status = 1 << 8;
    outcome.message = "no pipe";
    return outcome;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string message;
    if (cgroup && !WriteText(cgroup->path() + "/cgroup.procs", std::to_string(::getpid())))
      message = "cannot join " + cgroup->path();
    else
      message = body();
    if (!message.empty()) (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(message.empty() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    outcome.status = 1 << 8;
    outcome.message = "fork failed";
    return outcome;
  }
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    outcome.message.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  while (::waitpid(pid, &outcome.status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

}  // namespace contained
