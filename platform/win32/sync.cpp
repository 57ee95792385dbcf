/*
 * Wraps Win32 events, semaphores and waits behind the Handle type, which is the system's HANDLE
 * reinterpreted, so no table or allocation stands between them. Both kinds of wait pass through
 * one mapping to WaitResult.
 */
#include "platform/sync.h"

#include "platform/win32/win32.h"

namespace platform {
namespace {

HANDLE Native(Handle h) { return reinterpret_cast<HANDLE>(h); }
Handle Wrap(HANDLE h) { return reinterpret_cast<Handle>(h); }

WaitResult FromWait(DWORD result) {
  switch (result) {
    case WAIT_OBJECT_0: return WaitResult::kObject0;
    // Comes from WaitAny alone, when the second object is signaled and the first is not; if both
    // are, the lower index wins.
    case WAIT_OBJECT_0 + 1: return WaitResult::kObject1;
    case WAIT_TIMEOUT: return WaitResult::kTimeout;
    default: return WaitResult::kFailed;
  }
}

}  // namespace

Handle CreateManualResetEvent() { return Wrap(::CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

void SetEvent(Handle event) { ::SetEvent(Native(event)); }

void ResetEvent(Handle event) { ::ResetEvent(Native(event)); }

Handle CreateCountingSemaphore(std::int32_t initial, std::int32_t maximum) {
  return Wrap(::CreateSemaphoreW(nullptr, initial, maximum, nullptr));
}

bool ReleaseSemaphore(Handle semaphore, std::int32_t count) {
  // Fails and leaves the count as it was if the release would exceed the maximum.
  return ::ReleaseSemaphore(Native(semaphore), count, nullptr) != FALSE;
}

WaitResult Wait(Handle object, std::uint32_t timeout_ms) {
  return FromWait(::WaitForSingleObject(Native(object), timeout_ms));
}

WaitResult WaitAny(Handle first, Handle second, std::uint32_t timeout_ms) {
  const HANDLE objects[2] = {Native(first), Native(second)};
  return FromWait(::WaitForMultipleObjects(2, objects, FALSE, timeout_ms));
}

void CloseHandle(Handle object) {
  if (object) ::CloseHandle(Native(object));
}

}  // namespace platform
