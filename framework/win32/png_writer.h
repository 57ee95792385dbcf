// A minimal PNG writer for screenshots: 8-bit RGB, no compression (stored
// deflate blocks), so the backend needs no image library.
#pragma once

namespace afx_win32 {

// Writes `rgb` (height rows of width * 3 bytes, top row first) to `path`.
bool WritePngRgb(const char* path, int width, int height, const unsigned char* rgb);

}  // namespace afx_win32
