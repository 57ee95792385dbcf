// quorlin-bench memory-parallel [MB] [N]: N memory testers at once, each on a
// locked block of MB/N and a thread of its own (as quorlin-cli
// --memory-instances runs them), against what N threads can move through
// memory on this machine, each over its own block of the same size: the fill
// limit (non-temporal stores) and the read limit (vector loads). Machine and
// engine rounds alternate, so a change in the machine's load falls on both;
// the figures are the medians of the rounds. Without N, N = 1, 2, 4, ... up
// to the processors, and the last line is for the N where the machine moves
// the most.
//
// The ratios come from testers whose passes are lined up (every copy beside
// copies, every compare beside compares, as the limits are measured). Left to
// themselves the instances drift apart, and a copy beside compares runs
// faster than one beside copies: those figures are printed too, as what a run
// of several instances shows, but they are no match for either limit.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/memory_kernels.h"
#include "engines/memory_tester.h"
#include "platform/clock.h"
#include "platform/processors.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"

namespace {

using namespace bench;

constexpr int kRounds = 5;
constexpr int kPasses = 4;             // fill and read passes per thread and round
constexpr std::int64_t kCycles = 4;    // engine cycles measured per instance and round

// N committed and locked blocks of `bytes` each, given back on destruction.
class LockedBlocks {
 public:
  LockedBlocks(int count, std::size_t bytes) : bytes_(bytes) {
    platform::SetWorkingSetLimits(
        platform::LimitsForLock(limits_.saved(), bytes * static_cast<std::size_t>(count)));
    for (int i = 0; i < count; ++i) {
      auto* block = static_cast<unsigned char*>(platform::CommitMemory(bytes));
      if (!block) return;
      if (!platform::LockMemory(block, bytes)) {
        platform::FreeMemory(block, bytes);
        return;
      }
      blocks_.push_back(block);
    }
    ok_ = true;
  }
  ~LockedBlocks() {
    for (unsigned char* block : blocks_) {
      platform::UnlockMemory(block, bytes_);
      platform::FreeMemory(block, bytes_);
    }
  }
  LockedBlocks(const LockedBlocks&) = delete;
  LockedBlocks& operator=(const LockedBlocks&) = delete;
  bool ok() const { return ok_; }
  unsigned char* Block(int i) const { return blocks_[static_cast<std::size_t>(i)]; }

