// Kernel synchronisation objects: manual-reset events, counting semaphores and
// waits with millisecond time-outs, safe to use from any thread.
#pragma once
#include <cstdint>

namespace platform {

// Opaque kernel object; on Windows it is the HANDLE itself.
struct KernelObject;
using Handle = KernelObject*;

// Wait time-out in milliseconds meaning "no time-out".
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { kObject0, kObject1, kTimeout, kFailed };

// Unnamed manual-reset event, created non-signalled. Null on failure.
Handle CreateManualResetEvent();
// Signals the event; it stays signalled until ResetEvent.
void SetEvent(Handle event);
// Returns the event to non-signalled.
void ResetEvent(Handle event);

// Unnamed semaphore with initial count `initial` and maximum `maximum` (counts,
// not bytes). Null on failure.
Handle CreateCountingSemaphore(std::int32_t initial, std::int32_t maximum);
// Adds `count` (>= 1) to the semaphore; false when it would pass the maximum.
bool ReleaseSemaphore(Handle semaphore, std::int32_t count);

// Waits until `object` is signalled (an event) or can be taken (a semaphore,
// whose count it lowers by one), or `timeout_ms` milliseconds have passed
// (kInfinite: never times out). kObject0 on signal.
WaitResult Wait(Handle object, std::uint32_t timeout_ms);
// Waits until either object is signalled; kObject0 or kObject1 tells which (the
// first when both are). Takes one count of a semaphore that ends the wait.
WaitResult WaitAny(Handle first, Handle second, std::uint32_t timeout_ms);

// Releases the object. Null is ignored.
void CloseHandle(Handle object);

// Sole owner of a kernel object: closes it when destroyed.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : h_(h) {}
  ~UniqueHandle() { CloseHandle(h_); }
  UniqueHandle(UniqueHandle&& o) noexcept : h_(o.release()) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  Handle release() {
    Handle h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(Handle h = nullptr) {
    CloseHandle(h_);
    h_ = h;
  }

 private:
  Handle h_ = nullptr;
};

}  // namespace platform
