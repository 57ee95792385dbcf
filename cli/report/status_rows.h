// The newest figures of every load of a run and the status rows they read
// as, in a fixed order: memory instances, the CPU, the disk slots.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "cli/report/report_text.h"
#include "cli/report/run_report.h"

namespace cli {

class StatusRows {
 public:
  // Identifies one load's row: memory instance i is i, the CPU kCpuKey, disk
  // slot s kDiskKey + s. The machine's own errors have no row, only a count.
  static constexpr int kCpuKey = 1000;
  static constexpr int kDiskKey = 2000;
  static constexpr int kMachineKey = 3000;

  void Start(const RunStart& start);
  // Takes the load's new figures; returns its key.
  int Update(const LoadUpdate& update);
  // Error totals may run ahead of the figures: the larger one counts.
  void Error(const ErrorEvent& error);

  // A memory instance's lock goes on: its row tells that until its figures
  // come.
  void Lock(const LockProgress& progress);

  // Row of one load, "" for a key that is not in the run.
  std::string Row(int key);
  // Every row in order, then the error summary line; each row at most
  // `columns` characters wide (0: no limit), and with `now` the summary line
  // tells the elapsed and remaining time.
  std::vector<std::string> Block();
  // With `lines` (0: no limit), a block taller than that shows the memory
  // instances as one row (their lowest count and every error), and at most
  // its last `lines` rows.
  std::vector<std::string> Block(const Timestamp& now, std::size_t columns, std::size_t lines = 0);
  // Bad pages, CPU errors and failed reads of the run so far.
  std::int64_t Errors() const { return TotalErrors(); }

 private:
  struct Disk {
    DiskFigures figures;
    std::string speed;  // the speed text shown last
  };
  std::int64_t TotalErrors() const;
  std::vector<RowField> Fields(int key);

  std::map<int, MemoryFigures> m_memory;
  bool m_cpuRunning = false;
  CpuFigures m_cpu;
  std::map<int, Disk> m_disks;
  std::map<int, std::int64_t> m_eventErrors;  // by key
  std::map<int, LockProgress> m_locks;         // by memory instance, while locking
};

}  // namespace cli