 private:
  SavedLimits limits_;
  std::size_t bytes_;
  std::vector<unsigned char*> blocks_;
  bool ok_ = false;
};

// Lines the instances' passes up, where asked: each instance waits after its
// copy pass and after its compare pass until every instance got as far, so
// the copies run beside copies only and the compares beside compares, as the
// machine's fills and reads do. Released for good before the stops.
struct Lineup {
  int n = 0;
  std::atomic<std::int64_t> arrivals{0};
  std::atomic<bool> released{false};
  void Arrive(std::int64_t* own) {
    const std::int64_t phase = ++*own;
    arrivals.fetch_add(1);
    while (arrivals.load() < phase * n && !released.load()) platform::YieldThread();
  }
};

// Runs body(i, p) for passes p = 0 .. passes-1 on N threads of their own,
// every pass started together (as lined-up testers run theirs); returns
// each pass's slowest time in seconds.
template <typename Body>
std::vector<double> RunTogether(int n, int passes, Body body) {
  Lineup lineup;
  lineup.n = n;
  std::vector<std::int64_t> ticks(static_cast<std::size_t>(n * passes), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      std::int64_t phases = 0;
      for (int p = 0; p < passes; ++p) {
        lineup.Arrive(&phases);
        const std::int64_t t0 = platform::PerformanceCounter();
        body(i, p);
        ticks[static_cast<std::size_t>(p * n + i)] = platform::PerformanceCounter() - t0;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<double> slowest;
  for (int p = 0; p < passes; ++p)
    slowest.push_back(Seconds(*std::max_element(ticks.begin() + p * n, ticks.begin() + (p + 1) * n)));
  return slowest;
}

// What N blocks moved together come to: passes x N x bytes over the sum of
// each pass's slowest time (the time until the last of them was done), GB/s.
double Together(double blockBytes, int n, const std::vector<double>& slowest) {
  double seconds = 0;
  for (double s : slowest) seconds += s;
  return static_cast<double>(slowest.size()) * n * blockBytes / kGB / seconds;
}

struct Figures {
  double fill = 0, read = 0;
};

// One machine round: N threads fill their own blocks with non-temporal
// stores, kPasses times, each pass started together; then read them so.
bool MachineRound(int n, std::size_t bytes, bool avx2, int round, Figures* out) {
  LockedBlocks blocks(n, bytes);
  if (!blocks.ok()) return false;
  const std::vector<double> fills = RunTogether(n, kPasses, [&](int i, int p) {
    const FillData data(round * kPasses + p);
    if (avx2)
      StreamAvx2(blocks.Block(i), bytes, data);
    else
      StreamSse2(blocks.Block(i), bytes, data);
  });
  // Read over the kind of content the engine compares: a random page repeated.
  for (int i = 0; i < n; ++i) FillPages(blocks.Block(i), bytes);
  std::atomic<std::uint64_t> sink{0};
  const std::vector<double> reads = RunTogether(n, kPasses, [&](int i, int) {
    sink.fetch_add(avx2 ? ReadAvx2(blocks.Block(i), bytes) : ReadSse2(blocks.Block(i), bytes));
  });
  out->fill = Together(static_cast<double>(bytes), n, fills);
  out->read = Together(static_cast<double>(bytes), n, reads);
  return sink.load() != 1;  // keeps the reads; never 1 in practice
}

// The engine's side: per instance, the copy and compare pass times of
// cycles 2 to kCycles + 1 (the first ran beside other testers' locks), seen
// through its publishes.
struct Instance {
  Lineup* lineup = nullptr;      // null: free-running
  std::int64_t lastCompare = 0;  // test thread only
  std::int64_t phases = 0;       // test thread only
  double copySeconds[kCycles] = {}, compareSeconds[kCycles] = {};
  std::atomic<std::int64_t> compares{0};

  static void OnCopy(void* context, unsigned char*, std::int64_t, std::int64_t) {
    auto* self = static_cast<Instance*>(context);
    if (self->lineup) self->lineup->Arrive(&self->phases);
  }
  static void OnPublish(void* context, const MemoryTestStatus& s) {
    auto* self = static_cast<Instance*>(context);
    if (s.m_nCompareCount == self->lastCompare) return;
    self->lastCompare = s.m_nCompareCount;
    // A compare's record holds the time of the whole copy before it too.
    const std::int64_t c = s.m_nCompareCount - 2;
    if (c >= 0 && c < kCycles) {
      self->copySeconds[c] = s.m_dCopyTime;
      self->compareSeconds[c] = s.m_dCompareTime;
    }
    self->compares.store(s.m_nCompareCount);  // publishes the times above
    if (self->lineup) self->lineup->Arrive(&self->phases);
  }
};

// A window that takes the testers' notices and drops them.
class SilentWindow : public CWnd {
 public:
  BOOL PostMessage(UINT, WPARAM, LPARAM) override { return TRUE; }
};

// Waits until every instance has completed `compares` compare passes.
bool WaitUntil(const std::vector<std::unique_ptr<Instance>>& instances, std::int64_t compares) {
  const std::uint32_t t0 = platform::TickCount();
  for (;;) {
    bool all = true;
    for (const auto& in : instances) all = all && in->compares.load() >= compares;
    if (all) return true;
    if (platform::TickCount() - t0 > 120000) return false;
    platform::SleepMs(5);
  }
}

// One engine round: N testers of `mb` MB each, wait 0. Lined up, the figures
// are what the N blocks moved together (per cycle the slowest instance's
// pass, as for the machine); not lined up, the sums of the speeds the
// instances publish.
bool EngineRound(int n, int mb, bool lined, Figures* out, bool* limitsRestored) {
  SavedLimits limits;
  SilentWindow window;
  Lineup lineup;
  lineup.n = n;
  std::vector<std::unique_ptr<Instance>> instances;
  std::vector<std::unique_ptr<CMemoryTester>> testers;
  bool ok = true;
  for (int i = 0; i < n && ok; ++i) {
    instances.push_back(std::make_unique<Instance>());
    instances.back()->lineup = lined ? &lineup : nullptr;
    auto tester = std::make_unique<CMemoryTester>();
    MemoryTesterHooks hooks;
    hooks.afterCopy = &Instance::OnCopy;
    hooks.afterPublish = &Instance::OnPublish;
    hooks.context = instances.back().get();
    tester->SetHooksForTest(hooks);
    CString error;
    if (tester->Start(mb, 0.0, platform::kPriorityNormal, &window, error)) {
      testers.push_back(std::move(tester));
    } else {
      std::printf("memory-parallel: instance %d of %d MB cannot start: %s\n", i, mb,
                  error.ToUtf8().c_str());
      ok = false;
      lineup.released.store(true);  // the others must not wait for this one
    }
  }
  if (ok) ok = WaitUntil(instances, kCycles + 1);
  lineup.released.store(true);
  // Stopped in the reverse order of their starts: each puts back the limits
  // it found, which are those the tester started before it had raised.
  for (auto t = testers.rbegin(); t != testers.rend(); ++t) (*t)->Stop();
  testers.clear();
  *limitsRestored = limits.Unchanged();
  if (!ok) return false;
  const double bytes = static_cast<double>(mb) * 1048576.0;
  if (lined) {
    std::vector<double> copies, compares;
    for (std::int64_t c = 0; c < kCycles; ++c) {
      double copy = 0, compare = 0;
      for (const auto& in : instances) {
        copy = std::max(copy, in->copySeconds[c]);
        compare = std::max(compare, in->compareSeconds[c]);
      }
      copies.push_back(copy);
      compares.push_back(compare);
    }
    out->fill = Together(bytes, n, copies);
    out->read = Together(bytes, n, compares);
  } else {
    out->fill = out->read = 0;
    for (const auto& in : instances) {
      out->fill += Together(bytes, 1, std::vector<double>(in->copySeconds, in->copySeconds + kCycles));
      out->read += Together(bytes, 1, std::vector<double>(in->compareSeconds, in->compareSeconds + kCycles));
    }
  }
  return true;
}

struct Result {
  int n = 0;
  Figures machine, engine, freeRunning;
  double Copy() const { return engine.fill / machine.fill; }
  double Compare() const { return engine.read / machine.read; }
};

bool Measure(int totalMB, int n, bool avx2, Result* out) {
  const int mb = totalMB / n;
  const std::size_t bytes = static_cast<std::size_t>(mb) * 1048576u;
  std::vector<double> fill, read, copy, compare, freeCopy, freeCompare;
  bool restored = true;
  for (int round = 0; round < kRounds; ++round) {
    Figures machine, engine, freeRunning;
    if (!MachineRound(n, bytes, avx2, round, &machine)) {
      std::printf("memory-parallel: cannot commit and lock %d blocks of %d MB\n", n, mb);
      return false;
    }
    bool roundRestored = true;
    if (!EngineRound(n, mb, true, &engine, &roundRestored)) return false;
    restored = restored && roundRestored;
    if (n > 1) {
      if (!EngineRound(n, mb, false, &freeRunning, &roundRestored)) return false;
      restored = restored && roundRestored;
      freeCopy.push_back(freeRunning.fill);
      freeCompare.push_back(freeRunning.read);
    }
    fill.push_back(machine.fill);
    read.push_back(machine.read);
    copy.push_back(engine.fill);
    compare.push_back(engine.read);
  }
  out->n = n;
  out->machine = {Median(fill), Median(read)};
  out->engine = {Median(copy), Median(compare)};
  out->freeRunning = {Median(freeCopy), Median(freeCompare)};
  std::printf(
      "N=%d x %d MB: machine fill %.2f GB/s, read %.2f GB/s; engine copy %.2f GB/s (%.2f), "
      "compare %.2f GB/s (%.2f)",
      n, mb, out->machine.fill, out->machine.read, out->engine.fill, out->Copy(), out->engine.read,
      out->Compare());
  if (n > 1)
    std::printf("; not lined up, instances summed: copy %.2f GB/s, compare %.2f GB/s", out->freeRunning.fill,
                out->freeRunning.read);
  std::printf("%s\n", restored ? "" : "; locked-memory limits not as before after the stops");
  return true;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  if (!(in >> a >> b >> c)) return "unknown";
  return a + " " + b + " " + c;
}

}  // namespace

int BenchMemoryParallel(int argc, char** argv) {
  int totalMB = 1024;
  int onlyN = 0;
  if (argc >= 1) totalMB = std::atoi(argv[0]);
  if (argc >= 2) onlyN = std::atoi(argv[1]);
  if (totalMB <= 0 || argc > 2 || (argc >= 2 && (onlyN <= 0 || onlyN > totalMB))) {
    std::fprintf(stderr, "usage: quorlin-bench memory-parallel [MB] [N]\n");
    return 2;
  }
  int processors = 1;
  platform::GetSystemProcessorCount(&processors);
  const bool avx2 = HasAvx2();
  std::printf("memory-parallel: %d MB in all, %d processors, load average %s, %s passes\n",
              totalMB, processors, LoadAverage().c_str(), avx2 ? "AVX2" : "SSE2");
  std::vector<int> counts;
  if (onlyN)
    counts.push_back(onlyN);
  else
    for (int n = 1; n <= processors && n <= totalMB; n *= 2) counts.push_back(n);
  Result best;
  for (int n : counts) {
    Result r;
    if (!Measure(totalMB, n, avx2, &r)) return 1;
    if (r.machine.fill + r.machine.read > best.machine.fill + best.machine.read) best = r;
  }
  std::printf("memory-parallel: copy %.2f of machine fill limit, compare %.2f of machine read limit "
              "with %d instances\n",
              best.Copy(), best.Compare(), best.n);
  return 0;
}
