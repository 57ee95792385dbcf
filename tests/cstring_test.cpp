// CString: printf-style formatting that must read the same on every build, and
// the UTF-8 conversions.
#include "framework/cstring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <string>
#include <ostream>
#include <vector>

// Failure messages show the text, not the bytes of the object.
void PrintTo(const CString& s, std::ostream* os) { *os << '"' << s.ToUtf8() << '"'; }

namespace {

// Turns the variadic arguments into a va_list for FormatV and returns the text by value, so a row
// can hold its finished result. The arguments pass through unchecked, so their types must match
// the format just as with printf.
CString Fmt(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  CString s;
  s.FormatV(format, args);
  va_end(args);
  return s;
}

// expected and format are borrowed pointers, in these tests to string literals, while got owns its
// text. Formatting happens when the row is built, so every row of a table has been formatted
// before ExpectRows looks at the first.
struct Case {
  const wchar_t* expected;
  const wchar_t* format;
  CString got;
};

// One row: the expected text, then the format and its arguments.
#define ROW(expected, ...) Case{expected, FIRST_ARG(__VA_ARGS__, 0), Fmt(__VA_ARGS__)}
// ROW passes an extra 0 so that the variadic part is never empty: for the row with only L"%%" this
// expands from (L"%%", 0) and still yields the format. ROW writes the format out twice, so it
// should be an expression without side effects.
#define FIRST_ARG(first, ...) first

// Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the message
// names the format because the failing line is the same for all of them.
void ExpectRows(const std::vector<Case>& rows) {
  for (const Case& c : rows) {
    // The wstring makes this a comparison of characters; expected is only a pointer.
    EXPECT_EQ(std::wstring(c.expected), c.got.str())
        << "format \"" << CString(c.format).ToUtf8() << "\" gave \"" << c.got.ToUtf8() << "\"";
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double ZeroOverZero() {
  // 0/0 on x86 is the NaN with its sign bit set, which glibc prints as "-nan".
  volatile double zero = 0.0;
  // The volatile reads keep the compiler from folding the division, so the processor makes the NaN
  // at run time with whatever sign it gives.
  return zero / zero;
}

// The LL suffixes matter: variadic arguments are not converted to the format's type, and %lld
// reads 64 bits. In the -1:-1:-1 row "-1" already fills the width of 2, so no zero is added.
// 12.345 gives 12.35 because the nearest double lies slightly above the decimal value.
TEST(CStringFormat, TextsTheDialogWrites) {
  ExpectRows({
      ROW(L"0 Errors Detected.", L"%lld Error%s Detected%s", 0LL, L"s", L"."),
      ROW(L"1 Error Detected!", L"%lld Error%s Detected%s", 1LL, L"", L"!"),
      ROW(L"9223372036854775807 Errors Detected!", L"%lld Error%s Detected%s", INT64_MAX, L"s",
          L"!"),
      ROW(L"12.35 GB/s", L"%.2f GB/s", 12.345678),
      ROW(L"0.00 GB/s", L"%.2f GB/s", 0.0),
      ROW(L"512.00 MB/s", L"%.2f MB/s", 512.0),
      ROW(L"9:05:03", L"%d:%02d:%02d", 9, 5, 3),
      ROW(L"23:59:59", L"%d:%02d:%02d", 23, 59, 59),
      ROW(L"-1:-1:-1", L"%d:%02d:%02d", -1, -1, -1),
      ROW(L"1.500 sec", L"%.3f sec", 1.5),
      ROW(L"123.4 msec", L"%.1f msec", 123.4),
      ROW(L"12.35 msec", L"%.2f msec", 12.345),
      ROW(L"1.000 msec", L"%.3f msec", 1.0),
      ROW(L"500.0 usec", L"%.1f usec", 500.0),
      ROW(L"12.50 usec", L"%.2f usec", 12.5),
      ROW(L"0.000 usec", L"%.3f usec", 0.0),
      ROW(L"-2000000.000 usec", L"%.3f usec", -2.0 * 1000000.0),
      ROW(L"nan usec", L"%.3f usec", kNaN * 1000000.0),
      ROW(L"nan usec", L"%.3f usec", ZeroOverZero() * 1000000.0),
      ROW(L"1.50 GB Read / 0 Errors", L"%.2f GB Read / %lld Error%s", 1.5, 0LL, L"s"),
      ROW(L"0.00 GB Read / 1 Error", L"%.2f GB Read / %lld Error%s", 0.0, 1LL, L""),
      ROW(L"2048", L"%d", 2048),
      ROW(L"16", L"%d", 16),
      ROW(L"-42", L"%lld", -42LL),
  });
}

TEST(CStringFormat, Integers) {
  ExpectRows({
      ROW(L"-9223372036854775808", L"%lld", INT64_MIN),
      ROW(L"9223372036854775807", L"%lld", INT64_MAX),
      ROW(L"18446744073709551615", L"%llu", UINT64_MAX),
      ROW(L"-9223372036854775808", L"%I64d", INT64_MIN),
      ROW(L"-2147483648", L"%d", INT32_MIN),
      ROW(L"4294967295", L"%u", UINT32_MAX),
      ROW(L"-1", L"%02d", -1),
      ROW(L"-5", L"%02d", -5),
      ROW(L"07", L"%02d", 7),
      ROW(L"123", L"%02d", 123),
      ROW(L"   42", L"%5d", 42),
      ROW(L"42   |", L"%-5d|", 42),
      ROW(L"+42", L"%+d", 42),
      ROW(L" 42", L"% d", 42),
      ROW(L"-0042", L"%05d", -42),
      ROW(L"  007", L"%5.3d", 7),
      ROW(L"ff FF 0xff 17", L"%x %X %#x %o", 255, 255, 255, 15),
      ROW(L"ffffffffffffffff", L"%llx", UINT64_MAX),
      ROW(L"-1 65535", L"%hd %hu", 65535, 65535),
      ROW(L"-1 255", L"%hhd %hhu", 255, 255),
      ROW(L"-7", L"%ld", -7L),
      ROW(L"123456789012", L"%zu", static_cast<std::size_t>(123456789012ULL)),
      ROW(L"-123456789012", L"%zd", static_cast<std::ptrdiff_t>(-123456789012LL)),
      ROW(L"-5", L"%td", static_cast<std::ptrdiff_t>(-5)),
      ROW(L"-123456789012", L"%jd", static_cast<std::intmax_t>(-123456789012LL)),
      ROW(L"5 6", L"%i %I32d", 5, 6),
  });
}

// Rounding works on the exact binary value: 0.125 is a true tie and goes to the even 0.12, while
// 0.125000001 is above it and gives 0.13. %g changes to exponent form below an exponent of -4 or
// from the precision, 6 by default, so 0.0001 and 100000 stay plain while 0.00001 and 1000000 do
// not. The largest double must come out with all its digits, which rules out a small fixed buffer.
TEST(CStringFormat, FloatingPoint) {
  ExpectRows({
      ROW(L"512.00", L"%.2f", 512.0),
      ROW(L"0.13", L"%.2f", 0.125000001),
      ROW(L"0.12", L"%.2f", 0.125),  // exactly halfway: to even, on every build
      ROW(L"2", L"%.0f", 2.5),
      ROW(L"1.000", L"%.3f", 0.9995000001),
      ROW(L"-0.00", L"%.2f", -0.0),
      ROW(L"-3.14", L"%.2f", -3.14159),
      ROW(L"1.234568e+04", L"%e", 12345.678),
      ROW(L"1.2E-05", L"%.1E", 0.000012),
      ROW(L"1e+100", L"%g", 1e100),
      ROW(L"0.0001 1e-05", L"%g %g", 0.0001, 0.00001),
      ROW(L"100000 1e+06", L"%g %g", 100000.0, 1000000.0),
      ROW(L"1.50000", L"%#g", 1.5),
      ROW(L"  3.1", L"%5.1f", 3.14),
      ROW(L"3.1  |", L"%-5.1f|", 3.14),
      ROW(L"003.1", L"%05.1f", 3.14),
      ROW(L"+3.1", L"%+.1f", 3.14),
      ROW(L"2.500000", L"%f", 2.5),
      ROW(L"2.50", L"%.2Lf", static_cast<long double>(2.5)),
      ROW(L"179769313486231570814527423731704356798070567525844996598917476803157260780028538760"
          L"589558632766878171540458953514382464234321326889464182768467546703537516986049910576"
          L"551282076245490090389328944075868508455133942304583236903222948165808559332123348274"
          L"797826204144723168738177180919299881250404026184124858368.0",
          L"%.1f", std::numeric_limits<double>::max()),
  });
}

// The sign of a NaN is dropped, since it differs between processors and C libraries, but the +
// flag still puts a plus before it. Infinity keeps its sign. Upper-case conversions give INF and
// NAN, the precision has no effect, and the width still pads with spaces.
TEST(CStringFormat, InfinityAndNaNReadTheSameOnEveryBuild) {
  ExpectRows({
      ROW(L"inf", L"%f", kInf),
      ROW(L"-inf", L"%f", -kInf),
      ROW(L"nan", L"%f", kNaN),
      ROW(L"nan", L"%f", -kNaN),
      ROW(L"nan", L"%.2f", ZeroOverZero()),
      ROW(L"nan", L"%e", ZeroOverZero()),
      ROW(L"nan", L"%g", -kNaN),
      ROW(L"inf", L"%.3f", kInf),
      ROW(L"INF NAN", L"%F %E", kInf, kNaN),
      ROW(L"  inf", L"%5f", kInf),
      ROW(L" -inf", L"%5.2f", -kInf),
      ROW(L"  nan", L"%05.1f", -kNaN),  // zero padding is for digits only
      ROW(L"nan  |", L"%-5f|", kNaN),
      ROW(L"+inf +nan", L"%+f %+f", kInf, kNaN),
      ROW(L"inf", L"%Lf", static_cast<long double>(kInf)),
      ROW(L"nan 7", L"%f %d", kNaN, 7),  // the argument after a NaN is still found
  });
}

TEST(CStringFormat, StringsAndCharacters) {
  // Typed variables make each null reach the variadic call as the very pointer type that %s or %hs
  // reads.
  const wchar_t* null_wide = nullptr;
  const char* null_narrow = nullptr;
  // Width and precision count whole characters even where wchar_t has 16 bits and the emoji takes
  // two units: %2s adds one space before it, and %.2s keeps the a and the complete emoji.
  ExpectRows({
      ROW(L"Drive C:", L"Drive %s", L"C:"),
      ROW(L"Grüße, Ωmega, 日本", L"%s, %ls, %s", L"Grüße", L"Ωmega", L"日本"),
      ROW(L"(null)", L"%s", null_wide),
      ROW(L"(null)", L"%hs", null_narrow),
      ROW(L"narrow", L"%hs", "narrow"),
      ROW(L"Grüße", L"%hs", "Gr\xc3\xbc\xc3\x9f" "e"),
      ROW(L"   ab|ab   |", L"%5s|%-5s|", L"ab", L"ab"),
      ROW(L"  \u00fc\u00df", L"%4s", L"\u00fc\u00df"),
      ROW(L"abc", L"%.3s", L"abcdef"),
      ROW(L"x\U0001F600y", L"%s", L"x\U0001F600y"),
      ROW(L" \U0001F600", L"%2s", L"\U0001F600"),      // one character, on every build
      ROW(L"a\U0001F600", L"%.2s", L"a\U0001F600b"),  // never half a pair
      ROW(L"A", L"%c", L'A'),
      ROW(L"\u00e9", L"%lc", L'\u00e9'),
      ROW(L"  Z", L"%3c", L'Z'),
      ROW(L"q", L"%hc", 'q'),
      ROW(L"100%", L"%d%%", 100),
      ROW(L"%", L"%%"),
      ROW(L"plain text", L"plain text"),
      ROW(L"", L""),
  });
}

// The star arguments are taken in order, width, then precision, then the value. In the %*.*s row
// the precision 2 first cuts abcdef to ab, then the width 5 adds three spaces.
TEST(CStringFormat, StarWidthAndPrecision) {
  ExpectRows({
      ROW(L"   42", L"%*d", 5, 42),
      ROW(L"42   |", L"%*d|", -5, 42),  // negative width: left-justified
      ROW(L"3.142", L"%.*f", 3, 3.14159),
      ROW(L"3.141590", L"%.*f", -1, 3.14159),  // negative precision: as if none
      ROW(L"  3.14", L"%*.*f", 6, 2, 3.14159),
      ROW(L"   ab", L"%*.*s", 5, 2, L"abcdef"),
      ROW(L"   inf", L"%*f", 6, kInf),
  });
}

// An unknown conversion must not use up an argument: after %y is copied as text, %d still receives
// the 5.
TEST(CStringFormat, UnknownAndMalformedSpecsAreKeptAsText) {
  ExpectRows({
      ROW(L"%y 5", L"%y %d", 5),
      ROW(L"ends with %", L"ends with %"),
      ROW(L"ends with %5.", L"ends with %5."),
      ROW(L"5 %-k", L"%d %-k", 5),
  });
  CString s;
  // A null format is accepted and leaves this fresh string empty.
  s.Format(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(CStringFormat, HugeWidthIsClampedNotAllocated) {
  CString s;
  s.Format(L"%*d", 2000000000, 1);
  // Only an upper bound is fixed here, not the exact limit. The value must still stand at the
  // right end of the shortened field.
  EXPECT_LE(s.GetLength(), 5000);
  EXPECT_EQ(L'1', s.GetAt(s.GetLength() - 1));
  // Twenty nines do not fit in 64 bits, so reading the width digits must not overflow before the
  // limit is applied.
  s.Format(L"%99999999999999999999d|", 1);
  EXPECT_LE(s.GetLength(), 5000);
  EXPECT_EQ(L"1|", std::wstring(s.GetString() + s.GetLength() - 2));
}

TEST(CStringFormat, LongResultsGrowPastTheFirstBuffer) {
  CString s;
  s.Format(L"%1000d|%s", 7, L"end");
  // 1000 for the padded 7, one for the bar and three for end. This is an ASSERT because the next
  // check points 999 characters into the text.
  ASSERT_EQ(1004, s.GetLength());
  EXPECT_EQ(L"7|end", std::wstring(s.GetString() + 999));
}

TEST(CStringFormat, DecimalPointIgnoresTheUserLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German", "de-DE"};
  // Copied into a string because a later setlocale call may overwrite the text this pointer refers
  // to.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const char* used = nullptr;
  for (const char* name : names) {
    // A name that is not installed returns null and leaves the locale as it was, so the loop
    // simply tries the next.
    if (std::setlocale(LC_NUMERIC, name)) {
      used = name;
      break;
    }
  }
  char raw[16];
  // The C library's own output shows whether the borrowed locale really writes a comma; if it
  // gives 1.50, the comparison below would prove nothing.
  std::snprintf(raw, sizeof raw, "%.2f", 1.5);
  const CString s = Fmt(L"%.2f GB/s", 1.5);
  // The locale belongs to the whole process, so it is restored before the skips and the check, any
  // of which may end the test.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!used) GTEST_SKIP() << "no locale with a decimal comma on this machine";
  if (std::string(raw) == "1.50") GTEST_SKIP() << "locale " << used << " writes a '.' already";
  EXPECT_EQ(L"1.50 GB/s", s) << "locale " << used << ", C library wrote " << raw;
}

TEST(CStringFormat, FormatReplacesAndAppendFormatAppends) {
  CString s(L"old text");
  s.Format(L"%d", 1);
  EXPECT_EQ(L"1", s);
  s.AppendFormat(L", %d", 2);
  s.AppendFormat(L", %s", L"three");
  EXPECT_EQ(L"1, 2, three", s);
}

TEST(CStringFormat, ItsOwnTextMayBeAnArgument) {
  CString s(L"abc");
  // The argument points into the buffer that Format is about to replace, so the result has to be
  // complete before the old text is released or overwritten. AppendFormat has the same duty when
  // it grows the string.
  s.Format(L"[%s]", s.GetString());
  EXPECT_EQ(L"[abc]", s);
  s.AppendFormat(L"%s", s.GetString());
  EXPECT_EQ(L"[abc][abc]", s);
}

TEST(CString, Concatenation) {
  CString a(L"Error");
  CString b = a + L"s";
  EXPECT_EQ(L"Errors", b);
  EXPECT_EQ(L"No Errors", L"No " + b);
  EXPECT_EQ(L"ErrorError", a + a);
  a += L'!';
  a += CString(L" x");
  // A null pointer appends nothing, so the length below stays 8.
  a += static_cast<const wchar_t*>(nullptr);
  EXPECT_EQ(L"Error! x", a);
  EXPECT_EQ(8, a.GetLength());
  EXPECT_EQ(6, a.Find(L" x"));
  EXPECT_EQ(7, a.Find(L'x'));
  EXPECT_EQ(-1, a.Find(L"zz"));
  CString n(static_cast<const wchar_t*>(nullptr));
  EXPECT_TRUE(n.IsEmpty());
  EXPECT_EQ(L"ab", CString(L"abc", 2));
}

TEST(CStringUtf8, RoundTrip) {
  // The last text sits on the edges of the encoding: U+0080 and U+07FF are the first and last
  // two-byte characters, U+0800 the first of three bytes, and U+10FFFF the highest code point.
  const wchar_t* texts[] = {L"", L"plain", L"Grüße", L"Ωmega ≠ 日本語", L"emoji \U0001F600 end",
                            L"\U0010FFFF\u0080\u07FF\u0800\uFFFD"};
  for (const wchar_t* t : texts) {
    const CString s(t);
    EXPECT_EQ(s, CString::FromUtf8(s.ToUtf8())) << s.ToUtf8();
  }
  // A round trip alone would also pass if both directions erred alike, so the bytes themselves are
  // checked. The literal is split because the e would otherwise be read as another hex digit of
  // the escape.
  EXPECT_EQ("Gr\xc3\xbc\xc3\x9f" "e", CString(L"Grüße").ToUtf8());
  EXPECT_EQ("\xf0\x9f\x98\x80", CString(L"\U0001F600").ToUtf8());
  EXPECT_EQ("\xe6\x97\xa5", CString(L"日").ToUtf8());
}

// A sequence that is cut short or encodes a forbidden value gives one U+FFFD as a whole, and the
// letter that interrupts it is kept. C0 can never start a character, so it is replaced alone and
// the AF after it counts as a second stray byte.
TEST(CStringUtf8, BadInputBecomesReplacementCharacters) {
  struct Row {
    std::string utf8;
    std::wstring wide;
  } rows[] = {
      {"a\x80z", L"a\uFFFDz"},              // stray continuation byte
      {"a\xc3", L"a\uFFFD"},                // cut short at the end
      {"a\xe6\x97z", L"a\uFFFDz"},          // cut short before a letter
      {"\xc0\xaf", L"\uFFFD\uFFFD"},        // overlong '/'
      {"\xe0\x80\xaf", L"\uFFFD"},          // overlong, three bytes
      {"\xed\xa0\x80", L"\uFFFD"},          // an encoded surrogate half
      {"\xf4\x90\x80\x80", L"\uFFFD"},      // above U+10FFFF
      {"\xff", L"\uFFFD"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.wide, CString::FromUtf8(r.utf8).str());
  }
  // A lone surrogate half has no UTF-8 form.
  std::wstring lone;
  lone.push_back(L'a');
  lone.push_back(static_cast<wchar_t>(0xD800));
  lone.push_back(L'b');
  EXPECT_EQ("a\xef\xbf\xbd" "b", CString(lone).ToUtf8());
}

}  // namespace
