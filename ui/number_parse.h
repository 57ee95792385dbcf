// The panels' reading of numbers typed into edit boxes and list rows. Written
// here rather than taken from the C library so both builds read every text
// the same way, whatever the C library and locale, and no text reaches
// undefined behaviour.
//
// Both readers skip leading white space (space, tab, line feed, vertical tab,
// form feed, carriage return), accept one sign ('+' or '-'), read ASCII
// decimal digits and stop at the first character that does not belong to the
// number; text without a number gives 0.
#pragma once
#include <cstdint>

namespace panel_number {

// Decimal integer. A value beyond the 32-bit signed range gives the nearest
// limit of that range.
std::int32_t ParseInt32(const wchar_t* text);

// Decimal floating-point number: digits with an optional '.' fraction (at
// least one digit before or after the point) and an optional exponent ('e' or
// 'E', optional sign, at least one digit; without a digit the 'e' is not part
// of the number). Correctly rounded. Magnitudes beyond the double range give
// an infinity of the number's sign, those too small for it a zero of that
// sign. Only decimal: "inf", "nan" and hexadecimal texts are not numbers
// (so they give 0, or the leading "0" of "0x1p3"), and the result is never NaN.
double ParseDouble(const wchar_t* text);

// Milliseconds for `seconds`: seconds x 1000 truncated toward zero, NaN giving
// 0 and values beyond the 32-bit signed range (infinities included) the
// nearest limit of that range.
std::int32_t SecondsToMilliseconds(double seconds);

}  // namespace panel_number
