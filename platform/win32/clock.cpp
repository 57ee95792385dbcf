/*
 * Reads the system's performance counter, tick count and calendar clock, breaks calendar seconds
 * into a local time of day, and sleeps.
 */
#include "platform/clock.h"

#include <ctime>

#include "platform/win32/win32.h"

namespace platform {

std::int64_t PerformanceCounter() {
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

std::int64_t PerformanceFrequency() {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// The 32-bit count of milliseconds wraps to 0 after about 49.7 days, so compare two values by
// their unsigned difference.
std::uint32_t TickCount() { return ::GetTickCount(); }

std::int64_t CalendarTime() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool LocalTimeOf(std::int64_t t, int* hour, int* minute, int* second) {
  const __time64_t value = t;
  std::tm local = {};
  if (_localtime64_s(&local, &value) != 0) return false;
  *hour = local.tm_hour;
  *minute = local.tm_min;
  *second = local.tm_sec;
  return true;
}

void SleepMs(std::uint32_t ms) { ::Sleep(ms); }

}  // namespace platform
