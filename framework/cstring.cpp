// CString formatting: our own parser of printf conversions. Numbers are
// rendered by the narrow snprintf with the conversion rebuilt (same C library
// rules on every build) and widened; strings, characters and non-finite floating-point
// values are handled here so that every build prints the same text.
#include "framework/cstring.h"

#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

// Widths and precisions above this are clamped: no text of ours needs more,
// and a stray "%*d" must not ask for gigabytes.
constexpr int kMaxField = 4096;

enum class Length { kNone, kHH, kH, kL, kLL, kBigL, kZ, kJ, kT, kI, kI32, kI64 };

struct Field {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool hash = false;
  bool zero = false;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  Length length = Length::kNone;
  wchar_t conv = 0;
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Reads decimal digits at *p, saturating at kMaxField.
int ReadNumber(const wchar_t** p) {
  int value = 0;
  while (IsDigit(**p)) {
    value = value * 10 + static_cast<int>(**p - L'0');
    if (value > kMaxField) value = kMaxField;
    ++*p;
  }
  return value;
}

int Clamp(int v) { return v > kMaxField ? kMaxField : v; }

// Counts what the reader sees as characters: a UTF-16 surrogate pair is one,
// so widths pad alike whether wchar_t holds UTF-16 or UTF-32.
std::size_t CountChars(const wchar_t* s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if constexpr (sizeof(wchar_t) == 2) {
      const auto c = static_cast<unsigned>(s[i]);
      if (c >= 0xDC00 && c <= 0xDFFF && i > 0) {
        const auto prev = static_cast<unsigned>(s[i - 1]);
        if (prev >= 0xD800 && prev <= 0xDBFF) continue;  // second half of a pair
      }
    }
    ++count;
  }
  return count;
}

// Length in wchar_t units of the first `chars` characters of s[0..n).
std::size_t PrefixUnits(const wchar_t* s, std::size_t n, std::size_t chars) {
  std::size_t i = 0;
  std::size_t seen = 0;
  while (i < n && seen < chars) {
    if constexpr (sizeof(wchar_t) == 2) {
      const auto c = static_cast<unsigned>(s[i]);
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
        const auto next = static_cast<unsigned>(s[i + 1]);
        if (next >= 0xDC00 && next <= 0xDFFF) ++i;  // keep the pair whole
      }
    }
    ++i;
    ++seen;
  }
  return i;
}

// Appends s[0..n) padded with spaces to the field's width.
void AppendPadded(std::wstring* out, const wchar_t* s, std::size_t n, const Field& field) {
  const std::size_t chars = CountChars(s, n);
  const std::size_t width = field.width > 0 ? static_cast<std::size_t>(field.width) : 0;
  const std::size_t pad = width > chars ? width - chars : 0;
  if (!field.minus) out->append(pad, L' ');
  out->append(s, n);
  if (field.minus) out->append(pad, L' ');
}

void AppendWide(std::wstring* out, const wchar_t* s, const Field& field) {
  if (!s) s = L"(null)";
  std::size_t n = std::wcslen(s);
  if (field.precision >= 0) n = PrefixUnits(s, n, static_cast<std::size_t>(field.precision));
  AppendPadded(out, s, n, field);
}

void AppendNarrow(std::wstring* out, const char* s, const Field& field) {
  const CString wide = CString::FromUtf8(s ? std::string(s) : std::string("(null)"));
  AppendWide(out, wide.GetString(), field);
}

void AppendChar(std::wstring* out, wchar_t c, const Field& field) {
  // A NUL would end the text for every caller that reads it as LPCTSTR.
  AppendPadded(out, &c, c ? 1 : 0, field);
}

// "%" + flags + width + precision + length + conv, all resolved to numbers.
void BuildFormat(char* buf, std::size_t size, const Field& field, const char* length, char conv) {
  char flags[8];
  int f = 0;
  if (field.minus) flags[f++] = '-';
  if (field.plus) flags[f++] = '+';
  if (field.space) flags[f++] = ' ';
  if (field.hash) flags[f++] = '#';
  if (field.zero) flags[f++] = '0';
  flags[f] = 0;
  char width[16] = "";
  if (field.width >= 0) std::snprintf(width, sizeof width, "%d", field.width);
  char precision[16] = "";
  if (field.precision >= 0) std::snprintf(precision, sizeof precision, ".%d", field.precision);
  std::snprintf(buf, size, "%%%s%s%s%s%c", flags, width, precision, length, conv);
}

