// Linux has no suspended start: the new thread's first act, before the
// procedure, is to take its priority, which is per thread on Linux (nice of
// the thread id, and the scheduling policy for Idle). A thread inherits both
// from its creator, so going back to Normal from a lower priority needs
// CAP_SYS_NICE; without it the call fails and the thread keeps the lower one.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

namespace platform {
namespace {

struct StartRecord {
  ThreadProc proc;
  void* param;
  std::int32_t priority;
};

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

int NiceOf(std::int32_t priority) {
  switch (priority) {
    case kPriorityBelowNormal: return 5;
    case kPriorityLowest: return 10;
    default: return 0;  // Normal, and every value Linux has no match for
  }
}

void ApplyPriority(std::int32_t priority) {
  const pid_t tid = ThreadId();
  sched_param param = {};
  if (priority == kPriorityIdle) {
    ::sched_setscheduler(tid, SCHED_IDLE, &param);
    return;
  }
  // The nice value first: raising it is always allowed, and leaving SCHED_IDLE
  // is checked against the nice value the thread then has.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceOf(priority));
  if (::sched_getscheduler(tid) != SCHED_OTHER) ::sched_setscheduler(tid, SCHED_OTHER, &param);
}

void* Trampoline(void* arg) {
  StartRecord record = *static_cast<StartRecord*>(arg);
  delete static_cast<StartRecord*>(arg);
  ApplyPriority(record.priority);
  record.proc(record.param);
  return nullptr;
}

}  // namespace

bool StartThread(ThreadProc proc, void* param, std::int32_t priority, std::uint32_t stack_bytes) {
  auto* record = new (std::nothrow) StartRecord{proc, param, priority};
  if (!record) return false;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) {
    delete record;
    return false;
  }
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_bytes != 0) {
    std::size_t size = stack_bytes;
    const long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
    if (minimum > 0 && size < static_cast<std::size_t>(minimum)) {
      size = static_cast<std::size_t>(minimum);
    }
    ::pthread_attr_setstacksize(&attr, size);
  }
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attr, &Trampoline, record);
  ::pthread_attr_destroy(&attr);
  if (error != 0) {
    delete record;
    return false;
  }
  return true;
}

std::int32_t CurrentThreadPriority() {
  const pid_t tid = ThreadId();
  if (::sched_getscheduler(tid) == SCHED_IDLE) return kPriorityIdle;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  switch (nice) {
    case 0: return kPriorityNormal;
    case 5: return kPriorityBelowNormal;
    case 10: return kPriorityLowest;
    default: return -nice;
  }
}

void YieldThread() { ::sched_yield(); }

}  // namespace platform
