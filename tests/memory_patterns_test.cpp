// The memory patterns made to meet real faults: a word changed between the
// passes, one page of the block mapped at two places (an address fault), a
// bit held at 1 by another thread. Each bad page must say which word, what
// was written there and what was read.
#include "engines/memory_patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <string>
#include <cstring>
#include <thread>
#include <vector>

#include "engines/memory_tester.h"
#include "platform/thread.h"
#include "support/test_window.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr std::int64_t kBytes = 16 * 4096;

struct AlignedBlock {
  unsigned char* p = static_cast<unsigned char*>(::operator new(kBytes, std::align_val_t{4096}));
  ~AlignedBlock() { ::operator delete(p, std::align_val_t{4096}); }
};

// One word flipped between a pattern's write and its check: one page, that
// word, the pattern's value and the one read.
TEST(MemoryPatternPassTest, ChangedWordIsFoundAndToldByEveryPass) {
  struct Case {
    const char* name;
    WordPattern pattern;
    int pass;  // 0 check, 1 check-and-write ascending, 2 descending
  };
  const Case cases[] = {
      {"address", WordPattern::ByAddress(0x0123456789abcdefull), 0},
      {"checker", WordPattern::Alternating(0x5555555555555555ull, 0xAAAAAAAAAAAAAAAAull), 0},
      {"zeros", WordPattern::Same(0), 0},
      {"inversions up", WordPattern::Same(0x10), 1},
      {"inversions down", WordPattern::Same(~0x10ull), 2},
  };
  AlignedBlock block;
  const std::atomic<std::int32_t> go{0};
  for (const bool wide : {false, true}) {
    for (const Case& c : cases) {
      if (wide && !CMemoryTester::HasWidePasses()) continue;
      SCOPED_TRACE(std::string(c.name) + (wide ? " AVX2" : " SSE2"));
      BadPageRecord record(8);
      FillWords(block.p, kBytes, c.pattern, go);
      EXPECT_EQ(CheckWords(block.p, kBytes, c.pattern, go, {MemoryPattern::kAddress, nullptr}, wide), 0);
      const std::int64_t word = 5 * 4096 + 8 * 37;
      block.p[word + 2] ^= 0x40;  // bit 22 of the word
      const PatternCheck check{MemoryPattern::kChecker, &record};
      const std::int64_t found =
          c.pass == 0 ? CheckWords(block.p, kBytes, c.pattern, go, check, wide)
                      : CheckAndWriteWords(block.p, kBytes, c.pattern, c.pattern.Inverse(), c.pass == 2, go, check);
      EXPECT_EQ(found, 1);
      const std::vector<BadPageEntry> pages = record.Entries();
      ASSERT_EQ(pages.size(), 1u);
      EXPECT_EQ(pages[0].offset, 5 * 4096);
      EXPECT_EQ(pages[0].firstBadOffset, word);
      EXPECT_EQ(pages[0].expected, c.pattern.At(word));
      EXPECT_EQ(pages[0].actual, c.pattern.At(word) ^ (1ull << 22));
      EXPECT_EQ(pages[0].Bits(), 1ull << 22);
      if (c.pass != 0) {  // rewritten whole, the changed word too
        EXPECT_EQ(CheckWords(block.p, kBytes, c.pattern.Inverse(), go, {}, wide), 0);
      }
    }
  }
}

