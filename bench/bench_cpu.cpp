// quorlin-bench cpu: worker throughput against a bare loop of the same series,
// stop latency with 16 workers in a busy and in an idle phase, and the
// lengths of the published phases at busy = idle = 100 ms.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "engines/cpu_tester.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

using bench::Median;

double NowMs() {
  return static_cast<double>(platform::PerformanceCounter()) * 1000.0 /
         static_cast<double>(platform::PerformanceFrequency());
}

// Records when each update notice is posted and takes the snapshot at once
// on a pump thread, so that every publish of the tester posts again.
class BenchWindow : public CWnd {
 public:
  BenchWindow() { times_.reserve(4096); }

  BOOL PostMessage(UINT message, WPARAM wParam, LPARAM) override {
    double t = NowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    if (message == WM_CPU_TEST_UPDATE && wParam == kUpdateNotice) {
      times_.push_back(t);
      ++untaken_;
      cv_.notify_all();
    }
    return TRUE;
  }

  // Starts taking snapshots of `tester`; EndPump before the tester goes away.
  void BeginPump(CCPUTester* tester) {
    quit_ = false;
    pump_ = std::thread([this, tester] {
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          cv_.wait(lock, [&] { return untaken_ > 0 || quit_; });
          if (quit_) return;
          --untaken_;
        }
        // Outside our lock: the tester posts while holding its channel mutex.
        tester->TakeStatus();
      }
    });
  }
  void EndPump() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
      cv_.notify_all();
    }
    pump_.join();
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_.size();
  }
  std::vector<double> Times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    times_.clear();
    untaken_ = 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<double> times_;
  int untaken_ = 0;
  bool quit_ = false;
  std::thread pump_;
};

// The workers' series without the flag tests: what the hardware gives.
__attribute__((noinline)) void BareLoop(const std::atomic<int>* stop,
                                        std::atomic<std::uint64_t>* series,
                                        std::atomic<std::int32_t>* result) {
  constexpr double kPi = 3.14159265358979323846;
  std::uint64_t done = 0;
  while (stop->load(std::memory_order_relaxed) == 0) {
    for (std::int32_t i = 0; i < 1000000; ++i) {
      if (stop->load(std::memory_order_relaxed) != 0) break;
      const double x = static_cast<double>(i) * kPi / 1000000.0;
      double sum = 0.0;
      for (std::int32_t k = 1; k <= 1000; ++k) {
        const double kd = static_cast<double>(k);
        sum += std::sin(kd * x) / kd;
      }
      result->store(sum >= 0.0 ? 1 : 0, std::memory_order_relaxed);
      series->store(++done, std::memory_order_relaxed);
    }
  }
}

constexpr double kWarmMs = 100.0;
constexpr double kMeasureMs = 500.0;

// Terms per second of wall time, and per second of the process's CPU time
// (which other load on the machine does not dilute; the rest of the process
// sleeps meanwhile). Where the C library's clock() is wall time, the two agree.
struct Rate {
  double wall;
  double cpu;
};

Rate RateOver(const std::function<std::uint64_t()>& read) {
  platform::SleepMs(static_cast<std::uint32_t>(kWarmMs));
  double t0 = NowMs();
  std::clock_t c0 = std::clock();
  std::uint64_t s0 = read();
  platform::SleepMs(static_cast<std::uint32_t>(kMeasureMs));
  double t1 = NowMs();
  std::clock_t c1 = std::clock();
  std::uint64_t s1 = read();
  double terms = static_cast<double>(s1 - s0) * 1000.0;
  double cpuSeconds = static_cast<double>(c1 - c0) / CLOCKS_PER_SEC;
  return {terms * 1000.0 / (t1 - t0), cpuSeconds > 0.0 ? terms / cpuSeconds : 0.0};
}

