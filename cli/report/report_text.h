// Texts shared by the outputs of a headless run: the status rows in the
// dialog's own wording and formatting, times, addresses and the summary.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/report/run_report.h"

namespace cli {

// Wall-clock milliseconds since 1970 UTC as ISO 8601 with milliseconds,
// "2026-12-24T14:05:01.123Z".
std::string IsoUtcTime(std::int64_t wallMilliseconds);

// The local clock time of the dialog, "14:05:01".
std::string LocalClockTime(std::int64_t wallMilliseconds);

// "0x" and lower-case hexadecimal digits.
std::string HexAddress(std::uint64_t value);
// A 64-bit word as "0x" and 16 lower-case hex digits.
std::string HexWord(std::uint64_t value);

// The kernel parameter that keeps the 4 KiB page at `physicalAddress` out of
// use: "memmap=4K$0x1234000".
std::string MemmapParameter(std::uint64_t physicalAddress);

// "busy", "idle", or "off" before the first phase.
const char* CpuPhaseName(std::int32_t phase);
const char* EndReasonName(EndReason reason);  // "duration", "signal", "stop-on-error", "refused"
const char* VerdictName(Verdict verdict);      // "pass", "fail", "incomplete", "refused"

// The key of latency class `c` (0..kDiskLatencyClasses-1): its bound in ms,
// "5" ... "500", and "inf" for the last.
const char* DiskLatencyClassName(int c);

// MiB/s over the time spent in successful reads; 0 until a read was timed.
double DiskMebibytesPerSecond(const DiskTestStatus& status);

// One field of a status row. When a row must be cut to a terminal's width,
// the fields of least `keep` go first; kKeepAlways fields (the load's name and
// its error count) stay.
struct RowField {
  std::string text;
  int keep = 0;
  bool errors = false;  // the load's error count
};
inline constexpr int kKeepAlways = 100;

// Characters a terminal shows for UTF-8 `text` (one per code point).
std::size_t DisplayWidth(const std::string& text);
// The fields joined by two spaces, cut to at most `columns` characters (0: no
// limit) by leaving out whole fields; where the kept ones are still too wide,
// the error count first and the rest cut short.
std::string FitRow(const std::vector<RowField>& fields, std::size_t columns);

// Seconds as "0:01:05", "12:00:00", "2d 03:04:05" (rounded down).
std::string ClockDuration(double seconds);
// "Elapsed: 0:01:05", and with a planned end "Remaining: 0:28:55".
std::vector<RowField> RunTimeFields(const Timestamp& at);

// The fields of the rows below, in order.
std::vector<RowField> MemoryRowFields(const MemoryFigures& memory);
std::vector<RowField> CpuRowFields(const CpuFigures& cpu);
std::vector<RowField> DiskRowFields(const DiskFigures& disk, std::string* speed);
// "Memory 0  locking 6144 MB...", "Memory 0  locked 1536 of 6144 MB (25%)".
std::vector<RowField> LockRowFields(const LockProgress& progress);
std::string LockLine(const LockProgress& progress);

// One row of the status block / plain lines per load, numbered as shown
// (memory testers from 1, disk slots 1 to 5):
// "Memory 1  16 MB  Copy Time: 2.500 msec  Ave Speed: 12.34 GB/s  Compare Time: ...
//  Ave Speed: ...  Last Compare: 14:05:01  Count: 3  Errors: 0"; a figure not
// measured yet reads "-".
std::string MemoryRow(const MemoryFigures& memory);
// "CPU  4 threads  busy".
std::string CpuRow(const CpuFigures& cpu);
// One CPU error: the batch and both CPUs with what each computed.
std::string CpuErrorText(const CpuError& error);
// With the patterns of quorlin-cli's cycles, "  Passes: page 3 address 3 ..."
// follows the errors.
// "Disk 1  vda  482.59 MB/s  0.24 GB Read / 0 Errors", and once the device
// size is known "  Pass 2  37% of 1.00 GB  ends 14:05:01". The dialog's speed text
// keeps what it showed until a read has been timed: `speed` holds that text
// between calls ("-" at first).
std::string DiskRow(const DiskFigures& disk, std::string* speed);

// The dialog's error summary line over every error of the run (bad pages and
// failed reads): "0 Errors Detected.", "1 Error Detected!".
std::string ErrorSummaryLine(std::int64_t errors);

// An error event as one line, without the time:
// "Memory 1: 1 new bad page, 3 in all: offset 0x5000 at 0x7f12... (physical 0x1234000)"
// "Disk 1  vda: 2 new failed reads, 2 in all; bad bytes 1049088+512",
// "Disk 1  sda: SMART ata_197 Current_Pending_Sector rose from 0 to 8 (1 SMART error in all)".
std::string ErrorLine(const ErrorEvent& error);

// One SMART rise: "SMART ata_5 Reallocated_Sector_Ct rose from 0 to 8".
std::string SmartChangeText(const SmartChange& change);

// Byte ranges as "1049088+512, 2096128+2048": at most `most` of them, then
// " and N more".
std::string RangesText(const std::vector<ByteRange>& ranges, std::size_t most);

// The bad-block list of `ranges` in blocks of `blockBytes` (a power of two):
// one decimal block number per line, ascending, each once. A block is bad
// when any byte of it is in a range. Only blocks that lie wholly on a volume
// of `volumeBytes` are listed (0: any), as a surface scan in such blocks
// lists them, so a file system of that block size takes the list as it is.
std::string BadBlockListText(const std::vector<ByteRange>& ranges, std::int64_t blockBytes,
                             std::int64_t volumeBytes);
// Where a memory controller's counters are: "memory controller mc0",
// "memory controller mc0 DIMM_A1 (dimm0)".
std::string EdacPlace(const EdacCount& count);
// One report of the machine: "memory controller mc0 DIMM_A1 (dimm0): corrected
// +1 = 6, uncorrected +0 = 0", "kmsg: mce: [Hardware Error]: ...".
std::string MachineReportText(const MachineReport& report);

// A note: "Note: Disk 1  sda: no SMART (...)", "Note: no memory controller counters".
std::string NoteLine(const RunNote& note);

// A slow read as it came, without the time:
// "Disk 1  vda: slow read: 1048576 bytes at offset 3145728 took 612.3 ms (limit 500 ms), 2 in all".
std::string SlowReadLine(const SlowReadWarning& warning);

// One bad page: "Bad page: memory 1 offset 0x5000 at 0x7f.. physical 0x1234000".
std::string BadPageLine(const BadPage& page);

// What an output file could not keep:
// "log: 3 lines could not be written: cannot write /var/log/q.jsonl: No space left on device",
// "metrics: not kept: cannot write /x/q.prom: No space left on device".
std::string OutputLossLine(const OutputLoss& loss);

// The lines of the summary: how the run ended, each load's final row, every
// bad page with its kernel parameter where known, what an output file could
// not keep, and the error summary line; after it, for a run cut short, the
// line that says it is incomplete.
std::vector<std::string> SummaryLines(const RunSummary& summary);

}  // namespace cli
