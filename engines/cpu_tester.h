// CCPUTester: one to sixteen workers evaluate sine series in a busy/idle duty
// cycle driven by a control thread; each phase change is published through the
// tester's status channel as a CpuTestStatus.
#pragma once
#include <atomic>
#include <cstdint>

#include "engines/status_channel.h"
#include "framework/types.h"
#include "framework/wnd.h"
#include "platform/sync.h"

// The snapshot: phase 1 = busy, 2 = idle (the lamp's Active and Paused).
struct CpuTestStatus {
  std::int32_t nPhase;
};

inline constexpr std::int32_t kCpuPhaseBusy = 1;
inline constexpr std::int32_t kCpuPhaseIdle = 2;
inline constexpr std::int32_t kCpuMaxThreads = 16;

class CCPUTester;

// Start parameter of one worker; allocated by the control thread, freed by the
// worker's thread procedure once its loop has ended.
struct CpuWorkerParam {
  CCPUTester* pTester;
  std::int32_t nIndex;
};

// What a run creates, in the order it creates them.
enum class CpuCreation {
  kStopEvent,
  kRunEvent,
  kDoneSemaphore,
  kControlThread,
  kWorkerParam,   // index: the worker's
  kWorkerThread,  // index: the worker's
};

// Test seam, owned by whoever sets it (a test); the tester only calls it.
// Allow is asked on the creating thread right before each creation (Start's
// on the caller's thread, the workers' on the control thread); false makes
// that creation fail as if the system had refused it. ThreadStarting and
// ThreadEnding run on each thread of the run, first thing and right before
// its release of the done semaphore; index -1 is the control thread.
class CpuCreationHook {
 public:
  virtual ~CpuCreationHook() = default;
  virtual bool Allow(CpuCreation /*what*/, int /*index*/) { return true; }
  virtual void ThreadStarting(int /*index*/) {}
  virtual void ThreadEnding(int /*index*/) {}
};

class CCPUTester {
 public:
  CCPUTester() = default;
  // Destroys the mutex only: the owner calls Stop on a started tester first.
  virtual ~CCPUTester() = default;
  CCPUTester(const CCPUTester&) = delete;
  CCPUTester& operator=(const CCPUTester&) = delete;

  // threadCount 1..16 workers at workerPriority (a thread-priority value);
  // busyMs and idleMs are the phase lengths in milliseconds, read as unsigned
  // wait time-outs (-1: no time-out); 0 is no such phase: idle 0 (busy 0 too)
  // keeps the workers busy for the whole run, busy 0 with any other idle
  // keeps them idle, each with one publish. False, with nothing left behind, when
  // the count is out of range or an event, the semaphore or the control
  // thread cannot be created. Called once per object.
  bool Start(int threadCount, int busyMs, int idleMs, int workerPriority, CWnd* notify);
  // Ends the run; returns when no thread of it will touch the tester again,
  // then closes the handles and posts the stopped notice. Also safe after a
  // failed Start (nothing to wait for).
  void Stop();

  static UINT ControlThreadProc(LPVOID pParam);
  static UINT WorkerThreadProc(LPVOID pParam);

  // UI thread, on an update notice: the newest phase; clears the pending flag.
  CpuTestStatus TakeStatus() { return m_channel.Take(); }

  // Before Start only; null for none. Not owned.
  void SetCreationHook(CpuCreationHook* hook) { m_pHook = hook; }

  // What worker `index` (0..15) last stored in its result slot: 0 or 1, -1
  // while it has stored nothing.
  std::int32_t ResultSlot(int index) const {
    return m_nResult[index].load(std::memory_order_relaxed);
  }
  // Series (1000 terms each) that worker `index` has finished.
  std::uint64_t SeriesDone(int index) const {
    return m_progress[index].nSeries.load(std::memory_order_relaxed);
  }
  std::int32_t IsPendingForTest() { return m_channel.IsPendingForTest(); }
  // Whether Stop has set the stop flag (lets a test hold a thread until then).
  bool StopRequestedForTest() const { return m_nStop.load() != 0; }

 private:
  void RunControl();
  void RunWorker(std::int32_t index);
  bool Allow(CpuCreation what, int index) { return !m_pHook || m_pHook->Allow(what, index); }
  // Releases the done semaphore once for a worker that never got to run.
  void ReleaseOnBehalfOfWorker();

  std::int32_t m_nThreadCount = 0;
  std::int32_t m_nBusyMs = 0;
  std::int32_t m_nIdleMs = 0;
  // Written by the control thread only; read by the workers on every term.
  std::atomic<std::int32_t> m_nPaused{0};
  // Set once by Stop; read by every thread of the run.
  std::atomic<std::int32_t> m_nStop{0};
  platform::UniqueHandle m_hStopEvent;
  platform::UniqueHandle m_hRunEvent;
  platform::UniqueHandle m_hDoneSemaphore;
  std::int32_t m_nWorkerPriority = 0;
  // A line of their own: the workers' stores to them must not evict the flags
  // that every worker loads on every term.
  alignas(64) std::atomic<std::int32_t> m_nResult[kCpuMaxThreads] = {
      {-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1},
      {-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}, {-1}};
  // Notify window and message, mutex, snapshot and pending flag.
  StatusChannel<CpuTestStatus> m_channel;

  // Per-worker progress, one cache line each so the workers never share one.
  struct alignas(64) Progress {
    std::atomic<std::uint64_t> nSeries{0};
  };
  Progress m_progress[kCpuMaxThreads];
  CpuCreationHook* m_pHook = nullptr;
  bool m_bStarted = false;  // UI thread only: Start succeeded, Stop not yet run
  bool m_bUsed = false;     // UI thread only: Start was called
};
