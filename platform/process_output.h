// RunProgram's wait, the part that is the same on every system (no twin in
// win32/ or posix/): the output kept up to its limit, the rest dropped, and
// the time limit and the cancel looked at before each slice of waiting.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/process.h"

namespace platform {

class ProgramOutput {
 public:
  using Clock = std::chrono::steady_clock;

  ProgramOutput(ProgramResult* result, std::size_t outputLimit, std::uint32_t timeLimitMs,
                const std::atomic<bool>* cancel)
      : result_(result),
        limit_(outputLimit),
        deadline_(Clock::now() + std::chrono::milliseconds(timeLimitMs)),
        cancel_(cancel) {}

  // Keeps what fits of `n` bytes the program printed; more marks the output cut.
  void Take(const char* data, std::size_t n) {
    const std::size_t room = limit_ - result_->output.size();
    const std::size_t take = n < room ? n : room;
    result_->output.append(data, take);
    if (take < n) result_->outputCut = true;
  }

  // How long to wait for the program next, in milliseconds: at most
  // `sliceMs`, up to the time limit. 0: kill it now (the cancel was set,
  // which `cancelled` tells, or the time is up).
  std::uint32_t NextWaitMs(std::uint32_t sliceMs) {
    if (cancel_ && cancel_->load()) {
      result_->cancelled = true;
      return 0;
    }
    const std::uint32_t left = LeftMs();
    return left < sliceMs ? left : sliceMs;
  }

  // Milliseconds to the time limit, 0 once it has passed.
  std::uint32_t LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    return left > 0 ? static_cast<std::uint32_t>(left) : 0;
  }

  Clock::time_point deadline() const { return deadline_; }

 private:
  ProgramResult* result_;
  std::size_t limit_;
  Clock::time_point deadline_;
  const std::atomic<bool>* cancel_;
};

}  // namespace platform
