// Breaks one thread out of a blocking system call (a synchronous volume read)
// from another thread, so that a stop need not wait for a device that does
// not answer.
#pragma once
#include <cstdint>
#include <mutex>

namespace platform {

class ThreadInterrupt {
 public:
  ThreadInterrupt() = default;
  ~ThreadInterrupt() { Unbind(); }
  ThreadInterrupt(const ThreadInterrupt&) = delete;
  ThreadInterrupt& operator=(const ThreadInterrupt&) = delete;

  // On the thread to be interrupted: Interrupt reaches this thread from now
  // on. False when the system refuses; then Interrupt does nothing.
  bool BindCurrentThread();
  // On the bound thread, before it ends: Interrupt no longer reaches it.
  void Unbind();
  // Any thread: ends the bound thread's blocking call early where the system
  // can. Linux: SIGURG to the thread, whose handler does nothing and is
  // installed without SA_RESTART, so a read waiting interruptibly fails with
  // EINTR (a block device read queued in the device still runs to its end).
  // Windows: CancelSynchronousIo, so a synchronous ReadFile fails with
  // ERROR_OPERATION_ABORTED. A call that begins after this one is not ended:
  // a caller that must be sure asks again. Nothing while unbound.
  void Interrupt();

 private:
  std::mutex mutex_;
  bool bound_ = false;
  std::uintptr_t thread_ = 0;  // pthread_t, or a thread HANDLE of this process
};

}  // namespace platform
