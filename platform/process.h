// Running a program found on PATH and taking what it prints: an argument
// vector handed to the system as it is (never through a shell, so no text in
// an argument can change what runs), the output bounded in bytes and the
// program in time.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProgramResult {
  bool found = false;     // the program is on PATH
  bool started = false;   // and was started
  bool exited = false;    // ended by itself, with `exitStatus`
  int exitStatus = -1;    // 0..255 (Windows: the process's exit code)
  bool timedOut = false;  // killed at the time limit (or on the cancel)
  bool cancelled = false; // killed because `cancel` was set
  bool outputCut = false; // printed more than the limit; the rest was read and dropped
  std::string output;     // standard output, at most the limit in bytes
  std::string error;      // why it was not found or not started, the system's reason
};

// Runs `program` (a bare name: no path separator; found as the first
// executable of that name in a directory of PATH, on Windows with ".exe")
// with the arguments `args`, standard input and error on the null device,
// and collects its standard output up to `outputLimit` bytes. A program
// still running after `timeLimitMs` milliseconds, or once `*cancel` is set
// (looked at every 50 ms at most), is killed (POSIX: SIGKILL to its process
// group, so what it started goes too; Windows: TerminateProcess). Returns
// once the program has ended and its output is in, or at the latest about
// one second after the kill when the system cannot end it yet (a process
// stuck in a device call): it is reaped later.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         std::size_t outputLimit, std::uint32_t timeLimitMs,
                         const std::atomic<bool>* cancel = nullptr);

}  // namespace platform
