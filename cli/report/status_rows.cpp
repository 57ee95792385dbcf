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

void StatusRows::Error(const ErrorEvent& error) {
  const int key = error.kind == LoadKind::kDisk      ? kDiskKey + error.index
                  : error.kind == LoadKind::kCpu     ? kCpuKey
                  : error.kind == LoadKind::kMachine ? kMachineKey
                                                     : error.index;
  std::int64_t& total = m_eventErrors[key];
  total = std::max(total, error.totalErrors);
}

std::string StatusRows::Row(int key) {
  if (key == kCpuKey) return m_cpuRunning ? CpuRow(m_cpu) : std::string();
  if (key >= kDiskKey) {
    const auto disk = m_disks.find(key - kDiskKey);
    return disk == m_disks.end() ? std::string() : DiskRow(disk->second.figures, &disk->second.speed);
  }
  const auto memory = m_memory.find(key);
  return memory == m_memory.end() ? std::string() : MemoryRow(memory->second);
}

std::vector<std::string> StatusRows::Block() {
  std::vector<std::string> rows;
  for (const auto& [instance, memory] : m_memory) rows.push_back(Row(instance));
  if (m_cpuRunning) rows.push_back(Row(kCpuKey));
  for (const auto& [slot, disk] : m_disks) rows.push_back(Row(kDiskKey + slot));
  rows.push_back(ErrorSummaryLine(TotalErrors()));
  return rows;
}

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
  if (machine != m_eventErrors.end()) total += machine->second;
  return total;
}

}  // namespace cli