// The C library writes the locale's decimal point; ours is always '.', so the
// text does not change with the user's locale on one build and not the other.
void NormaliseDecimalPoint(std::string* text) {
  const std::lconv* lc = std::localeconv();
  if (!lc || !lc->decimal_point || std::strcmp(lc->decimal_point, ".") == 0 ||
      lc->decimal_point[0] == 0) {
    return;
  }
  const std::size_t at = text->find(lc->decimal_point);
  if (at == std::string::npos) return;
  std::string fixed = text->substr(0, at);
  fixed += '.';
  fixed += text->substr(at + std::strlen(lc->decimal_point));
  text->swap(fixed);
}

void AppendAscii(std::wstring* out, const std::string& text) {
  for (unsigned char c : text) out->push_back(static_cast<wchar_t>(c));
}

// Runs snprintf(field, value) into a string, growing once if the first buffer
// was too small. Nothing is appended if the C library reports an error.
template <typename T>
bool Render(std::string* text, const char* field, T value) {
  char small[512];
  const int n = std::snprintf(small, sizeof small, field, value);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) < sizeof small) {
    text->assign(small, static_cast<std::size_t>(n));
    return true;
  }
  text->assign(static_cast<std::size_t>(n) + 1, '\0');
  const int m = std::snprintf(text->data(), text->size(), field, value);
  if (m < 0) return false;
  text->resize(static_cast<std::size_t>(m));
  return true;
}

void AppendInteger(std::wstring* out, const Field& field, va_list* ap) {
  const bool is_signed = field.conv == L'd' || field.conv == L'i';
  char conv = 'd';
  switch (field.conv) {
    case L'o': conv = 'o'; break;
    case L'x': conv = 'x'; break;
    case L'X': conv = 'X'; break;
    case L'u': conv = 'u'; break;
    default: conv = 'd'; break;
  }
  char fmt[64];
  BuildFormat(fmt, sizeof fmt, field, "ll", conv);
  std::string text;
  bool ok = false;
  if (is_signed) {
    long long v = 0;
    switch (field.length) {
      case Length::kHH: v = static_cast<signed char>(va_arg(*ap, int)); break;
      case Length::kH: v = static_cast<short>(va_arg(*ap, int)); break;
      case Length::kL: v = va_arg(*ap, long); break;
      case Length::kLL:
      case Length::kBigL:
      case Length::kI64: v = va_arg(*ap, long long); break;
      case Length::kZ:
      case Length::kT: v = va_arg(*ap, std::ptrdiff_t); break;
      case Length::kJ: v = static_cast<long long>(va_arg(*ap, std::intmax_t)); break;
      case Length::kI: v = va_arg(*ap, std::intptr_t); break;
      case Length::kI32:
      case Length::kNone: v = va_arg(*ap, int); break;
    }
    ok = Render(&text, fmt, v);
  } else {
    unsigned long long v = 0;
    switch (field.length) {
      case Length::kHH: v = static_cast<unsigned char>(va_arg(*ap, unsigned)); break;
      case Length::kH: v = static_cast<unsigned short>(va_arg(*ap, unsigned)); break;
      case Length::kL: v = va_arg(*ap, unsigned long); break;
      case Length::kLL:
      case Length::kBigL:
      case Length::kI64: v = va_arg(*ap, unsigned long long); break;
      case Length::kZ:
      case Length::kT: v = va_arg(*ap, std::size_t); break;
      case Length::kJ: v = static_cast<unsigned long long>(va_arg(*ap, std::uintmax_t)); break;
      case Length::kI: v = va_arg(*ap, std::uintptr_t); break;
      case Length::kI32:
      case Length::kNone: v = va_arg(*ap, unsigned); break;
    }
    ok = Render(&text, fmt, v);
  }
  if (ok) AppendAscii(out, text);
}

