// quorlin-bench memory [MB] [ROUNDS]: the memory tester's copy and compare
// passes against what one thread can move through the same locked block (the
// fill and read limits), in rounds that take every kernel in turn, so that
// all of them see the same machine state; each figure is the median over the
// rounds. Where the system offers large pages a second block on them is
// measured too; the last line sets the passes as the tester runs them (on
// large pages where there are any) against the limits on 4 KiB pages.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/figures.h"
#include "bench/memory_kernels.h"
#include "engines/memory_tester.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"

namespace {

using namespace bench;

constexpr int kDefaultRounds = 9;

// The fills and reads are bench/memory_kernels.h's, shared with
// memory-parallel.

// GB/s of one run of `body` over `bytes` bytes.
template <typename F>
double Rate(std::size_t bytes, F&& body) {
  const std::int64_t t0 = platform::PerformanceCounter();
  body();
  const std::int64_t t1 = platform::PerformanceCounter();
  return static_cast<double>(bytes) / kGB / Seconds(t1 - t0);
}

// One locked block and the rates measured on it, one entry per round.
struct Block {
  unsigned char* base = nullptr;
  std::size_t bytes = 0;
  std::size_t pageBytes = 0;
  std::size_t largeBytes = 0;  // of it on large pages, after the lock
  bool locked = false;
  std::vector<double> copy, compare, store, stream, fill, readSse2, readAvx2, read;
  std::int64_t errors = 0;  // pages the compare passes found bad: 0 on sound memory

