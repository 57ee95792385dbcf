// The texts the memory and disk panels write into their result fields. Pure
// functions of the figures, so they are the same on both builds and can be
// checked without a dialog.
#pragma once
#include <cstdint>

#include "framework/cstring.h"

namespace panel_text {

// Seconds as "2.500 sec", "250.0 msec", "25.00 usec" ...: the first row that
// applies of >= 1 s, >= 0.1, 0.01, 0.001 s (msec with 1, 2, 3 decimals),
// >= 0.0001, 0.00001 s (usec with 1, 2 decimals), anything else (smaller, 0,
// negative, NaN) usec with 3 decimals.
CString FormatDuration(double seconds);

// Local clock time of calendar seconds `t` as "%d:%02d:%02d"; each of hour,
// minute and second comes from a conversion of its own, -1 when it fails.
CString FormatClockTime(std::int64_t t);

// A speed in GB/s (2^30 bytes per second): "%.2f GB/s".
CString FormatGigabytesPerSecond(double speed);

// "%lld".
CString FormatCount(std::int64_t n);

// The memory panel's summary line: "0 Errors Detected.", "1 Error Detected!",
// "7 Errors Detected!".
CString FormatErrorSummary(std::int64_t errors);

// A disk slot's status text: "%.2f GB Read / %lld Error%s" ("1.00 GB Read / 0
// Errors", "12.50 GB Read / 1 Error").
CString FormatDiskStatus(std::int64_t bytesRead, std::int64_t errors);

// A disk slot's speed text "%.2f MB/s" over the time spent in successful
// reads. False (and `*text` untouched) while that time is not above 0: the
// slot then keeps the speed it shows.
bool FormatDiskSpeed(std::int64_t bytesRead, double readTime, CString* text);

// A drive's size for its row of the dropped drive list: "%.1f GB" (2^30
// bytes) from 1 GB up ("238.5 GB"), else "%.1f MB" (2^20 bytes, "8.0 MB").
CString FormatDriveSize(std::uint64_t bytes);

}  // namespace panel_text
