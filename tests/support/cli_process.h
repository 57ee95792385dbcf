// quorlin-cli run as a user runs it: a child process with its standard output
// and error read through pipes until it ends. POSIX: posix_spawn; Windows
// (and Wine): CreateProcessW, the program's Unix path taken through Z:.
#pragma once
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "platform/win32/win32.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

struct CliResult {
  bool exited = false;  // ended by itself, with `status`
  int status = -1;
  int signal = 0;       // POSIX: the signal that ended it
  std::string out;
  std::string err;
  double seconds = 0.0;  // from Start to its end
};

class CliProcess {
 public:
  CliProcess() = default;
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;
  ~CliProcess() {
    if (running_) Finish(0.0);
  }

  bool Start(const std::string& program, const std::vector<std::string>& args);
#ifdef _WIN32
  // Windows: the child in a process group of its own, for Ctrl+Break.
  void SetNewProcessGroup() { newGroup_ = true; }
  DWORD pid() const { return pid_; }
#endif
  // Standard output so far.
  std::string OutSoFar() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  // Waits until standard output holds `text`, at most `limit`; false when
  // it still does not.
  bool WaitForOut(const std::string& text, std::chrono::milliseconds limit) {
    const auto begin = std::chrono::steady_clock::now();
    for (;;) {
      if (OutSoFar().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() - begin >= limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
#ifndef _WIN32
  pid_t pid() const { return pid_; }
  void Signal(int sig) { ::kill(pid_, sig); }
  // Before Start: NAME=VALUE added to the child's environment.
  void AddEnvironment(const std::string& assignment) { extraEnvironment_.push_back(assignment); }
  // Before Start: JOURNAL_STREAM set to the device and inode of the child's
  // standard output (1) or error (2), as systemd sets it for a service whose
  // output goes to the journal.
  void SetJournalStream(int which) { journalStream_ = which; }
#endif
  // Waits up to `timeoutSeconds` for the end; a child still running then is
  // killed and reported as not exited.
  CliResult Finish(double timeoutSeconds);

 private:
  void BeginReading();
  void ReadAll(int which);

  std::chrono::steady_clock::time_point started_;
  bool running_ = false;
  std::mutex mutex_;
  std::string out_, err_;
  std::thread readers_[2];
#ifdef _WIN32
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  bool newGroup_ = false;
  HANDLE pipes_[2] = {nullptr, nullptr};
#else
  pid_t pid_ = -1;
  int pipes_[2] = {-1, -1};
  std::vector<std::string> extraEnvironment_;
  int journalStream_ = 0;
#endif
};

// The child is running: both pipes read until it closes them.
inline void CliProcess::BeginReading() {
  running_ = true;
  readers_[0] = std::thread([this] { ReadAll(0); });
  readers_[1] = std::thread([this] { ReadAll(1); });
}

inline void CliProcess::ReadAll(int which) {
  char buffer[4096];
  for (;;) {
#ifdef _WIN32
    DWORD n = 0;
    if (!::ReadFile(pipes_[which], buffer, sizeof buffer, &n, nullptr) || n == 0) break;
#else
    const ssize_t n = ::read(pipes_[which], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
#endif
    std::lock_guard<std::mutex> lock(mutex_);
    (which == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
  }
}

#ifdef _WIN32
inline bool CliProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  std::string path = program;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  std::string line = "\"" + path + "\"";
  for (const std::string& a : args) line += " \"" + a + "\"";
  std::wstring wide(line.begin(), line.end());
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE childEnds[2] = {nullptr, nullptr};
  for (int i = 0; i < 2; ++i) {
    if (!::CreatePipe(&pipes_[i], &childEnds[i], &inherit, 0)) return false;
    ::SetHandleInformation(pipes_[i], HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = childEnds[0];
  si.hStdError = childEnds[1];
  PROCESS_INFORMATION pi = {};
  started_ = std::chrono::steady_clock::now();
  const BOOL ok = ::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, TRUE,
                                   newGroup_ ? CREATE_NEW_PROCESS_GROUP : 0, nullptr, nullptr, &si, &pi);
  ::CloseHandle(childEnds[0]);
  ::CloseHandle(childEnds[1]);
  if (!ok) return false;
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  BeginReading();
  return true;
}

inline CliResult CliProcess::Finish(double timeoutSeconds) {
  CliResult result;
  if (!running_) return result;
  running_ = false;
  if (::WaitForSingleObject(process_, static_cast<DWORD>(timeoutSeconds * 1000)) != WAIT_OBJECT_0) {
    ::TerminateProcess(process_, 255);
    ::WaitForSingleObject(process_, INFINITE);
  } else {
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    result.exited = true;
    result.status = static_cast<int>(code);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  for (auto& r : readers_) r.join();
  for (HANDLE& p : pipes_) ::CloseHandle(p);
  ::CloseHandle(process_);
  // The C library's text mode ends lines with CR LF: read them as LF.
  for (std::string* text : {&out_, &err_}) {
    std::string lf;
    for (std::size_t i = 0; i < text->size(); ++i)
      if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n')) lf += (*text)[i];
    *text = lf;
  }
  result.out = out_;
  result.err = err_;
  return result;
}
#else
inline bool CliProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** e = environ; *e; ++e) variables.push_back(*e);
  variables.insert(variables.end(), extraEnvironment_.begin(), extraEnvironment_.end());
  if (journalStream_ == 1 || journalStream_ == 2) {
    struct stat st {};
    if (::fstat(journalStream_ == 1 ? out[1] : err[1], &st) == 0)
      variables.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  started_ = std::chrono::steady_clock::now();
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  pipes_[0] = out[0];
  pipes_[1] = err[0];
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return false;
  }
  BeginReading();
  return true;
}

inline CliResult CliProcess::Finish(double timeoutSeconds) {
  CliResult result;
  if (!running_) return result;
  running_ = false;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(timeoutSeconds));
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done != pid_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  } else if (WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  for (auto& r : readers_) r.join();
  for (int& p : pipes_) ::close(p);
  result.out = out_;
  result.err = err_;
  return result;
}
#endif
