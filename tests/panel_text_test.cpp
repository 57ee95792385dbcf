// The panels' number reading and result texts: the same tables on both builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "tests/ui_time_zone.h"
#include "ui/memory_auto_size.h"
#include "ui/number_parse.h"
#include "ui/panel_text.h"

namespace {

using namespace panel_text;

// NaN compares false with everything, itself included, so its rows show which branch a function
// ends in when every threshold test fails.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct DurationCase {
  double seconds;
  const wchar_t* text;
};

// The unit is chosen by size: seconds from 1, milliseconds from 0.001, microseconds below. The
// decimals shrink as the number grows, keeping four digits: 0.1 gives 100.0 msec but 0.099 gives
// 99.00 msec. Negative values and NaN reach none of the thresholds and end up as microseconds with
// three decimals, so -1.5 reads -1500000.000.
TEST(FormatDuration, EveryRowAndBoundary) {
  const DurationCase cases[] = {
      {2.5, L"2.500 sec"},
      {1.0, L"1.000 sec"},
      {0.9999, L"999.9 msec"},
      {0.25, L"250.0 msec"},
      {0.1, L"100.0 msec"},
      {0.099, L"99.00 msec"},
      {0.01, L"10.00 msec"},
      {0.0025, L"2.500 msec"},
      {0.001, L"1.000 msec"},
      {0.00099, L"990.0 usec"},
      {0.0001, L"100.0 usec"},
      {0.000025, L"25.00 usec"},
      {0.00001, L"10.00 usec"},
      {0.000009, L"9.000 usec"},
      {0.0, L"0.000 usec"},
      {-0.0, L"-0.000 usec"},
      {-1.5, L"-1500000.000 usec"},
      {kNaN, L"nan usec"},
      {kInf, L"inf sec"},
      {-kInf, L"-inf usec"},
  };
  for (const DurationCase& c : cases) {
    EXPECT_EQ(FormatDuration(c.seconds), CString(c.text)) << "seconds " << c.seconds;
  }
}

TEST(FormatErrorSummary, SingularOnlyAtOneAndMarkOnlyAboveZero) {
  // Zero takes the plural but a full stop in place of the exclamation mark.
  EXPECT_EQ(FormatErrorSummary(0), CString(L"0 Errors Detected."));
  EXPECT_EQ(FormatErrorSummary(1), CString(L"1 Error Detected!"));
  EXPECT_EQ(FormatErrorSummary(7), CString(L"7 Errors Detected!"));
  // This count does not fit 32 bits; cut to them it would read 705032704.
  EXPECT_EQ(FormatErrorSummary(5000000000LL), CString(L"5000000000 Errors Detected!"));
}

TEST(FormatDiskStatus, SuffixAndGigabytes) {
  EXPECT_EQ(FormatDiskStatus(0, 0), CString(L"0.00 GB Read / 0 Errors"));
  EXPECT_EQ(FormatDiskStatus(1073741824LL, 1), CString(L"1.00 GB Read / 1 Error"));
  // 13421772800 / 2^30 is 12.5. The plural follows the error count alone, whatever the bytes are.
  EXPECT_EQ(FormatDiskStatus(13421772800LL, 2), CString(L"12.50 GB Read / 2 Errors"));
}

TEST(FormatDiskSpeed, AverageOverReadTimeAndNothingWithoutTime) {
  // The starting text is a marker: a refused call must leave it as it was.
  CString text(L"kept");
  // 2^30 bytes are 1024 MB, and over 2 seconds that makes 512.
  ASSERT_TRUE(FormatDiskSpeed(1073741824LL, 2.0, &text));
  EXPECT_EQ(text, CString(L"512.00 MB/s"));
  text = L"kept";
  EXPECT_FALSE(FormatDiskSpeed(1048576, 0.0, &text));
  EXPECT_FALSE(FormatDiskSpeed(1048576, -1.0, &text));
  // NaN is neither above nor below zero, so a check for zero or less alone would let it through.
  EXPECT_FALSE(FormatDiskSpeed(1048576, kNaN, &text));
  // One look is enough for the three refusals, since a write by any of them would have replaced
  // the marker.
  EXPECT_EQ(text, CString(L"kept"));
}