// A run of the tester with `patterns` until `cycles` cycles are complete.
struct PatternRun {
  TestWindow window;
  CMemoryTester tester;
  bool Start(const std::vector<MemoryPattern>& patterns, MemoryTesterHooks hooks = {}) {
    hooks.smallPages = true;
    tester.SetHooksForTest(hooks);
    EXPECT_TRUE(tester.SetPatterns(patterns, 0.0));
    CString error;
    return tester.Start(4, 0.0, platform::kPriorityNormal, &window, error);
  }
  MemoryTestStatus WaitCycles(std::int64_t cycles, std::int64_t errors = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    MemoryTestStatus s{};
    while (std::chrono::steady_clock::now() < end) {
      s = tester.Take();
      if (s.m_nCompareCount >= cycles && s.m_nErrorCount >= errors) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return s;
  }
};

// Each pattern's whole runs are counted, once per cycle: the page cycle
// alone counts its compares, a cycle of several counts each pattern in it
// and none outside it.
TEST(MemoryPatternRunTest, PassesAreCountedPerPattern) {
  const std::vector<MemoryPattern> lists[] = {
      {MemoryPattern::kPage},
      {MemoryPattern::kAddress, MemoryPattern::kChecker},
      {MemoryPattern::kPage, MemoryPattern::kAddress, MemoryPattern::kInversions, MemoryPattern::kChecker},
  };
  for (const auto& patterns : lists) {
    PatternRun run;
    ASSERT_TRUE(run.Start(patterns));
    run.WaitCycles(3);
    run.tester.Stop();
    const MemoryTestStatus s = run.tester.Take();
    ASSERT_GE(s.m_nCompareCount, 3);
    for (int p = 0; p < 5; ++p) {
      const MemoryPattern pattern = static_cast<MemoryPattern>(p);
      SCOPED_TRACE(MemoryPatternName(pattern));
      const bool inCycle = std::find(patterns.begin(), patterns.end(), pattern) != patterns.end();
      const std::int64_t passes = run.tester.PatternPasses(pattern);
      if (!inCycle) {
        EXPECT_EQ(passes, 0);
        continue;
      }
      // A stop between patterns leaves the first ones of a cycle one ahead.
      EXPECT_GE(passes, s.m_nCompareCount);
      EXPECT_LE(passes, s.m_nCompareCount + 1);
    }
  }
}

// Every whole pass of every pattern is in the record's bytes and seconds:
// per cycle, write passes as the copy (page 1, address 1, inversions 3,
// checker 2) and check passes as the compare (1, 1, 6, 2).
namespace cyclebytes {
std::mutex mutex;
std::vector<MemoryTestStatus> cycleEnds;  // the first record of each new count
void OnPublish(void*, const MemoryTestStatus& s) {
  std::lock_guard<std::mutex> lock(mutex);
  if (s.m_nCompareCount > (cycleEnds.empty() ? 0 : cycleEnds.back().m_nCompareCount)) cycleEnds.push_back(s);
}
}  // namespace cyclebytes

TEST(MemoryPatternRunTest, EveryWholePassIsInTheBytesAndTimes) {
  const struct {
    std::vector<MemoryPattern> patterns;
    std::int64_t writes, checks;
  } cases[] = {
      {{MemoryPattern::kPage}, 1, 1},
      {{MemoryPattern::kAddress, MemoryPattern::kChecker}, 3, 3},
      {{MemoryPattern::kPage, MemoryPattern::kAddress, MemoryPattern::kInversions, MemoryPattern::kChecker}, 7, 10},
  };
  for (const auto& c : cases) {
    cyclebytes::cycleEnds.clear();
    PatternRun run;
    MemoryTesterHooks hooks;
    hooks.afterPublish = &cyclebytes::OnPublish;
    ASSERT_TRUE(run.Start(c.patterns, hooks));
    run.WaitCycles(2);
    run.tester.Stop();
    std::lock_guard<std::mutex> lock(cyclebytes::mutex);
    ASSERT_GE(cyclebytes::cycleEnds.size(), 2u);
    const std::int64_t size = 4 * 1048576;
    for (const MemoryTestStatus& s : cyclebytes::cycleEnds) {
      SCOPED_TRACE(s.m_nCompareCount);
      EXPECT_EQ(s.m_nCopyBytes, s.m_nCompareCount * c.writes * size);
      EXPECT_EQ(s.m_nCompareBytes, s.m_nCompareCount * c.checks * size);
      EXPECT_NEAR(s.m_dCopySpeed, static_cast<double>(s.m_nCopyBytes) / 1073741824.0 / s.m_dCopySeconds,
                  1e-6 * s.m_dCopySpeed);
      EXPECT_NEAR(s.m_dCompareSpeed, static_cast<double>(s.m_nCompareBytes) / 1073741824.0 / s.m_dCompareSeconds,
                  1e-6 * s.m_dCompareSpeed);
      EXPECT_GT(s.m_dFirstPassStart, 0.0);
      EXPECT_GE(s.m_dLastPassEnd - s.m_dFirstPassStart, s.m_dCopySeconds + s.m_dCompareSeconds - 1e-9);
    }
  }
}

#if !defined(_WIN32)
// Pages 3 and 9 of the block made one page of memory: one memfd page mapped
// at both, before the block is locked and long before the first pass.
struct Alias {
  CMemoryTester* tester = nullptr;
  bool mapped = false;
  static bool Map(void* context, std::size_t locked, std::size_t) {
    Alias* self = static_cast<Alias*>(context);
    if (locked != 0 || self->mapped) return true;
    const int fd = memfd_create("alias", 0);
    if (fd < 0 || ftruncate(fd, 4096) != 0) return true;
    unsigned char* block = self->tester->BlockForTest();
    bool ok = true;
    for (const std::int64_t page : {3, 9})
      ok = ok && mmap(block + page * 4096, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) !=
                     MAP_FAILED;
    close(fd);
    self->mapped = ok;
    return true;
  }
};

TEST(MemoryPatternRunTest, AliasedPagesFoundByAddressAndInversionsNotByPage) {
  struct Case {
    MemoryPattern pattern;
    bool found;
  };
  const Case cases[] = {
      {MemoryPattern::kPage, false},
      {MemoryPattern::kAddress, true},
      {MemoryPattern::kInversions, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(MemoryPatternName(c.pattern));
    PatternRun run;
    Alias alias;
    alias.tester = &run.tester;
    run.tester.SetLockCheck(&Alias::Map, &alias);
    ASSERT_TRUE(run.Start({c.pattern}));
    ASSERT_TRUE(alias.mapped);
    const MemoryTestStatus s = run.WaitCycles(3);
    const std::vector<BadPageEntry> pages = run.tester.BadPages();
    run.tester.Stop();
    EXPECT_GE(s.m_nCompareCount, 3);
    if (!c.found) {
      EXPECT_EQ(s.m_nErrorCount, 0);
      EXPECT_TRUE(pages.empty());
      continue;
    }
    EXPECT_GE(s.m_nErrorCount, 3);
    ASSERT_FALSE(pages.empty());
    for (const BadPageEntry& e : pages) {
      EXPECT_TRUE(e.offset == 3 * 4096 || e.offset == 9 * 4096) << e.offset;
      EXPECT_EQ(e.pattern, static_cast<std::uint8_t>(c.pattern));
      EXPECT_NE(e.Bits(), 0u);
    }
  }
}
#endif

// One bit held at 1 by a thread of its own, as a data line stuck high: the
// pages found bad name that word, that bit alone, and values that differ in
// it only. The writes are hidden from the thread sanitizer: they race with
// the tester on purpose, as the fault would.
struct StuckBit {
  unsigned char* byte = nullptr;
  std::atomic<bool> stop{false};
  __attribute__((no_sanitize("thread"))) static void Hold(StuckBit* self) {
    while (!self->stop.load(std::memory_order_relaxed)) __atomic_fetch_or(self->byte, 0x08, __ATOMIC_RELAXED);
  }
};

TEST(MemoryPatternRunTest, StuckBitToldByWordBitAndValues) {
  for (const MemoryPattern pattern : {MemoryPattern::kChecker, MemoryPattern::kAddress}) {
    SCOPED_TRACE(MemoryPatternName(pattern));
    PatternRun run;
    ASSERT_TRUE(run.Start({pattern}));
    const std::int64_t word = 2 * 4096 + 40;
    StuckBit bit;
    bit.byte = run.tester.BlockForTest() + word + 1;  // bit 11 of the word
    std::thread holder(&StuckBit::Hold, &bit);
    const MemoryTestStatus s = run.WaitCycles(2, 1);
    // The holder ends before Stop gives the block back.
    bit.stop.store(true);
    holder.join();
    const std::vector<BadPageEntry> pages = run.tester.BadPages();
    run.tester.Stop();
    EXPECT_GE(s.m_nErrorCount, 1);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].offset, 2 * 4096);
    EXPECT_EQ(pages[0].firstBadOffset, word);
    EXPECT_EQ(pages[0].Bits(), 1ull << 11);
    EXPECT_EQ(pages[0].actual, pages[0].expected | (1ull << 11));
  }
}

}  // namespace