// Terms per second per thread of `threads` bare loops.
Rate BareRate(int threads) {
  std::atomic<int> stop{0};
  std::atomic<std::uint64_t> series[kCpuMaxThreads] = {};
  std::atomic<std::int32_t> result[kCpuMaxThreads] = {};
  std::vector<std::thread> loops;
  for (int i = 0; i < threads; ++i) loops.emplace_back(BareLoop, &stop, &series[i], &result[i]);
  Rate rate = RateOver([&] {
    std::uint64_t total = 0;
    for (int i = 0; i < threads; ++i) total += series[i].load(std::memory_order_relaxed);
    return total;
  });
  stop.store(1);
  for (std::thread& t : loops) t.join();
  return {rate.wall / threads, rate.cpu};
}

// Terms per second per thread of a tester's `threads` workers in one long
// busy phase.
Rate WorkerRate(int threads) {
  BenchWindow window;
  auto* tester = new CCPUTester;
  if (!tester->Start(threads, -1, 0, platform::kPriorityNormal, &window)) {
    delete tester;
    return {0.0, 0.0};
  }
  Rate rate = RateOver([&] {
    std::uint64_t total = 0;
    for (int i = 0; i < threads; ++i) total += tester->SeriesDone(i);
    return total;
  });
  tester->Stop();
  delete tester;
  return {rate.wall / threads, rate.cpu};
}

// Work units per second per thread of a checked tester's `threads` workers.
Rate CheckedRate(int threads, CpuMethod method) {
  BenchWindow window;
  auto* tester = new CCPUTester;
  tester->SetChecked(method);
  if (!tester->Start(threads, -1, 0, platform::kPriorityNormal, &window)) {
    delete tester;
    return {0.0, 0.0};
  }
  Rate rate = RateOver([&] {
    std::uint64_t total = 0;
    for (int i = 0; i < threads; ++i) total += tester->SeriesDone(i);
    return total;
  });
  tester->Stop();
  delete tester;
  // RateOver counts a unit as 1000 terms.
  return {rate.wall / threads / 1000.0, rate.cpu / 1000.0};
}

// The core's peak: the FMA kernel's chains with nothing else in the loop.
// Counts blocks of the kernel's size, as the workers do.
__attribute__((target("avx2,fma"), noinline)) void BareFmaLoop(const std::atomic<int>* stop,
                                                                std::atomic<std::uint64_t>* blocks) {
  __m256d acc[kCpuFmaChains];
  for (int c = 0; c < kCpuFmaChains; ++c) acc[c] = _mm256_set1_pd(1.0 + c * 0.01);
  const __m256d mul = _mm256_set1_pd(0.9999999);
  const __m256d add = _mm256_set1_pd(1.0e-3);
  std::uint64_t done = 0;
  while (stop->load(std::memory_order_relaxed) == 0) {
    for (int r = 0; r < 1024; ++r) {
      for (int s = 0; s < kCpuFmaStepsPerBlock; ++s) {
#pragma GCC unroll 12
        for (int c = 0; c < kCpuFmaChains; ++c) acc[c] = _mm256_fmadd_pd(acc[c], mul, add);
      }
      ++done;
    }
    blocks->store(done, std::memory_order_relaxed);
  }
  double sink = 0.0;
  alignas(32) double lanes[4];
  for (int c = 0; c < kCpuFmaChains; ++c) {
    _mm256_store_pd(lanes, acc[c]);
    sink += lanes[0];
  }
  if (sink == 12345.678) std::printf("%g\n", sink);  // keeps the chains live
}

Rate BareFmaRate() {
  std::atomic<int> stop{0};
  std::atomic<std::uint64_t> blocks{0};
  std::thread loop(BareFmaLoop, &stop, &blocks);
  Rate rate = RateOver([&] { return blocks.load(std::memory_order_relaxed); });
  stop.store(1);
  loop.join();
  return {rate.wall / 1000.0, rate.cpu / 1000.0};
}

