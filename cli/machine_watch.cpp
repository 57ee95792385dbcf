#include "cli/machine_watch.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace cli {
namespace {

// Most log lines a run carries in its events and notes; beyond them the
// lines are only counted (a failing part can fill the log).
constexpr std::int64_t kLinesCarried = 1024;
constexpr std::int64_t kNotesGiven = 64;
constexpr std::int64_t kDiskNotesEach = 16;
// Most records read from the log at one poll.
constexpr std::size_t kRecordsPerPoll = 4096;

bool Contains(const std::string& line, const char* text) { return line.find(text) != std::string::npos; }

bool ContainsNoCase(const std::string& line, const char* text) {
  const std::size_t n = std::strlen(text);
  if (line.size() < n) return false;
  for (std::size_t i = 0; i + n <= line.size(); ++i) {
    std::size_t k = 0;
    while (k < n && std::tolower(static_cast<unsigned char>(line[i + k])) ==
                        std::tolower(static_cast<unsigned char>(text[k])))
      ++k;
    if (k == n) return true;
  }
  return false;
}

// The word after `marker` in `line`, up to a comma, blank or colon.
bool WordAfter(const std::string& line, const char* marker, std::string* word) {
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return false;
  const std::size_t start = at + std::strlen(marker);
  std::size_t end = start;
  while (end < line.size() && line[end] != ',' && line[end] != ' ' && line[end] != ':') ++end;
  *word = line.substr(start, end - start);
  return !word->empty();
}

int SlotOf(const std::string& name, const std::vector<std::string>& disks) {
  for (std::size_t slot = 0; slot < disks.size(); ++slot)
    if (!disks[slot].empty() && IsDriveOrPartition(name, disks[slot])) return static_cast<int>(slot);
  return -1;
}

// The kernel's reports of a failed I/O, and where each names the device.
// Block layer: "I/O error, dev sda, sector 2048 op 0x0:(READ) ...", also
// "critical medium error, dev sda, ..." and the like; page cache: "Buffer
// I/O error on dev sda1, logical block 0, async page read"; SCSI sense:
// "sd 0:0:0:0: [sda] tag#3 Sense Key : Medium Error [current]"; NVMe:
// "nvme0n1: Read(0x2) @ LBA 2048, 8 blocks, Unrecovered Read Error ...".
int DiskOfIoError(const std::string& line, const std::vector<std::string>& disks) {
  std::string name;
  if (WordAfter(line, "error, dev ", &name) || WordAfter(line, "Buffer I/O error on dev ", &name))
    return SlotOf(name, disks);
  if (Contains(line, "Medium Error") || Contains(line, "Unrecovered read error") ||
      Contains(line, "FAILED Result")) {
    const std::size_t open = line.find('[');
    const std::size_t close = open == std::string::npos ? open : line.find(']', open);
    if (close != std::string::npos) return SlotOf(line.substr(open + 1, close - open - 1), disks);
  }
  if (Contains(line, " @ LBA ")) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) return SlotOf(line.substr(0, colon), disks);
  }
  return -1;
}

EdacCount CountOf(const platform::MemoryControllerCount& c) {
  EdacCount e;
  e.controller = c.controller;
  e.location = c.location;
  e.label = c.label;
  e.hasCorrected = c.hasCorrected;
  e.hasUncorrected = c.hasUncorrected;
  e.corrected = c.corrected;
  e.uncorrected = c.uncorrected;
  return e;
}

// A counter's rise since `before`; none where it fell (the counters were
// reset, or the driver loaded again).
std::uint64_t Rise(std::uint64_t before, std::uint64_t now) { return now > before ? now - before : 0; }

}  // namespace

