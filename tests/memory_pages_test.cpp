// The test block on large pages: backed by them where the system offers
// them, counted per 4096 bytes all the same, and mapped as ever where they
// are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engines/memory_tester.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"
#include "support/sanitizer_locks.h"
#include "support/test_window.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/prctl.h>

#include <fstream>
#include <sstream>
#endif

namespace {

constexpr std::size_t kMiB = 1048576;
constexpr std::int64_t kPage = 4096;

const char* const kNoLargePages =
    "the system offers this process no large pages (Linux: THP \"never\" or disabled for the "
    "process; Windows: no lock-pages privilege)";

// Transparent huge pages disabled for this process while it lives (Linux),
// as where the system refuses them, when `on`; ok() is false where that
// cannot be done.
class ThpDisabled {
 public:
  explicit ThpDisabled(bool on = true) {
#if !defined(_WIN32)
    ok_ = on && ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
#else
    (void)on;
#endif
  }
  ~ThpDisabled() {
#if !defined(_WIN32)
    if (ok_) ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
#endif
  }
  ThpDisabled(const ThpDisabled&) = delete;
  ThpDisabled& operator=(const ThpDisabled&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// A committed and locked block, given back with its limits on destruction.
class LockedBlock {
 public:
  LockedBlock(std::size_t bytes, platform::MemoryPages pages) : bytes_(bytes) {
    if (!platform::GetWorkingSetLimits(&saved_)) return;
    if (!platform::SetWorkingSetLimits(platform::LimitsForLock(saved_, bytes))) return;
    raised_ = true;
    base_ = static_cast<unsigned char*>(platform::CommitMemory(bytes, pages, &pageBytes_));
    locked_ = base_ && platform::LockMemory(base_, bytes);
  }
  ~LockedBlock() {
    if (locked_) platform::UnlockMemory(base_, bytes_);
    platform::FreeMemory(base_, bytes_);
    if (raised_) platform::SetWorkingSetLimits(saved_);
  }
  LockedBlock(const LockedBlock&) = delete;
  LockedBlock& operator=(const LockedBlock&) = delete;
  bool ok() const { return locked_; }
  unsigned char* base() const { return base_; }
  std::size_t pageBytes() const { return pageBytes_; }

 private:
  std::size_t bytes_;
  platform::WorkingSetLimits saved_;
  bool raised_ = false;
  unsigned char* base_ = nullptr;
  std::size_t pageBytes_ = 0;
  bool locked_ = false;
};

TEST(MemoryPages, LargePagesBackTheBlockWhereOffered) {
  constexpr std::size_t kBytes = 32 * kMiB;
  LockedBlock block(kBytes, platform::MemoryPages::kLargeIfAvailable);
  ASSERT_TRUE(block.ok()) << "a 32 MiB block cannot be committed and locked";
  if (block.pageBytes() == platform::PageSize()) GTEST_SKIP() << kNoLargePages;
  EXPECT_GT(block.pageBytes(), platform::PageSize());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.base()) % block.pageBytes(), 0u)
      << "the block does not start where a large page can";
  // Zeroed and writable to its last byte like any other block.
  bool zero = true;
  for (std::size_t i = 0; i < kBytes; i += 512) zero = zero && block.base()[i] == 0;
  EXPECT_TRUE(zero);
  std::memset(block.base(), 0x5A, kBytes);
  EXPECT_EQ(block.base()[kBytes - 1], 0x5A);
  EXPECT_GT(platform::LargePageBytes(block.base(), kBytes), 0u)
      << "the system agreed to large pages but mapped none";
}

TEST(MemoryPages, SmallPagesWhenAskedSo) {
  constexpr std::size_t kBytes = 32 * kMiB;
  LockedBlock block(kBytes, platform::MemoryPages::kSmall);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block.pageBytes(), platform::PageSize());
  EXPECT_EQ(platform::LargePageBytes(block.base(), kBytes), 0u);
}

// Where the process may have no huge pages the block is mapped as ever.
TEST(MemoryPages, SmallPagesWhereLargeOnesAreRefused) {
  ThpDisabled refused;
  if (!refused.ok()) GTEST_SKIP() << "this system has no per-process switch for huge pages";
  constexpr std::size_t kBytes = 32 * kMiB;
  LockedBlock block(kBytes, platform::MemoryPages::kLargeIfAvailable);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block.pageBytes(), platform::PageSize());
  EXPECT_EQ(platform::LargePageBytes(block.base(), kBytes), 0u);
}