void AppendPointer(std::wstring* out, const Field& field, va_list* ap) {
  // The C libraries disagree on %p ("0x..." against zero-padded digits, "(nil)"),
  // so it is always "0x" and lowercase hex digits.
  const auto v = reinterpret_cast<std::uintptr_t>(va_arg(*ap, void*));
  char digits[32];
  std::snprintf(digits, sizeof digits, "0x%llx", static_cast<unsigned long long>(v));
  std::wstring wide;
  AppendAscii(&wide, digits);
  AppendPadded(out, wide.data(), wide.size(), field);
}

void AppendFloat(std::wstring* out, const Field& field, va_list* ap) {
  const bool is_long = field.length == Length::kBigL;
  const long double v = is_long ? va_arg(*ap, long double) : va_arg(*ap, double);
  const bool upper = field.conv == L'F' || field.conv == L'E' || field.conv == L'G' || field.conv == L'A';
  if (std::isnan(v) || std::isinf(v)) {
    // The sign of a NaN carries no meaning; glibc would print it as "-nan".
    std::wstring text;
    if (std::isinf(v) && std::signbit(v)) {
      text = L"-";
    } else if (field.plus) {
      text = L"+";
    } else if (field.space) {
      text = L" ";
    }
    if (std::isnan(v)) {
      text += upper ? L"NAN" : L"nan";
    } else {
      text += upper ? L"INF" : L"inf";
    }
    AppendPadded(out, text.data(), text.size(), field);
    return;
  }
  char fmt[64];
  BuildFormat(fmt, sizeof fmt, field, is_long ? "L" : "", static_cast<char>(field.conv));
  std::string text;
  const bool ok = is_long ? Render(&text, fmt, v) : Render(&text, fmt, static_cast<double>(v));
  if (!ok) return;
  NormaliseDecimalPoint(&text);
  AppendAscii(out, text);
}

// Parses length modifiers at *p.
Length ReadLength(const wchar_t** p) {
  const wchar_t* s = *p;
  switch (*s) {
    case L'h':
      if (s[1] == L'h') {
        *p = s + 2;
        return Length::kHH;
      }
      *p = s + 1;
      return Length::kH;
    case L'l':
      if (s[1] == L'l') {
        *p = s + 2;
        return Length::kLL;
      }
      *p = s + 1;
      return Length::kL;
    case L'w':  // wide, as "l" for strings and characters
      *p = s + 1;
      return Length::kL;
    case L'q':
      *p = s + 1;
      return Length::kLL;
    case L'L':
      *p = s + 1;
      return Length::kBigL;
    case L'z':
      *p = s + 1;
      return Length::kZ;
    case L'j':
      *p = s + 1;
      return Length::kJ;
    case L't':
      *p = s + 1;
      return Length::kT;
    case L'I':
      if (s[1] == L'6' && s[2] == L'4') {
        *p = s + 3;
        return Length::kI64;
      }
      if (s[1] == L'3' && s[2] == L'2') {
        *p = s + 3;
        return Length::kI32;
      }
      *p = s + 1;
      return Length::kI;
    default:
      return Length::kNone;
  }
}

