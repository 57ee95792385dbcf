/*
 * Both the counter and the tick count derive from one CLOCK_MONOTONIC reading in nanoseconds, so
 * setting the system date moves neither.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {
namespace {

std::int64_t MonotonicNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

std::int64_t PerformanceCounter() { return MonotonicNs(); }

std::int64_t PerformanceFrequency() { return 1000000000; }

// The cast keeps the low 32 bits, which wrap about every 49.7 days; unsigned subtraction of two
// ticks stays right across one wrap.
std::uint32_t TickCount() { return static_cast<std::uint32_t>(MonotonicNs() / 1000000); }

std::int64_t CalendarTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool LocalTimeOf(std::int64_t t, int* hour, int* minute, int* second) {
  const std::time_t value = static_cast<std::time_t>(t);
  std::tm local = {};
  if (!::localtime_r(&value, &local)) return false;
  *hour = local.tm_hour;
  *minute = local.tm_min;
  *second = local.tm_sec;
  return true;
}

void SleepMs(std::uint32_t ms) {
  timespec left = {static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // A signal interrupts nanosleep, which then stores the unslept time in `left`, so the loop
  // sleeps only the remainder.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
