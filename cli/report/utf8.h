// Reading UTF-8 one character at a time, for texts that come from outside
// (option values, drive names, labels) and must be checked before they are
// shown or written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// The bytes of the well-formed UTF-8 character at text[i] (1 for ASCII),
// its code point in `*code`; 0 for a stray continuation byte, an overlong
// form, a surrogate, anything above U+10FFFF or a character cut short.
inline std::size_t Utf8CharAt(const std::string& text, std::size_t i, std::uint32_t* code) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  if (c < 0x80) {
    *code = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    *code = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    *code = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    *code = c & 0x07u;
  } else {
    return 0;
  }
  if (length > text.size() - i) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0u) != 0x80u) return 0;
    *code = *code << 6 | (t & 0x3Fu);
  }
  constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (*code < kLeast[length] || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace cli
