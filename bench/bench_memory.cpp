// quorlin-bench memory [MB]: what one thread can move through memory on this
// machine (the fill and read limits), against the copy and compare speeds a
// real CMemoryTester publishes on a locked block of the same size.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bench/memory_kernels.h"
#include "engines/memory_tester.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"

namespace {

using namespace bench;

constexpr double kGB = 1073741824.0;
constexpr int kLimitRepeats = 5;
constexpr std::int64_t kEngineCycles = 8;

// Counts update notices so the run can wait for them without polling hard.
class BenchWindow : public CWnd {
 public:
  BOOL PostMessage(UINT, WPARAM wParam, LPARAM) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (wParam == kStoppedNotice) stopped_ = true;
    ++posts_;
    cv_.notify_all();
    return TRUE;
  }
  void WaitForPost(std::uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(1), [&] { return posts_ != seen; });
  }
  std::uint64_t Posts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t posts_ = 0;
  bool stopped_ = false;
};

double Seconds(std::int64_t t0, std::int64_t t1) {
  return static_cast<double>(t1 - t0) / static_cast<double>(platform::PerformanceFrequency());
}

// Fills and reads over the whole block (bench/memory_kernels.h), each variant
// the best of a few runs.
template <typename F>
double BestRate(std::size_t bytes, F&& body) {
  double best = 0;
  for (int r = 0; r < kLimitRepeats; ++r) {
    const std::int64_t t0 = platform::PerformanceCounter();
    body(r);
    const std::int64_t t1 = platform::PerformanceCounter();
    best = std::max(best, static_cast<double>(bytes) / kGB / Seconds(t0, t1));
  }
  return best;
}

struct Limits {
  double store = 0, stream = 0, read = 0, readSse2 = 0, readAvx2 = 0;
  double Fill() const { return std::max(store, stream); }
};

bool MeasureLimits(std::size_t bytes, Limits* out) {
  platform::WorkingSetLimits saved;
  platform::GetWorkingSetLimits(&saved);
  platform::SetWorkingSetLimits(platform::LimitsForLock(saved, bytes));
  auto* block = static_cast<unsigned char*>(platform::CommitMemory(bytes));
  if (!block) return false;
  if (!platform::LockMemory(block, bytes)) {
    platform::FreeMemory(block, bytes);
    platform::SetWorkingSetLimits(saved);
    return false;
  }
  const bool avx2 = HasAvx2();
  std::uint64_t sink = 0;
  out->store = BestRate(bytes, [&](int r) { StoreSse2(block, bytes, FillData(r)); });
  out->stream = BestRate(bytes, [&](int r) { StreamSse2(block, bytes, FillData(r)); });
  if (avx2) {
    out->store = std::max(out->store, BestRate(bytes, [&](int r) { StoreAvx2(block, bytes, FillData(r)); }));
    out->stream = std::max(out->stream, BestRate(bytes, [&](int r) { StreamAvx2(block, bytes, FillData(r)); }));
  }
  // Reads are timed over the kind of content the engine compares, a random
  // page repeated: on some machines how fast memory reads depends on it.
  FillPages(block, bytes);
  out->readSse2 = BestRate(bytes, [&](int) { sink += ReadSse2(block, bytes); });
  if (avx2) out->readAvx2 = BestRate(bytes, [&](int) { sink += ReadAvx2(block, bytes); });
  out->read = std::max(out->readSse2, out->readAvx2);
  std::printf("limits measured with SSE2%s; checksum %llx\n", avx2 ? " and AVX2" : "",
              static_cast<unsigned long long>(sink & 0xF));
  platform::UnlockMemory(block, bytes);
  platform::FreeMemory(block, bytes);
  platform::SetWorkingSetLimits(saved);
  return true;
}

// Fastest single passes of the run, seen through every publish (for the
// reader of the figures; the ratios use the run's published averages).
struct PassRecord {
  double gb = 0, copy = 0, compare = 0;
  static void OnPublish(void* context, const MemoryTestStatus& s) {
    auto* self = static_cast<PassRecord*>(context);
    // A compare's record also holds the time of the (whole) copy before it;
    // the copy that a stop cuts short is never followed by one.
    if (s.m_nCompareCount == 0 || s.m_nState != 1) return;
    self->copy = std::max(self->copy, self->gb / s.m_dCopyTime);
    self->compare = std::max(self->compare, self->gb / s.m_dCompareTime);
  }
};

bool MeasureEngine(int mb, MemoryTestStatus* last) {
  BenchWindow window;
  auto* tester = new (std::nothrow) CMemoryTester;
  if (!tester) return false;
  PassRecord passes;
  passes.gb = static_cast<double>(mb) / 1024.0;
  MemoryTesterHooks hooks;
  hooks.afterPublish = &PassRecord::OnPublish;
  hooks.context = &passes;
  tester->SetHooksForTest(hooks);
  CString error;
  if (!tester->Start(mb, 0.0, platform::kPriorityNormal, &window, error)) {
    std::printf("engine start failed: %s\n", error.ToUtf8().c_str());
    delete tester;
    return false;
  }
  MemoryTestStatus s = tester->Take();
  for (;;) {
    const std::uint64_t seen = window.Posts();
    s = tester->Take();
    if (s.m_nCompareCount >= kEngineCycles) break;
    window.WaitForPost(seen);
  }
  tester->Stop();
  delete tester;
  std::printf("engine fastest single passes: copy %.2f GB/s, compare %.2f GB/s\n", passes.copy,
              passes.compare);
  *last = s;
  return true;
}

}  // namespace

int BenchMemory(int argc, char** argv) {
  int mb = 1024;
  if (argc >= 1) mb = std::atoi(argv[0]);
  if (mb <= 0) {
    std::fprintf(stderr, "usage: quorlin-bench memory [MB]\n");
    return 2;
  }
  const std::size_t bytes = static_cast<std::size_t>(mb) * 1048576u;
  std::printf("memory: locked block of %d MB, one thread\n", mb);
  Limits limits;
  if (!MeasureLimits(bytes, &limits)) {
    std::printf("memory: cannot commit and lock %d MB\n", mb);
    return 1;
  }
  std::printf("fill limit: %.2f GB/s (regular stores %.2f, non-temporal stores %.2f)\n",
              limits.Fill(), limits.store, limits.stream);
  std::printf("read limit: %.2f GB/s (16-byte loads %.2f, 32-byte loads %.2f)\n", limits.read,
              limits.readSse2, limits.readAvx2);

  MemoryTestStatus s;
  if (!MeasureEngine(mb, &s)) return 1;
  std::printf("engine copy speed: %.2f GB/s, compare speed: %.2f GB/s (%lld cycles, wait 0)\n",
              s.m_dCopySpeed, s.m_dCompareSpeed, static_cast<long long>(s.m_nCompareCount));
  std::printf("memory: copy %.2f of fill limit, compare %.2f of read limit\n",
              s.m_dCopySpeed / limits.Fill(), s.m_dCompareSpeed / limits.read);
  return 0;
}
