// Clocks: a high-resolution monotonic counter, a millisecond tick count and
// calendar time shown as local time.
#pragma once
#include <cstdint>

namespace platform {

// Monotonic counter in ticks; seconds = tick difference / PerformanceFrequency().
std::int64_t PerformanceCounter();
// Counter ticks per second (Linux: 1 000 000 000).
std::int64_t PerformanceFrequency();
// Milliseconds since an arbitrary start, wrapping at 2^32.
std::uint32_t TickCount();

// Current calendar time in seconds since 1970-01-01 00:00:00 UTC.
std::int64_t CalendarTime();
// Local hour (0-23), minute and second of calendar time `t` (seconds since
// 1970). False when the conversion fails.
bool LocalTimeOf(std::int64_t t, int* hour, int* minute, int* second);

// Sleeps the calling thread for `ms` milliseconds.
void SleepMs(std::uint32_t ms);

}  // namespace platform
