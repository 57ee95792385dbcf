#include "engines/cpu_tester.h"

#include <immintrin.h>

#include <bit>
#include <cmath>
#include <new>

#include "framework/thread.h"
#include "platform/processors.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kSeriesPerPass = 1000000;
constexpr std::int32_t kTermsPerSeries = 1000;

// Folds one result into a batch's checksum: any changed bit of any result
// changes it.
inline std::uint64_t Fold(std::uint64_t sum, std::uint64_t bits) {
  return (std::rotl(sum, 7) ^ bits) * 0x9E3779B97F4A7C15ull;
}

inline std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Start value of lane `lane` of batch `batch`, in [1, 2); the multiplier
// just under 1 and the addend keep every lane moving, far from its fixed
// point, for a whole batch, so a wrong step early on still shows at the end.
inline double FmaStart(std::uint64_t batch, int lane) {
  return std::bit_cast<double>(0x3FF0000000000000ull | (SplitMix(batch * 64 + static_cast<std::uint64_t>(lane)) >> 12));
}
constexpr double kFmaMultiplier = 0.9999999;
inline double FmaAddend(std::uint64_t batch) {
  return 1.0e-3 + static_cast<double>(SplitMix(~batch) >> 44) * 1.0e-10;
}

// What a batch kernel watches: the stop flag and the pause flag with the
// events to hold on, loaded once per term (series) or block (fma).
struct BatchFlags {
  const std::atomic<std::int32_t>* stop;
  const std::atomic<std::int32_t>* paused;
  platform::Handle run;
  platform::Handle stopEvent;
  std::atomic<std::uint64_t>* units;
  std::uint64_t* done;
};

bool SeriesBatch(const BatchFlags& f, std::uint64_t batch, std::uint64_t* checksum) {
  std::uint64_t sum64 = 0;
  for (std::uint64_t j = 0; j < kCpuSeriesPerBatch; ++j) {
    const std::uint64_t unit = batch * kCpuSeriesPerBatch + j;
    const double x = static_cast<double>(unit % kSeriesPerPass) * kPi / 1000000.0;
    double sum = 0.0;
    for (std::int32_t k = 1; k <= kTermsPerSeries; ++k) {
      if (f.stop->load(std::memory_order_relaxed) != 0) return false;
      const double kd = static_cast<double>(k);
      sum += std::sin(kd * x) / kd;
      if (f.paused->load(std::memory_order_relaxed) != 0)
        platform::WaitAny(f.run, f.stopEvent, platform::kInfinite);
    }
    sum64 = Fold(sum64, std::bit_cast<std::uint64_t>(sum));
    f.units->store(++*f.done, std::memory_order_relaxed);
  }
  *checksum = sum64;
  return true;
}

__attribute__((target("avx2,fma"))) bool FmaBatchAvx2(const BatchFlags& f, std::uint64_t batch,
                                                       std::uint64_t* checksum) {
  __m256d acc[kCpuFmaChains];
  for (int c = 0; c < kCpuFmaChains; ++c)
    acc[c] = _mm256_setr_pd(FmaStart(batch, 4 * c), FmaStart(batch, 4 * c + 1),
                            FmaStart(batch, 4 * c + 2), FmaStart(batch, 4 * c + 3));
  const __m256d mul = _mm256_set1_pd(kFmaMultiplier);
  const __m256d add = _mm256_set1_pd(FmaAddend(batch));
  for (std::uint64_t b = 0; b < kCpuFmaBlocksPerBatch; ++b) {
    if (f.stop->load(std::memory_order_relaxed) != 0) return false;
    if (f.paused->load(std::memory_order_relaxed) != 0)
      platform::WaitAny(f.run, f.stopEvent, platform::kInfinite);
    for (int s = 0; s < kCpuFmaStepsPerBlock; ++s) {
#pragma GCC unroll 12
      for (int c = 0; c < kCpuFmaChains; ++c) acc[c] = _mm256_fmadd_pd(acc[c], mul, add);
    }
    f.units->store(++*f.done, std::memory_order_relaxed);
  }
  std::uint64_t sum64 = 0;
  alignas(32) double lanes[4];
  for (int c = 0; c < kCpuFmaChains; ++c) {
    _mm256_store_pd(lanes, acc[c]);
    for (double d : lanes) sum64 = Fold(sum64, std::bit_cast<std::uint64_t>(d));
  }
  *checksum = sum64;
  return true;
}

