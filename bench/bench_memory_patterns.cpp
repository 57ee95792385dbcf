// quorlin-bench memory-patterns [MB] [ROUNDS]: each pattern's passes against
// what one thread can do on the same locked block: write passes over the fill
// limit, check passes over the read limit, check-and-write passes over a
// plain read-modify-write loop. Rounds take every kernel in turn (the two
// blocks alternated, which goes first), and each figure is
// the median over the rounds; on 4 KiB pages and, where the system offers
// them, on large pages.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/memory_kernels.h"
#include "engines/memory_patterns.h"
#include "engines/memory_tester.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"

namespace {

using namespace bench;

constexpr int kDefaultRounds = 9;

// The read-modify-write limit: every 16 or 32 bytes read, turned over and
// stored back, in order, with nothing checked.
void FlipSse2(unsigned char* p, std::size_t n) {
  const __m128i ones = _mm_set1_epi32(-1);
  for (std::size_t i = 0; i < n; i += 64) {
    __m128i* d = reinterpret_cast<__m128i*>(p + i);
    _mm_store_si128(d + 0, _mm_xor_si128(_mm_load_si128(d + 0), ones));
    _mm_store_si128(d + 1, _mm_xor_si128(_mm_load_si128(d + 1), ones));
    _mm_store_si128(d + 2, _mm_xor_si128(_mm_load_si128(d + 2), ones));
    _mm_store_si128(d + 3, _mm_xor_si128(_mm_load_si128(d + 3), ones));
  }
}
__attribute__((target("avx2"))) void FlipAvx2(unsigned char* p, std::size_t n) {
  const __m256i ones = _mm256_set1_epi32(-1);
  for (std::size_t i = 0; i < n; i += 64) {
    __m256i* d = reinterpret_cast<__m256i*>(p + i);
    _mm256_store_si256(d + 0, _mm256_xor_si256(_mm256_load_si256(d + 0), ones));
    _mm256_store_si256(d + 1, _mm256_xor_si256(_mm256_load_si256(d + 1), ones));
  }
}

enum class Limit { kFill, kRead, kModify };
const char* const kLimitNames[] = {"fill", "read", "read-modify-write"};

struct Kernel {
  std::string name;
  Limit limit;
  std::function<void()> run;
  std::vector<double> rates;
};

struct Block {
  unsigned char* base = nullptr;
  std::size_t bytes = 0;
  std::size_t pageBytes = 0;
  bool locked = false;
  std::size_t largeBytes = 0;
  std::vector<double> limits[3];
  std::vector<Kernel> kernels;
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
};

template <typename F>
double Rate(std::size_t bytes, F&& body) {
  const std::int64_t t0 = platform::PerformanceCounter();
  body();
  return static_cast<double>(bytes) / kGB / Seconds(platform::PerformanceCounter() - t0);
}

const std::atomic<std::int32_t> kGo{0};

// Each kernel's passes, each after the write that gives it the content it
// expects (so a check reads sound pages, as in a run).
void AddKernels(Block* b, const unsigned char* page, std::int64_t* errors) {
  unsigned char* const p = b->base;
  const auto n = static_cast<std::int64_t>(b->bytes);
  const bool wide = CMemoryTester::HasWidePasses();
  const WordPattern address = WordPattern::ByAddress(0x243f6a8885a308d3ull);
  const WordPattern checker = WordPattern::Alternating(0x5555555555555555ull, 0xAAAAAAAAAAAAAAAAull);
  const WordPattern walk = WordPattern::Same(1ull << 17);
  const PatternCheck none{};
  auto& k = b->kernels;
  k.push_back({"page write", Limit::kFill, [=] { CMemoryTester::CopyPass(wide, p, n, page, kGo); }, {}});
  k.push_back({"page check", Limit::kRead, [=] { *errors += CMemoryTester::ComparePass(wide, p, n, page, kGo); }, {}});
  k.push_back({"address write", Limit::kFill, [=] { FillWords(p, n, address, kGo); }, {}});
  k.push_back({"address check", Limit::kRead, [=] { *errors += CheckWords(p, n, address, kGo, none, wide); }, {}});
  k.push_back({"inversions fill", Limit::kFill, [=] { FillWords(p, n, walk, kGo); }, {}});
  k.push_back({"inversions ascending", Limit::kModify,
               [=] { *errors += CheckAndWriteWords(p, n, walk, walk.Inverse(), false, kGo, none); }, {}});
  k.push_back({"inversions descending", Limit::kModify,
               [=] { *errors += CheckAndWriteWords(p, n, walk.Inverse(), walk, true, kGo, none); }, {}});
  k.push_back({"checker write", Limit::kFill, [=] { FillWords(p, n, checker, kGo); }, {}});
  k.push_back({"checker check", Limit::kRead, [=] { *errors += CheckWords(p, n, checker, kGo, none, wide); }, {}});
}

void MeasureRound(Block* b, int round, bool avx2, std::uint64_t* sink) {
  const FillData data(round);
  double fill = std::max(Rate(b->bytes, [&] { StoreSse2(b->base, b->bytes, data); }),
                         Rate(b->bytes, [&] { StreamSse2(b->base, b->bytes, data); }));
  double read = Rate(b->bytes, [&] { *sink += ReadSse2(b->base, b->bytes); });
  double modify = Rate(b->bytes, [&] { FlipSse2(b->base, b->bytes); });
  if (avx2) {
    fill = std::max({fill, Rate(b->bytes, [&] { StoreAvx2(b->base, b->bytes, data); }),
                     Rate(b->bytes, [&] { StreamAvx2(b->base, b->bytes, data); })});
    read = std::max(read, Rate(b->bytes, [&] { *sink += ReadAvx2(b->base, b->bytes); }));
    modify = std::max(modify, Rate(b->bytes, [&] { FlipAvx2(b->base, b->bytes); }));
  }
  b->limits[0].push_back(fill);
  b->limits[1].push_back(read);
  b->limits[2].push_back(modify);
  // In the order added: each check follows the write it reads.
  for (Kernel& k : b->kernels) k.rates.push_back(Rate(b->bytes, k.run));
}

void Print(const char* name, const Block& b) {
  const double limit[3] = {Median(b.limits[0]), Median(b.limits[1]), Median(b.limits[2])};
  std::printf("%s: fill limit %.2f, read limit %.2f, read-modify-write limit %.2f GB/s\n", name, limit[0],
              limit[1], limit[2]);
  for (const Kernel& k : b.kernels) {
    const double rate = Median(k.rates);
    const int l = static_cast<int>(k.limit);
    std::printf("%s: %-22s %6.2f GB/s, %.2f of the %s limit\n", name, k.name.c_str(), rate, rate / limit[l],
                kLimitNames[l]);
  }
}

// How long Stop takes with `pattern` alone running on a block of `mb` MB,
// stopped at moments spread over its cycle: the milliseconds of each stop.
std::vector<double> StopTimes(MemoryPattern pattern, int mb, int stops) {
  std::vector<double> ms;
  for (int i = 0; i < stops; ++i) {
    CMemoryTester tester;
    tester.SetPatterns({pattern}, 300.0);
    CString error;
    if (!tester.Start(mb, 0.0, platform::kPriorityNormal, nullptr, error)) break;
    platform::SleepMs(static_cast<std::uint32_t>(40 + 13 * i));
    const std::int64_t t0 = platform::PerformanceCounter();
    tester.Stop();
    ms.push_back(Seconds(platform::PerformanceCounter() - t0) * 1000.0);
  }
  return ms;
}

}  // namespace

