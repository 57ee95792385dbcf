// Threads that take their scheduling priority before their procedure runs.
#pragma once
#include <cstdint>

namespace platform {

// Priorities as the Windows thread-priority call takes them.
inline constexpr std::int32_t kPriorityNormal = 0;
inline constexpr std::int32_t kPriorityBelowNormal = -1;
inline constexpr std::int32_t kPriorityLowest = -2;
inline constexpr std::int32_t kPriorityIdle = -15;

using ThreadProc = unsigned (*)(void* param);

// Starts `proc(param)` on a new detached thread at `priority` (one of the
// values above; others are passed through on Windows and read as Normal on
// Linux). The thread is created suspended, given its priority, then let run,
// so its first instruction already runs at that priority. `stack_bytes` 0 is
// the default stack. False when the thread cannot be created; then proc never
// runs.
bool StartThread(ThreadProc proc, void* param, std::int32_t priority,
                 std::uint32_t stack_bytes = 0);

// Priority of the calling thread, in the same values (for checks and tests).
// Linux: nice 0 -> Normal, 5 -> Below Normal, 10 -> Lowest, SCHED_IDLE -> Idle;
// any other nice value is returned as -(nice).
std::int32_t CurrentThreadPriority();

// Gives up the rest of the calling thread's time slice.
void YieldThread();

}  // namespace platform
