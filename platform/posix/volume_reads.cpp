#include "platform/posix/volume_reads.h"

#include <errno.h>
#include <fcntl.h>
#include <liburing.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <new>

#include "platform/posix/event_fd.h"

namespace platform {
namespace {

// user_data of the ring's own requests; a read's is its slot + 1.
constexpr std::uint64_t kWakeData = ~std::uint64_t{0};
constexpr std::uint64_t kCancelData = ~std::uint64_t{0} - 1;

class UringReads final : public VolumeReads {
 public:
  UringReads(int fd, std::int32_t depth, int wakeFd) : fd_(fd), wakeFd_(wakeFd), slots_(depth) {}
  bool Init() {
    // Room for every read, the wake poll and a cancel; the completion queue
    // is twice that, so it never overflows.
    // Completions are handed over when the reader next enters the kernel
    // rather than by interrupting it: it waits there anyway.
    io_uring_params params{};
    params.flags = IORING_SETUP_COOP_TASKRUN;
    const auto entries = static_cast<unsigned>(slots_.Depth() + 2);
    if (io_uring_queue_init_params(entries, &ring_, &params) != 0 &&
        io_uring_queue_init(entries, &ring_, 0) != 0)
      return false;
    ringUp_ = true;
    if (wakeFd_ >= 0) {
      io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
      if (!sqe) return false;
      io_uring_prep_poll_add(sqe, wakeFd_, POLLIN);
      io_uring_sqe_set_data64(sqe, kWakeData);
    }
    return true;
  }
  ~UringReads() override {
    if (ringUp_) {
      CancelAll(nullptr);
      // Tearing the ring down ends the wake poll too.
      io_uring_queue_exit(&ring_);
    }
    ::close(fd_);
  }

  std::int32_t Depth() const override { return slots_.Depth(); }

  bool UseBuffers(void* base, std::size_t bytes) override {
    iovec iov{base, bytes};
    if (fixedBase_ || io_uring_register_buffers(&ring_, &iov, 1) != 0) return false;
    fixedBase_ = static_cast<char*>(base);
    fixedBytes_ = bytes;
    return true;
  }

  bool Submit(void* buffer, std::uint32_t length, std::int64_t offset, std::uint64_t tag) override {
    if (!slots_.AnyFree()) return false;
    io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
    if (!sqe) return false;
    const std::int32_t slot = slots_.Take();
    tags_[slot] = tag;
    char* const at = static_cast<char*>(buffer);
    if (fixedBase_ && at >= fixedBase_ && at + length <= fixedBase_ + fixedBytes_)
      io_uring_prep_read_fixed(sqe, fd_, buffer, length, static_cast<__u64>(offset), 0);
    else
      io_uring_prep_read(sqe, fd_, buffer, length, static_cast<__u64>(offset));
    io_uring_sqe_set_data64(sqe, static_cast<std::uint64_t>(slot) + 1);
    return true;
  }

  std::int32_t WaitCompletions(ReadCompletion* out, std::int32_t max) override {
    if (max < 1 || slots_.InFlight() == 0) {
      Flush(false);
      return 0;
    }
    // One system call: the new reads go out, and it waits only when nothing
    // has come back yet.
    std::int32_t got = Reap(out, max);
    Flush(got == 0 && !woken_);
    if (got == 0) got = Reap(out, max);
    while (got == 0 && !woken_) {
      Flush(true);
      got = Reap(out, max);
    }
    return got;
  }

  std::int32_t CancelAll(ReadCompletion* out) override {
    if (slots_.InFlight() == 0) return 0;
    if (io_uring_sqe* sqe = io_uring_get_sqe(&ring_)) {
      // Every read of the volume's descriptor; the wake poll is on another.
      io_uring_prep_cancel_fd(sqe, fd_, IORING_ASYNC_CANCEL_ALL);
      io_uring_sqe_set_data64(sqe, kCancelData);
    }
    // Reads the device has under way cannot be called back; those complete.
    ReadCompletion dropped[kMaxReadsInFlight];
    ReadCompletion* into = out ? out : dropped;
    std::int32_t got = 0;
    while (slots_.InFlight() > 0) {
      Flush(true);
      const std::int32_t n = Reap(into + (out ? got : 0), kMaxReadsInFlight - (out ? got : 0));
      if (out) got += n;
    }
    return got;
  }

 private:
  // Sends the queued requests; with `wait`, also waits for one completion.
  void Flush(bool wait) {
    if (!wait && io_uring_sq_ready(&ring_) == 0) return;
    const int r = wait ? io_uring_submit_and_wait(&ring_, 1) : io_uring_submit(&ring_);
    if (r >= 0 || r == -EINTR) return;
    // Out of kernel resources for the moment (EAGAIN, EBUSY) or worse: try
    // again shortly, still seeing the wake event.
    if (wakeFd_ >= 0) {
      pollfd p{wakeFd_, POLLIN, 0};
      if (::poll(&p, 1, 1) > 0) woken_ = true;
    } else {
      ::usleep(1000);
    }
  }

  // Takes the completions that are there without waiting.
  std::int32_t Reap(ReadCompletion* out, std::int32_t max) {
    io_uring_cqe* cqes[kMaxReadsInFlight + 2];
    const unsigned room = static_cast<unsigned>(max < slots_.Depth() ? max : slots_.Depth()) + 2;
    const unsigned n = io_uring_peek_batch_cqe(&ring_, cqes, room);
    std::int32_t got = 0;
    unsigned used = 0;
    for (; used < n; ++used) {
      const std::uint64_t data = io_uring_cqe_get_data64(cqes[used]);
      if (data == kWakeData) {
        if (cqes[used]->res > 0) woken_ = true;
      } else if (data != kCancelData) {
        if (got == max) break;
        const auto slot = static_cast<std::int32_t>(data - 1);
        const int res = cqes[used]->res;
        // A read the cancel reached before the device had it.
        const bool cancelled = res == -ECANCELED || res == -EINTR;
        out[got++] = ReadCompletion{tags_[slot], res >= 0,
                                    res >= 0 ? static_cast<std::uint32_t>(res) : 0u, cancelled};
        slots_.Give(slot);
      }
    }
    io_uring_cq_advance(&ring_, used);
    return got;
  }

  const int fd_;
  const int wakeFd_;
  io_uring ring_{};
  bool ringUp_ = false;
  bool woken_ = false;  // the wake event was seen signalled; it stays so
  char* fixedBase_ = nullptr;  // the registered buffer, if any
  std::size_t fixedBytes_ = 0;
  ReadSlots slots_;
  std::uint64_t tags_[kMaxReadsInFlight] = {};
};

}  // namespace

std::unique_ptr<VolumeReads> OpenUringReads(int fd, std::int32_t depth, Handle wake) {
  if (depth < 1 || depth > kMaxReadsInFlight) return nullptr;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  auto* reads = new (std::nothrow) UringReads(own, depth, EventFdOf(wake));
  if (!reads) {
    ::close(own);
    return nullptr;
  }
  std::unique_ptr<VolumeReads> owned(reads);
  if (!reads->Init()) return nullptr;
  return owned;
}

}  // namespace platform
