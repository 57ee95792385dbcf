#include "engines/cpu_tester.h"

#include <cmath>
#include <new>

#include "framework/thread.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kSeriesPerPass = 1000000;
constexpr std::int32_t kTermsPerSeries = 1000;

}  // namespace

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
