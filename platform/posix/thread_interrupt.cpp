#include "platform/thread_interrupt.h"

#include <pthread.h>
#include <signal.h>

namespace platform {
namespace {

constexpr int kInterruptSignal = SIGURG;

// Its only work is to make the blocking call return.
void OnInterrupt(int) {}

}  // namespace

bool ThreadInterrupt::BindCurrentThread() {
  // The same handler every time; SIGURG is otherwise ignored, so a signal
  // that comes before the handler is in does nothing.
  struct sigaction action {};
  action.sa_handler = &OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: the read returns EINTR
  if (::sigaction(kInterruptSignal, &action, nullptr) != 0) return false;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, kInterruptSignal);
  if (::pthread_sigmask(SIG_UNBLOCK, &set, nullptr) != 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  thread_ = static_cast<std::uintptr_t>(::pthread_self());
  bound_ = true;
  return true;
}

void ThreadInterrupt::Unbind() {
  std::lock_guard<std::mutex> lock(mutex_);
  bound_ = false;
}

void ThreadInterrupt::Interrupt() {
  // Under the lock, so the thread cannot end between the look and the signal.
  std::lock_guard<std::mutex> lock(mutex_);
  if (bound_) ::pthread_kill(static_cast<pthread_t>(thread_), kInterruptSignal);
}

}  // namespace platform
