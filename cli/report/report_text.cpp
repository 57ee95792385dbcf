/*
 * Turns the figures and events of a run into text: rows for the loads, single lines for events and
 * the closing summary. The row builders return fields that each carry a keep number, and FitRow
 * joins them and drops the lowest numbers first when a width is given. The plain row functions
 * pass width 0, so that nothing is dropped. SummaryLines calls these builders in a fixed order and
 * adds up the errors of the loads and the machine for its count near the end. Nothing is stored
 * between calls; the one text carried over is the disk speed, which the caller owns.
 */
#include "cli/report/report_text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "ui/panel_text.h"

namespace cli {
namespace {

std::string Utf8(const CString& text) { return text.ToUtf8(); }

// Exactly 1 takes the singular; 0 takes the plural, as in "0 new errors".
std::string Plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string IsoUtcTime(std::int64_t wallMilliseconds) {
  // The proleptic Gregorian calendar of <chrono>: no C library call, and the
  // days before 1970 count down from it.
  using namespace std::chrono;
  const sys_time<milliseconds> t{milliseconds{wallMilliseconds}};
  // Floor, not truncation toward zero: -1 ms must fall on 1969-12-31 with 23:59:59.999 as its
  // time. Truncated, it would give 1970-01-01 and a negative time of day.
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{t - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

std::string LocalClockTime(std::int64_t wallMilliseconds) {
  // Rounds down before 1970 as well: -1 ms becomes second -1, not second 0.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(std::chrono::milliseconds{wallMilliseconds});
  return Utf8(panel_text::FormatClockTime(seconds.count()));
}

// Padded to 16 digits, so that two words can be compared digit by digit: 255 gives
// "0x00000000000000ff". That is 18 characters and the end mark, within the 24 of the buffer.
std::string HexWord(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
  return text;
}

// No leading zeros, unlike HexWord: 4096 gives "0x1000" and 0 gives "0x0".
std::string HexAddress(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The Linux boot parameter that reserves 4 KiB from the address on: 0x12345000 gives
// "memmap=4K$0x12345000". The address is written as it comes, without rounding to a page start.
std::string MemmapParameter(std::uint64_t physicalAddress) {
  return "memmap=4K$" + HexAddress(physicalAddress);
}

// Any value other than the two named phases reads "off".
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
    case EndReason::kRefused:
      return "refused";
    case EndReason::kDiskPasses:
      return "disk-passes";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point out a new reason that has no name here.
  return "duration";
}

const char* DiskLatencyClassName(int c) {
  // Each name is the upper bound of its class in milliseconds. The names are written out apart
  // from kDiskLatencyBoundsMs and must be changed together with it; with more classes than names,
  // the last entries would be null pointers.
  static const char* const kNames[kDiskLatencyClasses] = {"5", "20", "50", "150", "500", "inf"};
  return c >= 0 && c < kDiskLatencyClasses ? kNames[c] : "inf";
}

namespace {

std::string Milliseconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

std::string SlowReadText(const DiskSlowRead& read) {
  return std::to_string(read.bytes) + " bytes at offset " + std::to_string(read.offset) + " took " +
         Milliseconds(read.milliseconds) + " ms" + (read.failed ? " and failed" : "");
}

// "reads under 5 ms: 120, 5-20: 3, 20-50: 0, 50-150: 0, 150-500: 2, 500 ms or more: 1".
std::string LatencyClassesText(const DiskTestStatus& status) {
  // The 5 here is literal text, while the later bounds come from kDiskLatencyBoundsMs, so a change
  // of the first bound has to be made here too.
  std::string text = "reads under 5 ms: " + std::to_string(status.m_nLatencyCounts[0]);
  // Class c lies between bounds c-1 and c. The first and last classes are open at one end, so they
  // are written outside the loop; with six classes it covers 1 to 4, "5-20" to "150-500".
  for (int c = 1; c < kDiskLatencyClasses - 1; ++c)
    text += ", " + std::to_string(kDiskLatencyBoundsMs[c - 1]) + "-" +
            std::to_string(kDiskLatencyBoundsMs[c]) + ": " + std::to_string(status.m_nLatencyCounts[c]);
  text += ", " + std::to_string(kDiskLatencyBoundsMs[kDiskLatencyClasses - 2]) +
          " ms or more: " + std::to_string(status.m_nLatencyCounts[kDiskLatencyClasses - 1]);
  return text;
}

}  // namespace

std::string SlowReadLine(const SlowReadWarning& warning) {
  return "Disk " + std::to_string(ShownNumber(warning.index)) + "  " + warning.drive + ": slow read: " +
         SlowReadText(warning.read) + " (limit " + std::to_string(warning.slowReadMs) + " ms), " +
         std::to_string(warning.totalSlowReads) + " in all" +
         (warning.failsRun ? "; slow reads fail this run" : "");
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass:
      return "pass";
    case Verdict::kFail:
      return "fail";
    case Verdict::kIncomplete:
      return "incomplete";
    case Verdict::kRefused:
      return "refused";
  }
  // A value outside the enumeration reads as a failure, so that an unknown verdict never passes
  // for a good one.
  return "fail";
}

double DiskMebibytesPerSecond(const DiskTestStatus& status) {
  // Written as a negated comparison so that NaN is caught along with zero and negative times; a
  // disk that has read nothing gives 0 and not a division by zero.
  if (!(status.m_dReadTime > 0.0)) return 0.0;
  // The unit is 1048576 bytes: 209715200 bytes in 2 seconds give 100.
  return static_cast<double>(status.m_nBytesRead) / status.m_dReadTime / 1048576.0;
}

// Counts the UTF-8 bytes that are not continuation bytes (10xxxxxx), so each code point counts as
// one column: a two-byte "é" adds 1.
std::size_t DisplayWidth(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

namespace {

// Takes pointers into the caller's fields, which must outlive the call; FitRow can then drop and
// reorder fields without copying their texts.
std::string Joined(const std::vector<const RowField*>& fields) {
  std::string row;
  for (const RowField* f : fields) {
    if (!row.empty()) row += "  ";
    row += f->text;
  }
  return row;
}

// The first `columns` characters of UTF-8 `text`.
std::string CutTo(const std::string& text, std::size_t columns) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The count moves only on the first byte of a character, so the cut never splits one. "aéb"
    // cut to 2 stops at the "b", byte index 3, and returns "aé". The byte test has to come first,
    // or continuation bytes would be counted.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == columns) return text.substr(0, i);
  }
  return text;
}

}  // namespace

// Width 0 means no limit. Otherwise the row passes through up to three stages: as it is, with
// whole fields dropped, and finally cut by characters.
std::string FitRow(const std::vector<RowField>& fields, std::size_t columns) {
  std::vector<const RowField*> kept;
  for (const RowField& f : fields) kept.push_back(&f);
  std::string row = Joined(kept);
  if (columns == 0 || DisplayWidth(row) <= columns) return row;
  // Whole fields out, the least kept first and of equals the last first,
  // until the row fits or only those that always stay are left.
  for (;;) {
    // An index equal to the size means that no field to drop has been found yet.
    std::size_t drop = kept.size();
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (kept[i]->keep >= kKeepAlways) continue;
      // The "or equal" lets a later field win a tie. In a memory row Copy Time (10) goes first,
      // then Compare Time (15), then the speeds (20 and 25).
      if (drop == kept.size() || kept[i]->keep <= kept[drop]->keep) drop = i;
    }
    // Only fields that always stay are left. Each turn either ends here or removes one field, so
    // the loop is finite.
    if (drop == kept.size()) break;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(drop));
    row = Joined(kept);
    if (DisplayWidth(row) <= columns) return row;
  }
  // Still too wide: the error count leads, so that cutting the end never
  // takes it.
  std::stable_partition(kept.begin(), kept.end(), [](const RowField* f) { return f->errors; });
  return CutTo(Joined(kept), columns);
}