#if !defined(_WIN32)
// Linux: a block smaller than one transparent huge page is not asked to be
// made of them, so its page size is the small one and none back it.
TEST(MemoryPages, ABlockSmallerThanALargePageIsOnSmallPages) {
  constexpr std::size_t kBytes = kMiB;
  {
    LockedBlock large(32 * kMiB, platform::MemoryPages::kLargeIfAvailable);
    ASSERT_TRUE(large.ok());
    if (large.pageBytes() == platform::PageSize()) GTEST_SKIP() << kNoLargePages;
    ASSERT_GT(large.pageBytes(), kBytes) << "a large page no larger than the block tells nothing";
  }
  LockedBlock block(kBytes, platform::MemoryPages::kLargeIfAvailable);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block.pageBytes(), platform::PageSize());
  EXPECT_EQ(platform::LargePageBytes(block.base(), kBytes), 0u);
}
#endif

// Every status the test thread publishes; pages changed after each copy.
class PassLog {
 public:
  static void OnPublish(void* context, const MemoryTestStatus& status) {
    auto* self = static_cast<PassLog*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->records_.push_back(status);
    self->cv_.notify_all();
  }
  static void OnCopy(void* context, unsigned char* block, std::int64_t size, std::int64_t cycle) {
    auto* self = static_cast<PassLog*>(context);
    if (cycle == 0) self->largeBytes_ = platform::LargePageBytes(block, static_cast<std::size_t>(size));
    if (self->corrupt_) self->corrupt_(block, size, cycle);
  }
  MemoryTesterHooks Hooks() {
    MemoryTesterHooks hooks;
    hooks.afterPublish = &PassLog::OnPublish;
    hooks.afterCopy = &PassLog::OnCopy;
    hooks.context = this;
    return hooks;
  }
  bool WaitForCompares(std::int64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      return !records_.empty() && records_.back().m_nCompareCount >= count;
    });
  }
  std::vector<MemoryTestStatus> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  // Large-page bytes of the block after the first copy (test thread).
  std::size_t largeBytes_ = 0;
  void (*corrupt_)(unsigned char* block, std::int64_t size, std::int64_t cycle) = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<MemoryTestStatus> records_;
};

// Runs a tester of `sizeMB` with `hooks` (those of `run` among them) until
// `compares` compare passes are done, then stops it; `*pageBytes` is the
// page size its block was mapped with. Large pages asked for (`on`) unless
// said otherwise.
void RunUntilCompares(PassLog& run, const MemoryTesterHooks& hooks, int sizeMB,
                      std::int64_t compares, std::size_t* pageBytes,
                      HugePages pages = HugePages::kOn) {
  TestWindow window;
  CMemoryTester tester;
  tester.SetHooksForTest(hooks);
  tester.SetHugePages(pages);
  CString error;
  ASSERT_TRUE(tester.Start(sizeMB, 0.0, platform::kPriorityNormal, &window, error))
      << error.ToUtf8();
  *pageBytes = tester.PageBytes();
  const bool done = run.WaitForCompares(compares);
  tester.Stop();
  ASSERT_TRUE(done) << "not " << compares << " compare passes in time";
}

enum class Mapping { kOffered, kSmallHook, kThpDisabled };

struct PagesCase {
  Mapping mapping;
  bool forceSse2;
};

class MemoryPagesRunTest : public ::testing::TestWithParam<PagesCase> {};

// Pages flipped inside and across the 2 MiB pages of an 8 MiB block: one
// error per 4096-byte page that differs, whatever the mapping.
TEST_P(MemoryPagesRunTest, ErrorsCountPer4096BytePage) {
  const PagesCase c = GetParam();
  ThpDisabled refused(c.mapping == Mapping::kThpDisabled);
  if (c.mapping == Mapping::kThpDisabled && !refused.ok())
    GTEST_SKIP() << "this system has no per-process switch for huge pages";

  TestWindow window;
  PassLog run;
  run.corrupt_ = [](unsigned char* block, std::int64_t size, std::int64_t cycle) {
    constexpr std::int64_t huge = 2 * 1048576;
    ASSERT_EQ(size, 8 * 1048576);
    switch (cycle) {
      case 1:  // one bit inside the first huge page
        block[3 * kPage + 100] ^= 0x04;
        break;
      case 2:  // two neighbouring pages inside the second
        block[huge + 10] ^= 0xFF;
        block[huge + kPage + 10] ^= 0xFF;
        break;
      case 3:  // either side of the boundary between the first two
        block[huge - 1] ^= 0x01;
        block[huge] ^= 0x01;
        break;
      case 4:  // every page of the third huge page
        for (std::int64_t o = 2 * huge; o < 3 * huge; o += kPage) block[o + kPage / 2] ^= 0x10;
        break;
      default:
        break;
    }
  };
  MemoryTesterHooks hooks = run.Hooks();
  hooks.forceSse2 = c.forceSse2;
  hooks.smallPages = c.mapping == Mapping::kSmallHook;
  std::size_t pageBytes = 0;
  ASSERT_NO_FATAL_FAILURE(RunUntilCompares(run, hooks, 8, 6, &pageBytes));

  if (c.mapping == Mapping::kOffered) {
    EXPECT_GE(pageBytes, platform::PageSize());
    if (pageBytes > platform::PageSize()) {
      EXPECT_GT(run.largeBytes_, 0u) << "the block was to be on large pages";
    }
  } else {
    EXPECT_EQ(pageBytes, platform::PageSize());
    EXPECT_EQ(run.largeBytes_, 0u) << "large pages where none were to be";
  }
  const std::int64_t expected[] = {0, 1, 3, 5, 517, 517};  // after compares 1..6
  for (const auto& r : run.Records())
    if (r.m_nCompareCount >= 1 && r.m_nCompareCount <= 6) {
      EXPECT_EQ(r.m_nErrorCount, expected[r.m_nCompareCount - 1]) << r.m_nCompareCount;
    }
}

