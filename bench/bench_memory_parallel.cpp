// quorlin-bench memory-parallel [MB] [N]: what N threads can move through
// memory on this machine, each over a locked block of its own of MB, against
// N memory testers of MB each started as quorlin-cli --memory-instances N
// starts them (the page cycle alone, no wait). Without N, N = 1, 2, 4, 8, 12
// and all logical CPUs (those this process may use), and the last line is
// for the N where the machine moves the most.
//
// How the machine is measured: N free-running threads, started together,
// each timing its own passes over its own block, never waiting for the
// others. Three runs of a round: fills only (non-temporal stores: the fill
// limit), reads only (vector loads, the next page asked for as a page begins
// as the compare does: the read limit), and the mix, each thread a fill then
// a read without end, as a tester's copy and compare follow each other.
//
// The window: a thread's figures are those of the passes between two of its
// pass ends, the first after every thread had begun its first pass, the last
// before any thread ended its last, so every counted pass ran while all N
// ran and a thread that ends first inflates nobody. A thread's mixed speed is
// its bytes over the time between those two ends; its fill and read speeds
// are the bytes of each kind over that kind's pass times. The machine's
// figure is the sum over the threads. Thread i runs on the processor
// quorlin-cli pins tester i to (bench/memory_pinning.sh sets pinned testers
// against unpinned ones).
//
// The engine is measured in the same kind of window from the testers' own
// records (bytes and seconds of each kind of pass and the end of the latest,
// on the same counter): from a record ending after the last tester started to
// the record taken just before the first stop. Its aggregate is the same sum.
// Free-running testers drift, and a copy beside compares runs faster than one
// beside copies, so the engine's copy and compare are set against the
// machine's fills and reads in the mix, and its mixed figure against the
// machine's mixed one: like with like, each ratio over figures of one kind
// taken in one way, none of them a slowest-of-N or a sum over differing
// windows. The mixed ratio is the one to read: within a mix, each side's
// share of time in fills and reads follows its own pass speeds (a slower
// compare leaves its neighbours' copies more room), so the copy and compare
// ratios may lean a little either way of it. The fill and read limits are printed as what the machine can do,
// not divided into. Spread: the slowest instance's mixed speed over the
// fastest's.
//
// Both sides' blocks are committed through the engine's own call, so they are
// on the same page size; both sizes are printed. Rounds alternate machine and
// engine, so a change in the machine's load falls on both; the figures are
// medians of the rounds with their range.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/figures.h"
#include "bench/memory_kernels.h"
#include "cli/load_set.h"
#include "engines/memory_placement.h"
#include "engines/memory_tester.h"
#include "platform/clock.h"
#include "platform/processors.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"

