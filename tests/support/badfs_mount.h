// The badfs FUSE fixture (tests/fixtures/badfs.c) mounted for a Linux test,
// as root: a file whose chosen byte ranges fail every read with EIO, answer
// slowly or stall.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// The badfs daemon serving /disk under a mount point, ended and unmounted
// when this object goes.
class BadFsMount {
 public:
  ~BadFsMount() {
    if (pid_ > 0) {
      ::umount2(mountPoint_.c_str(), MNT_DETACH);
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  // `more`: further badfs options ("--slow=...", "--stall=...",
  // "--bad-on-signal"). Reads are served one at a time unless
  // `concurrentReads`, then by up to 64 threads at once.
  bool Mount(const std::string& program, const std::string& mountPoint, std::int64_t size,
             const std::string& bad, std::string* why, const std::vector<std::string>& more = {},
             bool concurrentReads = false) {
    mountPoint_ = mountPoint;
    std::vector<std::string> args = {program, mountPoint, "-f",
                                     "--size=" + std::to_string(size), "--bad=" + bad};
    if (concurrentReads) {
      args.push_back("-o");
      args.push_back("max_threads=64");
    } else {
      args.push_back("-s");
    }
    args.insert(args.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
      *why = "cannot run " + program;
      return false;
    }
    const std::string file = disk();
    for (int i = 0; i < 500; ++i) {
      struct stat st;
      if (::stat(file.c_str(), &st) == 0 && st.st_size == size) return true;
      int status;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *why = "badfs ended before mounting (status " + std::to_string(status) + ")";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *why = "badfs did not mount within 10 s";
    return false;
  }
  std::string disk() const { return mountPoint_ + "/disk"; }
  // SIGUSR1 switches the bad ranges on (with --bad-on-signal); SIGUSR2 lets
  // every stalled read go.
  void Signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }

 private:
  pid_t pid_ = -1;
  std::string mountPoint_;
};

