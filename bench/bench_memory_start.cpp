// quorlin-bench memory-start [GIB,GIB,...] [ROUNDS] [COLD_SEC]: what a
// memory tester's start costs per GiB, from the commit to the locked block,
// for each huge-page choice (auto, on, off), against a plain commit and lock
// of the same size (mmap and mlock on Linux), cold and warm, with what
// auto's collapse between the cycles costs; then the passes' speed on each
// choice against "on", auto's once its block is collapsed.
//
// Cold: the previous block was given back COLD_SEC seconds before (default
// 6), long enough for the system to have taken its free large blocks back
// (a virtual machine's free page reporting; compaction where memory is
// fragmented). Warm: right after a block of the same size was given back.
// The free memory in blocks of 2 MiB and more (/proc/buddyinfo order >= 9)
// is printed before each cold round, with the kernel's compaction stalls and
// huge-page faults over the start, so the cause of a slow start shows.
// Rounds take the kinds in turn, starting one further each round; figures
// are medians with their range.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "engines/memory_tester.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"

namespace {

using namespace bench;

// kCollapse: what auto's test thread spreads over its cycles, the block
// locked as auto locks it and then collapsed in the tester's pieces, timed
// whole (lock and collapse).
enum Kind { kPlain, kAuto, kOn, kOff, kCollapse, kKinds };
const char* const kKindNames[kKinds] = {"plain lock", "auto", "on", "off", "auto+collapse"};

// MiB free in blocks of order 9 and above (2 MiB with 4 KiB pages), all zones;
// -1 where the system does not tell.
long long FreeHugeMiB() {
  std::FILE* f = std::fopen("/proc/buddyinfo", "r");
  if (!f) return -1;
  char line[512];
  long long pages = 0;
  while (std::fgets(line, sizeof line, f)) {
    const char* p = std::strstr(line, "zone");
    if (!p) continue;
    p += 4;
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;  // the zone's name
    char* end = nullptr;
    for (int order = 0;; ++order) {
      const long long n = std::strtoll(p, &end, 10);
      if (end == p) break;
      if (order >= 9) pages += n << order;
      p = end;
    }
  }
  std::fclose(f);
  return pages * 4 / 1024;
}

// A counter of /proc/vmstat; 0 where it is not there.
long long VmStat(const char* name) {
  std::FILE* f = std::fopen("/proc/vmstat", "r");
  if (!f) return 0;
  char key[128];
  long long value = 0, found = 0;
  while (std::fscanf(f, "%127s %lld", key, &value) == 2)
    if (std::strcmp(key, name) == 0) found = value;
  std::fclose(f);
  return found;
}

struct Sample {
  double secondsPerGiB = 0;
  std::size_t pageBytes = 0;
  long long stalls = 0, hugeFaults = 0;
  bool ok = false;
};

// One start of `kind` on `gib` GiB, given back at once.
Sample StartOnce(Kind kind, int gib) {
  Sample s;
  const std::size_t bytes = static_cast<std::size_t>(gib) << 30;
  const long long stalls = VmStat("compact_stall");
  const long long faults = VmStat("thp_fault_alloc");
  std::int64_t t0 = 0, t1 = 0;
  if (kind == kPlain || kind == kCollapse) {
    const SavedLimits limits;
    platform::SetWorkingSetLimits(platform::LimitsForLock(limits.saved(), bytes));
    if (!platform::LockWouldFit(bytes, 0)) return s;
    t0 = platform::PerformanceCounter();
    std::size_t asked = 0;
    void* base = kind == kPlain ? platform::CommitMemory(bytes)
                                : platform::CommitMemory(bytes, platform::MemoryPages::kLargeIfCheap, &asked);
    s.ok = base && platform::LockMemoryPiece(base, bytes);
    if (s.ok && kind == kCollapse) {
      platform::AllowLargePagesAfterLock(base, bytes);
      auto* at = static_cast<unsigned char*>(base);
      for (std::size_t done = 0; done < bytes; done += CMemoryTester::kCollapsePieceBytes)
        if (!platform::CollapseToLargePages(at + done, CMemoryTester::kCollapsePieceBytes)) break;
    }
    t1 = platform::PerformanceCounter();
    s.pageBytes = s.ok ? platform::MappedPageBytes(base, bytes) : 0;
    if (s.ok) platform::UnlockMemory(base, bytes);
    platform::FreeMemory(base, bytes);
  } else {
    CMemoryTester tester;
    tester.SetHugePages(kind == kAuto ? HugePages::kAuto : kind == kOn ? HugePages::kOn : HugePages::kOff);
    CString error;
    t0 = platform::PerformanceCounter();
    s.ok = tester.Start(gib * 1024, 0.0, platform::kPriorityNormal, nullptr, error);
    t1 = platform::PerformanceCounter();
    if (!s.ok) {
      std::printf("  %s: cannot start: %s\n", kKindNames[kind], error.ToUtf8().c_str());
      return s;
    }
    s.pageBytes = tester.PageBytes();
    tester.Stop();
  }
  s.secondsPerGiB = Seconds(t1 - t0) / gib;
  s.stalls = VmStat("compact_stall") - stalls;
  s.hugeFaults = VmStat("thp_fault_alloc") - faults;
  return s;
}

struct Series {
  std::vector<double> v;
  std::size_t pageBytes = 0;
  long long stalls = 0, hugeFaults = 0;
};


// Every whole pass of a tester's run, from its publishes (the test thread).
// Counted once `counting` is set (read on the test thread, set on this one).
struct Passes {
  double gb = 0;
  std::vector<double> copy, compare;
  std::atomic<std::int64_t> compares{0};
  std::atomic<bool> counting{false};
  static void OnPublish(void* context, const MemoryTestStatus& s) {
    auto* self = static_cast<Passes*>(context);
    if (s.m_nState != 1 || s.m_nCompareCount <= self->compares.load()) return;
    if (self->counting.load()) {
      self->copy.push_back(self->gb / s.m_dCopyTime);
      self->compare.push_back(self->gb / s.m_dCompareTime);
    }
    self->compares.store(s.m_nCompareCount);
  }
};

// `cycles` cycles of a tester on `mb` MB with the choice `pages`, counted
// from the first cycle after auto's collapse: the median copy and compare of
// those passes, the first left out.
bool RunPasses(HugePages pages, int mb, int cycles, double* copy, double* compare,
               std::size_t* pageBytes, double* collapseSeconds) {
  Passes passes;
  passes.gb = mb / 1024.0;
  CMemoryTester tester;
  MemoryTesterHooks hooks;
  hooks.afterPublish = &Passes::OnPublish;
  hooks.context = &passes;
  tester.SetHooksForTest(hooks);
  tester.SetHugePages(pages);
  CString error;
  if (!tester.Start(mb, 0.0, platform::kPriorityNormal, nullptr, error)) return false;
  // Auto collapses its block between the cycles: its passes are counted
  // once PageBytes tells it is done (or after 120 s).
  const std::int64_t t0 = platform::PerformanceCounter();
  if (pages == HugePages::kAuto)
    while (tester.PageBytes() == platform::PageSize() && Seconds(platform::PerformanceCounter() - t0) < 120)
      platform::SleepMs(5);
  *collapseSeconds = Seconds(platform::PerformanceCounter() - t0);
  *pageBytes = tester.PageBytes();
  const std::int64_t from = passes.compares.load() + 1;  // the next whole cycle
  passes.counting.store(true);
  while (passes.compares.load() < from + cycles) platform::SleepMs(20);
  tester.Stop();
  passes.copy.erase(passes.copy.begin());
  passes.compare.erase(passes.compare.begin());
  *copy = Median(passes.copy);
  *compare = Median(passes.compare);
  return true;
}

}  // namespace

