#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "support/contained_child.h"
#include "support/sanitizer_locks.h"
#endif

namespace {

constexpr std::size_t kMiB = 1048576;

bool IsPowerOfTwo(std::size_t v) { return v != 0 && (v & (v - 1)) == 0; }

TEST(VirtualMemory, PageSizeIsAPowerOfTwo) {
  EXPECT_TRUE(IsPowerOfTwo(platform::PageSize()));
  EXPECT_GE(platform::PageSize(), 4096u);
}

// Saves the limits and puts them back on every path out of a test.
class LimitsFixture : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::GetWorkingSetLimits(&saved_)); }
  void TearDown() override {
    EXPECT_TRUE(platform::SetWorkingSetLimits(saved_));
    platform::WorkingSetLimits now;
    ASSERT_TRUE(platform::GetWorkingSetLimits(&now));
    EXPECT_EQ(now, saved_) << "limits not restored exactly: " << now.minimum << "/" << now.maximum
                           << " instead of " << saved_.minimum << "/" << saved_.maximum;
  }
  // The raise the memory tester makes for a block.
  platform::WorkingSetLimits RaisedFor(std::size_t bytes) const {
    return platform::LimitsForLock(saved_, bytes);
  }
  platform::WorkingSetLimits saved_;
};

TEST_F(LimitsFixture, CommitLockUnlockFreeOfASmallBlock) {
  constexpr std::size_t kBytes = 16 * kMiB;
  if (!platform::SetWorkingSetLimits(RaisedFor(kBytes))) {
    GTEST_SKIP() << "this process may not raise its locked-memory limits";
  }
  auto* block = static_cast<unsigned char*>(platform::CommitMemory(kBytes));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % platform::PageSize(), 0u);
  bool zero = true;
  for (std::size_t i = 0; i < kBytes; i += 512) zero = zero && block[i] == 0;
  EXPECT_TRUE(zero) << "committed memory is not zeroed";
  EXPECT_TRUE(platform::LockMemory(block, kBytes));
  std::memset(block, 0xA5, kBytes);
  EXPECT_EQ(block[kBytes - 1], 0xA5);
  EXPECT_TRUE(platform::UnlockMemory(block, kBytes));
  platform::FreeMemory(block, kBytes);
}

TEST_F(LimitsFixture, RaisedLimitsKeepTheMinimumBelowTheMaximum) {
  constexpr std::size_t kBytes = 16 * kMiB;
  if (!platform::SetWorkingSetLimits(RaisedFor(kBytes))) {
    GTEST_SKIP() << "this process may not raise its locked-memory limits";
  }
  platform::WorkingSetLimits now;
  ASSERT_TRUE(platform::GetWorkingSetLimits(&now));
  EXPECT_LE(now.minimum, now.maximum);
}