TEST(FormatDriveSize, GigabytesFromOneUpElseMegabytes) {
  struct Case {
    std::uint64_t bytes;
    const wchar_t* text;
  };
  // The unit changes at exactly 2^30 bytes, so one megabyte less still reads 1023.0 MB. There is
  // no larger unit: 4 * 2^40 bytes read 4096.0 GB.
  const Case cases[] = {
      {256087425024ull, L"238.5 GB"},  // 2^30 units: 256.1 in units of 10^9
      {1ull << 30, L"1.0 GB"},
      {(1ull << 30) - (1ull << 20), L"1023.0 MB"},
      {8ull << 20, L"8.0 MB"},
      {512, L"0.0 MB"},
      {0, L"0.0 MB"},
      {4ull << 40, L"4096.0 GB"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDriveSize(c.bytes), CString(c.text)) << c.bytes;
}

TEST(FormatResults, SpeedCountAndClock) {
  // Rounded to two decimals, not cut to them.
  EXPECT_EQ(FormatGigabytesPerSecond(12.345), CString(L"12.35 GB/s"));
  EXPECT_EQ(FormatGigabytesPerSecond(0.0), CString(L"0.00 GB/s"));
  EXPECT_EQ(FormatCount(-1), CString(L"-1"));
  EXPECT_EQ(FormatCount(9000000000LL), CString(L"9000000000"));
  // A conversion that fails writes -1 for each field.
  EXPECT_EQ(FormatClockTime(std::numeric_limits<std::int64_t>::max()), CString(L"-1:-1:-1"));
  // Minutes and seconds do not depend on the time zone (whole-hour and
  // half-hour zones alike): 1 h 2 min 3 s after a whole hour.
  const CString t = FormatClockTime(1700000000LL - 1700000000LL % 3600 + 3723);
  const int colon = t.Find(L':');
  // Find gives -1 when there is no colon, and the pointer arithmetic below would then start before
  // the text. Zero would mean that the hour is missing.
  ASSERT_GT(colon, 0);
  EXPECT_EQ(CString(t.GetString() + colon), CString(L":02:03")) << t.ToUtf8();
}

// In these rules the sign counts westward, the reverse of the usual notation: "JST-9" is nine
// hours ahead of UTC.
struct ZoneCase {
  const char* rule;
  std::int64_t t;
  const wchar_t* text;
};

// The clock reads local time, not UTC: 2023-11-14 22:13:20 UTC is 7:13:20 the
// next morning in Tokyo (UTC+9) and 3:43:20 in Kolkata (UTC+5:30).
TEST(FormatClockTime, LocalTimeOfTheZoneInForce) {
  // The hour runs to 23 and has no leading zero, while minutes and seconds have two digits.
  const ZoneCase cases[] = {{"JST-9", 1700000000, L"7:13:20"},
                            {"IST-5:30", 1700000000, L"3:43:20"},
                            {"JST-9", 1700000000 + 3 * 3600, L"10:13:20"},
                            {"UTC0", 1700000000, L"22:13:20"}};
  for (const ZoneCase& c : cases) {
    // The object needs its name: an unnamed temporary would be destroyed before the time is
    // formatted.
    TimeZoneInForce zone(c.rule);
    EXPECT_EQ(FormatClockTime(c.t), CString(c.text)) << c.rule << " at " << c.t;
  }
}

struct IntCase {
  const wchar_t* text;
  std::int32_t value;
};

// Reading skips leading ASCII white space, takes at most one sign, then digits up to the first
// other character. Without a digit the result is 0, so a caller cannot tell "abc" from "0". Values
// out of range stop at the nearest limit and do not wrap.
TEST(ParseInt32, DecimalWithSpaceSignAndLimits) {
  // The lowest value is written as a subtraction because 2147483648 does not fit a 32-bit int.
  const IntCase cases[] = {
      {L"64", 64},
      {L"  \t\r\n\v\f12", 12},
      {L"+7", 7},
      {L"-7", -7},
      {L"007", 7},
      {L"12abc", 12},
      {L"12.9", 12},
      {L"1 2", 1},
      {L"abc", 0},
      {L"", 0},
      {L"-", 0},
      {L"+-3", 0},
      {L"- 3", 0},
      {L"0x10", 0},
      {L"\u00a012", 0},   // no-break space is not white space
      {L"\uff11\uff12", 0},  // full-width digits are not digits
      {L"2147483647", 2147483647},
      {L"2147483648", 2147483647},
      {L"99999999999999999999999999", 2147483647},
      {L"-2147483648", -2147483647 - 1},
      {L"-2147483649", -2147483647 - 1},
      {L"-99999999999999999999999999", -2147483647 - 1},
      {L"16", 16},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(panel_number::ParseInt32(c.text), c.value) << CString(c.text).ToUtf8();
  }
  EXPECT_EQ(panel_number::ParseInt32(nullptr), 0);
}

struct DoubleCase {
  const wchar_t* text;
  double value;
};

// An exponent counts only when it has digits, so "1e+" is 1, and only after a mantissa with
// digits, so "e5" is 0. The words for infinity and NaN are refused, but a number too large still
// becomes infinity.
TEST(ParseDouble, DecimalWithSpaceSignFractionAndExponent) {
  const DoubleCase cases[] = {
      {L"5.0", 5.0},
      {L"2.5", 2.5},
      {L"0.0009", 0.0009},
      {L"  -1.25", -1.25},
      {L"+.5", 0.5},
      {L"5.", 5.0},
      {L"1e3", 1000.0},
      {L"1E+3", 1000.0},
      {L"25e-1", 2.5},
      {L"1e", 1.0},
      {L"1e+", 1.0},
      {L"1ex", 1.0},
      {L"2.5sec", 2.5},
      {L"1,5", 1.0},  // the decimal mark is '.' in every locale
      {L"0.1", 0.1},  // correctly rounded
      {L"123456789012345678901234567890", 1.2345678901234568e29},
      {L"abc", 0.0},
      {L"", 0.0},
      {L".", 0.0},
      {L"-.", 0.0},
      {L"e5", 0.0},
      {L"inf", 0.0},
      {L"infinity", 0.0},
      {L"nan", 0.0},
      {L"-nan", 0.0},
      {L"0x1p3", 0.0},
      {L"1e308", 1e308},
      {L"1e309", kInf},
      {L"-1e309", -kInf},
      {L"1e99999999999999999999", kInf},
      {L"0.000001e-99999999999999999999", 0.0},
      {L"1e-400", 0.0},
      {L"0e99999", 0.0},
      {L"4.9406564584124654e-324", 4.9406564584124654e-324},
  };
  for (const DoubleCase& c : cases) {
    const double v = panel_number::ParseDouble(c.text);
    EXPECT_FALSE(std::isnan(v)) << CString(c.text).ToUtf8();
    // The comparison is exact, so an error in the last bit fails.
    EXPECT_EQ(v, c.value) << CString(c.text).ToUtf8();
  }
  // -0.0 equals 0.0, so the table could not show a lost sign.
  EXPECT_TRUE(std::signbit(panel_number::ParseDouble(L"-0.0")));
  EXPECT_TRUE(std::signbit(panel_number::ParseDouble(L"-1e-400")));
  EXPECT_EQ(panel_number::ParseDouble(nullptr), 0.0);
  // A very long text is read whole.
  std::wstring longText(5000, L'0');
  longText += L"1.5";
  // A reader with a shorter fixed buffer would see only the zeros and return 0.
  EXPECT_EQ(panel_number::ParseDouble(longText.c_str()), 1.5);
}

struct MsCase {
  double seconds;
  std::int32_t ms;
};

// The fraction is dropped towards zero: -0.0009 s is -0.9 ms and gives 0, where rounding down
// would give -1. Values beyond the 32-bit range are held at its ends, and NaN, which has no
// integer value, gives 0.
TEST(SecondsToMilliseconds, TruncatesAndSaturates) {
  const MsCase cases[] = {
      {5.0, 5000},
      {2.5, 2500},
      {0.0009, 0},
      {-0.0009, 0},
      {-2.5, -2500},
      {0.0, 0},
      {2147483.647, 2147483647},
      {2147483.6475, 2147483647},
      {1e12, 2147483647},
      {kInf, 2147483647},
      {-1e12, -2147483647 - 1},
      {-kInf, -2147483647 - 1},
      {kNaN, 0},
  };
  for (const MsCase& c : cases) {
    EXPECT_EQ(panel_number::SecondsToMilliseconds(c.seconds), c.ms) << "seconds " << c.seconds;
  }
  // The texts as the CPU panel reads them.
  EXPECT_EQ(panel_number::SecondsToMilliseconds(panel_number::ParseDouble(L"5.0")), 5000);
  EXPECT_EQ(panel_number::SecondsToMilliseconds(panel_number::ParseDouble(L"2.5")), 2500);
  EXPECT_EQ(panel_number::SecondsToMilliseconds(panel_number::ParseDouble(L"0.0009")), 0);
  EXPECT_EQ(panel_number::SecondsToMilliseconds(panel_number::ParseDouble(L"x")), 0);
  // The text overflows to infinity in the first step and is held at the limit in the second.
  EXPECT_EQ(panel_number::SecondsToMilliseconds(panel_number::ParseDouble(L"1e999")), 2147483647);
}

struct AutoSizeCase {
  std::uint64_t pages;
  std::uint64_t pageSize;
  std::int64_t megabytes;
};

// Each division drops its remainder: 73 MB free give 65.7, cut to 65, less 64 is 1. With little
// memory the result is zero or negative, so it has to be signed and checked before use as a size.
TEST(FirstAutoSizeMegabytes, NineTenthsOfTheFreeMegabytesLess64AtMostTheLargestSize) {
  constexpr std::uint64_t kMiB = 1048576;
  // At the top, 2386093013 * 9 / 10 is 2147483711, less 64 exactly 2147483647; one megabyte more
  // would give 2147483648, too big for a 32-bit int.
  const AutoSizeCase cases[] = {
      {1000 * kMiB / 4096, 4096, 836},
      {1000, kMiB, 836},                 // the page size does not matter, the bytes do
      {73 * kMiB / 4096, 4096, 1},       // 65 - 64
      {72 * kMiB / 4096, 4096, 0},       // 72 MB free or less: nothing to try
      {0, 4096, -64},
      {kMiB / 4096 - 1, 4096, -64},      // a part of a megabyte counts as none
      {2386093013, kMiB, 2147483647},    // exactly the largest size
      {2386093014, kMiB, 2147483647},    // one more: held at the largest size
      {std::uint64_t{1} << 40, 4096, 2147483647},
  };
  for (const AutoSizeCase& c : cases) {
    EXPECT_EQ(panel_memory::FirstAutoSizeMegabytes(c.pages, c.pageSize), c.megabytes)
        << c.pages << " pages of " << c.pageSize;
  }
  EXPECT_EQ(panel_memory::kAutoSizeStepMegabytes, 100);
}

}  // namespace
