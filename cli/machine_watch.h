// The machine's own reports of its faults over a run: the memory
// controllers' error counters, polled, and the kernel's log (WHEA events on
// Windows), read as it grows. A counter that rises or a line that reports a
// hardware error is an error of the run; what is worth telling but no fault
// of the machine's (a hot CPU throttled, the kernel's report of a read the
// disk test counts itself) is a note.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/report/run_report.h"
#include "platform/machine_reports.h"

namespace cli {

// What a line of the kernel's log is to the run.
enum class KernelLineKind {
  kNone,       // nothing of the machine's faults
  kError,      // a machine check, a hardware error, a memory controller's error
  kNote,       // worth telling, no error (a CPU throttled for its temperature)
  kDiskError,  // an I/O error on a disk under test (`slot`)
};
struct KernelLineVerdict {
  KernelLineKind kind = KernelLineKind::kNone;
  int slot = -1;
};

// Sorts one line of the kernel's own (not a program's) log. `disks` are the
// drives under test by slot; a line about a disk counts only where it names
// one of them or its partition exactly ("sda", "sda1"; "nvme0n1p2";
// never "loop10" for "loop1"). `countersRead`: the memory controllers'
// counters are read, so their driver's error lines only tell what the
// counters count.
KernelLineVerdict ClassifyKernelLine(const std::string& line, const std::vector<std::string>& disks,
                                     bool countersRead);

// Whether `name` is `drive` or one of its partitions.
bool IsDriveOrPartition(const std::string& name, const std::string& drive);

class MachineWatch {
 public:
  // The sources to read: "" for the system's own (the EDAC folder, the
  // kernel's log); others for tests.
  explicit MachineWatch(std::string edacRoot = {}, std::string logPath = {});

  // Reads the counters as they are and opens the log at its end. A source
  // that cannot be read gets one note in `notes`.
  void Begin(const Timestamp& at, const std::vector<std::string>& disks, std::vector<RunNote>* notes);
  // What is new: the log always, the counters when `readCounters`. New
  // errors go into one event appended to `errors`.
  void Poll(const Timestamp& at, bool readCounters, std::vector<ErrorEvent>* errors,
            std::vector<RunNote>* notes);
  const std::vector<EdacCount>& Counts() const { return m_counts; }
  MachineFigures Figures() const;

 private:
  void PollCounters(std::vector<MachineReport>* reports, std::int64_t* newErrors);
  void PollLog(const Timestamp& at, std::vector<MachineReport>* reports, std::int64_t* newErrors,
               std::vector<RunNote>* notes);

  std::string m_edacRoot;
  std::string m_logPath;
  std::vector<std::string> m_disks;
  bool m_countersRead = false;
  std::vector<EdacCount> m_start;
  std::vector<EdacCount> m_counts;
  platform::MachineLog m_log;
  bool m_logOpen = false;
  std::int64_t m_errors = 0;
  std::int64_t m_linesCarried = 0;
  std::int64_t m_diskLines = 0;
  std::int64_t m_notesGiven = 0;
  std::map<int, std::int64_t> m_diskNotes;
  std::map<int, std::set<std::string>> m_diskLinesTold;  // each line once a disk
  bool m_lossTold = false;
  std::vector<platform::MachineLogRecord> m_records;  // reused between polls
};

}  // namespace cli
