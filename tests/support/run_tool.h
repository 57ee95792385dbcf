// Tools a test checks files with (promtool, systemd-analyze): found on PATH,
// run without a shell, their exit status and everything they wrote. POSIX.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace run_tool {

// The program's path on PATH; "" when it is not there.
inline std::string Which(const char* name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return "";
}

// Runs argv[0] with its standard input from /dev/null (or `inputPath`) in
// `folder` (or here); its exit status (-1 when it did not exit) and in
// `output` what it wrote to its standard output and error.
inline int Run(const std::vector<std::string>& argv, std::string* output, const std::string& folder = "",
               const std::string& inputPath = "/dev/null") {
  int pipeOut[2];
  if (::pipe(pipeOut) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(inputPath.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(pipeOut[1], 1);
    ::dup2(pipeOut[1], 2);
    ::close(pipeOut[0]);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeOut[1]);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeOut[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
  ::close(pipeOut[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace run_tool