// Fractions are dropped and hours are padded only after a day count: 3725.9 gives "1:02:05" and
// 90061 gives "1d 01:01:01".
std::string ClockDuration(double seconds) {
  // Negative values and NaN become 0 here, before the cast to an integer, which is undefined for
  // NaN.
  if (!(seconds > 0.0)) seconds = 0.0;
  const auto total = static_cast<std::int64_t>(seconds);
  const std::int64_t days = total / 86400;
  char text[48];
  if (days > 0)
    std::snprintf(text, sizeof text, "%lldd %02lld:%02lld:%02lld", static_cast<long long>(days),
                  static_cast<long long>(total / 3600 % 24), static_cast<long long>(total / 60 % 60),
                  static_cast<long long>(total % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  return text;
}

std::vector<RowField> RunTimeFields(const Timestamp& at) {
  std::vector<RowField> fields{{"Elapsed: " + ClockDuration(at.monotonicSeconds), 40}};
  // A negative remaining time means there is none to show, so the field is left out. Its higher
  // keep number makes it outlast the elapsed time on a narrow row.
  if (at.remainingSeconds >= 0.0) fields.push_back({"Remaining: " + ClockDuration(at.remainingSeconds), 45});
  return fields;
}

std::vector<RowField> MemoryRowFields(const MemoryFigures& memory) {
  const MemoryTestStatus& s = memory.status;
  // A figure reads "-" until its first pass has set it, as the dialog's
  // field stays empty until then.
  const auto duration = [](double v) {
    return v != 0.0 ? Utf8(panel_text::FormatDuration(v)) : std::string("-");
  };
  const auto speed = [](double v) {
    return v != 0.0 ? Utf8(panel_text::FormatGigabytesPerSecond(v)) : std::string("-");
  };
  // The keep numbers rank the figures for narrow rows: the times and speeds go first, then the
  // last compare, the count and the size. The instance and its errors stay to the end.
  std::vector<RowField> fields{
      {"Memory " + std::to_string(ShownNumber(memory.instance)), kKeepAlways},
      {std::to_string(memory.sizeMegabytes) + " MB", 60},
      {"Copy Time: " + duration(s.m_dCopyTime), 10},
      {"Ave Speed: " + speed(s.m_dCopySpeed), 20},
      {"Compare Time: " + duration(s.m_dCompareTime), 15},
      {"Ave Speed: " + speed(s.m_dCompareSpeed), 25},
      {"Last Compare: " + (s.m_nLastCompareTime != 0 ? Utf8(panel_text::FormatClockTime(s.m_nLastCompareTime))
                                                     : std::string("-")),
       30},
      {"Count: " + Utf8(panel_text::FormatCount(s.m_nCompareCount)), 50},
      {"Errors: " + Utf8(panel_text::FormatCount(s.m_nErrorCount)), kKeepAlways, true},
  };
  // The page cycle alone is the dialog's: its passes are the count.
  const bool pageAlone = memory.patterns.empty() ||
                         (memory.patterns.size() == 1 && memory.patterns[0] == MemoryPattern::kPage);
  // With any pattern other than the page cycle alone, the single count does not tell the patterns
  // apart, so each gets its own number of passes, in the order of memory.patterns. The
  // enumerator's value is the index into patternPasses.
  if (!pageAlone) {
    std::string passes = "Passes:";
    for (const MemoryPattern p : memory.patterns)
      passes += std::string(" ") + MemoryPatternName(p) + " " +
                std::to_string(memory.patternPasses[static_cast<int>(p)]);
    fields.push_back({passes, 35});
  }
  return fields;
}

std::string MemoryRow(const MemoryFigures& memory) { return FitRow(MemoryRowFields(memory), 0); }

std::vector<RowField> CpuRowFields(const CpuFigures& cpu) {
  std::vector<RowField> fields{{"CPU", kKeepAlways},
                               {Plural(cpu.threads, "thread", "threads"), 60},
                               {CpuPhaseName(cpu.phase), 50}};
  // Without checking there is no error field at all, since "Errors: 0" would claim a check that
  // did not take place.
  if (cpu.checked) {
    fields.push_back({cpu.method, 20});
    fields.push_back({"Verified: " + std::to_string(cpu.verifiedResults), 30});
    fields.push_back({"Errors: " + std::to_string(cpu.errors), kKeepAlways, true});
  }
  return fields;
}

std::string CpuRow(const CpuFigures& cpu) { return FitRow(CpuRowFields(cpu), 0); }

// Names both CPUs and both results, because one mismatch alone does not tell which of the two is
// wrong: "batch 7: CPU 2 gave 0x1f, CPU 5 gave 0x1e".
std::string CpuErrorText(const CpuError& error) {
  return "batch " + std::to_string(error.batch) + ": CPU " + std::to_string(error.firstCpu) +
         " gave " + HexAddress(error.firstResult) + ", CPU " + std::to_string(error.secondCpu) +
         " gave " + HexAddress(error.secondResult);
}

// `speed` is both input and output and must not be null. When FormatDiskSpeed returns false the
// string stays as it was, so a caller that passes the same one each time keeps showing the last
// speed; an empty one becomes "-".
std::vector<RowField> DiskRowFields(const DiskFigures& disk, std::string* speed) {
  CString text;
  if (panel_text::FormatDiskSpeed(disk.status.m_nBytesRead, disk.status.m_dReadTime, &text))
    *speed = Utf8(text);
  if (speed->empty()) *speed = "-";
  std::vector<RowField> fields{
      {"Disk " + std::to_string(ShownNumber(disk.slot)), kKeepAlways},
      {disk.drive, 70},
      {*speed, 30},
      {Utf8(panel_text::FormatDiskStatus(disk.status.m_nBytesRead, disk.status.m_nErrorCount)), kKeepAlways,
       true},
  };
  // Without a known device size there is no share to work out, and the three pass fields are left
  // out.
  if (disk.deviceBytes > 0) {
    const DiskTestStatus& s = disk.status;
    const double share = static_cast<double>(s.m_nPassBytes) / static_cast<double>(disk.deviceBytes);
    char size[64];
    // The cast cuts the percentage down, so 99.9% reads 99%. The GB here are of 2^30 bytes:
    // 268435456000 of 536870912000 bytes read "50% of 500.00 GB".
    std::snprintf(size, sizeof size, "%d%% of %.2f GB", static_cast<int>(share * 100.0),
                  static_cast<double>(disk.deviceBytes) / 1073741824.0);
    // The pass under way is one more than those done: with none finished it reads "Pass 1".
    fields.push_back({"Pass " + std::to_string(s.m_nPassesDone + 1), 55});
    fields.push_back({size, 45});
    if (disk.passEndWallMilliseconds > 0)
      fields.push_back({"ends " + LocalClockTime(disk.passEndWallMilliseconds), 35});
  }
  return fields;
}

std::string DiskRow(const DiskFigures& disk, std::string* speed) {
  return FitRow(DiskRowFields(disk, speed), 0);
}

// All fields here always stay, so a narrow row is cut at its end instead of losing a field.
std::vector<RowField> LockRowFields(const LockProgress& progress) {
  std::vector<RowField> fields{{"Memory " + std::to_string(ShownNumber(progress.instance)), kKeepAlways}};
  if (progress.lockedMegabytes == 0) {
    fields.push_back({"locking " + std::to_string(progress.sizeMegabytes) + " MB...", kKeepAlways});
  } else {
    // Multiplied before the division, since whole numbers the other way round would give 0 until
    // the end: 1024 of 4096 MB gives 102400 / 4096 = 25. A size of 0 gives 0% instead of a
    // division by zero.
    const std::int64_t percent =
        progress.sizeMegabytes > 0 ? progress.lockedMegabytes * 100 / progress.sizeMegabytes : 0;
    fields.push_back({"locked " + std::to_string(progress.lockedMegabytes) + " of " +
                          std::to_string(progress.sizeMegabytes) + " MB (" + std::to_string(percent) + "%)",
                      kKeepAlways});
  }
  return fields;
}

std::string LockLine(const LockProgress& progress) { return FitRow(LockRowFields(progress), 0); }

std::string ErrorSummaryLine(std::int64_t errors) {
  return Utf8(panel_text::FormatErrorSummary(errors));
}

// Offsets and addresses are written short, but the expected, actual and bits words at full width,
// so that their digits line up in comparison. The physical address appears only where it is known.
std::string BadPageLine(const BadPage& page) {
  std::string line = "Bad page: memory " + std::to_string(ShownNumber(page.instance)) + " offset " +
                     HexAddress(static_cast<std::uint64_t>(page.offset)) + " at " +
                     HexAddress(page.virtualAddress);
  if (page.hasPhysicalAddress) line += " physical " + HexAddress(page.physicalAddress);
  line += std::string(" pattern ") + MemoryPatternName(page.pattern) + " word " +
          HexAddress(static_cast<std::uint64_t>(page.firstBadOffset)) + " expected " +
          HexWord(page.expected) + " actual " + HexWord(page.actual) + " bits " + HexWord(page.Bits());
  return line;
}

// Each range reads offset+length, and those past `most` are only counted: five ranges with a limit
// of 2 read like "4096+512, 8192+1024 and 3 more". No ranges give an empty text.
std::string RangesText(const std::vector<ByteRange>& ranges, std::size_t most) {
  std::string text;
  for (std::size_t i = 0; i < ranges.size() && i < most; ++i)
    text += (i == 0 ? "" : ", ") + std::to_string(ranges[i].offset) + "+" + std::to_string(ranges[i].bytes);
  if (ranges.size() > most) text += " and " + std::to_string(ranges.size() - most) + " more";
  return text;
}

// `blockBytes` must be above zero, as it divides every offset.
std::string BadBlockListText(const std::vector<ByteRange>& ranges, std::int64_t blockBytes,
                             std::int64_t volumeBytes) {
  std::string text;
  // Whole blocks only: 10000 bytes in blocks of 4096 give 2, so the numbers stop at 1. A volume
  // size of 0 or less sets no limit.
  const std::int64_t blocks = volumeBytes > 0 ? volumeBytes / blockBytes : INT64_MAX;
  std::int64_t next = 0;  // the first block not yet written
  char line[24];
  // The skipping by `next` needs the ranges in ascending order.
  for (const ByteRange& r : MergeByteRanges(ranges)) {
    std::int64_t first = r.offset / blockBytes;
    // The block of the last byte, hence the minus 1: 4096+4096 ends at byte 8191 and touches block
    // 1 only. With blocks of 4096, ranges 512+512 and 3072+2048 cover block 0 and blocks 0 to 1;
    // `next` is 1 after the first, so block 0 is written once.
    const std::int64_t last = (r.offset + r.bytes - 1) / blockBytes;
    if (first < next) first = next;  // shared with the range before
    for (std::int64_t b = first; b <= last && b < blocks; ++b) {
      // The longest 64-bit number, the line feed and the end mark fit in 24 bytes, so `n` is the
      // full length of the line.
      const int n = std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(b));
      text.append(line, static_cast<std::size_t>(n));
    }
    if (last + 1 > next) next = last + 1;
  }
  return text;
}

std::string SmartChangeText(const SmartChange& change) {
  return "SMART " + change.attribute + " " + change.name + " rose from " + std::to_string(change.before) +
         " to " + std::to_string(change.after);
}

// Disk, machine and CPU events each return from their own branch; any other kind is worded as a
// memory error.
std::string ErrorLine(const ErrorEvent& error) {
  if (error.kind == LoadKind::kDisk) {
    std::string line = "Disk " + std::to_string(ShownNumber(error.index)) + "  " + error.drive + ": ";
    // An event that brings only SMART changes leaves out the read count, which would otherwise say
    // "0 new failed reads".
    if (error.newErrors > 0 || error.smartChanges.empty())
      line += Plural(error.newErrors, "new failed read", "new failed reads") + ", " +
              std::to_string(error.totalErrors) + " in all";
    // The first change goes without a separator when no read count stands before it; this
    // condition has to match the one above.
    for (std::size_t i = 0; i < error.smartChanges.size(); ++i)
      line += (i == 0 && error.newErrors == 0 ? "" : "; ") + SmartChangeText(error.smartChanges[i]);
    if (!error.smartChanges.empty())
      line += " (" + Plural(error.smartErrors, "SMART error", "SMART errors") + " in all)";
    // Three ranges at most keep the event on a readable line; the summary lists up to 16.
    if (!error.badRanges.empty()) line += "; bad bytes " + RangesText(error.badRanges, 3);
    return line;
  }
  if (error.kind == LoadKind::kMachine) {
    std::string line = "Machine: " + Plural(error.newErrors, "new error", "new errors") + ", " +
                       std::to_string(error.totalErrors) + " in all";
    for (const MachineReport& r : error.machineReports) line += "; " + MachineReportText(r);
    return line;
  }
  if (error.kind == LoadKind::kCpu) {
    std::string line = "CPU: " + Plural(error.newErrors, "new CPU error", "new CPU errors") + ", " +
                       std::to_string(error.totalErrors) + " in all";
    for (const CpuError& e : error.newCpuErrors) line += "; " + CpuErrorText(e);
    return line;
  }
  std::string line = "Memory " + std::to_string(ShownNumber(error.index)) + ": " +
                     Plural(error.newErrors, "new error", "new errors") + ", " +
                     std::to_string(error.totalErrors) + " in all";
  for (const BadPage& page : error.newPages) {
    line += "; offset " + HexAddress(static_cast<std::uint64_t>(page.offset));
    if (page.hasPhysicalAddress) line += " (physical " + HexAddress(page.physicalAddress) + ")";
    line += std::string(" ") + MemoryPatternName(page.pattern) + " word " +
            HexAddress(static_cast<std::uint64_t>(page.firstBadOffset)) + " bits " + HexWord(page.Bits());
  }
  return line;
}

// An empty location stands for the controller as a whole. With a label, the location follows in
// parentheses. The text has to begin with the "m" of "memory", because SummaryLines overwrites
// that letter with a capital.
std::string EdacPlace(const EdacCount& count) {
  std::string place = "memory controller " + count.controller;
  if (count.location.empty()) return place;
  place += " " + count.Dimm();
  if (!count.label.empty()) place += " (" + count.location + ")";
  return place;
}

std::string MachineReportText(const MachineReport& report) {
  // Only "edac" reports carry counters; those of other sources are passed on as their own line.
  if (report.source != "edac") return report.source + ": " + report.line;
  std::string text = EdacPlace(report.count) + ":";
  if (report.count.hasCorrected)
    text += " corrected +" + std::to_string(report.newCorrected) + " = " + std::to_string(report.count.corrected);
  if (report.count.hasCorrected && report.count.hasUncorrected) text += ",";
  // With both counters the text ends like "corrected +2 = 7, uncorrected +1 = 1": what is new,
  // then the total.
  if (report.count.hasUncorrected)
    text += " uncorrected +" + std::to_string(report.newUncorrected) + " = " +
            std::to_string(report.count.uncorrected);
  return text;
}

std::string NoteLine(const RunNote& note) {
  // Only a disk note names its slot and drive; for other kinds the text has to say what it is
  // about.
  if (note.kind == LoadKind::kDisk)
    return "Note: Disk " + std::to_string(ShownNumber(note.index)) + "  " + note.drive + ": " + note.text;
  return "Note: " + note.text;
}

std::string OutputLossLine(const OutputLoss& loss) {
  // The metrics file is replaced as a whole, so there are no lost lines to count, only whether its
  // last state was kept.
  if (loss.output == "metrics")
    return std::string("metrics: not kept") + (loss.neverWritten ? " (never written)" : "") + ": " +
           loss.reason;
  return loss.output + ": " + Plural(loss.linesLost, "line", "lines") + " could not be written" +
         (loss.neverWritten ? " (nothing was)" : "") + ": " + loss.reason;
}

std::vector<std::string> SummaryLines(const RunSummary& summary) {
  std::vector<std::string> lines;
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", summary.at.monotonicSeconds);
  lines.push_back(std::string("Run ended (") + EndReasonName(summary.reason) + ") after " +
                  elapsed + " sec, exit status " + std::to_string(summary.exitStatus));
  lines.push_back(FitRow(RunTimeFields(summary.at), 0));
  // Sums memory errors, CPU errors, failed reads, SMART errors and machine errors. Slow reads and
  // output losses get lines of their own and are not added.
  std::int64_t errors = 0;
  for (const MemoryFigures& memory : summary.memory) {
    lines.push_back(MemoryRow(memory));
    errors += memory.status.m_nErrorCount;
    const FailingBits bits = FailingBitsOf(summary.badPages, memory.instance);
    if (bits.any != 0) {
      std::string row = "  failing bits " + HexWord(bits.any) + ":";
      // Bits are numbered from 0 at the low end, and those that never failed are left out: " bit 3
      // x4 bit 17 x1".
      for (int b = 0; b < 64; ++b)
        if (bits.counts[b] != 0) row += " bit " + std::to_string(b) + " x" + std::to_string(bits.counts[b]);
      lines.push_back(row);
    }
  }
  // The testers together, by the wall clock of all their passes.
  if (const MemoryTotal total = MemoryTotalOf(summary.memory); total.bytes > 0 && total.seconds > 0.0) {
    char row[96];
    std::snprintf(row, sizeof row, "Memory total: %.2f GB/s over %.1f sec of passes", total.GibPerSecond(),
                  total.seconds);
    lines.push_back(row);
  }
  if (summary.cpuRan) {
    lines.push_back(CpuRow(summary.cpu));
    errors += static_cast<std::int64_t>(summary.cpu.errors);
    if (!summary.cpu.perCpu.empty()) {
      std::string verified = "CPU results verified per logical CPU:";
      for (const CpuCount& c : summary.cpu.perCpu) {
        verified += ' ';
        verified += std::to_string(c.cpu);
        verified += ':';
        verified += std::to_string(c.verified);
      }
      lines.push_back(verified);
    }
    // The CPU named in every error is the one that computes wrongly.
    if (summary.cpu.errors > 0) {
      std::string named = "CPU errors per logical CPU:";
      // Only CPUs with errors are named, while the verified counts above list every entry.
      for (const CpuCount& c : summary.cpu.perCpu) {
        if (c.errors == 0) continue;
        named += ' ';
        named += std::to_string(c.cpu);
        named += ':';
        named += std::to_string(c.errors);
      }
      lines.push_back(named);
    }
    for (const CpuError& e : summary.cpuErrors) lines.push_back("CPU error: " + CpuErrorText(e));
  }
  for (const DiskFigures& disk : summary.disks) {
    // A new string for each disk, so a disk without a speed reads "-" and not the speed of the one
    // before.
    std::string speed;
    lines.push_back(DiskRow(disk, &speed));
    // Added to the row just pushed, so it must come before the next push_back.
    if (disk.readUnderWay) lines.back() += std::string("  (") + kDiskReadUnderWayText + ")";
    errors += disk.status.m_nErrorCount + disk.smartErrors;
    lines.push_back("  " + LatencyClassesText(disk.status));
    if (disk.status.m_nSlowReads > 0) {
      std::string slow = "  " + Plural(disk.status.m_nSlowReads, "slow read", "slow reads") +
                         " (" + std::to_string(summary.slowReadMs) + " ms or more)";
      // The count can be larger than the list of reads kept: 500 counted with 100 kept adds ", the
      // first 100 listed".
      if (disk.status.m_nSlowReads > static_cast<std::int64_t>(disk.slowReads.size()))
        slow += ", the first " + std::to_string(disk.slowReads.size()) + " listed";
      lines.push_back(slow);
      for (const DiskSlowRead& read : disk.slowReads) lines.push_back("  slow read: " + SlowReadText(read));
    }
    if (!disk.badRanges.empty()) {
      std::int64_t bytes = 0;
      // Sums all the ranges, including those that RangesText only counts past the sixteenth.
      for (const ByteRange& r : disk.badRanges) bytes += r.bytes;
      std::string row = "  bad sectors: " + Plural(static_cast<std::int64_t>(disk.badRanges.size()),
                                                   "range", "ranges") +
                        ", " + std::to_string(bytes) + " bytes (offset+bytes): " +
                        RangesText(disk.badRanges, 16);
      if (disk.chunksNotNarrowed > 0)
        row += "; " + Plural(disk.chunksNotNarrowed, "failed read", "failed reads") +
               " reported whole, not narrowed";
      lines.push_back(row);
    }
    if (!disk.smartDevice.empty() && !disk.smartFirst.empty()) {
      std::string row = "  SMART " + disk.smartDevice + ", start -> end:";
      for (const SmartValue& first : disk.smartFirst) {
        // Starts from the first value, so a counter with no match among the last values reads as
        // unchanged, such as "8 -> 8".
        std::uint64_t end = first.value;
        for (const SmartValue& last : disk.smartLast)
          if (last.key == first.key) end = last.value;
        row += " " + first.key + " " + std::to_string(first.value) + " -> " + std::to_string(end);
        // Compares addresses to find the last element, which works only because the loop takes its
        // elements by reference.
        if (&first != &disk.smartFirst.back()) row += ",";
      }
      if (disk.smartErrors > 0) row += "  (" + Plural(disk.smartErrors, "SMART error", "SMART errors") + ")";
      lines.push_back(row);
    }
  }
  bool anyPhysical = false;
  for (const BadPage& page : summary.badPages) {
    lines.push_back(BadPageLine(page));
    anyPhysical = anyPhysical || page.hasPhysicalAddress;
  }
  // One line for all pages, ready to be copied whole. Pages without a physical address cannot be
  // named to the kernel and are passed over.
  if (anyPhysical) {
    std::string params = "Kernel parameters to keep these pages out of use:";
    for (const BadPage& page : summary.badPages)
      if (page.hasPhysicalAddress) params += " " + MemmapParameter(page.physicalAddress);
    lines.push_back(params);
  }
  const MachineFigures& machine = summary.machine;
  for (const EdacCount& end : machine.countsAtEnd) {
    // Stays null for a place that was not counted at the start; its start value then reads "-".
    const EdacCount* start = nullptr;
    for (const EdacCount& s : machine.countsAtStart)
      if (s.controller == end.controller && s.location == end.location) start = &s;
    // Every controller's totals; a DIMM where it has counted anything.
    if (!end.location.empty() && end.corrected == 0 && end.uncorrected == 0) continue;
    std::string row = EdacPlace(end);
    row[0] = 'M';
    row += ":";
    // Adds one counter to the row, or nothing where the place lacks it. A row still ending in a
    // colon has no counter yet and gets no comma: "Memory controller 0: corrected 3 -> 5,
    // uncorrected 0 -> 0".
    const auto counter = [&](const char* name, bool has, std::uint64_t at, std::uint64_t now) {
      if (!has) return;
      if (row.back() != ':') row += ",";
      row += std::string(" ") + name + " " + (start ? std::to_string(at) : std::string("-")) + " -> " +
             std::to_string(now);
    };
    // The 0 is never printed, as the lambda writes "-" without a start; it only avoids reading
    // through a null pointer.
    counter("corrected", end.hasCorrected, start ? start->corrected : 0, end.corrected);
    counter("uncorrected", end.hasUncorrected, start ? start->uncorrected : 0, end.uncorrected);
    lines.push_back(row);
  }
  if (machine.errors > 0)
    lines.push_back("Machine: " + Plural(machine.errors, "error", "errors") +
                    " reported by the machine itself");
  errors += machine.errors;
  for (const OutputLoss& loss : summary.outputLosses) lines.push_back(OutputLossLine(loss));
  if (summary.slowReadsFailed)
    lines.push_back("Slow reads fail this run (--fail-on-slow): reads of " +
                    std::to_string(summary.slowReadMs) + " ms or more");
  // Has to stay below the last addition to `errors`, or the line would show too few.
  lines.push_back(ErrorSummaryLine(errors));
  // "0 Errors Detected." of a run stopped early proves less than was asked:
  // said last, where it is read.
  if (summary.verdict == Verdict::kIncomplete) {
    std::string line = "Incomplete: a signal stopped the run before its planned end";
    // Without a planned length the parenthesis is left out.
    if (summary.plannedSeconds > 0.0) {
      char planned[64];
      std::snprintf(planned, sizeof planned, " (%.0f sec)", summary.plannedSeconds);
      line += planned;
    }
    lines.push_back(line + ", exit status " + std::to_string(summary.exitStatus));
  }
  return lines;
}

}  // namespace cli