int BenchMemoryPatterns(int argc, char** argv) {
  const int mb = argc >= 1 ? std::atoi(argv[0]) : 1024;
  const int rounds = argc >= 2 ? std::atoi(argv[1]) : kDefaultRounds;
  if (mb <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: quorlin-bench memory-patterns [MB] [ROUNDS]\n");
    return 2;
  }
  const std::size_t bytes = static_cast<std::size_t>(mb) * 1048576u;
  const SavedLimits limits;
  platform::SetWorkingSetLimits(platform::LimitsForLock(limits.saved(), 2 * bytes));
  Block small(bytes, platform::MemoryPages::kSmall);
  Block large(bytes, platform::MemoryPages::kLargeIfAvailable);
  if (!small.locked) {
    std::printf("memory-patterns: cannot commit and lock %d MB\n", mb);
    return 1;
  }
  const bool both = large.locked && large.largeBytes > 0;
  const bool avx2 = HasAvx2();
  alignas(64) unsigned char page[4096];
  PatternRandom random(platform::TickCount());
  for (unsigned char& x : page) x = static_cast<unsigned char>(random.Next() & 0xFF);
  std::int64_t errors = 0;
  AddKernels(&small, page, &errors);
  if (both) AddKernels(&large, page, &errors);
  std::printf("memory-patterns: locked blocks of %d MB, one thread, %d rounds in turn, medians in GB/s "
              "(2^30 bytes); limits with SSE2%s; %s\n",
              mb, rounds, avx2 ? " and AVX2" : "",
              both ? "large pages too" : "no large pages offered here");
  std::uint64_t sink = 0;
  for (int r = 0; r < rounds; ++r) {
    Block* order[2] = {&small, both ? &large : nullptr};
    if (both && r % 2 == 1) std::swap(order[0], order[1]);
    for (Block* b : order)
      if (b) MeasureRound(b, r, avx2, &sink);
  }
  // The stops on a block of their own of at most 64 MB, after the rounds; a
  // stop takes in the block given back (unlocked and unmapped) as well.
  for (const MemoryPatternInfo& info : kMemoryPatterns) {
    const std::vector<double> ms = StopTimes(info.pattern, std::min(mb, 64), 9);
    if (ms.empty()) continue;
    std::printf("stop while %-10s runs: median %.3f ms, longest %.3f ms of %zu stops\n", info.name,
                Median(ms), *std::max_element(ms.begin(), ms.end()), ms.size());
  }
  Print("4 KiB pages", small);
  if (both) Print("large pages", large);
  std::printf("checksum %llx; bad pages found %lld (0 on sound memory)\n",
              static_cast<unsigned long long>(sink & 0xF), static_cast<long long>(errors));
  return 0;
}