namespace {

using namespace bench;

constexpr int kRounds = 5;
constexpr double kWindowSeconds = 1.0;    // each run's measuring time
constexpr std::size_t kMaxPasses = 1 << 16;  // a thread's record of one run
// As quorlin-cli's testers run by default.
constexpr std::int32_t kPriority = platform::kPriorityBelowNormal;

double Now() {
  return static_cast<double>(platform::PerformanceCounter()) /
         static_cast<double>(platform::PerformanceFrequency());
}

// The block as the engine's tester commits it: the one place to change when
// the engine's mapping does.
void* CommitLikeEngine(std::size_t bytes, std::size_t* pageBytes) {
  return platform::CommitMemory(bytes, platform::MemoryPages::kLargeIfAvailable, pageBytes);
}

// A thread's or a tester's figures so far, at the end of one of its passes:
// bytes and seconds of the fill (copy) and read (compare) passes, and when,
// on the performance counter in seconds.
struct Tally {
  std::int64_t fillBytes = 0, readBytes = 0;
  double fillSeconds = 0, readSeconds = 0;
  double end = 0;
};

// GiB/s of one thread or tester between two of its tallies.
struct Speeds {
  double mixed = 0, fill = 0, read = 0;
};
Speeds Between(const Tally& a, const Tally& b) {
  Speeds s;
  const double bytes = static_cast<double>(b.fillBytes - a.fillBytes + b.readBytes - a.readBytes);
  if (b.end > a.end) s.mixed = bytes / kGB / (b.end - a.end);
  if (b.fillSeconds > a.fillSeconds)
    s.fill = static_cast<double>(b.fillBytes - a.fillBytes) / kGB / (b.fillSeconds - a.fillSeconds);
  if (b.readSeconds > a.readSeconds)
    s.read = static_cast<double>(b.readBytes - a.readBytes) / kGB / (b.readSeconds - a.readSeconds);
  return s;
}

// The sum over N, and the slowest over the fastest of the mixed speeds.
struct Aggregate {
  double mixed = 0, fill = 0, read = 0, spread = 0;
};
Aggregate Sum(const std::vector<Speeds>& each) {
  Aggregate a;
  double lo = 0, hi = 0;
  for (std::size_t i = 0; i < each.size(); ++i) {
    a.mixed += each[i].mixed;
    a.fill += each[i].fill;
    a.read += each[i].read;
    lo = i == 0 ? each[i].mixed : std::min(lo, each[i].mixed);
    hi = i == 0 ? each[i].mixed : std::max(hi, each[i].mixed);
  }
  a.spread = hi > 0 ? lo / hi : 0;
  return a;
}

// N committed and locked blocks of `bytes` each, given back on destruction.
class LockedBlocks {
 public:
  LockedBlocks(int count, std::size_t bytes) : bytes_(bytes) {
    platform::SetWorkingSetLimits(
        platform::LimitsForLock(limits_.saved(), bytes * static_cast<std::size_t>(count)));
    for (int i = 0; i < count; ++i) {
      std::size_t pageBytes = 0;
      auto* block = static_cast<unsigned char*>(CommitLikeEngine(bytes, &pageBytes));
      if (!block) return;
      if (!platform::LockMemory(block, bytes)) {
        platform::FreeMemory(block, bytes);
        return;
      }
      blocks_.push_back(block);
      pageBytes_ = i == 0 ? pageBytes : std::min(pageBytes_, pageBytes);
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
  std::size_t PageBytes() const { return pageBytes_; }

 private:
  SavedLimits limits_;
  std::size_t bytes_;
  std::vector<unsigned char*> blocks_;
  std::size_t pageBytes_ = 0;
  bool ok_ = false;
};

// The read, page by page with the next page asked for as a page begins, as
// the compare pass reads: the processor's prefetchers stop at every 4 KiB.
std::uint64_t ReadPages(bool avx2, const unsigned char* p, std::size_t n) {
  std::uint64_t x = 0;
  for (std::size_t o = 0; o < n; o += 4096) {
    _mm_prefetch(reinterpret_cast<const char*>(p + o + 4096), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(p + o + 4096 + 64), _MM_HINT_T0);
    x ^= avx2 ? ReadAvx2(p + o, 4096) : ReadSse2(p + o, 4096);
  }
  return x;
}

enum class Mode { kFill, kRead, kMix };

// One machine thread of a run: waits for the start, then runs its passes
// until told to stop, a tally after each.
struct MachineThread {
  unsigned char* block = nullptr;
  std::size_t bytes = 0;
  bool avx2 = false;
  Mode mode = Mode::kMix;
  int seed = 0;
  int cpu = -1;  // the processor the engine's tester i runs on; -1 unpinned
  const std::atomic<bool>* go = nullptr;
  const std::atomic<bool>* stop = nullptr;
  std::atomic<int>* done = nullptr;
  double firstStart = 0;
  std::vector<Tally> tallies;  // reserved before the start
  std::uint64_t sink = 0;

  static unsigned Proc(void* param) {
    static_cast<MachineThread*>(param)->Run();
    return 0;
  }
  void Run() {
    if (cpu >= 0) platform::PinCurrentThread(cpu);
    while (!go->load(std::memory_order_acquire)) platform::YieldThread();
    Tally t;
    const FillData data(seed);
    firstStart = Now();
    double t0 = firstStart;
    // A pass has ended: its bytes and time into the kind's figures.
    const auto ended = [&](std::int64_t& kindBytes, double& kindSeconds) {
      const double t1 = Now();
      kindBytes += static_cast<std::int64_t>(bytes);
      kindSeconds += t1 - t0;
      t.end = t1;
      tallies.push_back(t);
      t0 = t1;
    };
    while (!stop->load(std::memory_order_acquire) && tallies.size() + 2 <= tallies.capacity()) {
      if (mode != Mode::kRead) {
        if (avx2)
          StreamAvx2(block, bytes, data);
        else
          StreamSse2(block, bytes, data);
        ended(t.fillBytes, t.fillSeconds);
      }
      if (mode != Mode::kFill) {
        sink ^= ReadPages(avx2, block, bytes);
        ended(t.readBytes, t.readSeconds);
      }
    }
    done->fetch_add(1, std::memory_order_release);
  }
};

// One run of N machine threads in `mode` over `blocks`; false when the
// window held no whole pass of some thread.
bool MachineRun(const LockedBlocks& blocks, int n, std::size_t bytes, bool avx2, Mode mode, int seed,
                std::vector<Speeds>* out) {
  std::atomic<bool> go{false}, stop{false};
  std::atomic<int> done{0};
  std::vector<std::unique_ptr<MachineThread>> threads;
  // Thread i on the processor quorlin-cli gives tester i, so both sides run
  // on the same cores.
  std::vector<platform::ProcessorPlace> usable;
  platform::GetProcessorTopology(&usable);
  const std::vector<platform::ProcessorPlace> places = PlaceMemoryTesters(n, usable);
  for (int i = 0; i < n; ++i) {
    auto t = std::make_unique<MachineThread>();
    t->block = blocks.Block(i);
    t->bytes = bytes;
    t->avx2 = avx2;
    t->mode = mode;
    t->seed = seed * 64 + i;
    t->cpu = places[static_cast<std::size_t>(i)].cpu;
    t->go = &go;
    t->stop = &stop;
    t->done = &done;
    t->tallies.reserve(kMaxPasses);
    if (!platform::StartThread(&MachineThread::Proc, t.get(), kPriority)) {
      stop.store(true);
      go.store(true, std::memory_order_release);
      while (done.load(std::memory_order_acquire) < i) platform::SleepMs(1);
      return false;
    }
    threads.push_back(std::move(t));
  }
  go.store(true, std::memory_order_release);
  platform::SleepMs(static_cast<std::uint32_t>(kWindowSeconds * 1000));
  stop.store(true, std::memory_order_release);
  while (done.load(std::memory_order_acquire) < n) platform::SleepMs(1);
  // All were running from the latest first start to the earliest last end.
  double from = 0, to = 0;
  for (int i = 0; i < n; ++i) {
    const MachineThread& t = *threads[static_cast<std::size_t>(i)];
    if (t.tallies.empty()) return false;
    from = i == 0 ? t.firstStart : std::max(from, t.firstStart);
    to = i == 0 ? t.tallies.back().end : std::min(to, t.tallies.back().end);
  }
  out->clear();
  std::uint64_t sink = 0;
  for (const auto& t : threads) {
    sink ^= t->sink;
    const Tally* a = nullptr;
    const Tally* b = nullptr;
    for (const Tally& tally : t->tallies) {
      if (!a && tally.end >= from) a = &tally;
      if (tally.end <= to) b = &tally;
    }
    if (!a || !b || b->end <= a->end) return false;
    out->push_back(Between(*a, *b));
  }
  return sink != 1;  // keeps the reads; never 1 in practice
}

struct MachineFigures {
  Aggregate fill, read, mix;
  std::size_t pageBytes = 0;
};

// One machine round on one set of blocks: fills only, reads only and the
// mix, the mix nearest the engine's round (last when the engine follows,
// first when it came before), so the two figures divided are taken as close
// in time as they can be.
bool MachineRound(int n, std::size_t bytes, bool avx2, int round, bool mixFirst, MachineFigures* out) {
  LockedBlocks blocks(n, bytes);
  if (!blocks.ok()) {
    std::printf("memory-parallel: cannot commit and lock %d blocks of %zu MB\n", n, bytes >> 20);
    return false;
  }
  out->pageBytes = blocks.PageBytes();
  // The reads go over the kind of content the engine compares: a random page
  // repeated.
  for (int i = 0; i < n; ++i) FillPages(blocks.Block(i), bytes);
  std::vector<Speeds> each;
  Mode modes[] = {Mode::kFill, Mode::kRead, Mode::kMix};
  Aggregate* into[] = {&out->fill, &out->read, &out->mix};
  if (mixFirst) {
    std::swap(modes[0], modes[2]);
    std::swap(into[0], into[2]);
  }
  for (int m = 0; m < 3; ++m) {
    if (!MachineRun(blocks, n, bytes, avx2, modes[m], round * 3 + m, &each)) {
      std::printf("memory-parallel: %d machine threads: no whole pass in the window\n", n);
      return false;
    }
    *into[m] = Sum(each);
  }
  return true;
}

// A window that takes the testers' notices and drops them.
class SilentWindow : public CWnd {
 public:
  BOOL PostMessage(UINT, WPARAM, LPARAM) override { return TRUE; }
};

Tally TallyOf(const MemoryTestStatus& s) {
  Tally t;
  t.fillBytes = s.m_nCopyBytes;
  t.readBytes = s.m_nCompareBytes;
  t.fillSeconds = s.m_dCopySeconds;
  t.readSeconds = s.m_dCompareSeconds;
  t.end = s.m_dLastPassEnd;
  return t;
}

// Starts N testers of `mb` MB each as quorlin-cli --memory N*mb
// --memory-instances N --memory-patterns page does, on `loads`.
bool StartAsTheCliDoes(cli::LoadSet* loads, int n, int mb) {
  cli::RunOptions options;
  options.memory.enabled = true;
  options.memory.sizeMegabytes = n * mb;
  options.memory.instances = n;
  options.memory.patterns = {MemoryPattern::kPage};
  std::wstring error;
  if (loads->Start(options, &error)) return true;
  std::printf("memory-parallel: %d instances of %d MB cannot start: %s\n", n, mb,
              CString(error.c_str()).ToUtf8().c_str());
  return false;
}

struct EngineFigures {
  Aggregate mix;  // fill: the copies, read: the compares
  std::size_t pageBytes = 0;
  double collapseSeconds = 0;  // from the start to every block on large pages
};

// Whether a block committed as the engine's machine-side blocks are gets
// large pages here.
bool LargePagesOffered() {
  constexpr std::size_t kBytes = std::size_t{4} << 20;
  std::size_t pageBytes = 0;
  void* block = CommitLikeEngine(kBytes, &pageBytes);
  platform::FreeMemory(block, kBytes);
  return block && pageBytes > platform::PageSize();
}

// With `collapse`, the window opens once every tester's block is on large
// pages (quorlin-cli's default locks on small ones and collapses the block
// between its cycles), so both sides run on the same page size; the wait is
// printed, at most 60 s.
bool EngineRound(int n, int mb, bool collapse, EngineFigures* out, bool* limitsRestored) {
  SavedLimits limits;
  SilentWindow window;
  std::vector<Speeds> each;
  bool ok = false;
  {
    cli::LoadSet loads(&window);
    if (StartAsTheCliDoes(&loads, n, mb)) {
      const auto& memory = loads.Memory();
      const double started = Now();
      for (bool small = collapse; small && Now() - started < 60;) {
        small = false;
        for (const auto& m : memory) small = small || m.tester->PageBytes() <= platform::PageSize();
        if (small) platform::SleepMs(20);
      }
      out->collapseSeconds = collapse ? Now() - started : 0;
      const double on = Now();
      // Per tester the first record of a pass that ended after all were on.
      std::vector<Tally> from(memory.size());
      for (;;) {
        bool all = true;
        for (std::size_t i = 0; i < memory.size(); ++i) {
          if (from[i].end >= on) continue;
          from[i] = TallyOf(memory[i].tester->Take());
          all = all && from[i].end >= on;
        }
        if (all) break;
        if (Now() - on > 60) break;
        platform::SleepMs(2);
      }
      platform::SleepMs(static_cast<std::uint32_t>(kWindowSeconds * 1000));
      ok = true;
      for (std::size_t i = 0; i < memory.size(); ++i) {
        const Tally to = TallyOf(memory[i].tester->Take());
        if (from[i].end < on || to.end <= from[i].end) ok = false;
        each.push_back(Between(from[i], to));
        out->pageBytes = i == 0 ? memory[i].tester->PageBytes()
                                : std::min(out->pageBytes, memory[i].tester->PageBytes());
      }
      if (!ok) std::printf("memory-parallel: %d instances: no whole pass in the window\n", n);
    }
    loads.StopAll();
  }
  *limitsRestored = limits.Unchanged();
  if (ok) out->mix = Sum(each);
  return ok;
}

struct Result {
  int n = 0;
  Figure fillLimit, readLimit, mix, mixFill, mixRead;  // the machine, GiB/s
  Figure engineMix, engineCopy, engineCompare;       // the engine, GiB/s
  Figure mixRatio, copyRatio, compareRatio;           // engine over machine, per round
  Figure spread, machineSpread;
};

std::string PageText(std::size_t bytes) {
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

bool Measure(int mb, int n, bool avx2, Result* out) {
  const std::size_t bytes = static_cast<std::size_t>(mb) << 20;
  std::vector<double> v[13];
  bool restored = true;
  std::size_t machinePages = 0, enginePages = 0;
  const bool collapse = LargePagesOffered();
  std::vector<double> collapseSeconds;
  for (int round = 0; round < kRounds; ++round) {
    MachineFigures machine;
    EngineFigures engine;
    bool roundRestored = true;
    // Alternated: machine first in even rounds, the engine first in odd ones.
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (round % 2 == 0)) {
        if (!MachineRound(n, bytes, avx2, round, side == 1, &machine)) return false;
      } else {
        if (!EngineRound(n, mb, collapse, &engine, &roundRestored)) return false;
        collapseSeconds.push_back(engine.collapseSeconds);
        restored = restored && roundRestored;
      }
    }
    machinePages = machine.pageBytes;
    enginePages = engine.pageBytes;
    const double values[13] = {machine.fill.fill,    machine.read.read,    machine.mix.mixed,
                               machine.mix.fill,     machine.mix.read,     engine.mix.mixed,
                               engine.mix.fill,      engine.mix.read,      engine.mix.mixed / machine.mix.mixed,
                               engine.mix.fill / machine.mix.fill, engine.mix.read / machine.mix.read,
                               engine.mix.spread,    machine.mix.spread};
    for (int i = 0; i < 13; ++i) v[i].push_back(values[i]);
  }
  Result& r = *out;
  r.n = n;
  Figure* f[13] = {&r.fillLimit, &r.readLimit,  &r.mix,       &r.mixFill,   &r.mixRead,
                   &r.engineMix, &r.engineCopy, &r.engineCompare, &r.mixRatio, &r.copyRatio,
                   &r.compareRatio, &r.spread,  &r.machineSpread};
  for (int i = 0; i < 13; ++i) *f[i] = FigureOf(v[i]);
  std::printf("N=%d x %d MB, pages: machine %s, engine %s", n, mb, PageText(machinePages).c_str(),
              PageText(enginePages).c_str());
  if (collapse) std::printf(" (its blocks collapsed %s s after the start)", Text(FigureOf(collapseSeconds), "%.1f").c_str());
  std::printf("\n");
  std::printf("  machine, %d free-running threads summed: fill limit %s GiB/s, read limit %s GiB/s; "
              "fill+read mix %s GiB/s (fills %s, reads %s); spread %s\n",
              n, Text(r.fillLimit, "%.1f").c_str(), Text(r.readLimit, "%.1f").c_str(), Text(r.mix, "%.1f").c_str(),
              Text(r.mixFill, "%.1f").c_str(), Text(r.mixRead, "%.1f").c_str(),
              Text(r.machineSpread, "%.2f").c_str());
  std::printf("  engine, %d instances summed: copy+compare %s GiB/s (copy %s, compare %s)%s\n", n,
              Text(r.engineMix, "%.1f").c_str(), Text(r.engineCopy, "%.1f").c_str(),
              Text(r.engineCompare, "%.1f").c_str(),
              restored ? "" : "; locked-memory limits not as before after the stops");
  std::printf("  engine over machine: mix %s, copy/fills %s, compare/reads %s; instances' spread "
              "(slowest/fastest) %s\n",
              Text(r.mixRatio, "%.2f").c_str(), Text(r.copyRatio, "%.2f").c_str(),
              Text(r.compareRatio, "%.2f").c_str(), Text(r.spread, "%.2f").c_str());
  std::fflush(stdout);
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
  int mb = 256;
  int onlyN = 0;
  if (argc >= 1) mb = std::atoi(argv[0]);
  if (argc >= 2) onlyN = std::atoi(argv[1]);
  if (mb <= 0 || argc > 2 || (argc >= 2 && onlyN <= 0)) {
    std::fprintf(stderr, "usage: quorlin-bench memory-parallel [MB] [N]\n");
    return 2;
  }
  int processors = 1;
  platform::GetSystemProcessorCount(&processors);
  std::vector<int> usable;
  if (platform::GetUsableProcessors(&usable) && !usable.empty())
    processors = std::min(processors, static_cast<int>(usable.size()));
  const bool avx2 = HasAvx2();
  std::printf("memory-parallel: %d MB per thread and instance, %d processors, load average %s, %s passes, "
              "%d rounds of %.1f s windows\n",
              mb, processors, LoadAverage().c_str(), avx2 ? "AVX2" : "SSE2", kRounds, kWindowSeconds);
  std::vector<int> counts;
  if (onlyN) {
    counts.push_back(onlyN);
  } else {
    for (int n : {1, 2, 4, 8, 12})
      if (n < processors) counts.push_back(n);
    counts.push_back(processors);
  }
  Result best;
  for (int n : counts) {
    Result r;
    if (!Measure(mb, n, avx2, &r)) return 1;
    if (r.mix.median > best.mix.median) best = r;
  }
  std::printf("memory-parallel: best N=%d: machine mix %s GiB/s (fill limit %s, read limit %s); engine %s GiB/s, "
              "%s of the machine (copy %s, compare %s); spread %s\n",
              best.n, Text(best.mix, "%.1f").c_str(), Text(best.fillLimit, "%.1f").c_str(),
              Text(best.readLimit, "%.1f").c_str(), Text(best.engineMix, "%.1f").c_str(),
              Text(best.mixRatio, "%.2f").c_str(), Text(best.copyRatio, "%.2f").c_str(),
              Text(best.compareRatio, "%.2f").c_str(), Text(best.spread, "%.2f").c_str());
  return 0;
}
