/*
 * Turns measured figures into the panels' display strings, keeping nothing between calls. Where a
 * function picks a unit, it compares the unrounded figure first and lets Format round afterwards.
 * Results come back as a new CString, except the disk speed, which is written through a pointer so
 * that its caller can keep the old text.
 */
#include "ui/panel_text.h"

#include "platform/clock.h"

namespace panel_text {

CString FormatDuration(double seconds) {
  const double s = seconds;
  CString text;
  // NaN fails every comparison and so lands in the last row, as do 0 and
  // negative durations.
  if (s >= 1.0) {
    text.Format(L"%.3f sec", s);
  } else if (s >= 0.1) {
    // The row is picked before rounding, so 0.99996 s lands here and shows as "1000.0 msec".
    text.Format(L"%.1f msec", s * 1000.0);
  } else if (s >= 0.01) {
    text.Format(L"%.2f msec", s * 1000.0);
  } else if (s >= 0.001) {
    text.Format(L"%.3f msec", s * 1000.0);
  } else if (s >= 0.0001) {
    text.Format(L"%.1f usec", s * 1000000.0);
  } else if (s >= 0.00001) {
    text.Format(L"%.2f usec", s * 1000000.0);
  } else {
    text.Format(L"%.3f usec", s * 1000000.0);
  }
  return text;
}

CString FormatClockTime(std::int64_t t) {
  int hour = -1, minute = -1, second = -1;
  int h = 0, m = 0, sec = 0;
  // A failed call leaves its own field at -1; if all three fail, the text is "-1:-1:-1".
  if (platform::LocalTimeOf(t, &h, &m, &sec)) hour = h;
  if (platform::LocalTimeOf(t, &h, &m, &sec)) minute = m;
  if (platform::LocalTimeOf(t, &h, &m, &sec)) second = sec;
  CString text;
  text.Format(L"%d:%02d:%02d", hour, minute, second);
  return text;
}

CString FormatGigabytesPerSecond(double speed) {
  CString text;
  text.Format(L"%.2f GB/s", speed);
  return text;
}

CString FormatCount(std::int64_t n) {
  CString text;
  // The cast matches %lld where std::int64_t is long, as on 64-bit Linux.
  text.Format(L"%lld", static_cast<long long>(n));
  return text;
}

CString FormatErrorSummary(std::int64_t errors) {
  CString text;
  text.Format(L"%lld Error%s Detected%s", static_cast<long long>(errors),
              errors == 1 ? L"" : L"s", errors > 0 ? L"!" : L".");
  return text;
}

CString FormatDiskStatus(std::int64_t bytesRead, std::int64_t errors) {
  CString text;
  text.Format(L"%.2f GB Read / %lld Error%s", static_cast<double>(bytesRead) / 1073741824.0,
              static_cast<long long>(errors), errors == 1 ? L"" : L"s");
  return text;
}

bool FormatDiskSpeed(std::int64_t bytesRead, double readTime, CString* text) {
  // The negated test also refuses NaN, which "readTime <= 0.0" would let through to the division.
  if (!(readTime > 0.0)) return false;
  text->Format(L"%.2f MB/s", static_cast<double>(bytesRead) / readTime / 1048576.0);
  return true;
}

CString FormatDriveSize(std::uint64_t bytes) {
  constexpr std::uint64_t kGigabyte = 1ull << 30;
  CString text;
  // 1073741823 bytes, one below the limit, shows as "1024.0 MB".
  if (bytes >= kGigabyte)
    text.Format(L"%.1f GB", static_cast<double>(bytes) / static_cast<double>(kGigabyte));
  else
    text.Format(L"%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return text;
}

}  // namespace panel_text
