/*
 * Lets one thread cancel another thread's blocking synchronous I/O: the worker binds a handle to
 * itself, and Interrupt cancels through that handle, the mutex keeping it open for the length of
 * the call.
 */
#include "platform/thread_interrupt.h"

#include "platform/win32/win32.h"

namespace platform {

bool ThreadInterrupt::BindCurrentThread() {
  // A real handle of the calling thread with the right CancelSynchronousIo
  // needs.
  HANDLE self = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                       THREAD_TERMINATE, FALSE, 0))
    return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // A repeated bind closes the earlier handle, so at most one is owned.
  if (bound_) ::CloseHandle(reinterpret_cast<HANDLE>(thread_));
  thread_ = reinterpret_cast<std::uintptr_t>(self);
  bound_ = true;
  return true;
}

void ThreadInterrupt::Unbind() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bound_) ::CloseHandle(reinterpret_cast<HANDLE>(thread_));
  bound_ = false;
  thread_ = 0;
}

void ThreadInterrupt::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bound_) CancelSynchronousIo(reinterpret_cast<HANDLE>(thread_));
}

}  // namespace platform