std::string CaseText(const PagesCase& c) {
  static const char* const kNames[] = {"Offered", "SmallPagesHook", "HugePagesRefused"};
  return std::string(kNames[static_cast<int>(c.mapping)]) + (c.forceSse2 ? "Sse2" : "Widest");
}
std::string CaseName(const ::testing::TestParamInfo<PagesCase>& p) { return CaseText(p.param); }
void PrintTo(const PagesCase& c, std::ostream* os) { *os << CaseText(c); }

INSTANTIATE_TEST_SUITE_P(Mappings, MemoryPagesRunTest,
                         ::testing::Values(PagesCase{Mapping::kOffered, false},
                                           PagesCase{Mapping::kOffered, true},
                                           PagesCase{Mapping::kSmallHook, false},
                                           PagesCase{Mapping::kThpDisabled, false}),
                         CaseName);

TEST(MemoryPages, TesterBlockOnLargePagesWhereOffered) {
  PassLog run;
  std::size_t pageBytes = 0;
  ASSERT_NO_FATAL_FAILURE(RunUntilCompares(run, run.Hooks(), 32, 1, &pageBytes));
  if (pageBytes == platform::PageSize()) GTEST_SKIP() << kNoLargePages;
  EXPECT_GT(run.largeBytes_, 0u) << "the system agreed to large pages but mapped none";
}

// The huge-page choice of a tester, on a 64 MiB block: what the block was
// advised while it was being locked, what it got, and that it is locked and
// sound whatever it got.
struct ChoiceCase {
  HugePages pages;
  bool thpDisabled;  // PR_SET_THP_DISABLE for the process
};

#if !defined(_WIN32)
// The VmFlags of the mapping that holds `address` (Linux /proc/self/smaps):
// "hg" advised huge pages, "nh" advised none, "lo" locked. Empty when not
// found.
std::string VmFlagsAt(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long from = 0, to = 0;
    char dash = 0;
    if (std::sscanf(line.c_str(), "%llx%c%llx ", &from, &dash, &to) == 3 && dash == '-') {
      inside = from <= at && at < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return std::string();
}
bool HasFlag(const std::string& flags, const char* flag) {
  return flags.find(std::string(" ") + flag + " ") != std::string::npos;
}
// Whether THP lets this process have huge pages for a block it advises so.
bool ThpOffered() {
  std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
  std::stringstream text;
  text << file.rdbuf();
  const std::string enabled = text.str();
  const bool mode = enabled.find("[always]") != std::string::npos ||
                    enabled.find("[madvise]") != std::string::npos;
  return mode && ::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 0;
}
// Whether the kernel collapses a resident block into huge pages on request
// (MADV_COLLAPSE, Linux 6.1), tried on a block of two huge pages.
bool KernelCollapses() {
  constexpr std::size_t kHuge = 2 * kMiB;
  void* raw = ::mmap(nullptr, 3 * kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return false;
  auto* base = reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(raw) + kHuge - 1) &
                                                ~static_cast<std::uintptr_t>(kHuge - 1));
  ::madvise(base, kHuge, MADV_NOHUGEPAGE);
  std::memset(base, 1, kHuge);
  ::madvise(base, kHuge, MADV_HUGEPAGE);
  const bool ok = ::madvise(base, kHuge, 25 /* MADV_COLLAPSE */) == 0;
  ::munmap(raw, 3 * kHuge);
  return ok;
}
#endif

