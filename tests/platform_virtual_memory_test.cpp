#include "platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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
  static platform::WorkingSetLimits RaisedFor(std::size_t bytes) {
    return {bytes + 64 * kMiB, bytes + 128 * kMiB};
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

}  // namespace