  Block(std::size_t size, platform::MemoryPages pages) : bytes(size) {
    base = static_cast<unsigned char*>(platform::CommitMemory(size, pages, &pageBytes));
    locked = base && platform::LockMemory(base, size);
    if (locked) largeBytes = platform::LargePageBytes(base, size);
  }
  ~Block() {
    if (locked) platform::UnlockMemory(base, bytes);
    platform::FreeMemory(base, bytes);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  bool Large() const { return largeBytes > 0; }
};

// One round on one block: the tester's copy pass with a fresh pattern, its
// compare pass and the pure reads over what the copy wrote (the content the
// compare reads), then the fills.
void MeasureRound(Block* b, int round, bool wide, bool avx2, PatternRandom& random,
                  std::uint64_t* sink) {
  alignas(64) unsigned char pattern[4096];
  for (unsigned char& x : pattern) x = static_cast<unsigned char>(random.Next() & 0xFF);
  const std::atomic<std::int32_t> stop{0};
  const auto size = static_cast<std::int64_t>(b->bytes);
  std::int64_t errors = 0;
  b->copy.push_back(Rate(b->bytes, [&] { CMemoryTester::CopyPass(wide, b->base, size, pattern, stop); }));
  b->compare.push_back(
      Rate(b->bytes, [&] { errors = CMemoryTester::ComparePass(wide, b->base, size, pattern, stop); }));
  b->errors += errors;
  const double r16 = Rate(b->bytes, [&] { *sink += ReadSse2(b->base, b->bytes); });
  const double r32 = avx2 ? Rate(b->bytes, [&] { *sink += ReadAvx2(b->base, b->bytes); }) : 0;
  b->readSse2.push_back(r16);
  b->readAvx2.push_back(r32);
  b->read.push_back(std::max(r16, r32));
  const FillData data(round);
  double store = Rate(b->bytes, [&] { StoreSse2(b->base, b->bytes, data); });
  double stream = Rate(b->bytes, [&] { StreamSse2(b->base, b->bytes, data); });
  if (avx2) {
    store = std::max(store, Rate(b->bytes, [&] { StoreAvx2(b->base, b->bytes, data); }));
    stream = std::max(stream, Rate(b->bytes, [&] { StreamAvx2(b->base, b->bytes, data); }));
  }
  b->store.push_back(store);
  b->stream.push_back(stream);
  b->fill.push_back(std::max(store, stream));
}

void PrintBlock(const char* name, const Block& b) {
  std::printf("%s: copy %.2f, fill limit %.2f (regular stores %.2f, non-temporal %.2f); "
              "compare %.2f, read limit %.2f (16-byte loads %.2f, 32-byte loads %.2f)\n",
              name, Median(b.copy), Median(b.fill), Median(b.store), Median(b.stream),
              Median(b.compare), Median(b.read), Median(b.readSse2), Median(b.readAvx2));
  if (b.errors != 0)
    std::printf("%s: the compare passes found %lld bad pages\n", name,
                static_cast<long long>(b.errors));
}

// Every whole pass of a real tester's run, from its publishes (the test
// thread), and the large-page bytes of its block after the first copy.
struct TesterPasses {
  double gb = 0;
  std::vector<double> copy, compare;
  std::size_t largeBytes = 0;
  std::atomic<std::int64_t> compares{0};
  static void OnPublish(void* context, const MemoryTestStatus& s) {
    auto* self = static_cast<TesterPasses*>(context);
    // A compare's record also holds the time of the whole copy before it.
    if (s.m_nState != 1 || s.m_nCompareCount <= self->compares.load()) return;
    self->copy.push_back(self->gb / s.m_dCopyTime);
    self->compare.push_back(self->gb / s.m_dCompareTime);
    self->compares.store(s.m_nCompareCount);
  }
  static void OnCopy(void* context, unsigned char* block, std::int64_t size, std::int64_t cycle) {
    auto* self = static_cast<TesterPasses*>(context);
    if (cycle == 0) self->largeBytes = platform::LargePageBytes(block, static_cast<std::size_t>(size));
  }
};

// A real tester as the dialog starts it, on its own thread with wait 0, for
// `cycles` whole cycles: its passes' medians. False when it cannot start.
bool RunTester(int mb, int cycles, TesterPasses* passes) {
  passes->gb = static_cast<double>(mb) / 1024.0;
  auto* tester = new (std::nothrow) CMemoryTester;
  if (!tester) return false;
  MemoryTesterHooks hooks;
  hooks.afterPublish = &TesterPasses::OnPublish;
  hooks.afterCopy = &TesterPasses::OnCopy;
  hooks.context = passes;
  tester->SetHooksForTest(hooks);
  CString error;
  if (!tester->Start(mb, 0.0, platform::kPriorityNormal, nullptr, error)) {
    std::printf("tester: cannot start: %s\n", error.ToUtf8().c_str());
    delete tester;
    return false;
  }
  // The compare's publish comes before the next copy: these records are only
  // read once the count says they are complete, and after Stop.
  while (passes->compares.load() < cycles + 1) platform::SleepMs(20);
  tester->Stop();
  delete tester;
  return true;
}

}  // namespace

int BenchMemory(int argc, char** argv) {
  const int mb = argc >= 1 ? std::atoi(argv[0]) : 1024;
  const int rounds = argc >= 2 ? std::atoi(argv[1]) : kDefaultRounds;
  if (mb <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: quorlin-bench memory [MB] [ROUNDS]\n");
    return 2;
  }
  const std::size_t bytes = static_cast<std::size_t>(mb) * 1048576u;
  double fill = 0, read = 0;  // the limits on 4 KiB pages
  double r1 = 0, r2 = 0;
  {
    const SavedLimits limits;  // put back once the blocks are given back
    platform::SetWorkingSetLimits(platform::LimitsForLock(limits.saved(), 2 * bytes));
    Block small(bytes, platform::MemoryPages::kSmall);
    Block large(bytes, platform::MemoryPages::kLargeIfAvailable);
    if (!small.locked) {
      std::printf("memory: cannot commit and lock %d MB\n", mb);
      return 1;
    }
    const bool avx2 = HasAvx2();
    const bool wide = CMemoryTester::HasWidePasses();  // as the tester chooses
    const bool both = large.locked && large.Large();
    std::printf("memory: locked blocks of %d MB, one thread, %d rounds in turn, medians in GB/s "
                "(2^30 bytes); passes %s, limits with SSE2%s\n",
                mb, rounds, wide ? "AVX2" : "SSE2", avx2 ? " and AVX2" : "");
    if (both)
      std::printf("large pages: %zu KiB pages, AnonHugePages %zu MB of the block's %d MB\n",
                  large.pageBytes / 1024, large.largeBytes >> 20, mb);
    else
      std::printf("large pages: none offered here (the tester runs on 4 KiB pages)\n");
    std::uint64_t sink = 0;
    PatternRandom random(platform::TickCount());
    for (int r = 0; r < rounds; ++r) {
      // Every other round the other block first, so neither always follows.
      Block* order[2] = {&small, both ? &large : nullptr};
      if (both && r % 2 == 1) std::swap(order[0], order[1]);
      for (Block* b : order)
        if (b) MeasureRound(b, r, wide, avx2, random, &sink);
    }
    fill = Median(small.fill);
    read = Median(small.read);
    PrintBlock("4 KiB pages", small);
    std::printf("4 KiB pages: copy %.2f of fill limit, compare %.2f of read limit\n",
                Median(small.copy) / fill, Median(small.compare) / read);
    const Block& tester = both ? large : small;
    if (both) {
      PrintBlock("large pages", large);
      std::printf("large pages: copy %.2f of their fill limit, compare %.2f of their read "
                  "limit; against the 4 KiB limits copy %.2f, compare %.2f\n",
                  Median(large.copy) / Median(large.fill),
                  Median(large.compare) / Median(large.read), Median(large.copy) / fill,
                  Median(large.compare) / read);
    }
    std::printf("checksum %llx\n", static_cast<unsigned long long>(sink & 0xF));
    r1 = Median(tester.copy) / fill;
    r2 = Median(tester.compare) / read;
  }

  // The same passes in a real tester, on its own thread and its own block,
  // after the rounds: a check that they run there as fast.
  TesterPasses passes;
  if (RunTester(mb, rounds, &passes))
    std::printf("tester, its own thread and block (%zu MB on large pages), %zu cycles: copy %.2f, "
                "compare %.2f; against the 4 KiB limits copy %.2f, compare %.2f\n",
                passes.largeBytes >> 20, passes.copy.size(), Median(passes.copy),
                Median(passes.compare), Median(passes.copy) / fill,
                Median(passes.compare) / read);
  std::printf("memory: copy %.2f of fill limit, compare %.2f of read limit\n", r1, r2);
  return 0;
}