// The same chains as two-lane multiplies and adds, for processors without
// AVX2 or FMA (its results differ from the fused ones, and every CPU of the
// machine runs the same kernel).
bool FmaBatchSse2(const BatchFlags& f, std::uint64_t batch, std::uint64_t* checksum) {
  __m128d acc[2 * kCpuFmaChains];
  for (int c = 0; c < 2 * kCpuFmaChains; ++c)
    acc[c] = _mm_setr_pd(FmaStart(batch, 2 * c), FmaStart(batch, 2 * c + 1));
  const __m128d mul = _mm_set1_pd(kFmaMultiplier);
  const __m128d add = _mm_set1_pd(FmaAddend(batch));
  for (std::uint64_t b = 0; b < kCpuFmaBlocksPerBatch; ++b) {
    if (f.stop->load(std::memory_order_relaxed) != 0) return false;
    if (f.paused->load(std::memory_order_relaxed) != 0)
      platform::WaitAny(f.run, f.stopEvent, platform::kInfinite);
    for (int s = 0; s < kCpuFmaStepsPerBlock / 2; ++s) {
#pragma GCC unroll 24
      for (int c = 0; c < 2 * kCpuFmaChains; ++c) acc[c] = _mm_add_pd(_mm_mul_pd(acc[c], mul), add);
    }
    f.units->store(++*f.done, std::memory_order_relaxed);
  }
  std::uint64_t sum64 = 0;
  alignas(16) double lanes[2];
  for (int c = 0; c < 2 * kCpuFmaChains; ++c) {
    _mm_store_pd(lanes, acc[c]);
    for (double d : lanes) sum64 = Fold(sum64, std::bit_cast<std::uint64_t>(d));
  }
  *checksum = sum64;
  return true;
}

}  // namespace

bool CpuHasAvx2Fma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}

std::uint64_t CCPUTester::VerifiedResults() const {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < m_cpus.size(); ++i) total += VerifiedOn(i);
  return total;
}

std::vector<CpuError> CCPUTester::ErrorsFrom(std::size_t from) const {
  CSingleLock lock(&m_errorsMutex, TRUE);
  if (from >= m_errors.size()) return {};
  return std::vector<CpuError>(m_errors.begin() + static_cast<std::ptrdiff_t>(from), m_errors.end());
}

bool CCPUTester::Start(int threadCount, int busyMs, int idleMs, int workerPriority,
                       CWnd* notify) {
  if (threadCount < 1 || threadCount > kCpuMaxThreads) return false;
  if (m_bUsed) return false;  // one run per object
  m_bUsed = true;

  m_nThreadCount = threadCount;
  m_nBusyMs = busyMs;
  m_nIdleMs = idleMs;
  m_channel.SetNotify(notify, WM_CPU_TEST_UPDATE, 0);
  m_nStop.store(0);
  m_channel.ClearPending();
  if (m_bChecked) {
    // A system that names no CPU still gets its batches checked, unpinned.
    if (!platform::GetUsableProcessors(&m_cpus)) m_cpus.assign(1, -1);
    m_perCpu.reset(new (std::nothrow) PerCpu[m_cpus.size()]);
    if (!m_perCpu) return false;
    m_bAvx2Fma = CpuHasAvx2Fma();
  }

  if (Allow(CpuCreation::kStopEvent, 0)) m_hStopEvent.reset(platform::CreateManualResetEvent());
  if (m_hStopEvent && Allow(CpuCreation::kRunEvent, 0))
    m_hRunEvent.reset(platform::CreateManualResetEvent());
  if (m_hRunEvent && Allow(CpuCreation::kDoneSemaphore, 0))
    m_hDoneSemaphore.reset(platform::CreateCountingSemaphore(0, threadCount + 100));
  m_nWorkerPriority = workerPriority;

  // No thread exists yet, so a failed creation just gives back what was made.
  bool started = m_hDoneSemaphore && Allow(CpuCreation::kControlThread, 0) &&
                 AfxBeginThread(&CCPUTester::ControlThreadProc, this, THREAD_PRIORITY_NORMAL) !=
                     nullptr;
  if (!started) {
    m_hDoneSemaphore.reset();
    m_hRunEvent.reset();
    m_hStopEvent.reset();
    return false;
  }
  m_bStarted = true;
  return true;
}

void CCPUTester::Stop() {
  if (m_bStarted) {
    m_bStarted = false;
    // The flag before the event: every thread woken by the event finds it set.
    m_nStop.store(1);
    platform::SetEvent(m_hStopEvent.get());
    // Once per worker and once for the control thread; each release is that
    // thread's last access to the tester.
    for (std::int32_t i = 0; i < m_nThreadCount + 1; ++i)
      platform::Wait(m_hDoneSemaphore.get(), platform::kInfinite);
  }
  m_hStopEvent.reset();
  m_hRunEvent.reset();
  m_hDoneSemaphore.reset();
  m_channel.NotifyStopped();
}