void FormatInto(std::wstring* out, const wchar_t* format, va_list args) {
  if (!format) return;
  va_list ap;
  va_copy(ap, args);
  const wchar_t* p = format;
  while (*p) {
    if (*p != L'%') {
      const wchar_t* run = p;
      while (*p && *p != L'%') ++p;
      out->append(run, static_cast<std::size_t>(p - run));
      continue;
    }
    const wchar_t* start = p++;
    Field field;
    for (;; ++p) {
      if (*p == L'-') field.minus = true;
      else if (*p == L'+') field.plus = true;
      else if (*p == L' ') field.space = true;
      else if (*p == L'#') field.hash = true;
      else if (*p == L'0') field.zero = true;
      else break;
    }
    if (*p == L'*') {
      ++p;
      int w = va_arg(ap, int);
      if (w < 0) {
        field.minus = true;
        w = w == INT32_MIN ? kMaxField : -w;
      }
      field.width = Clamp(w);
    } else if (IsDigit(*p)) {
      field.width = ReadNumber(&p);
    }
    if (*p == L'.') {
      ++p;
      if (*p == L'*') {
        ++p;
        const int prec = va_arg(ap, int);
        field.precision = prec < 0 ? -1 : Clamp(prec);  // negative: as if none
      } else {
        field.precision = ReadNumber(&p);
      }
    }
    field.length = ReadLength(&p);
    field.conv = *p;
    if (field.conv == 0) {  // the format ends inside a field: keep it as text
      out->append(start);
      break;
    }
    ++p;
    switch (field.conv) {
      case L'%':
        out->push_back(L'%');
        break;
      case L'd': case L'i': case L'u': case L'o': case L'x': case L'X':
        AppendInteger(out, field, &ap);
        break;
      case L'f': case L'F': case L'e': case L'E': case L'g': case L'G': case L'a': case L'A':
        AppendFloat(out, field, &ap);
        break;
      case L'p':
        AppendPointer(out, field, &ap);
        break;
      case L's':
        if (field.length == Length::kH) {
          AppendNarrow(out, va_arg(ap, const char*), field);
        } else {
          AppendWide(out, va_arg(ap, const wchar_t*), field);
        }
        break;
      case L'S':  // the other width than %s, as the wide Windows functions read it
        if (field.length == Length::kL) {
          AppendWide(out, va_arg(ap, const wchar_t*), field);
        } else {
          AppendNarrow(out, va_arg(ap, const char*), field);
        }
        break;
      case L'c':
        if (field.length == Length::kH) {
          const char c = static_cast<char>(va_arg(ap, int));
          const char s[2] = {c, 0};
          AppendNarrow(out, s, field);
        } else {
          AppendChar(out, static_cast<wchar_t>(va_arg(ap, int)), field);
        }
        break;
      case L'C':
        if (field.length == Length::kL) {
          AppendChar(out, static_cast<wchar_t>(va_arg(ap, int)), field);
        } else {
          const char c = static_cast<char>(va_arg(ap, int));
          const char s[2] = {c, 0};
          AppendNarrow(out, s, field);
        }
        break;
      default:  // unknown (also %n): copied as is, no argument consumed
        out->append(start, static_cast<std::size_t>(p - start));
        break;
    }
  }
  va_end(ap);
}

constexpr wchar_t kReplacement = 0xFFFD;

void PushCodePoint(std::wstring* out, char32_t cp) {
  if constexpr (sizeof(wchar_t) == 2) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
      return;
    }
  }
  out->push_back(static_cast<wchar_t>(cp));
}

void PushUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void CString::Format(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(const wchar_t* format, va_list args) {
  // Built aside first: an argument may be this very string's text.
  std::wstring out;
  FormatInto(&out, format, args);
  s_.swap(out);
}

void CString::AppendFormat(const wchar_t* format, ...) {
  std::wstring out;
  va_list args;
  va_start(args, format);
  FormatInto(&out, format, args);
  va_end(args);
  s_ += out;
}

std::string CString::ToUtf8() const {
  std::string out;
  out.reserve(s_.size());
  const std::size_t n = s_.size();
  for (std::size_t i = 0; i < n; ++i) {
    char32_t cp = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(s_[i]));
    if (cp >= 0xD800 && cp <= 0xDBFF && sizeof(wchar_t) == 2 && i + 1 < n) {
      const auto next = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(s_[i + 1]));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;  // lone half, no code point
    PushUtf8(&out, cp);
  }
  return out;
}

CString CString::FromUtf8(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<wchar_t>(b0));
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {  // stray continuation byte or a lead byte no valid text has
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool valid = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= n || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (!valid) {
      // One replacement for the bad sequence up to the first byte that breaks it.
      out.push_back(kReplacement);
      i = j > i + 1 ? j : i + 1;
      continue;
    }
    PushCodePoint(&out, cp);
    i = j;
  }
  return CString(out);
}