// Milliseconds from Stop being called to its return, 16 workers at
// `priority`, stopped once they have settled into a busy or an idle phase.
double StopLatency(bool inIdle, std::int32_t priority) {
  BenchWindow window;
  auto* tester = new CCPUTester;
  window.BeginPump(tester);
  bool ok = inIdle ? tester->Start(16, 20, -1, priority, &window)
                   : tester->Start(16, -1, 0, priority, &window);
  if (!ok) {
    window.EndPump();
    delete tester;
    return -1.0;
  }
  std::size_t want = inIdle ? 2 : 1;
  double deadline = NowMs() + 5000.0;
  while (window.Count() < want && NowMs() < deadline) platform::SleepMs(1);
  platform::SleepMs(100);  // every worker computing, or every worker holding
  double t0 = NowMs();
  tester->Stop();
  double t1 = NowMs();
  window.EndPump();
  delete tester;
  return t1 - t0;
}

}  // namespace

int BenchCpu(int, char**) {
  std::printf("cpu: sine series, 1000 terms per series\n");

  // Throughput: workers against as many bare loops, interleaved; best of
  // each so that other load on the machine counts against neither. One
  // thread, and four, where the workers' shared flags and slots would show.
  constexpr int kRounds = 8;
  double throughput = 1.0;
  for (int threads : {1, 4}) {
    Rate bestBare{0.0, 0.0}, bestWorker{0.0, 0.0};
    for (int r = 0; r < kRounds; ++r) {
      Rate bare = BareRate(threads);
      Rate worker = WorkerRate(threads);
      std::printf("  %d thread(s), round %d: terms/s per thread: bare loop %.4e, workers %.4e"
                  " (%.3f); per CPU second: %.4e, %.4e (%.3f)\n",
                  threads, r + 1, bare.wall, worker.wall, worker.wall / bare.wall, bare.cpu,
                  worker.cpu, worker.cpu / bare.cpu);
      bestBare = {std::max(bestBare.wall, bare.wall), std::max(bestBare.cpu, bare.cpu)};
      bestWorker = {std::max(bestWorker.wall, worker.wall), std::max(bestWorker.cpu, worker.cpu)};
    }
    double ratio = bestWorker.cpu / bestBare.cpu;
    std::printf("throughput, %d thread(s), best of %d: workers %.4e, bare loop %.4e terms/s per"
                " thread (%.3f); per CPU second %.4e, %.4e: %.3f of bare loop\n",
                threads, kRounds, bestWorker.wall, bestBare.wall, bestWorker.wall / bestBare.wall,
                bestWorker.cpu, bestBare.cpu, ratio);
    throughput = std::min(throughput, ratio);
  }

  // Checked runs. The series: checked workers against the plain ones, which
  // is what checking costs. The FMA kernel: its floating-point rate against
  // the bare FMA loop's peak on one core.
  double checkedSeries = 0.0;
  {
    // Alternated rounds; the median of their ratios, which one slow round
    // on a shared machine does not move.
    double bestPlain = 0.0, bestChecked = 0.0;
    std::vector<double> ratios;
    for (int r = 0; r < kRounds; ++r) {
      const Rate plain = WorkerRate(1);
      const Rate checked = CheckedRate(1, CpuMethod::kSeries);
      std::printf("  checked series, round %d: series/s per CPU second: plain %.4e, checked %.4e"
                  " (%.3f)\n", r + 1, plain.cpu / 1000.0, checked.cpu, checked.cpu * 1000.0 / plain.cpu);
      ratios.push_back(checked.cpu * 1000.0 / plain.cpu);
      bestPlain = std::max(bestPlain, plain.cpu / 1000.0);
      bestChecked = std::max(bestChecked, checked.cpu);
    }
    checkedSeries = Median(ratios);
    std::printf("checked series, 1 thread, %d rounds: best %.4e against plain %.4e series per CPU"
                " second; median ratio %.3f (checking costs %.1f %%)\n",
                kRounds, bestChecked, bestPlain, checkedSeries, (1.0 - checkedSeries) * 100.0);
  }
  double fmaOfPeak = 0.0;
  if (CpuHasAvx2Fma()) {
    constexpr double kFlopsPerBlock = 2.0 * 4.0 * kCpuFmaChains * kCpuFmaStepsPerBlock;
    double bestBare = 0.0, bestChecked = 0.0;
    std::vector<double> ratios;
    for (int r = 0; r < kRounds; ++r) {
      const Rate bare = BareFmaRate();
      const Rate checked = CheckedRate(1, CpuMethod::kFma);
      std::printf("  fma, round %d: GFLOP/s per CPU second: bare FMA loop %.2f, checked kernel %.2f"
                  " (%.3f)\n", r + 1, bare.cpu * kFlopsPerBlock / 1e9,
                  checked.cpu * kFlopsPerBlock / 1e9, checked.cpu / bare.cpu);
      ratios.push_back(checked.cpu / bare.cpu);
      bestBare = std::max(bestBare, bare.cpu);
      bestChecked = std::max(bestChecked, checked.cpu);
    }
    fmaOfPeak = Median(ratios);
    std::printf("fma, 1 thread, %d rounds: checked kernel best %.2f GFLOP/s, peak (bare FMA loop)"
                " best %.2f GFLOP/s; median ratio %.3f of peak\n",
                kRounds, bestChecked * kFlopsPerBlock / 1e9, bestBare * kFlopsPerBlock / 1e9,
                fmaOfPeak);
  } else {
    std::printf("fma: no AVX2 and FMA here, the SSE2 kernel runs; no peak to measure\n");
  }

  // Stop latency with 16 workers.
  constexpr int kStops = 7;
  struct Case {
    const char* name;
    std::int32_t priority;
  } cases[] = {{"Idle", platform::kPriorityIdle}, {"Normal", platform::kPriorityNormal}};
  double worstIdlePriority = 0.0;
  for (const Case& c : cases) {
    std::vector<double> busy, idle;
    for (int r = 0; r < kStops; ++r) {
      busy.push_back(StopLatency(false, c.priority));
      idle.push_back(StopLatency(true, c.priority));
    }
    double mb = Median(busy), mi = Median(idle);
    std::printf("stop latency, 16 workers at %s priority: busy phase median %.2f ms (max %.2f),"
                " idle phase median %.2f ms (max %.2f)\n",
                c.name, mb, *std::max_element(busy.begin(), busy.end()), mi,
                *std::max_element(idle.begin(), idle.end()));
    // The panel's default priority is the figure that counts.
    if (c.priority == platform::kPriorityIdle) worstIdlePriority = std::max(mb, mi);
  }

  // Phase accuracy: busy = idle = 100 ms, 16 workers at Idle priority.
  double phaseError = 0.0;
  {
    BenchWindow window;
    auto* tester = new CCPUTester;
    window.BeginPump(tester);
    if (tester->Start(16, 100, 100, platform::kPriorityIdle, &window)) {
      platform::SleepMs(3050);
      tester->Stop();
    }
    window.EndPump();
    delete tester;
    std::vector<double> t = window.Times();
    std::vector<double> errors, busy, idle;
    for (std::size_t i = 1; i < t.size(); ++i) {
      double length = t[i] - t[i - 1];
      errors.push_back(std::fabs(length - 100.0));
      ((i % 2) ? busy : idle).push_back(length);
    }
    phaseError = Median(errors);
    std::printf("phases at 100/100 ms: %zu busy, median %.2f ms; %zu idle, median %.2f ms;"
                " median |error| %.2f ms, max %.2f ms\n",
                busy.size(), Median(busy), idle.size(), Median(idle), phaseError,
                errors.empty() ? 0.0 : *std::max_element(errors.begin(), errors.end()));
  }

  std::printf("cpu: throughput %.2f of bare loop, stop %.1f ms, phase error %.1f ms,"
              " checked series %.3f of plain, fma %.3f of peak\n",
              throughput, worstIdlePriority, phaseError, checkedSeries, fmaOfPeak);
  return 0;
}
