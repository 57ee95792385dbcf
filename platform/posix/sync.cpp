// Events and semaphores are eventfds, so that a wait on either, or on any of
// two, is one poll. A manual-reset event is an eventfd that stays readable
// while signalled: waiting polls it without reading; resetting reads it back
// to zero. A semaphore is an EFD_SEMAPHORE eventfd: a wait takes one count by
// reading once; the maximum, which eventfd does not know, is kept here.
#include "platform/sync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <new>

#include "platform/posix/event_fd.h"

namespace platform {

struct KernelObject {
  enum class Kind { kEvent, kSemaphore };
  KernelObject(int f, Kind k, std::int32_t initial, std::int32_t max)
      : fd(f), kind(k), count(initial), maximum(max) {}
  ~KernelObject() { ::close(fd); }
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  const int fd;
  const Kind kind;
  // Semaphores: counts released and not yet taken. It is raised before the
  // eventfd is written and lowered after it is read, so it never falls below
  // the eventfd's own count and the eventfd never passes the maximum.
  std::atomic<std::int32_t> count;
  const std::int32_t maximum;
};

namespace {

std::int64_t NowNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

Handle Create(KernelObject::Kind kind, std::int32_t initial, std::int32_t maximum) {
  int flags = EFD_CLOEXEC | EFD_NONBLOCK;
  if (kind == KernelObject::Kind::kSemaphore) flags |= EFD_SEMAPHORE;
  const int fd = ::eventfd(static_cast<unsigned>(initial), flags);
  if (fd < 0) return nullptr;
  auto* object = new (std::nothrow) KernelObject(fd, kind, initial, maximum);
  if (!object) ::close(fd);
  return object;
}

void WriteCount(int fd, std::uint64_t n) {
  while (::write(fd, &n, sizeof(n)) < 0 && errno == EINTR) {
  }
}

// An object that poll found readable ends the wait: an event as it is, a
// semaphore only if this thread gets its count (another may take it first).
bool Acquire(KernelObject* object) {
  if (object->kind == KernelObject::Kind::kEvent) return true;
  std::uint64_t value = 0;
  for (;;) {
    if (::read(object->fd, &value, sizeof(value)) == sizeof(value)) {
      object->count.fetch_sub(1, std::memory_order_acq_rel);
      return true;
    }
    if (errno != EINTR) return false;
  }
}

// Waits on `n` (1 or 2) objects. poll takes an int of milliseconds, so a long
// time-out is waited in pieces against one deadline; kInfinite never ends.
WaitResult WaitObjects(KernelObject* const* objects, int n, std::uint32_t timeout_ms) {
  for (int i = 0; i < n; ++i) {
    if (!objects[i]) return WaitResult::kFailed;
  }
  const bool infinite = timeout_ms == kInfinite;
  const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(timeout_ms) * 1000000;
  pollfd fds[2];
  for (;;) {
    int wait_ms = -1;
    if (!infinite) {
      const std::int64_t left_ns = deadline - NowNs();
      const std::int64_t left_ms = left_ns <= 0 ? 0 : (left_ns + 999999) / 1000000;
      wait_ms = left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms);
    }
    for (int i = 0; i < n; ++i) {
      fds[i].fd = objects[i]->fd;
      fds[i].events = POLLIN;
      fds[i].revents = 0;
    }
    const int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents & (POLLERR | POLLNVAL)) return WaitResult::kFailed;
      if ((fds[i].revents & POLLIN) && Acquire(objects[i])) {
        return i == 0 ? WaitResult::kObject0 : WaitResult::kObject1;
      }
    }
    if (!infinite && ready == 0 && wait_ms == 0) return WaitResult::kTimeout;
    if (!infinite && ready == 0 && NowNs() >= deadline) return WaitResult::kTimeout;
  }
}

}  // namespace

Handle CreateManualResetEvent() { return Create(KernelObject::Kind::kEvent, 0, 0); }

int EventFdOf(Handle object) { return object ? object->fd : -1; }

void SetEvent(Handle event) {
  if (!event) return;
  // Writing into an already signalled event only raises the counter, which
  // stays far from its limit: ResetEvent clears it whole.
  WriteCount(event->fd, 1);
}

void ResetEvent(Handle event) {
  if (!event) return;
  std::uint64_t value = 0;
  while (::read(event->fd, &value, sizeof(value)) < 0 && errno == EINTR) {
  }
}

Handle CreateCountingSemaphore(std::int32_t initial, std::int32_t maximum) {
  if (initial < 0 || maximum <= 0 || initial > maximum) return nullptr;
  return Create(KernelObject::Kind::kSemaphore, initial, maximum);
}

bool ReleaseSemaphore(Handle semaphore, std::int32_t count) {
  if (!semaphore || semaphore->kind != KernelObject::Kind::kSemaphore || count < 1) return false;
  std::int32_t current = semaphore->count.load(std::memory_order_acquire);
  do {
    if (count > semaphore->maximum - current) return false;
  } while (!semaphore->count.compare_exchange_weak(current, current + count,
                                                   std::memory_order_acq_rel));
  WriteCount(semaphore->fd, static_cast<std::uint64_t>(count));
  return true;
}

WaitResult Wait(Handle object, std::uint32_t timeout_ms) {
  KernelObject* const objects[1] = {object};
  return WaitObjects(objects, 1, timeout_ms);
}

WaitResult WaitAny(Handle first, Handle second, std::uint32_t timeout_ms) {
  KernelObject* const objects[2] = {first, second};
  return WaitObjects(objects, 2, timeout_ms);
}

void CloseHandle(Handle object) { delete object; }

}  // namespace platform
