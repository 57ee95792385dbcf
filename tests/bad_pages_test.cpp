// The bad-page record on its own and the kernel parameter for a bad page.
#include "engines/bad_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(MemmapParameterTest, ReservesThePageHoldingTheAddress) {
  struct Case {
    std::uint64_t physical;
    const char* parameter;
  };
  const Case cases[] = {
      {0x0, "memmap=4K$0x0"},
      {0xFFF, "memmap=4K$0x0"},  // the page's first byte, whatever byte of it
      {0x1000, "memmap=4K$0x1000"},
      {0x12345678, "memmap=4K$0x12345000"},
      {0xABCDEF123, "memmap=4K$0xabcdef000"},  // beyond 32 bits, lower-case
      {0x000FFFFFFFFFFFFFull, "memmap=4K$0xffffffffff000"},
      {0xFFFFFFFFFFFFFFFFull, "memmap=4K$0xfffffffffffff000"},
  };
  for (const Case& c : cases) EXPECT_EQ(MemmapParameter(c.physical), c.parameter) << std::hex << c.physical;
}

TEST(BadPageRecordTest, DistinctPagesInOrderUpToTheCapacity) {
  BadPageRecord record(3);
  EXPECT_TRUE(record.Offsets().empty());
  record.Add(8192);
  record.Add(0);
  record.Add(8192);
  EXPECT_EQ(record.Offsets(), (std::vector<std::int64_t>{8192, 0}));
  record.Add(4096);
  record.Add(12288);  // beyond the capacity
  record.Add(0);
  EXPECT_EQ(record.Offsets(), (std::vector<std::int64_t>{8192, 0, 4096}));
}

}  // namespace
