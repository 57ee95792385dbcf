#include "ui/number_parse.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace panel_number {
namespace {

// The "C" locale's white space; other locales and wide-character tables add
// more on some builds, which would make the builds read texts differently.
bool IsSpace(wchar_t c) {
  return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Skips white space and one sign; true when the sign was '-'.
const wchar_t* SkipSpaceAndSign(const wchar_t* p, bool* negative) {
  while (IsSpace(*p)) ++p;
  *negative = false;
  if (*p == L'+' || *p == L'-') {
    *negative = *p == L'-';
    ++p;
  }
  return p;
}

}  // namespace

std::int32_t ParseInt32(const wchar_t* text) {
  if (!text) return 0;
  bool negative = false;
  const wchar_t* p = SkipSpaceAndSign(text, &negative);
  // Accumulate the magnitude, held at one past the largest 32-bit magnitude
  // so long digit strings never overflow the accumulator.
  constexpr std::int64_t kCap = 2147483648LL;
  std::int64_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - L'0');
    if (magnitude > kCap) magnitude = kCap;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);  // -2^31 fits
  return magnitude >= kCap ? std::numeric_limits<std::int32_t>::max()
                           : static_cast<std::int32_t>(magnitude);
}

double ParseDouble(const wchar_t* text) {
  if (!text) return 0.0;
  bool negative = false;
  const wchar_t* p = SkipSpaceAndSign(text, &negative);

  // Copy the part that forms the number into a narrow buffer for the
  // locale-free, correctly rounding std::from_chars, and note the decimal
  // exponent of its first significant digit in case the value is out of range.
  std::string digits;
  bool anyDigit = false;
  bool nonZero = false;
  std::int64_t leadExponent = 0;  // 10^leadExponent <= value < 10^(leadExponent+1)
  std::int64_t intDigits = 0;     // digits before the point after leading zeros
  std::int64_t fracZeros = 0;     // zeros after the point before the first non-zero
  for (; IsDigit(*p); ++p) {
    digits += static_cast<char>(*p);
    anyDigit = true;
    if (*p != L'0') nonZero = true;
    if (nonZero) ++intDigits;
  }
  if (*p == L'.' && (anyDigit || IsDigit(p[1]))) {
    digits += '.';
    for (++p; IsDigit(*p); ++p) {
      digits += static_cast<char>(*p);
      anyDigit = true;
      if (!nonZero) {
        if (*p == L'0') {
          ++fracZeros;
        } else {
          nonZero = true;
        }
      }
    }
  }
  if (!anyDigit) return 0.0;
  std::int64_t exponent = 0;
  if (*p == L'e' || *p == L'E') {
    const wchar_t* q = p + 1;
    bool expNegative = false;
    if (*q == L'+' || *q == L'-') {
      expNegative = *q == L'-';
      ++q;
    }
    if (IsDigit(*q)) {
      digits += 'e';
      if (expNegative) digits += '-';
      for (; IsDigit(*q); ++q) {
        digits += static_cast<char>(*q);
        if (exponent < 1000000000LL) exponent = exponent * 10 + (*q - L'0');
      }
      if (expNegative) exponent = -exponent;
    }
  }
  if (!nonZero) return negative ? -0.0 : 0.0;
  leadExponent = (intDigits > 0 ? intDigits - 1 : -(fracZeros + 1)) + exponent;

  double value = 0.0;
  const char* first = digits.data();
  const char* last = first + digits.size();
  std::from_chars_result r = std::from_chars(first, last, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    value = leadExponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    value = 0.0;  // cannot happen for the text built above
  }
  return negative ? -value : value;
}

std::int32_t SecondsToMilliseconds(double seconds) {
  const double ms = seconds * 1000.0;
  if (std::isnan(ms)) return 0;
  // Compare before converting: a double outside the int32 range converted to
  // int32 is undefined behaviour.
  if (ms >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (ms <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(ms);  // truncates toward zero
}

}  // namespace panel_number