// What the lock check sees of the block before its first piece is locked.
struct LockSight {
  CMemoryTester* tester = nullptr;
  std::string flags;
  int calls = 0;
  static bool Check(void* context, std::size_t lockedBytes, std::size_t /*blockBytes*/) {
    auto* self = static_cast<LockSight*>(context);
    ++self->calls;
#if !defined(_WIN32)
    if (lockedBytes == 0) self->flags = VmFlagsAt(self->tester->Block());
#else
    (void)lockedBytes;
#endif
    return true;
  }
};

class HugePagesChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(HugePagesChoiceTest, BlockGetsWhatTheChoiceSays) {
  const ChoiceCase c = GetParam();
  ThpDisabled refused(c.thpDisabled);
  if (c.thpDisabled && !refused.ok()) GTEST_SKIP() << "this system has no per-process switch for huge pages";
  constexpr int kSizeMB = 64;
  constexpr std::size_t kBytes = kSizeMB * kMiB;
  TestWindow window;
  PassLog run;
  CMemoryTester tester;
  tester.SetHooksForTest(run.Hooks());
  tester.SetHugePages(c.pages);
  LockSight sight;
  sight.tester = &tester;
  tester.SetLockCheck(&LockSight::Check, &sight);
  CString error;
  ASSERT_TRUE(tester.Start(kSizeMB, 0.0, platform::kPriorityNormal, &window, error)) << error.ToUtf8();
#if !defined(_WIN32)
  const std::string after = VmFlagsAt(tester.Block());
#endif
  const bool compared = run.WaitForCompares(2);
#if !defined(_WIN32)
  // An automatic choice collapses the block piece by piece between the
  // cycles; PageBytes tells once it is done.
  const bool collapses =
      kLocksShow && c.pages == HugePages::kAuto && !c.thpDisabled && ThpOffered() && KernelCollapses();
  for (int i = 0; collapses && i < 1500 && tester.PageBytes() == platform::PageSize(); ++i)
    platform::SleepMs(10);
#endif
  const std::size_t pageBytes = tester.PageBytes();
  const std::size_t large = platform::LargePageBytes(tester.Block(), kBytes);
  tester.Stop();
  ASSERT_TRUE(compared) << "not 2 compare passes in time";
  for (const auto& r : run.Records()) EXPECT_EQ(r.m_nErrorCount, 0) << "a sound block has no bad pages";
  EXPECT_GE(sight.calls, 1);

  // PageBytes tells what the block got after the lock, not what was asked
  // (a sanitizer's mlock faults nothing in: the passes do, later).
  if (kLocksShow && large > kBytes / 2) {
    EXPECT_GT(pageBytes, platform::PageSize());
  } else if (kLocksShow) {
    EXPECT_EQ(pageBytes, platform::PageSize()) << large << " bytes on large pages";
  }
#if !defined(_WIN32)
  if (kLocksShow) {
    EXPECT_TRUE(HasFlag(after, "lo")) << "the block is not locked: " << after;
  }
  // Where the lock faults nothing in (a sanitizer's), only the advice is seen.
  const bool offered = !c.thpDisabled && ThpOffered();
  const bool faulted = kLocksShow;
  switch (c.pages) {
    case HugePages::kOff:
      EXPECT_TRUE(HasFlag(sight.flags, "nh")) << sight.flags;
      EXPECT_EQ(large, 0u);
      break;
    case HugePages::kOn:
      if (!offered) {
        EXPECT_EQ(large, 0u);
        EXPECT_EQ(pageBytes, platform::PageSize());
        break;
      }
      EXPECT_TRUE(HasFlag(sight.flags, "hg")) << sight.flags;
      if (!faulted) break;
      EXPECT_GT(large, 0u) << "huge pages asked for and THP on, but none mapped";
      EXPECT_GT(pageBytes, platform::PageSize());
      break;
    case HugePages::kAuto:
      // Never advised huge before the lock: that is what would make the
      // kernel compact, or take back pages from a host, inside it.
      EXPECT_FALSE(HasFlag(sight.flags, "hg")) << "advised huge pages before the lock: " << sight.flags;
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tester.Block()) % (2 * kMiB) == 0 || !offered, true)
          << "the block does not start where a huge page can";
      if (offered) {
        EXPECT_TRUE(HasFlag(after, "hg")) << "not left to the kernel to collapse: " << after;
        if (collapses && faulted) {
          EXPECT_EQ(large, kBytes) << "the test thread did not collapse the block";
          EXPECT_GT(pageBytes, platform::PageSize());
        }
      } else {
        EXPECT_EQ(large, 0u);
        EXPECT_FALSE(HasFlag(after, "hg")) << after;
      }
      break;
  }
