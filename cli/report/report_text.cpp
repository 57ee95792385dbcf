#include "cli/report/report_text.h"

#include <cstdio>

#include "ui/panel_text.h"

namespace cli {
namespace {

std::string Utf8(const CString& text) { return text.ToUtf8(); }

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days), so the UTC time needs no C library call.
void CivilFromDays(std::int64_t days, int* year, int* month, int* day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string IsoUtcTime(std::int64_t wallMilliseconds) {
  const std::int64_t seconds = FloorDiv(wallMilliseconds, 1000);
  const int millis = static_cast<int>(wallMilliseconds - seconds * 1000);
  const std::int64_t days = FloorDiv(seconds, 86400);
  const int secondOfDay = static_cast<int>(seconds - days * 86400);
  int year = 0, month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day,
                secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, millis);
  return text;
}

std::string LocalClockTime(std::int64_t wallMilliseconds) {
  return Utf8(panel_text::FormatClockTime(FloorDiv(wallMilliseconds, 1000)));
}

std::string HexAddress(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string MemmapParameter(std::uint64_t physicalAddress) {
  return "memmap=4K$" + HexAddress(physicalAddress);
}

const char* CpuPhaseName(std::int32_t phase) {
  if (phase == kCpuPhaseBusy) return "busy";
  if (phase == kCpuPhaseIdle) return "idle";
  return "off";
}

const char* EndReasonName(EndReason reason) {
  switch (reason) {
    case EndReason::kDuration:
      return "duration";
    case EndReason::kSignal:
      return "signal";
    case EndReason::kStopOnError:
      return "stop-on-error";
  }
  return "duration";
}

double DiskMebibytesPerSecond(const DiskTestStatus& status) {
  if (!(status.m_dReadTime > 0.0)) return 0.0;
  return static_cast<double>(status.m_nBytesRead) / status.m_dReadTime / 1048576.0;
}

std::string MemoryRow(const MemoryFigures& memory) {
  const MemoryTestStatus& s = memory.status;
  // A figure reads "-" until its first pass has set it, as the dialog's
  // field stays empty until then.
  const auto duration = [](double v) {
    return v != 0.0 ? Utf8(panel_text::FormatDuration(v)) : std::string("-");
  };
  const auto speed = [](double v) {
    return v != 0.0 ? Utf8(panel_text::FormatGigabytesPerSecond(v)) : std::string("-");
  };
  std::string row = "Memory " + std::to_string(memory.instance) + "  " +
                    std::to_string(memory.sizeMegabytes) + " MB";
  row += "  Copy Time: " + duration(s.m_dCopyTime);
  row += "  Ave Speed: " + speed(s.m_dCopySpeed);
  row += "  Compare Time: " + duration(s.m_dCompareTime);
  row += "  Ave Speed: " + speed(s.m_dCompareSpeed);
  row += "  Last Compare: " + (s.m_nLastCompareTime != 0
                                   ? Utf8(panel_text::FormatClockTime(s.m_nLastCompareTime))
                                   : std::string("-"));
  row += "  Count: " + Utf8(panel_text::FormatCount(s.m_nCompareCount));
  row += "  Errors: " + Utf8(panel_text::FormatCount(s.m_nErrorCount));
  return row;
}

std::string CpuRow(const CpuFigures& cpu) {
  return "CPU  " + Plural(cpu.threads, "thread", "threads") + "  " + CpuPhaseName(cpu.phase);
}

std::string DiskRow(const DiskFigures& disk, std::string* speed) {
  CString text;
  if (panel_text::FormatDiskSpeed(disk.status.m_nBytesRead, disk.status.m_dReadTime, &text))
    *speed = Utf8(text);
  if (speed->empty()) *speed = "-";
  return "Disk " + std::to_string(disk.slot + 1) + "  " + disk.drive + "  " + *speed + "  " +
         Utf8(panel_text::FormatDiskStatus(disk.status.m_nBytesRead, disk.status.m_nErrorCount));
}

std::string ErrorSummaryLine(std::int64_t errors) {
  return Utf8(panel_text::FormatErrorSummary(errors));
}

std::string BadPageLine(const BadPage& page) {
  std::string line = "Bad page: memory " + std::to_string(page.instance) + " offset " +
                     HexAddress(static_cast<std::uint64_t>(page.offset)) + " at " +
                     HexAddress(page.virtualAddress);
  if (page.hasPhysicalAddress) line += " physical " + HexAddress(page.physicalAddress);
  return line;
}

std::string ErrorLine(const ErrorEvent& error) {
  if (error.kind == LoadKind::kDisk) {
    return "Disk " + std::to_string(error.index + 1) + "  " + error.drive + ": " +
           Plural(error.newErrors, "new failed read", "new failed reads") + ", " +
           std::to_string(error.totalErrors) + " in all";
  }
  std::string line = "Memory " + std::to_string(error.index) + ": " +
                     Plural(error.newErrors, "new error", "new errors") + ", " +
                     std::to_string(error.totalErrors) + " in all";
  for (const BadPage& page : error.newPages) {
    line += "; offset " + HexAddress(static_cast<std::uint64_t>(page.offset));
    if (page.hasPhysicalAddress) line += " (physical " + HexAddress(page.physicalAddress) + ")";
  }
  return line;
}

std::vector<std::string> SummaryLines(const RunSummary& summary) {
  std::vector<std::string> lines;
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", summary.at.monotonicSeconds);
  lines.push_back(std::string("Run ended (") + EndReasonName(summary.reason) + ") after " +
                  elapsed + " sec, exit status " + std::to_string(summary.exitStatus));
  std::int64_t errors = 0;
  for (const MemoryFigures& memory : summary.memory) {
    lines.push_back(MemoryRow(memory));
    errors += memory.status.m_nErrorCount;
  }
  if (summary.cpuRan) lines.push_back(CpuRow(summary.cpu));
  for (const DiskFigures& disk : summary.disks) {
    std::string speed;
    lines.push_back(DiskRow(disk, &speed));
    errors += disk.status.m_nErrorCount;
  }
  bool anyPhysical = false;
  for (const BadPage& page : summary.badPages) {
    lines.push_back(BadPageLine(page));
    anyPhysical = anyPhysical || page.hasPhysicalAddress;
  }
  if (anyPhysical) {
    std::string params = "Kernel parameters to keep these pages out of use:";
    for (const BadPage& page : summary.badPages)
      if (page.hasPhysicalAddress) params += " " + MemmapParameter(page.physicalAddress);
    lines.push_back(params);
  }
  lines.push_back(ErrorSummaryLine(errors));
  return lines;
}

}  // namespace cli