UINT CCPUTester::ControlThreadProc(LPVOID pParam) {
  static_cast<CCPUTester*>(pParam)->RunControl();
  return 0;
}

void CCPUTester::ReleaseOnBehalfOfWorker() {
  platform::ReleaseSemaphore(m_hDoneSemaphore.get(), 1);
}

void CCPUTester::RunControl() {
  if (m_pHook) m_pHook->ThreadStarting(-1);
  m_nPaused.store(1);

  // Every worker is started whatever the stop flag says, because Stop counts
  // one release per worker. A worker that cannot be started is released for
  // here, so that count still comes out right.
  for (std::int32_t i = 0; i < m_nThreadCount; ++i) {
    CpuWorkerParam* param = nullptr;
    if (Allow(CpuCreation::kWorkerParam, i)) param = new (std::nothrow) CpuWorkerParam{this, i};
    if (!param) {
      ReleaseOnBehalfOfWorker();
      continue;
    }
    bool started = Allow(CpuCreation::kWorkerThread, i) &&
                   AfxBeginThread(&CCPUTester::WorkerThreadProc, param, m_nWorkerPriority) !=
                       nullptr;
    if (!started) {
      delete param;  // the procedure never ran, so it is still ours
      ReleaseOnBehalfOfWorker();
    }
  }

  // The phase is published before the workers are switched, so the dialog
  // may show it a moment early. Wait results are not looked at: the stop flag
  // alone decides whether the cycle goes on. A phase of 0 ms is no phase: with
  // the other one left alone there is nothing to switch, so the run holds that
  // one phase until Stop (busy when both are 0) instead of flipping at full
  // speed and flooding the channel.
  if (m_nStop.load() == 0 && (m_nBusyMs == 0 || m_nIdleMs == 0)) {
    if (m_nIdleMs == 0) {
      m_channel.Publish(CpuTestStatus{kCpuPhaseBusy});
      m_nPaused.store(0);
      platform::SetEvent(m_hRunEvent.get());
    } else {
      m_channel.Publish(CpuTestStatus{kCpuPhaseIdle});  // the workers hold as they began
    }
    while (m_nStop.load() == 0) platform::Wait(m_hStopEvent.get(), platform::kInfinite);
  } else if (m_nStop.load() == 0) {
    for (;;) {
      m_channel.Publish(CpuTestStatus{kCpuPhaseBusy});
      m_nPaused.store(0);  // cleared before the wake-up: nobody holds through a busy phase
      platform::SetEvent(m_hRunEvent.get());
      platform::Wait(m_hStopEvent.get(), static_cast<std::uint32_t>(m_nBusyMs));
      if (m_nStop.load() != 0) break;

      m_channel.Publish(CpuTestStatus{kCpuPhaseIdle});
      m_nPaused.store(1);  // set before the reset: a worker that waits now returns at once
      platform::ResetEvent(m_hRunEvent.get());
      platform::Wait(m_hStopEvent.get(), static_cast<std::uint32_t>(m_nIdleMs));
      if (m_nStop.load() != 0) break;
    }
  }

  if (m_pHook) m_pHook->ThreadEnding(-1);
  platform::ReleaseSemaphore(m_hDoneSemaphore.get(), 1);  // last access to the tester
}

UINT CCPUTester::WorkerThreadProc(LPVOID pParam) {
  auto* param = static_cast<CpuWorkerParam*>(pParam);
  if (param->pTester->m_bChecked)
    param->pTester->RunCheckedWorker(param->nIndex);
  else
    param->pTester->RunWorker(param->nIndex);
  delete param;
  return 0;
}