bool IsDriveOrPartition(const std::string& name, const std::string& drive) {
  if (name.empty() || drive.empty() || name.compare(0, drive.size(), drive) != 0) return false;
  if (name.size() == drive.size()) return true;
  std::size_t digits = drive.size();
  // "sda" -> "sda1"; a name that ends in a digit takes a "p": "nvme0n1p1", "loop0p1".
  if (std::isdigit(static_cast<unsigned char>(drive.back()))) {
    if (name[digits] != 'p') return false;
    ++digits;
  }
  if (digits >= name.size()) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(digits), name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

KernelLineVerdict ClassifyKernelLine(const std::string& line, const std::vector<std::string>& disks,
                                     bool countersRead) {
  KernelLineVerdict v;
  // A CPU that slowed itself for its heat: worth telling, no fault.
  if (Contains(line, "temperature above threshold")) {
    v.kind = KernelLineKind::kNote;
    return v;
  }
  // Machine checks ("mce: [Hardware Error]: CPU 2: Machine Check: 0 Bank 8:
  // ...", "Machine check events logged") and the errors the firmware
  // reports through APEI ("{1}[Hardware Error]: event severity: corrected").
  if (Contains(line, "[Hardware Error]") || ContainsNoCase(line, "machine check")) {
    v.kind = KernelLineKind::kError;
    return v;
  }
  // The memory controllers' driver: "EDAC MC0: 1 CE memory read error on
  // CPU_SrcID#0_Ha#0_Chan#0_DIMM#0 ...", "EDAC MC1: 1 UE ...". Where the
  // counters are read they count the same error; the line is its detail.
  if (line.compare(0, 5, "EDAC ") == 0 &&
      (Contains(line, " CE ") || Contains(line, " UE ") || ContainsNoCase(line, "error"))) {
    v.kind = countersRead ? KernelLineKind::kNote : KernelLineKind::kError;
    return v;
  }
  // PCI Express errors: corrected ones are a note, the others errors.
  if (Contains(line, "PCIe Bus Error")) {
    v.kind = Contains(line, "severity=Corrected") ? KernelLineKind::kNote : KernelLineKind::kError;
    return v;
  }
  const int slot = DiskOfIoError(line, disks);
  if (slot >= 0) {
    v.kind = KernelLineKind::kDiskError;
    v.slot = slot;
  }
  return v;
}

MachineWatch::MachineWatch(std::string edacRoot, std::string logPath)
    : m_edacRoot(std::move(edacRoot)), m_logPath(std::move(logPath)) {}

void MachineWatch::Begin(const Timestamp& at, const std::vector<std::string>& disks,
                         std::vector<RunNote>* notes) {
  m_disks = disks;
  std::vector<platform::MemoryControllerCount> counts;
  std::string why;
  m_countersRead = m_edacRoot.empty() ? platform::ReadMemoryControllerCounts(&counts, &why)
                                      : platform::ReadMemoryControllerCountsAt(m_edacRoot, &counts, &why);
  for (const auto& c : counts) m_counts.push_back(CountOf(c));
  m_start = m_counts;
  RunNote note;
  note.at = at;
  if (!m_countersRead) {
    note.source = "edac";
    note.text = why;
    notes->push_back(note);
  }
  m_logOpen = m_logPath.empty() ? m_log.Open(&why) : m_log.OpenAt(m_logPath, &why);
  if (!m_logOpen) {
    note.source = m_log.Source();
    note.text = std::string(note.source == "whea" ? "no WHEA events: " : "no kernel log: ") + why;
    notes->push_back(note);
  }
}

void MachineWatch::PollCounters(std::vector<MachineReport>* reports, std::int64_t* newErrors) {
  if (!m_countersRead) return;
  std::vector<platform::MemoryControllerCount> counts;
  std::string why;
  const bool read = m_edacRoot.empty() ? platform::ReadMemoryControllerCounts(&counts, &why)
                                       : platform::ReadMemoryControllerCountsAt(m_edacRoot, &counts, &why);
  if (!read) return;  // gone for now: the last counts stand
  std::vector<EdacCount> now;
  for (const auto& c : counts) now.push_back(CountOf(c));

  const auto before = [this](const EdacCount& c) -> const EdacCount* {
    for (const EdacCount& b : m_counts)
      if (b.controller == c.controller && b.location == c.location) return &b;
    return nullptr;
  };
  // Each controller's own totals count its errors; its DIMMs say where they
  // were. A controller without totals counts its DIMMs' rises; its totals
  // are told only where no DIMM rose (an error the driver could not place).
  struct Controller {
    bool hasTotals = false;
    std::uint64_t totalsRise = 0;
    std::uint64_t partsRise = 0;
    MachineReport totals;
    std::vector<MachineReport> parts;
  };
  std::map<std::string, Controller> controllers;
  std::vector<std::string> order;
  for (const EdacCount& c : now) {
    if (!controllers.count(c.controller)) order.push_back(c.controller);
    Controller& controller = controllers[c.controller];
    const EdacCount* b = before(c);
    if (!b) continue;  // new: its counts are its start
    MachineReport r;
    r.source = "edac";
    r.count = c;
    r.newCorrected = c.hasCorrected && b->hasCorrected ? Rise(b->corrected, c.corrected) : 0;
    r.newUncorrected = c.hasUncorrected && b->hasUncorrected ? Rise(b->uncorrected, c.uncorrected) : 0;
    const std::uint64_t rise = r.newCorrected + r.newUncorrected;
    if (c.location.empty()) {
      controller.hasTotals = c.hasCorrected || c.hasUncorrected;
      controller.totalsRise = rise;
      controller.totals = r;
    } else if (rise > 0) {
      controller.partsRise += rise;
      controller.parts.push_back(r);
    }
  }
  for (const std::string& name : order) {
    Controller& c = controllers[name];
    *newErrors += static_cast<std::int64_t>(c.hasTotals ? c.totalsRise : c.partsRise);
    if (!c.parts.empty()) {
      reports->insert(reports->end(), c.parts.begin(), c.parts.end());
    } else if (c.totalsRise > 0) {
      reports->push_back(c.totals);
    }
  }
  m_counts = std::move(now);
}

void MachineWatch::PollLog(const Timestamp& at, std::vector<MachineReport>* reports,
                           std::int64_t* newErrors, std::vector<RunNote>* notes) {
  if (!m_logOpen) return;
  m_records.clear();
  std::uint64_t lost = 0;
  m_log.ReadNew(&m_records, kRecordsPerPoll, &lost);
  const std::string source = m_log.Source();
  RunNote note;
  note.at = at;
  note.source = source;
  if (lost > 0 && !m_lossTold) {
    m_lossTold = true;
    note.text = "kernel log: " + std::to_string(lost) +
                " records were overwritten before they could be read";
    notes->push_back(note);
  }
  for (const platform::MachineLogRecord& record : m_records) {
    // A program may write anything into the log; only the kernel's (or the
    // WHEA logger's) own records are the machine's.
    if (!record.fromKernel) continue;
    KernelLineVerdict v;
    if (source == "whea") {
      v.kind = record.level <= 3 ? KernelLineKind::kError : KernelLineKind::kNote;
    } else {
      v = ClassifyKernelLine(record.text, m_disks, m_countersRead);
    }
    switch (v.kind) {
      case KernelLineKind::kNone:
        break;
      case KernelLineKind::kError: {
        ++*newErrors;
        if (m_linesCarried >= kLinesCarried) break;
        ++m_linesCarried;
        MachineReport r;
        r.source = source;
        r.line = record.text;
        reports->push_back(r);
        break;
      }
      case KernelLineKind::kNote:
        if (m_notesGiven >= kNotesGiven) break;
        ++m_notesGiven;
        note.kind = LoadKind::kMachine;
        note.index = -1;
        note.drive.clear();
        note.text = "kernel: " + record.text;
        notes->push_back(note);
        break;
      case KernelLineKind::kDiskError: {
        // The disk's own failed reads count these; the line tells the
        // sector. A sector that fails every pass is told once.
        ++m_diskLines;
        std::int64_t& given = m_diskNotes[v.slot];
        if (given > kDiskNotesEach) break;
        if (given < kDiskNotesEach && !m_diskLinesTold[v.slot].insert(record.text).second) break;
        ++given;
        note.kind = LoadKind::kDisk;
        note.index = v.slot;
        note.drive = m_disks[static_cast<std::size_t>(v.slot)];
        note.text = given > kDiskNotesEach
                        ? std::string("further kernel reports of I/O errors on this disk are counted in the summary")
                        : "kernel: " + record.text;
        notes->push_back(note);
        break;
      }
    }
  }
}

void MachineWatch::Poll(const Timestamp& at, bool readCounters, std::vector<ErrorEvent>* errors,
                        std::vector<RunNote>* notes) {
  std::vector<MachineReport> reports;
  std::int64_t newErrors = 0;
  if (readCounters) PollCounters(&reports, &newErrors);
  PollLog(at, &reports, &newErrors, notes);
  if (newErrors == 0 && reports.empty()) return;
  m_errors += newErrors;
  ErrorEvent error;
  error.at = at;
  error.kind = LoadKind::kMachine;
  error.index = -1;
  error.newErrors = newErrors;
  error.totalErrors = m_errors;
  error.machineReports = std::move(reports);
  errors->push_back(std::move(error));
}

MachineFigures MachineWatch::Figures() const {
  MachineFigures f;
  f.countersRead = m_countersRead;
  f.kernelLog = m_logOpen ? m_log.Source() : "";
  f.countsAtStart = m_start;
  f.countsAtEnd = m_counts;
  f.errors = m_errors;
  f.diskLines = m_diskLines;
  return f;
}

}  // namespace cli