int BenchMemoryStart(int argc, char** argv) {
  std::vector<int> sizes;
  const char* list = argc >= 1 ? argv[0] : "1,4";
  for (const char* p = list; *p;) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p || n <= 0 || n > 16) {
      std::fprintf(stderr, "usage: quorlin-bench memory-start [GIB,GIB,...] [ROUNDS] [COLD_SEC]"
                           " (1..16 GiB each)\n");
      return 2;
    }
    sizes.push_back(static_cast<int>(n));
    p = *end == ',' ? end + 1 : end;
  }
  const int rounds = argc >= 2 ? std::atoi(argv[1]) : 3;
  const int coldSec = argc >= 3 ? std::atoi(argv[2]) : 6;
  if (rounds <= 0 || coldSec < 0) {
    std::fprintf(stderr, "usage: quorlin-bench memory-start [GIB,GIB,...] [ROUNDS] [COLD_SEC]\n");
    return 2;
  }
  std::printf("memory-start: seconds per GiB from the commit to the locked block, %d rounds, "
              "kinds in turn; cold = %d s after the last block was given back, warm = at once; "
              "median (range)\n",
              rounds, coldSec);
  for (const int gib : sizes) {
    Series cold[kKinds], warm[kKinds];
    std::vector<long long> freeHuge;
    for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < kKinds; ++k) {
        const Kind kind = static_cast<Kind>((k + r) % kKinds);
        platform::SleepMs(static_cast<std::uint32_t>(coldSec) * 1000u);
        freeHuge.push_back(FreeHugeMiB());
        for (int pass = 0; pass < 2; ++pass) {
          const Sample s = StartOnce(kind, gib);
          if (!s.ok) {
            std::printf("memory-start: %d GiB cannot be committed and locked (%s)\n", gib,
                        kKindNames[kind]);
            return 1;
          }
          Series& into = pass == 0 ? cold[kind] : warm[kind];
          into.v.push_back(s.secondsPerGiB);
          into.pageBytes = std::max(into.pageBytes, s.pageBytes);
          into.stalls += s.stalls;
          into.hugeFaults += s.hugeFaults;
        }
      }
    }
    std::sort(freeHuge.begin(), freeHuge.end());
    std::printf("%d GiB: free in blocks of 2 MiB or more before the cold starts: %lld-%lld MiB\n",
                gib, freeHuge.front(), freeHuge.back());
    for (int k = 0; k < kKinds; ++k) {
      for (int pass = 0; pass < 2; ++pass) {
        const Series& s = pass == 0 ? cold[k] : warm[k];
        const Series& plain = pass == 0 ? cold[kPlain] : warm[kPlain];
        std::vector<double> ratio;
        for (std::size_t i = 0; i < s.v.size() && i < plain.v.size(); ++i)
          ratio.push_back(s.v[i] / plain.v[i]);
        std::printf("%2d GiB %-10s %s: %s s/GiB, %s of the plain lock; pages %zu KiB; "
                    "compaction stalls %lld, huge-page faults %lld\n",
                    gib, kKindNames[k], pass == 0 ? "cold" : "warm", bench::MedianRange(s.v, "%.3f", "n/a").c_str(),
                    bench::MedianRange(ratio, "%.3f", "n/a").c_str(), s.pageBytes / 1024, s.stalls, s.hugeFaults);
      }
    }
  }

  // The passes on each choice, 1 GiB, rounds in turn; "on" is the old default.
  const int mb = 1024;
  std::vector<double> copy[kKinds], compare[kKinds];
  std::size_t pageBytes[kKinds] = {};
  std::vector<double> collapse;  // s from auto's start to its block collapsed
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < 3; ++k) {
      const Kind kind = static_cast<Kind>(1 + (k + r) % 3);
      double c = 0, m = 0, seconds = 0;
      if (!RunPasses(kind == kAuto ? HugePages::kAuto : kind == kOn ? HugePages::kOn : HugePages::kOff,
                     mb, 4, &c, &m, &pageBytes[kind], &seconds)) {
        std::printf("memory-start: the passes' tester cannot start\n");
        return 1;
      }
      if (kind == kAuto) collapse.push_back(seconds);
      copy[kind].push_back(c);
      compare[kind].push_back(m);
    }
  std::printf("passes, 1 GiB, a tester each, medians of 4 cycles per round (auto's after its "
              "collapse), %d rounds, GB/s "
              "(2^30 bytes):\n",
              rounds);
  std::printf("  auto: block collapsed %s s after its start, between the cycles\n", bench::MedianRange(collapse, "%.3f", "n/a").c_str());
  for (int k = kAuto; k <= kOff; ++k)
    std::printf("  %-4s pages %zu KiB: copy %s (%.3f of on), compare %s (%.3f of on)\n", kKindNames[k],
                pageBytes[k] / 1024, bench::MedianRange(copy[k], "%.3f", "n/a").c_str(), Median(copy[k]) / Median(copy[kOn]),
                bench::MedianRange(compare[k], "%.3f", "n/a").c_str(), Median(compare[k]) / Median(compare[kOn]));
  return 0;
}