#else
  if (c.pages == HugePages::kOff) EXPECT_EQ(large, 0u);
#endif
}

std::string ChoiceText(const ChoiceCase& c) {
  static const char* const kNames[] = {"Auto", "On", "Off"};
  return std::string(kNames[static_cast<int>(c.pages)]) + (c.thpDisabled ? "HugePagesRefused" : "");
}
std::string ChoiceName(const ::testing::TestParamInfo<ChoiceCase>& p) { return ChoiceText(p.param); }
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << ChoiceText(c); }

INSTANTIATE_TEST_SUITE_P(Choices, HugePagesChoiceTest,
                         ::testing::Values(ChoiceCase{HugePages::kAuto, false},
                                           ChoiceCase{HugePages::kOn, false},
                                           ChoiceCase{HugePages::kOff, false},
                                           ChoiceCase{HugePages::kAuto, true},
                                           ChoiceCase{HugePages::kOn, true},
                                           ChoiceCase{HugePages::kOff, true}),
                         ChoiceName);

#if !defined(_WIN32)
// The automatic choice's collapse moves the block to other memory: a block in
// which a page was found bad is left where it is, so its bad cells stay under
// test and the physical address told for them stays theirs. Beside it, the
// same run without the bad page collapses (at least a piece a cycle).
TEST(MemoryPages, AutoNeverCollapsesABlockWithABadPage) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  if (!ThpOffered() || !KernelCollapses()) GTEST_SKIP() << "the kernel collapses no block on request here";
  constexpr int kSizeMB = 64;
  constexpr std::size_t kBytes = kSizeMB * kMiB;
  for (const bool bad : {false, true}) {
    SCOPED_TRACE(bad ? "a bad page in the first cycle" : "a sound block");
    TestWindow window;
    PassLog run;
    if (bad) {
      run.corrupt_ = [](unsigned char* block, std::int64_t, std::int64_t cycle) {
        if (cycle == 0) block[5 * 4096 + 7] ^= 0x10;
      };
    }
    CMemoryTester tester;
    tester.SetHooksForTest(run.Hooks());
    tester.SetHugePages(HugePages::kAuto);
    CString error;
    ASSERT_TRUE(tester.Start(kSizeMB, 0.0, platform::kPriorityNormal, &window, error)) << error.ToUtf8();
    const bool compared = run.WaitForCompares(12);
    const std::size_t large = platform::LargePageBytes(tester.Block(), kBytes);
    tester.Stop();
    ASSERT_TRUE(compared) << "not 12 compare passes in time";
    EXPECT_EQ(run.Records().back().m_nErrorCount, bad ? 1 : 0);
    if (bad) {
      // The kernel's own background collapse may take a piece meanwhile.
      EXPECT_LE(large, 2 * 2 * kMiB) << "collapsed after a page was found bad";
    } else {
      EXPECT_GE(large, 8 * 2 * kMiB) << "no collapse between the cycles";
    }
  }
}

// Huge pages asked for and agreed to at the commit, but refused by the time
// of the lock (THP disabled for the process in between, as a fallback to
// small pages at the fault would): PageBytes tells the small pages the block
// got.
TEST(MemoryPages, PageBytesTellWhatTheLockGot) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  if (!ThpOffered()) GTEST_SKIP() << kNoLargePages;
  struct Refuse {
    bool ok = false;
    static bool Check(void* context, std::size_t lockedBytes, std::size_t /*blockBytes*/) {
      if (lockedBytes == 0) static_cast<Refuse*>(context)->ok = ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
      return true;
    }
  } refuse;
  TestWindow window;
  CMemoryTester tester;
  tester.SetHugePages(HugePages::kOn);
  tester.SetLockCheck(&Refuse::Check, &refuse);
  CString error;
  const bool started = tester.Start(64, 0.0, platform::kPriorityNormal, &window, error);
  const std::size_t pageBytes = tester.PageBytes();
  const std::size_t large = started ? platform::LargePageBytes(tester.Block(), 64 * kMiB) : 0;
  if (started) tester.Stop();
  if (refuse.ok) ::prctl(PR_SET_THP_DISABLE, 0, 0, 0, 0);
  ASSERT_TRUE(started) << error.ToUtf8();
  ASSERT_TRUE(refuse.ok) << "THP cannot be disabled for the process";
  EXPECT_EQ(large, 0u) << "huge pages after THP was disabled";
  EXPECT_EQ(pageBytes, platform::PageSize()) << "PageBytes tells what was asked, not what was got";
}
#endif

}  // namespace
