#include "platform/thread.h"

#include <process.h>

#include "platform/win32/win32.h"

namespace platform {

bool StartThread(ThreadProc proc, void* param, std::int32_t priority, std::uint32_t stack_bytes) {
  // _beginthreadex rather than CreateThread: the C run-time then sets up its
  // per-thread state (rand's seed belongs to the thread).
  const std::uintptr_t raw =
      _beginthreadex(nullptr, stack_bytes, proc, param, CREATE_SUSPENDED, nullptr);
  if (raw == 0) return false;
  const HANDLE thread = reinterpret_cast<HANDLE>(raw);
  ::SetThreadPriority(thread, priority);
  if (::ResumeThread(thread) == static_cast<DWORD>(-1)) {
    // It never ran and never will: end it so that proc cannot run later.
    ::TerminateThread(thread, 0);
    ::CloseHandle(thread);
    return false;
  }
  ::CloseHandle(thread);  // detached: nobody joins it
  return true;
}

std::int32_t CurrentThreadPriority() { return ::GetThreadPriority(::GetCurrentThread()); }

void YieldThread() { ::SwitchToThread(); }

}  // namespace platform
