// What the benchmarks share about their figures: the median they report, the
// counter's seconds, and the locked-memory limits a memory benchmark raises
// and puts back.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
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

// A figure over the rounds: its median and its range.
struct Figure {
  double median = 0, lo = 0, hi = 0;
};
inline Figure FigureOf(const std::vector<double>& v) {
  Figure f;
  f.median = Median(v);
  if (!v.empty()) {
    f.lo = *std::min_element(v.begin(), v.end());
    f.hi = *std::max_element(v.begin(), v.end());
  }
  return f;
}
// "median (lowest-highest)", each number with `format` (one printf
// conversion of a double).
inline std::string Text(const Figure& f, const char* format) {
  char a[32], b[32], c[32];
  std::snprintf(a, sizeof a, format, f.median);
  std::snprintf(b, sizeof b, format, f.lo);
  std::snprintf(c, sizeof c, format, f.hi);
  return std::string(a) + " (" + b + "-" + c + ")";
}
// The same of rounds `v`; `empty` where there were none.
inline std::string MedianRange(const std::vector<double>& v, const char* format, const char* empty = "-") {
  return v.empty() ? std::string(empty) : Text(FigureOf(v), format);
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
