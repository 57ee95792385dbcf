/*
 * Writes RGB pixels as a PNG without a compression library. WritePngRgb builds the whole file in
 * memory, wrapping the rows in an uncompressed zlib stream that Chunk frames with a length and
 * CRC, and only then opens the path. Put32 stores numbers high byte first, as PNG and the Adler-32
 * need; stored-block lengths go low byte first.
 */
#include "framework/win32/win32_api.h"

#include "framework/win32/png_writer.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace afx_win32 {
namespace {

// Bitwise CRC-32, low bit first: 0u - (crc & 1u) is all ones when the low bit is set and zero
// otherwise, so the polynomial is applied without a branch.
uint32_t Crc32(const unsigned char* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put32(std::vector<unsigned char>& v, uint32_t x) {
  v.push_back(static_cast<unsigned char>(x >> 24));
  v.push_back(static_cast<unsigned char>(x >> 16));
  v.push_back(static_cast<unsigned char>(x >> 8));
  v.push_back(static_cast<unsigned char>(x));
}

void Chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  Put32(out, static_cast<uint32_t>(data.size()));
  // Taken after the length is written, because the CRC covers the type and data only.
  size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Put32(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

bool WritePngRgb(const char* path, int width, int height, const unsigned char* rgb) {
  if (!path || width <= 0 || height <= 0 || !rgb) return false;
  // Filter byte 0 (none) before every row.
  const size_t row = static_cast<size_t>(width) * 3;
  std::vector<unsigned char> raw;
  raw.reserve((row + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgb + row * y, rgb + row * (y + 1));
  }
  // zlib stream of stored blocks (at most 65535 bytes each) and the Adler-32.
  std::vector<unsigned char> z{0x78, 0x01};
  // For example, 70000 raw bytes become a block of 65535 and a final one of 4465, each length
  // followed by its complement.
  for (size_t pos = 0; pos < raw.size() || raw.empty();) {
    size_t n = raw.size() - pos;
    if (n > 65535) n = 65535;
    const bool last = pos + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<unsigned char>(n));
    z.push_back(static_cast<unsigned char>(n >> 8));
    z.push_back(static_cast<unsigned char>(~n));
    z.push_back(static_cast<unsigned char>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    if (last) break;
  }
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  Put32(z, (b << 16) | a);

  std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> ihdr;
  Put32(ihdr, static_cast<uint32_t>(width));
  Put32(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", {});

  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // Closing comes first in the expression so it happens even after a short write; it also flushes
  // buffered data, so its failure counts too.
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace afx_win32