void CCPUTester::RunWorker(std::int32_t index) {
  if (m_pHook) m_pHook->ThreadStarting(index);
  // Run event first: a wait ended by it is the usual case.
  const platform::Handle handles[2] = {m_hRunEvent.get(), m_hStopEvent.get()};
  std::atomic<std::int32_t>& stop = m_nStop;
  std::atomic<std::int32_t>& paused = m_nPaused;
  std::atomic<std::int32_t>& result = m_nResult[index];
  std::atomic<std::uint64_t>& series = m_progress[index].nSeries;
  std::uint64_t done = 0;

  // Per term: one sine, one division, one addition and two relaxed loads; the
  // run event, not the flag, carries the wake-up, so relaxed is enough.
  while (stop.load(std::memory_order_relaxed) == 0) {
    for (std::int32_t i = 0; i < kSeriesPerPass; ++i) {
      if (stop.load(std::memory_order_relaxed) != 0) break;
      const double x = static_cast<double>(i) * kPi / 1000000.0;
      double sum = 0.0;
      for (std::int32_t k = 1; k <= kTermsPerSeries; ++k) {
        if (stop.load(std::memory_order_relaxed) != 0) break;
        const double kd = static_cast<double>(k);
        sum += std::sin(kd * x) / kd;
        if (paused.load(std::memory_order_relaxed) != 0)
          platform::WaitAny(handles[0], handles[1], platform::kInfinite);
      }
      result.store(sum >= 0.0 ? 1 : 0, std::memory_order_relaxed);
      series.store(++done, std::memory_order_relaxed);
    }
  }

  if (m_pHook) m_pHook->ThreadEnding(index);
  platform::ReleaseSemaphore(m_hDoneSemaphore.get(), 1);  // last access to the tester
}

int CCPUTester::PinTo(std::size_t position) {
  const int cpu = m_cpus[position];
  return cpu >= 0 && platform::PinCurrentThread(cpu) ? cpu : -1;
}

bool CCPUTester::ComputeBatch(std::uint64_t batch, std::uint64_t* checksum, std::int32_t index,
                              std::uint64_t* done) {
  const BatchFlags flags{&m_nStop, &m_nPaused, m_hRunEvent.get(), m_hStopEvent.get(),
                         &m_progress[index].nSeries, done};
  if (m_method == CpuMethod::kSeries) return SeriesBatch(flags, batch, checksum);
  return m_bAvx2Fma ? FmaBatchAvx2(flags, batch, checksum) : FmaBatchSse2(flags, batch, checksum);
}

void CCPUTester::RecordError(const CpuError& error, std::size_t firstPosition,
                             std::size_t secondPosition) {
  {
    CSingleLock lock(&m_errorsMutex, TRUE);
    if (m_errors.size() < kCpuErrorsKept) m_errors.push_back(error);
  }
  m_perCpu[firstPosition].nErrors.fetch_add(1, std::memory_order_relaxed);
  if (secondPosition != firstPosition)
    m_perCpu[secondPosition].nErrors.fetch_add(1, std::memory_order_relaxed);
  m_nCpuErrors.fetch_add(1, std::memory_order_relaxed);
}

// Each batch is computed on the CPU the worker is on, then again on the next
// CPU of the rotation, which then computes the worker's next batch: every CPU
// both computes and checks, one move per batch. The workers start spread over
// the CPUs and take every thread-count-th batch, so no two compute the same.
void CCPUTester::RunCheckedWorker(std::int32_t index) {
  if (m_pHook) m_pHook->ThreadStarting(index);
  const std::size_t count = m_cpus.size();
  std::size_t position = static_cast<std::size_t>(index) * count / static_cast<std::size_t>(m_nThreadCount);
  std::uint64_t batch = static_cast<std::uint64_t>(index);
  int cpu = PinTo(position);
  std::uint64_t first = 0;
  std::uint64_t done = 0;
  bool going = ComputeBatch(batch, &first, index, &done);
  if (going && m_pResultHook) first = m_pResultHook->Result(cpu, batch, first);
  while (going) {
    const std::size_t previous = position;
    const int previousCpu = cpu;
    position = (position + 1) % count;
    cpu = PinTo(position);
    std::uint64_t second = 0;
    if (!ComputeBatch(batch, &second, index, &done)) break;
    if (m_pResultHook) second = m_pResultHook->Result(cpu, batch, second);
    if (second == first) {
      m_perCpu[position].nVerified.fetch_add(1, std::memory_order_relaxed);
      m_nResult[index].store(1, std::memory_order_relaxed);
    } else {
      RecordError(CpuError{batch, previousCpu, cpu, first, second}, previous, position);
      m_nResult[index].store(0, std::memory_order_relaxed);
    }
    batch += static_cast<std::uint64_t>(m_nThreadCount);
    going = ComputeBatch(batch, &first, index, &done);
    if (going && m_pResultHook) first = m_pResultHook->Result(cpu, batch, first);
  }

  if (m_pHook) m_pHook->ThreadEnding(index);
  platform::ReleaseSemaphore(m_hDoneSemaphore.get(), 1);  // last access to the tester
}
