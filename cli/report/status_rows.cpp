/*
 * Gathers figures, lock progress and error totals per load and turns them into text rows on
 * request. Start, Update, Lock and Error only store; Fields picks what a key's row is made of, and
 * Row and both Block forms fit those fields to a width. Figures and event totals are kept apart
 * and meet only when errors are counted, where the larger of the two stands for the load. The
 * ordered maps give the rows their fixed order.
 */
#include "cli/report/status_rows.h"

#include <algorithm>

#include "cli/report/report_text.h"

namespace cli {

void StatusRows::Start(const RunStart& start) {
  for (const MemoryFigures& memory : start.memory) m_memory[memory.instance] = memory;
  m_cpuRunning = start.cpuRunning;
  m_cpu = start.cpu;
  for (const DiskFigures& disk : start.disks) m_disks[disk.slot].figures = disk;
}

int StatusRows::Update(const LoadUpdate& update) {
  switch (update.kind) {
    case LoadKind::kMemory:
      m_memory[update.memory.instance] = update.memory;
      // Fields prefers a lock entry over figures, so without this the row would go on showing the
      // lock.
      m_locks.erase(update.memory.instance);
      return update.memory.instance;
    case LoadKind::kCpu:
      m_cpuRunning = true;
      m_cpu = update.cpu;
      return kCpuKey;
    case LoadKind::kDisk:
    case LoadKind::kMachine:  // the machine sends errors only
      break;
  }
  m_disks[update.disk.slot].figures = update.disk;
  return kDiskKey + update.disk.slot;
}

void StatusRows::Lock(const LockProgress& progress) {
  m_locks[progress.instance] = progress;
  // Creates the entry if need be, since Block walks m_memory: an instance still locking gets its
  // row this way.
  MemoryFigures& memory = m_memory[progress.instance];
  memory.instance = progress.instance;
  memory.sizeMegabytes = progress.sizeMegabytes;
}

void StatusRows::Error(const ErrorEvent& error) {
  // All loads share one key space, so disk slot 2 becomes 2002 and a memory instance keeps its own
  // number. Instances must stay below kCpuKey, and disk slots below 1000, or keys would collide.
  const int key = error.kind == LoadKind::kDisk      ? kDiskKey + error.index
                  : error.kind == LoadKind::kCpu     ? kCpuKey
                  : error.kind == LoadKind::kMachine ? kMachineKey
                                                     : error.index;
  std::int64_t& total = m_eventErrors[key];
  // Totals are running ones: a repeated or older event changes nothing.
  total = std::max(total, error.totalErrors);
}

std::vector<RowField> StatusRows::Fields(int key) {
  if (key == kCpuKey) return m_cpuRunning ? CpuRowFields(m_cpu) : std::vector<RowField>();
  // kMachineKey also passes this test, is looked up as slot 1000 and finds no disk, so it yields
  // no fields.
  if (key >= kDiskKey) {
    const auto disk = m_disks.find(key - kDiskKey);
    // The slot's speed text is handed over by address to be kept between calls, which is why
    // Fields is not const.
    return disk == m_disks.end() ? std::vector<RowField>()
                                 : DiskRowFields(disk->second.figures, &disk->second.speed);
  }
  const auto lock = m_locks.find(key);
  if (lock != m_locks.end()) return LockRowFields(lock->second);
  const auto memory = m_memory.find(key);
  return memory == m_memory.end() ? std::vector<RowField>() : MemoryRowFields(memory->second);
}

std::string StatusRows::Row(int key) { return FitRow(Fields(key), 0); }

std::vector<std::string> StatusRows::Block() {
  std::vector<std::string> rows;
  for (const auto& [instance, memory] : m_memory) rows.push_back(Row(instance));
  if (m_cpuRunning) rows.push_back(Row(kCpuKey));
  for (const auto& [slot, disk] : m_disks) rows.push_back(Row(kDiskKey + slot));
  rows.push_back(ErrorSummaryLine(TotalErrors()));
  return rows;
}

std::vector<std::string> StatusRows::Block(const Timestamp& now, std::size_t columns, std::size_t lines) {
  std::vector<std::string> rows;
  // Rows besides memory: the CPU, the disks and the summary line. With 8 testers, a CPU and 2
  // disks this is 4, so 12 rows are needed; at 10 lines the testers fold into one row and 5
  // remain.
  const std::size_t others = (m_cpuRunning ? 1 : 0) + m_disks.size() + 1;
  if (lines > 0 && m_memory.size() > 1 && m_memory.size() + others > lines) {
    // Too many testers for the terminal's height: one row for them all.
    std::int64_t errors = 0, count = -1, megabytes = 0;
    for (const auto& [instance, memory] : m_memory) {
      const auto e = m_eventErrors.find(instance);
      errors += std::max(memory.status.m_nErrorCount, e == m_eventErrors.end() ? 0 : e->second);
      // -1 marks that no tester has been seen yet. Counts of 12, 9 and 11 give 9, the passes that
      // every tester has reached.
      count = count < 0 ? memory.status.m_nCompareCount : std::min(count, memory.status.m_nCompareCount);
      megabytes += memory.sizeMegabytes;
    }
    // The map is sorted by instance, so its first and last keys give the range shown.
    const std::vector<RowField> all{
        {"Memory " + std::to_string(ShownNumber(m_memory.begin()->first)) + "-" +
             std::to_string(ShownNumber(m_memory.rbegin()->first)),
         kKeepAlways},
        {std::to_string(m_memory.size()) + " testers, " + std::to_string(megabytes) + " MB", 60},
        {"Count: " + std::to_string(count), 50},
        {"Errors: " + std::to_string(errors), kKeepAlways, true},
    };
    rows.push_back(FitRow(all, columns));
  } else {
    for (const auto& [instance, memory] : m_memory) rows.push_back(FitRow(Fields(instance), columns));
  }
  if (m_cpuRunning) rows.push_back(FitRow(Fields(kCpuKey), columns));
  for (const auto& [slot, disk] : m_disks) rows.push_back(FitRow(Fields(kDiskKey + slot), columns));
  // The verdict stays whole; the times go first.
  std::vector<RowField> summary{{ErrorSummaryLine(TotalErrors()), kKeepAlways, true}};
  for (const RowField& f : RunTimeFields(now)) summary.push_back(f);
  rows.push_back(FitRow(summary, columns));
  // Still too tall: the last rows, the verdict with them.
  if (lines > 0 && rows.size() > lines) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(lines));
  return rows;
}

// Figures and events report the same errors, so each load adds the larger of the two: 3 in the
// figures and 5 from events add 5, not 8.
std::int64_t StatusRows::TotalErrors() const {
  std::int64_t total = 0;
  for (const auto& [instance, memory] : m_memory) {
    const auto e = m_eventErrors.find(instance);
    total += std::max(memory.status.m_nErrorCount, e == m_eventErrors.end() ? 0 : e->second);
  }
  if (m_cpuRunning) {
    const auto e = m_eventErrors.find(kCpuKey);
    total += std::max(static_cast<std::int64_t>(m_cpu.errors),
                      e == m_eventErrors.end() ? 0 : e->second);
  }
  for (const auto& [slot, disk] : m_disks) {
    const auto e = m_eventErrors.find(kDiskKey + slot);
    total += std::max(disk.figures.status.m_nErrorCount, e == m_eventErrors.end() ? 0 : e->second);
  }
  const auto machine = m_eventErrors.find(kMachineKey);
  // The machine has no figures to compare with, so its event total is added as it is.
  if (machine != m_eventErrors.end()) total += machine->second;
  return total;
}

}  // namespace cli
