// The run as a service manager sees it: READY=1 once the loads are on, a
// one-line STATUS= about once a second, STOPPING=1 as they are stopped.
#include <algorithm>
#include <cstdio>
#include <map>

#include "cli/report/report_sinks.h"
#include "cli/report/report_text.h"

namespace cli {

// Days, hours and minutes are cut from the whole seconds, and the largest non-zero unit picks the
// format. 90061 seconds give d=1, h=25%24=1, m=1501%60=1 and read "1d01h01m": once there are days,
// the seconds are dropped. Fractions are cut off, and zero or a negative value reads "0s".
std::string ShortDuration(double seconds) {
  auto s = static_cast<long long>(seconds > 0.0 ? seconds : 0.0);
  const long long d = s / 86400, h = s / 3600 % 24, m = s / 60 % 60;
  // Reduced last, because the days, hours and minutes above are taken from the full count.
  s %= 60;
  char text[48];
  if (d > 0)
    std::snprintf(text, sizeof text, "%lldd%02lldh%02lldm", d, h, m);
  else if (h > 0)
    std::snprintf(text, sizeof text, "%lldh%02lldm%02llds", h, m, s);
  else if (m > 0)
    std::snprintf(text, sizeof text, "%lldm%02llds", m, s);
  else
    std::snprintf(text, sizeof text, "%llds", s);
  return text;
}

namespace {

std::string Count(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Keeps the newest figures of each load, so that a status line can be built at any tick without
// asking the loads. Ticks send only between OnLoadsOn and OnStopping.
class ServiceNotifySink : public ReportSink {
 public:
  explicit ServiceNotifySink(ServiceNotice send) : m_send(std::move(send)) {}

  void OnStart(const RunStart& start) override {
    m_duration = start.durationSeconds;
    std::int64_t megabytes = 0;
    for (const MemoryFigures& m : start.memory) {
      m_memory[m.instance] = {m.status.m_nCompareCount, m.status.m_nErrorCount};
      megabytes += m.sizeMegabytes;
    }
    m_cpu = start.cpuRunning;
    m_cpuThreads = start.cpu.threads;
    for (const DiskFigures& d : start.disks) m_disks[d.slot] = d;
    // The start comes as the memory's lock begins, which may take a while.
    if (megabytes > 0) Send("STATUS=locking " + std::to_string(megabytes) + " MB...");
  }

  void OnLoadsOn(const Timestamp& now) override {
    // Set before Line() runs, which subtracts it: the first line reads "0s" however long the locks
    // took.
    m_loadsOn = now.monotonicSeconds;
    m_on = true;
    Send("READY=1\nSTATUS=" + Line(now));
  }

  void OnUpdate(const LoadUpdate& update) override {
    switch (update.kind) {
      case LoadKind::kMemory: {
        Memory& m = m_memory[update.memory.instance];
        m.passes = update.memory.status.m_nCompareCount;
        // An error event may already have raised this count, so figures taken earlier must not
        // lower it again.
        m.errors = std::max(m.errors, update.memory.status.m_nErrorCount);
        break;
      }
      case LoadKind::kCpu:
        m_cpuThreads = update.cpu.threads;
        m_cpuErrors = std::max(m_cpuErrors, static_cast<std::int64_t>(update.cpu.errors));
        break;
      case LoadKind::kDisk: {
        // Read before the assignment below replaces the whole entry. With 5 errors known from an
        // event and 3 in the update, the entry keeps 5 and takes all else from the update.
        const std::int64_t errors = std::max(m_disks[update.disk.slot].status.m_nErrorCount,
                                             update.disk.status.m_nErrorCount);
        m_disks[update.disk.slot] = update.disk;
        m_disks[update.disk.slot].status.m_nErrorCount = errors;
        break;
      }
      case LoadKind::kMachine:
        break;
    }
  }

  void OnError(const ErrorEvent& error) override {
    switch (error.kind) {
      case LoadKind::kMemory:
        // The event carries a running total, not an increment, so the larger value is kept rather
        // than a sum.
        m_memory[error.index].errors = std::max(m_memory[error.index].errors, error.totalErrors);
        break;
      case LoadKind::kCpu:
        m_cpuErrors = std::max(m_cpuErrors, error.totalErrors);
        break;
      case LoadKind::kDisk: {
        DiskFigures& d = m_disks[error.index];
        // The event may be the first word of this slot, so the entry gets what Line() needs to
        // name the disk.
        d.slot = error.index;
        if (d.drive.empty()) d.drive = error.drive;
        d.status.m_nErrorCount = std::max(d.status.m_nErrorCount, error.totalErrors);
        break;
      }
      case LoadKind::kMachine:
        // Added up from increments, unlike the other loads' totals: the same event delivered twice
        // would count twice.
        m_machineErrors += error.newErrors;
        break;
    }
  }

  // The runner ticks once a second: one datagram each, and only when the
  // line has changed.
  void OnTick(const Timestamp& now) override {
    // Keeps a tick from replacing the "locking" status before the loads are on, or the "stopping"
    // one afterwards.
    if (!m_on) return;
    const std::string line = Line(now);
    if (line != m_sent) Send("STATUS=" + line);
  }

  void OnStopping(const Timestamp& /*now*/, EndReason reason) override {
    // Cleared first, so no later tick overwrites the stopping status.
    m_on = false;
    Send("STOPPING=1\nSTATUS=stopping (" + std::string(EndReasonName(reason)) + "): " + Errors());
  }

  void OnSummary(const RunSummary& summary) override {
    std::int64_t errors = 0;
    for (const MemoryFigures& m : summary.memory) errors += m.status.m_nErrorCount;
    for (const DiskFigures& d : summary.disks) errors += d.status.m_nErrorCount;
    if (summary.cpuRan) errors += static_cast<std::int64_t>(summary.cpu.errors);
    Send("STATUS=ended (" + std::string(EndReasonName(summary.reason)) + "): " +
         ErrorSummaryLine(errors));
  }

 private:
  struct Memory {
    std::int64_t passes = 0;
    std::int64_t errors = 0;
  };

  void Send(const std::string& state) {
    // Everything after the last "STATUS=" is remembered for OnTick to compare with, so that field
    // must stay last in a message. "READY=1\nSTATUS=0s: 0 errors" leaves "0s: 0 errors" in m_sent.
    const std::size_t status = state.rfind("STATUS=");
    if (status != std::string::npos) m_sent = state.substr(status + 7);
    m_send(state);
  }

  // Each load holds one reconciled count, so the plain sum counts no error twice.
  std::int64_t TotalErrors() const {
    std::int64_t errors = m_cpuErrors + m_machineErrors;
    for (const auto& [instance, m] : m_memory) errors += m.errors;
    for (const auto& [slot, d] : m_disks) errors += d.status.m_nErrorCount;
    return errors;
  }

  std::string Errors() const { return Count(TotalErrors(), "error", "errors"); }

  // "12m30s of 24h00m00s: 0 errors; memory 2 testers, 340 passes; CPU 4
  // threads; disk 1 sda 23.5 GB read" and each load's own errors where
  // it has any.
  std::string Line(const Timestamp& now) const {
    std::string line = ShortDuration(now.monotonicSeconds - m_loadsOn);
    // A duration of 0 means no set length, and only the elapsed time is shown.
    if (m_duration > 0.0) line += " of " + ShortDuration(m_duration);
    line += ": " + Errors();
    if (!m_memory.empty()) {
      std::int64_t passes = 0, errors = 0;
      for (const auto& [instance, m] : m_memory) {
        passes += m.passes;
        errors += m.errors;
      }
      line += "; memory ";
      if (m_memory.size() > 1) line += std::to_string(m_memory.size()) + " testers, ";
      line += Count(passes, "pass", "passes");
      if (errors > 0) line += ", " + Count(errors, "error", "errors");
    }
    if (m_cpu) {
      line += "; CPU " + Count(m_cpuThreads, "thread", "threads");
      if (m_cpuErrors > 0) line += ", " + Count(m_cpuErrors, "error", "errors");
    }
    for (const auto& [slot, d] : m_disks) {
      char read[32];
      // The unit is 2^30 bytes: 25232932864 bytes read as "23.5 GB read".
      std::snprintf(read, sizeof read, "%.1f GB read",
                    static_cast<double>(d.status.m_nBytesRead) / 1073741824.0);
      // Slots count from 0 inside and from 1 in the text.
      line += "; disk " + std::to_string(slot + 1) + " " + d.drive + " " + read;
      if (d.status.m_nErrorCount > 0) line += ", " + Count(d.status.m_nErrorCount, "error", "errors");
    }
    return line;
  }

  const ServiceNotice m_send;
  double m_duration = 0.0;
  double m_loadsOn = 0.0;
  bool m_on = false;
  // The last status text sent, without its "STATUS=" prefix.
  std::string m_sent;
  std::map<int, Memory> m_memory;
  bool m_cpu = false;
  int m_cpuThreads = 0;
  std::int64_t m_cpuErrors = 0;
  std::int64_t m_machineErrors = 0;
  std::map<int, DiskFigures> m_disks;
};

}  // namespace

std::unique_ptr<ReportSink> NewServiceNotifySink(ServiceNotice send) {
  return std::make_unique<ServiceNotifySink>(std::move(send));
}

}  // namespace cli
