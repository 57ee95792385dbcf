// CCPUTester: one to sixteen workers evaluate sine series in a busy/idle duty
// cycle driven by a control thread; each phase change is published through the
// tester's status channel as a CpuTestStatus.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engines/status_channel.h"
#include "framework/sync_objects.h"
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
inline constexpr std::size_t kCpuErrorsKept = 1024;

class CCPUTester;

// What a checked run computes. kSeries: the sine series (input: the series
// number). kFma: a dense chain of fused multiply-adds on every vector lane
// (AVX2 with FMA where the processor has both, SSE2 multiply and add
// otherwise; input: the batch number).
enum class CpuMethod { kSeries, kFma };

// Whether this processor runs the kFma method on its AVX2 and FMA units.
bool CpuHasAvx2Fma();

// Work units of one checked batch: series of 1000 terms (kSeries), blocks of
// 256 steps over 12 four-lane chains (kFma).
inline constexpr std::uint64_t kCpuSeriesPerBatch = 1024;
inline constexpr std::uint64_t kCpuFmaBlocksPerBatch = 8192;
inline constexpr int kCpuFmaStepsPerBlock = 256;
inline constexpr int kCpuFmaChains = 12;

// Two computations of one batch on two logical CPUs that gave different
// results. The batch is the input: kSeries covers series numbers
// batch*kCpuSeriesPerBatch onward; kFma derives its start values from it.
// A CPU number is -1 where the thread could not be pinned.
struct CpuError {
  std::uint64_t batch = 0;
  int firstCpu = -1;
  int secondCpu = -1;
  std::uint64_t firstResult = 0;   // checksum over the batch's results
  std::uint64_t secondResult = 0;
};

// Test seam in the check, owned by whoever sets it: sees each batch's
// checksum as computed on `cpu` and returns the one the check compares.
class CpuResultHook {
 public:
  virtual ~CpuResultHook() = default;
  virtual std::uint64_t Result(int cpu, std::uint64_t batch, std::uint64_t checksum) = 0;
};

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

  // Before Start only: a checked run. Every worker computes batches of
  // `method`, each batch once on one logical CPU and again on the next one of
  // the process's CPUs, pinned, moving on by one CPU per batch, and compares
  // the two checksums bit for bit. Without this call the workers run the
  // plain series, unpinned and unchecked.
  void SetChecked(CpuMethod method) {
    m_bChecked = true;
    m_method = method;
  }
  void SetResultHookForTest(CpuResultHook* hook) { m_pResultHook = hook; }
  bool Checked() const { return m_bChecked; }
  CpuMethod Method() const { return m_method; }

  // Checked runs, any thread: batches whose two computations agreed, and
  // those that differed (CPU errors).
  std::uint64_t VerifiedResults() const;
  std::uint64_t CpuErrorCount() const { return m_nCpuErrors.load(std::memory_order_relaxed); }
  // The logical CPUs the run rotates over (set by Start), and per CPU the
  // batches it verified (computed second, agreeing) and the errors naming it.
  const std::vector<int>& Processors() const { return m_cpus; }
  std::uint64_t VerifiedOn(std::size_t position) const {
    return m_perCpu[position].nVerified.load(std::memory_order_relaxed);
  }
  std::uint64_t ErrorsOn(std::size_t position) const {
    return m_perCpu[position].nErrors.load(std::memory_order_relaxed);
  }
  // The first kCpuErrorsKept CPU errors from `from` on (a copy).
  std::vector<CpuError> ErrorsFrom(std::size_t from) const;

  // What worker `index` (0..15) last stored in its result slot: 0 or 1, -1
  // while it has stored nothing.
  std::int32_t ResultSlot(int index) const {
    return m_nResult[index].load(std::memory_order_relaxed);
  }
  // Work units that worker `index` has finished: series of 1000 terms, or in
  // a checked kFma run blocks of kCpuFmaStepsPerBlock steps.
  std::uint64_t SeriesDone(int index) const {
    return m_progress[index].nSeries.load(std::memory_order_relaxed);
  }
  std::int32_t IsPendingForTest() { return m_channel.IsPendingForTest(); }
  // Whether Stop has set the stop flag (lets a test hold a thread until then).
  bool StopRequestedForTest() const { return m_nStop.load() != 0; }

 private:
  void RunControl();
  void RunWorker(std::int32_t index);
  void RunCheckedWorker(std::int32_t index);
  // One batch on the calling thread; false when a stop cut it short.
  bool ComputeBatch(std::uint64_t batch, std::uint64_t* checksum, std::int32_t index,
                    std::uint64_t* done);
  int PinTo(std::size_t position);
  void RecordError(const CpuError& error, std::size_t firstPosition, std::size_t secondPosition);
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

  // Checked runs: set before the threads start, read-only afterwards except
  // the counters.
  bool m_bChecked = false;
  CpuMethod m_method = CpuMethod::kSeries;
  bool m_bAvx2Fma = false;
  CpuResultHook* m_pResultHook = nullptr;
  std::vector<int> m_cpus;
  struct alignas(64) PerCpu {
    std::atomic<std::uint64_t> nVerified{0};
    std::atomic<std::uint64_t> nErrors{0};
  };
  std::unique_ptr<PerCpu[]> m_perCpu;
  std::atomic<std::uint64_t> m_nCpuErrors{0};
  // Taken per CPU error only, never per batch.
  mutable CMutex m_errorsMutex;
  std::vector<CpuError> m_errors;

  bool m_bStarted = false;  // UI thread only: Start succeeded, Stop not yet run
  bool m_bUsed = false;     // UI thread only: Start was called
};
