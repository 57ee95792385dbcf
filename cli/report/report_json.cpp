/*
 * Builds one JSON object for each event of a run and turns it into a line of text. Each event
 * builder starts from the stamped object, which carries the type and the times, and then adds the
 * fields of its own event. The Add functions fill an object that already exists, so the same
 * figures can stand at the top level of an update or as an element of an array in the start and
 * the summary. Keys are written in the order they are first assigned, so moving a statement moves
 * its key in the output. Nothing is kept between calls: an object depends on its arguments alone.
 */
#include "cli/report/report_json.h"

#include "cli/report/report_text.h"

#include <cmath>

namespace cli {
namespace {

using json = nlohmann::ordered_json;

// The common head of every event, so these keys come first on each line. The monotonic figure is
// written under two names, `monotonic_s` and `elapsed_s`.
json Stamped(const char* type, const Timestamp& at) {
  json object;
  object["type"] = type;
  object["monotonic_s"] = at.monotonicSeconds;
  object["wall_time"] = IsoUtcTime(at.wallMilliseconds);
  object["wall_time_unix_ms"] = at.wallMilliseconds;
  object["elapsed_s"] = at.monotonicSeconds;
  // A negative remaining time leaves the key out altogether instead of writing null; 0.0 is still
  // written.
  if (at.remainingSeconds >= 0.0) object["remaining_s"] = at.remainingSeconds;
  return object;
}

// Adds to the keys already in `object`, so an update keeps its stamp in front of the figures. The
// tester number goes through ShownNumber, like the numbers in errors and notes, so that lines
// about one tester can be matched.
void AddMemory(json& object, const MemoryFigures& memory) {
  const MemoryTestStatus& s = memory.status;
  object["tester"] = ShownNumber(memory.instance);
  object["size_mib"] = memory.sizeMegabytes;
  // A negative cpu means there is none to name. The node is then not looked at, and both keys stay
  // present as null.
  if (memory.cpu >= 0) {
    object["cpu"] = memory.cpu;
    object["numa_node"] = memory.node;
  } else {
    object["cpu"] = nullptr;
    object["numa_node"] = nullptr;
  }
  object["page_bytes"] = memory.pageBytes;
  object["state"] = s.m_nState;
  object["copy_time_s"] = s.m_dCopyTime;
  object["copy_gib_per_s"] = s.m_dCopySpeed;
  object["compare_time_s"] = s.m_dCompareTime;
  object["compare_gib_per_s"] = s.m_dCompareSpeed;
  object["compare_passes"] = s.m_nCompareCount;
  object["errors"] = s.m_nErrorCount;
  object["last_compare_unix_s"] = s.m_nLastCompareTime;
  object["bytes"] = PassBytesOf(s);
  if (!memory.patterns.empty()) {
    // The counts are indexed by the pattern's enum value, not by its place in the list: a list
    // holding only the pattern of value 3 reads patternPasses[3]. Patterns outside the list are
    // not written, and an empty list writes no `pattern_passes` key.
    json passes = json::object();
    for (const MemoryPattern p : memory.patterns)
      passes[MemoryPatternName(p)] = memory.patternPasses[static_cast<int>(p)];
    object["pattern_passes"] = passes;
  }
}

void AddCpu(json& object, const CpuFigures& cpu) {
  object["threads"] = cpu.threads;
  object["busy_ms"] = cpu.busyMilliseconds;
  object["idle_ms"] = cpu.idleMilliseconds;
  object["phase"] = CpuPhaseName(cpu.phase);
  // Without checking, the result and error keys are absent, so a missing check can't be read as
  // zero errors.
  if (cpu.checked) {
    object["method"] = cpu.method;
    object["kernel"] = cpu.kernel;
    object["verified_results"] = cpu.verifiedResults;
    object["errors"] = cpu.errors;
  }
}

// Both results are written in hexadecimal by HexAddress, so that differing digits can be compared
// by eye.
json CpuErrorJson(const CpuError& error) {
  json object;
  object["batch"] = error.batch;
  object["first_cpu"] = error.firstCpu;
  object["second_cpu"] = error.secondCpu;
  object["first_result"] = HexAddress(error.firstResult);
  object["second_result"] = HexAddress(error.secondResult);
  return object;
}

void AddDisk(json& object, const DiskFigures& disk) {
  object["slot"] = ShownNumber(disk.slot);
  object["drive"] = disk.drive;
  object["bytes_read"] = disk.status.m_nBytesRead;
  object["read_time_s"] = disk.status.m_dReadTime;
  object["mib_per_s"] = DiskMebibytesPerSecond(disk.status);
  object["errors"] = disk.status.m_nErrorCount;
  json classes = json::object();
  // Every latency class gets a key, those with a count of zero too, so the set of keys is the same
  // on each line.
  for (int c = 0; c < kDiskLatencyClasses; ++c) classes[DiskLatencyClassName(c)] = disk.status.m_nLatencyCounts[c];
  object["latency_ms_classes"] = classes;
  object["timed_read_s"] = disk.status.m_dLatencySeconds;
  object["slow_read_count"] = disk.status.m_nSlowReads;
  object["device_bytes"] = disk.deviceBytes;
  object["passes_done"] = disk.status.m_nPassesDone;
  // The pass is counted from one: with 0 passes done it is 1, with 2 done it is 3, even if no
  // third pass follows.
  object["pass"] = disk.status.m_nPassesDone + 1;
  object["pass_bytes"] = disk.status.m_nPassBytes;
  const double device = static_cast<double>(disk.deviceBytes);
  // A device size of zero would make this a division by zero, so the fraction is then 0.0. With 50
  // bytes of the pass read on a device of 200 it is 0.25.
  object["pass_fraction"] = disk.deviceBytes > 0 ? static_cast<double>(disk.status.m_nPassBytes) / device : 0.0;
  // Both arms are wrapped in json because a conditional needs one common type. An end time of zero
  // or less means none is known and gives null.
  object["pass_end_unix_ms"] =
      disk.passEndWallMilliseconds > 0 ? json(disk.passEndWallMilliseconds) : json(nullptr);
  object["smart_errors"] = disk.smartErrors;
}

// Milliseconds to the microsecond, as the clock gives them.
double RoundedMilliseconds(double ms) { return std::round(ms * 1000.0) / 1000.0; }

// The time is rounded to three decimals: 12.34567 ms becomes 12.346.
json SlowReadJson(const DiskSlowRead& read) {
  json object;
  object["offset"] = read.offset;
  object["bytes"] = read.bytes;
  object["ms"] = RoundedMilliseconds(read.milliseconds);
  object["failed"] = read.failed;
  return object;
}

json SmartValuesJson(const std::vector<SmartValue>& values) {
  // Starting from an empty object makes an empty list come out as {} and not null. A key that
  // occurs twice keeps its first place and its last value.
  json object = json::object();
  for (const SmartValue& v : values) object[v.key] = v.value;
  return object;
}

// What SMART gave a disk: its device and the counters at the first and the
// last reading; null where it was not watched or gave no counters.
json SmartJson(const DiskFigures& disk) {
  // Only the device and the first reading decide about null; an empty last reading gives an empty
  // `end` object.
  if (disk.smartDevice.empty() || disk.smartFirst.empty()) return json(nullptr);
  json object;
  object["device"] = disk.smartDevice;
  object["start"] = SmartValuesJson(disk.smartFirst);
  object["end"] = SmartValuesJson(disk.smartLast);
  return object;
}

// Lets an Add function, which fills an object given to it, be used where a new value is needed,
// such as an array element. Figures is deduced from both arguments, so the function and the
// figures must agree in type.
template <typename Figures>
json Object(void (*add)(json&, const Figures&), const Figures& figures) {
  json object = json::object();
  add(object, figures);
  return object;
}

json PageJson(const BadPage& page) {
  json object;
  object["tester"] = ShownNumber(page.instance);
  object["offset"] = page.offset;
  object["virtual_address"] = HexAddress(page.virtualAddress);
  // The key stays when the physical address is unknown, with null as its value, so that a made-up
  // address never appears.
  object["physical_address"] =
      page.hasPhysicalAddress ? json(HexAddress(page.physicalAddress)) : json(nullptr);
  object["pattern"] = MemoryPatternName(page.pattern);
  object["first_bad_offset"] = page.firstBadOffset;
  object["expected"] = HexWord(page.expected);
  object["actual"] = HexWord(page.actual);
  object["bits"] = HexWord(page.Bits());
  return object;
}

// [[offset, bytes], ...], bytes on the device.
json RangesJson(const std::vector<ByteRange>& ranges) {
  // No ranges give [] and not null. One range of 512 bytes at offset 4096 gives [[4096, 512]].
  json array = json::array();
  for (const ByteRange& r : ranges) array.push_back(json::array({r.offset, r.bytes}));
  return array;
}

// Shared by memory updates, which bring their total with them, and the summary, which works it out
// from its testers' figures.
json MemoryTotalJson(const MemoryTotal& total) {
  json object;
  object["gib_per_s"] = total.GibPerSecond();
  object["bytes"] = total.bytes;
  object["seconds"] = total.seconds;
  return object;
}

// Elements keep the order of the input, one for each tester. SummaryJson relies on this when it
// goes back to add keys by index.
json MemoryArray(const std::vector<MemoryFigures>& memory) {
  json array = json::array();
  for (const MemoryFigures& m : memory) array.push_back(Object(AddMemory, m));
  return array;
}

// Keeps the input order too, for the same reason: the summary later extends element i with the
// figures of disk i.
json DiskArray(const std::vector<DiskFigures>& disks) {
  json array = json::array();
  for (const DiskFigures& d : disks) array.push_back(Object(AddDisk, d));
  return array;
}

}  // namespace

// Loads that do not run still have their keys: an empty array for memory and disks, null for the
// CPU.
json StartJson(const RunStart& start) {
  json object = Stamped("start", start.at);
  object["version"] = start.version;
  object["duration_s"] = start.durationSeconds;
  object["stop_on_error"] = start.stopOnError;
  object["slow_read_ms"] = start.slowReadMs;
  object["fail_on_slow"] = start.failOnSlow;
  object["disk_passes"] = start.diskPasses;
  object["memory"] = MemoryArray(start.memory);
  object["cpu"] = start.cpuRunning ? Object(AddCpu, start.cpu) : json(nullptr);
  object["disks"] = DiskArray(start.disks);
  return object;
}

// Only the figures that belong to the update's kind are read. The memory and CPU cases return
// inside the switch; whatever leaves it is written as a disk.
json UpdateJson(const LoadUpdate& update) {
  switch (update.kind) {
    case LoadKind::kMemory: {
      json object = Stamped("memory", update.at);
      AddMemory(object, update.memory);
      object["memory_total"] = MemoryTotalJson(update.memoryTotal);
      return object;
    }
    case LoadKind::kCpu: {
      json object = Stamped("cpu", update.at);
      AddCpu(object, update.cpu);
      return object;
    }
    case LoadKind::kDisk:
    case LoadKind::kMachine:  // the machine sends errors only
      break;
  }
  json object = Stamped("disk", update.at);
  AddDisk(object, update.disk);
  return object;
}

namespace {

// A memory controller's counters; a counter it does not have is null.
json EdacJson(const EdacCount& count) {
  json object;
  object["controller"] = count.controller;
  object["location"] = count.location;
  object["dimm"] = count.label;
  object["corrected"] = count.hasCorrected ? json(count.corrected) : json(nullptr);
  object["uncorrected"] = count.hasUncorrected ? json(count.uncorrected) : json(nullptr);
  return object;
}

json MachineReportJson(const MachineReport& report) {
  json object;
  object["source"] = report.source;
  if (report.source == "edac") {
    json count = EdacJson(report.count);
    // Copies the counter keys one by one to this level, so they stand beside `source` and not in a
    // nested object. Reports from other sources carry their text in `line` instead.
    for (auto& [key, value] : count.items()) object[key] = value;
    object["new_corrected"] = report.newCorrected;
    object["new_uncorrected"] = report.newUncorrected;
  } else {
    object["line"] = report.line;
  }
  return object;
}

}  // namespace

// Both sizes are in the same unit, so their quotient is the progress: 512 locked of 2048 is a
// quarter.
json LockJson(const LockProgress& progress) {
  json object = Stamped("lock", progress.at);
  object["tester"] = ShownNumber(progress.instance);
  object["size_mib"] = progress.sizeMegabytes;
  object["locked_mib"] = progress.lockedMegabytes;
  return object;
}

json NoteJson(const RunNote& note) {
  json object = Stamped("note", note.at);
  object["source"] = note.source;
  object["load"] = note.kind == LoadKind::kDisk ? "disk" : note.kind == LoadKind::kCpu ? "cpu"
                   : note.kind == LoadKind::kMemory                                   ? "memory"
                                                                                      : "machine";
  // A note of a disk names its slot; the others belong to no numbered load.
  const bool disk = note.kind == LoadKind::kDisk;
  // `index` and `drive` are present in every note, null unless it is about a disk, while `slot`
  // appears for disks only.
  object["index"] = disk ? json(ShownNumber(note.index)) : json(nullptr);
  if (disk) object["slot"] = ShownNumber(note.index);
  object["drive"] = disk ? json(note.drive) : json(nullptr);
  object["text"] = note.text;
  return object;
}

json WarningJson(const SlowReadWarning& warning) {
  json object = Stamped("warning", warning.at);
  // The type says that this is a warning, this key says which one. `slow_reads` further down is
  // the total so far, while the offset, bytes and time describe the one read that caused the line.
  object["warning"] = "slow_read";
  object["load"] = "disk";
  object["index"] = ShownNumber(warning.index);
  object["slot"] = ShownNumber(warning.index);
  object["drive"] = warning.drive;
  object["offset"] = warning.read.offset;
  object["bytes"] = warning.read.bytes;
  object["ms"] = RoundedMilliseconds(warning.read.milliseconds);
  object["failed"] = warning.read.failed;
  object["slow_reads"] = warning.totalSlowReads;
  object["slow_read_ms"] = warning.slowReadMs;
  object["fails_run"] = warning.failsRun;
  return object;
}

// The load, index, drive, counts and pages are written for every kind of load; the remaining keys
// depend on the kind. `new_errors` counts what this event adds, `errors` is the total.
json ErrorJson(const ErrorEvent& error) {
  json object = Stamped("error", error.at);
  const bool disk = error.kind == LoadKind::kDisk;
  object["load"] = disk ? "disk" : error.kind == LoadKind::kCpu ? "cpu"
                   : error.kind == LoadKind::kMemory       ? "memory"
                                                           : "machine";
  // `index` is the load's number as shown, and under its own name too.
  object["index"] = ShownNumber(error.index);
  if (disk) object["slot"] = ShownNumber(error.index);
  if (error.kind == LoadKind::kMemory) object["tester"] = ShownNumber(error.index);
  object["drive"] = disk ? json(error.drive) : json(nullptr);
  object["new_errors"] = error.newErrors;
  object["errors"] = error.totalErrors;
  // Written for every load, so an error without bad pages has an empty array here.
  json pages = json::array();
  for (const BadPage& page : error.newPages) pages.push_back(PageJson(page));
  object["pages"] = pages;
  if (disk) object["bad_ranges"] = RangesJson(error.badRanges);
  if (disk) {
    json smart = json::array();
    for (const SmartChange& c : error.smartChanges) {
      json one;
      one["attribute"] = c.attribute;
      one["name"] = c.name;
      one["before"] = c.before;
      one["after"] = c.after;
      smart.push_back(one);
    }
    object["smart"] = smart;
    object["smart_errors"] = error.smartErrors;
  }
  if (error.kind == LoadKind::kCpu) {
    json cpuErrors = json::array();
    for (const CpuError& e : error.newCpuErrors) cpuErrors.push_back(CpuErrorJson(e));
    object["cpu_errors"] = cpuErrors;
  }
  if (error.kind == LoadKind::kMachine) {
    json reports = json::array();
    for (const MachineReport& r : error.machineReports) reports.push_back(MachineReportJson(r));
    object["machine"] = reports;
  }
  return object;
}

json SummaryJson(const RunSummary& summary) {
  json object = Stamped("summary", summary.at);
  object["reason"] = EndReasonName(summary.reason);
  object["verdict"] = VerdictName(summary.verdict);
  object["exit_status"] = summary.exitStatus;
  object["elapsed_s"] = summary.at.monotonicSeconds;
  object["memory"] = MemoryArray(summary.memory);
  object["memory_total"] = MemoryTotalJson(MemoryTotalOf(summary.memory));
  object["cpu"] = summary.cpuRan ? Object(AddCpu, summary.cpu) : json(nullptr);
  // Indexing a null value by key would turn it into an object, so these keys are added only where
  // the CPU ran and `cpu` is already an object. Unchecked runs have no results for each CPU to
  // show.
  if (summary.cpuRan && summary.cpu.checked) {
    json perCpu = json::array();
    for (const CpuCount& c : summary.cpu.perCpu) {
      json one;
      one["cpu"] = c.cpu;
      one["verified_results"] = c.verified;
      one["errors"] = c.errors;
      perCpu.push_back(one);
    }
    object["cpu"]["per_cpu"] = perCpu;
    json cpuErrors = json::array();
    for (const CpuError& e : summary.cpuErrors) cpuErrors.push_back(CpuErrorJson(e));
    object["cpu"]["cpu_errors"] = cpuErrors;
  }
  object["disks"] = DiskArray(summary.disks);
  // Extends the elements made by DiskArray; index i means the same disk in both lists. These keys
  // appear only in the summary, not in the disk rows of the start or of an update.
  for (std::size_t i = 0; i < summary.disks.size(); ++i) {
    object["disks"][i]["stop_state"] =
        summary.disks[i].readUnderWay ? kDiskReadUnderWayText : "stopped";
    json slow = json::array();
    for (const DiskSlowRead& read : summary.disks[i].slowReads) slow.push_back(SlowReadJson(read));
    object["disks"][i]["slow_reads"] = slow;
    object["disks"][i]["bad_ranges"] = RangesJson(summary.disks[i].badRanges);
    object["disks"][i]["chunks_not_narrowed"] = summary.disks[i].chunksNotNarrowed;
    object["disks"][i]["smart"] = SmartJson(summary.disks[i]);
  }
  object["slow_read_ms"] = summary.slowReadMs;
  object["fail_on_slow"] = summary.failOnSlow;
  object["slow_reads_failed"] = summary.slowReadsFailed;
  for (std::size_t i = 0; i < summary.memory.size(); ++i) {
    // The bad pages of all testers are in one list, so the tester's are picked out by its raw
    // instance, not by the shown number.
    const FailingBits bits = FailingBitsOf(summary.badPages, summary.memory[i].instance);
    object["memory"][i]["failing_bits"] = HexWord(bits.any);
    object["memory"][i]["bit_errors"] = bits.counts;
  }
  json pages = json::array();
  json memmap = json::array();
  for (const BadPage& page : summary.badPages) {
    pages.push_back(PageJson(page));
    // A page without a physical address gives no parameter, so this list can be shorter than
    // `bad_pages` and the two must not be matched by index: three pages, one without an address,
    // give three and two entries.
    if (page.hasPhysicalAddress) memmap.push_back(MemmapParameter(page.physicalAddress));
  }
  object["bad_pages"] = pages;
  object["memmap"] = memmap;
  json losses = json::array();
  for (const OutputLoss& loss : summary.outputLosses) {
    json l;
    l["output"] = loss.output;
    l["path"] = loss.path;
    l["lines_lost"] = loss.linesLost;
    l["never_written"] = loss.neverWritten;
    l["reason"] = loss.reason;
    losses.push_back(l);
  }
  object["outputs_lost"] = losses;
  json machine;
  machine["memory_controllers_read"] = summary.machine.countersRead;
  machine["kernel_log"] = summary.machine.kernelLog.empty() ? json(nullptr) : json(summary.machine.kernelLog);
  machine["errors"] = summary.machine.errors;
  machine["disk_io_error_lines"] = summary.machine.diskLines;
  json controllers = json::array();
  // The readings at the end decide which rows there are; a controller seen only at the start gets
  // none.
  for (const EdacCount& end : summary.machine.countsAtEnd) {
    json row = EdacJson(end);
    // The plain counter keys hold the end values without saying so. They are removed here and
    // written again below as separate start and end figures.
    row.erase("corrected");
    row.erase("uncorrected");
    const EdacCount* start = nullptr;
    // Rows are matched by controller and location together. Without a match `start` stays null,
    // and the start figures become null while the end figures are still written.
    for (const EdacCount& s : summary.machine.countsAtStart)
      if (s.controller == end.controller && s.location == end.location) start = &s;
    const auto counter = [](bool has, const EdacCount* c, std::uint64_t value) {
      return has && c ? json(value) : json(nullptr);
    };
    // The value is worked out before the call, so it needs its own null check. The 0 used there is
    // never written, because the lambda returns null for a null pointer.
    row["corrected_start"] = counter(end.hasCorrected, start, start ? start->corrected : 0);
    row["corrected_end"] = counter(end.hasCorrected, &end, end.corrected);
    row["uncorrected_start"] = counter(end.hasUncorrected, start, start ? start->uncorrected : 0);
    row["uncorrected_end"] = counter(end.hasUncorrected, &end, end.uncorrected);
    controllers.push_back(row);
  }
  machine["memory_controllers"] = controllers;
  object["machine"] = machine;
  return object;
}

// An indent of -1 puts the object on one line, and line breaks inside strings are escaped, so one
// event is exactly one line. Text that is not valid UTF-8, possible in a path or a log line, gets
// replacement characters; the default handler would throw and lose the whole line.
std::string JsonLine(const nlohmann::ordered_json& object) {
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace cli
