// Processor count, free physical memory and the keep-awake request.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/memory_info.h"
#include "platform/power.h"
#include "platform/processors.h"

namespace {

TEST(Processors, AtLeastOne) {
  int count = 0;
  ASSERT_TRUE(platform::GetSystemProcessorCount(&count));
  EXPECT_GE(count, 1);
  EXPECT_LE(count, 4096);
}

TEST(MemoryInfo, SomePhysicalMemoryIsAvailable) {
  std::uint64_t pages = 0, page_size = 0;
  ASSERT_TRUE(platform::GetAvailablePhysicalMemory(&pages, &page_size));
  EXPECT_GT(pages, 0u);
  EXPECT_GE(page_size, 4096u);
  EXPECT_EQ(page_size & (page_size - 1), 0u);
  EXPECT_LT(pages, (std::uint64_t{1} << 50) / page_size) << "more than a petabyte free";
}

// There may be no bus or no logind: the request may be refused, but must
// neither hang nor break, and may be repeated and released.
TEST(Power, RequestAndReleaseAreCallable) {
  const bool taken = platform::SetSystemAwake(true);
  EXPECT_EQ(platform::SetSystemAwake(true), taken) << "a repeated request changed its answer";
  platform::SetSystemAwake(false);
  platform::SetSystemAwake(false);
  RecordProperty("taken", taken ? "yes" : "no");
}

}  // namespace