#if defined(_WIN32)
// Far beyond any machine here: the commit or the lock fails at once, and no
// page is touched (a lock that faulted pages in would never return).
TEST_F(LimitsFixture, LockLargerThanTheMachineIsRefused) {
  constexpr std::size_t kBytes = std::size_t{1} << 42;  // 4 TiB
  const bool raised = platform::SetWorkingSetLimits(RaisedFor(kBytes));
  void* block = platform::CommitMemory(kBytes);
  if (block) {
    EXPECT_FALSE(platform::LockMemory(block, kBytes));
    platform::FreeMemory(block, kBytes);
  }
  SUCCEED() << "limits raised: " << raised << ", commit " << (block ? "succeeded" : "failed");
}
#else
// Far beyond any machine here. CommitMemory would refuse a block beyond
// memory plus swap, so the range is mapped without reserving it, and the
// lock itself must refuse it before any page is touched. A lock that got
// past its guard would fault pages in until the OOM killer struck: it runs
// in a child inside a memory cgroup of 256 MB, so only the child would go.
TEST_F(LimitsFixture, LockLargerThanTheMachineIsRefused) {
  contained::MemoryCgroup cgroup(256 * kMiB);
  if (!cgroup.ok()) GTEST_SKIP() << "a lock past its guard needs a memory cgroup to hold it: " << cgroup.reason();
  const contained::Outcome outcome = contained::Run(&cgroup, []() -> std::string {
    // 4 TiB, or less where a sanitizer's layout leaves less address space,
    // but always beyond the machine.
    const std::size_t ram = static_cast<std::size_t>(::sysconf(_SC_PHYS_PAGES)) * platform::PageSize();
    std::size_t bytes = std::size_t{1} << 42;
    void* block = MAP_FAILED;
    for (; bytes > ram; bytes /= 2) {
      block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (block != MAP_FAILED) break;
    }
    if (block == MAP_FAILED) return "cannot map more address space than the machine has memory";
    platform::WorkingSetLimits limits;
    platform::GetWorkingSetLimits(&limits);
    platform::SetWorkingSetLimits(platform::LimitsForLock(limits, bytes));
    const bool locked = platform::LockMemory(block, bytes);
    ::munmap(block, bytes);
    return locked ? "a lock of " + std::to_string(bytes >> 30) + " GiB succeeded" : "";
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}
#endif

// Windows: the working set keeps 64 MiB above the block at least and 128 MiB
// at most. Linux: the lock limit counts locked bytes only, so the block
// alone, and a limit already higher is never lowered.
TEST(VirtualMemory, LimitsForALock) {
  struct Case {
    platform::WorkingSetLimits current;
    std::size_t bytes;
    platform::WorkingSetLimits windows, posix;
  };
  constexpr std::size_t kMax = SIZE_MAX;
  const Case cases[] = {
      {{8 * kMiB, 8 * kMiB}, kMiB, {65 * kMiB, 129 * kMiB}, {8 * kMiB, 8 * kMiB}},
      {{8 * kMiB, 8 * kMiB}, 16 * kMiB, {80 * kMiB, 144 * kMiB}, {16 * kMiB, 16 * kMiB}},
      {{2 * kMiB, 8 * kMiB}, 4 * kMiB, {68 * kMiB, 132 * kMiB}, {4 * kMiB, 8 * kMiB}},
      {{kMax, kMax}, 1024 * kMiB, {1088 * kMiB, 1152 * kMiB}, {kMax, kMax}},
      {{64 * kMiB, kMax}, 1024 * kMiB, {1088 * kMiB, 1152 * kMiB}, {1024 * kMiB, kMax}},
  };
  for (const Case& c : cases) {
#if defined(_WIN32)
    const platform::WorkingSetLimits& expected = c.windows;
#else
    const platform::WorkingSetLimits& expected = c.posix;
#endif
    const platform::WorkingSetLimits got = platform::LimitsForLock(c.current, c.bytes);
    EXPECT_EQ(got, expected) << c.bytes << " under " << c.current.minimum << "/" << c.current.maximum
                             << ": " << got.minimum << "/" << got.maximum;
  }
}

TEST(VirtualMemory, ZeroBytesAndNullAreHarmless) {
  EXPECT_EQ(platform::CommitMemory(0), nullptr);
  platform::FreeMemory(nullptr, 0);
}

TEST(VirtualMemory, BlocksAreIndependentAndReusable) {
  const std::size_t bytes = 4 * platform::PageSize();
  for (int round = 0; round < 3; ++round) {
    auto* a = static_cast<unsigned char*>(platform::CommitMemory(bytes));
    auto* b = static_cast<unsigned char*>(platform::CommitMemory(bytes));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(a + bytes <= b || b + bytes <= a);
    std::memset(a, 1, bytes);
    EXPECT_EQ(b[0], 0);
    platform::FreeMemory(a, bytes);
    platform::FreeMemory(b, bytes);
  }
}

#if defined(_WIN32)
TEST(VirtualMemory, PhysicalAddressIsNotTold) {
  const std::size_t page = platform::PageSize();
  auto* block = static_cast<unsigned char*>(platform::CommitMemory(page));
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  std::uint64_t physical = 7;
  EXPECT_FALSE(platform::PhysicalAddressOf(block, &physical));
  EXPECT_EQ(physical, 7u);
  platform::FreeMemory(block, page);
}
#else
// A few locked pages, given back on every path out of a test.
class LockedPages {
 public:
  explicit LockedPages(std::size_t pages) : bytes_(pages * platform::PageSize()) {
    block_ = static_cast<unsigned char*>(platform::CommitMemory(bytes_));
    if (block_) locked_ = platform::LockMemory(block_, bytes_);
    // Written too, so every page is resident where mlock does nothing (the
    // sanitizer builds), as the tester's copy pass makes them.
    if (locked_)
      for (std::size_t i = 0; i < pages; ++i) Page(i)[0] = static_cast<unsigned char>(i + 1);
  }
  ~LockedPages() {
    if (locked_) platform::UnlockMemory(block_, bytes_);
    platform::FreeMemory(block_, bytes_);
  }
  LockedPages(const LockedPages&) = delete;
  LockedPages& operator=(const LockedPages&) = delete;
  bool ok() const { return locked_; }
  unsigned char* Page(std::size_t index) const { return block_ + index * platform::PageSize(); }

 private:
  std::size_t bytes_;
  unsigned char* block_ = nullptr;
  bool locked_ = false;
};

// The lock limit bounds every byte the process has locked: a block locked
// already counts on top of the one to come.
TEST(VirtualMemory, LimitsForALockCountWhatIsLockedAlready) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  const std::size_t page = platform::PageSize();
  LockedPages pages(64);
  ASSERT_TRUE(pages.ok());
  const platform::WorkingSetLimits got = platform::LimitsForLock({0, 0}, kMiB);
  EXPECT_GE(got.minimum, kMiB + 64 * page);
  EXPECT_EQ(got.maximum, got.minimum);
}

// With CAP_SYS_ADMIN: each page of a locked block is a present frame of its
// own, and the byte's offset within its page carries over.
TEST(VirtualMemory, PhysicalAddressOfLockedPages) {
  if (!contained::HasCapability(CAP_SYS_ADMIN))
    GTEST_SKIP() << "the kernel tells frame numbers only to CAP_SYS_ADMIN (run as root)";
  const std::uint64_t page = platform::PageSize();
  LockedPages pages(4);
  ASSERT_TRUE(pages.ok());
  std::uint64_t frames[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint64_t physical = 0;
    ASSERT_TRUE(platform::PhysicalAddressOf(pages.Page(i), &physical)) << i;
    EXPECT_NE(physical, 0u) << i;
    EXPECT_EQ(physical % page, 0u) << i;
    frames[i] = physical / page;
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(frames[i], frames[j]) << j << " and " << i;
  }
  const std::uint64_t offsets[] = {1, 123, 2048, page - 1};
  for (std::uint64_t offset : offsets) {
    std::uint64_t physical = 0;
    ASSERT_TRUE(platform::PhysicalAddressOf(pages.Page(2) + offset, &physical)) << offset;
    EXPECT_EQ(physical, frames[2] * page + offset) << offset;
  }
}

// No frame, no answer: a page never touched is not in memory, and an address
// with nothing mapped there has no page at all.
TEST(VirtualMemory, PhysicalAddressOfAbsentPages) {
  const std::size_t page = platform::PageSize();
  auto* untouched = static_cast<unsigned char*>(platform::CommitMemory(2 * page));
  ASSERT_NE(untouched, nullptr);
  // Unmapped: the second page of the block, given back.
  ASSERT_EQ(::munmap(untouched + page, page), 0);
  std::uint64_t physical = 7;
  EXPECT_FALSE(platform::PhysicalAddressOf(untouched, &physical));
  EXPECT_FALSE(platform::PhysicalAddressOf(untouched + page + 10, &physical));
  EXPECT_EQ(physical, 7u);
  platform::FreeMemory(untouched, page);
}

// Without CAP_SYS_ADMIN the kernel reads every frame as 0: false, not a
// made-up address. In a child, so the capability goes with it.
TEST(VirtualMemory, PhysicalAddressWithoutThePrivilegeIsNotTold) {
  const contained::Outcome outcome = contained::Run(nullptr, []() -> std::string {
    const std::size_t page = platform::PageSize();
    auto* block = static_cast<unsigned char*>(platform::CommitMemory(page));
    if (!block) return "no memory";
    block[0] = 1;
    if (!contained::DropCapability(CAP_SYS_ADMIN)) return "cannot drop CAP_SYS_ADMIN";
    if (contained::HasCapability(CAP_SYS_ADMIN)) return "CAP_SYS_ADMIN still there";
    std::uint64_t physical = 7;
    if (platform::PhysicalAddressOf(block, &physical)) return "an address told without the privilege";
    return physical == 7 ? "" : "the address was written to";
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}
#endif

}  // namespace
