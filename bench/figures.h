// What the benchmarks share about their figures: the median they report, the
// counter's seconds, and the locked-memory limits a memory benchmark raises
// and puts back.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/clock.h"
#include "platform/virtual_memory.h"

namespace bench {

constexpr double kGB = 1073741824.0;

// The median of `v`; 0 when it is empty.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Performance-counter ticks as seconds.
inline double Seconds(std::int64_t ticks) {
  return static_cast<double>(ticks) / static_cast<double>(platform::PerformanceFrequency());
}

// The process's locked-memory limits as found, put back on destruction.
class SavedLimits {
 public:
  SavedLimits() { ok_ = platform::GetWorkingSetLimits(&saved_); }
  ~SavedLimits() {
    if (ok_) platform::SetWorkingSetLimits(saved_);
  }
  SavedLimits(const SavedLimits&) = delete;
  SavedLimits& operator=(const SavedLimits&) = delete;
  bool Unchanged() const {
    platform::WorkingSetLimits now;
    return ok_ && platform::GetWorkingSetLimits(&now) && now == saved_;
  }
  const platform::WorkingSetLimits& saved() const { return saved_; }

 private:
  platform::WorkingSetLimits saved_;
  bool ok_ = false;
};

}  // namespace bench
