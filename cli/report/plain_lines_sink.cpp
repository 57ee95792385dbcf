// Plain lines where the output is not a terminal: a line per change of a
// load, at most one a second a load (the newest figures win), each error and
// the summary at once; every line begins with the local clock time.
#include <map>

#include "cli/report/journal_lines.h"
#include "cli/report/report_sinks.h"
#include "cli/report/report_text.h"
#include "cli/report/status_rows.h"

namespace cli {
namespace {

// Seconds between two lines of one load.
constexpr double kLineInterval = 1.0;
// Seconds between two lines of the elapsed and remaining time.
constexpr double kTimeLineInterval = 10.0;

class PlainLinesSink : public ReportSink {
 public:
  explicit PlainLinesSink(std::FILE* out) : m_out(out), m_journal(out) {}

  void OnStart(const RunStart& start) override {
    m_rows.Start(start);
    std::string line = "quorlin-cli " + start.version + " started:";
    for (const MemoryFigures& memory : start.memory)
      line += " memory " + std::to_string(ShownNumber(memory.instance)) + " " +
              std::to_string(memory.sizeMegabytes) + " MB;";
    if (start.cpuRunning) line += " CPU " + std::to_string(start.cpu.threads) + " threads;";
    for (const DiskFigures& disk : start.disks)
      line += " disk " + std::to_string(ShownNumber(disk.slot)) + " " + disk.drive + ";";
    if (line.back() == ';') line.pop_back();
    WriteLine(start.at, line);
    m_timeWrittenAt = start.at.monotonicSeconds;
  }

  void OnUpdate(const LoadUpdate& update) override {
    const int key = m_rows.Update(update);
    m_loads[key].row = m_rows.Row(key);
    WriteDue(update.at);
  }

  void OnError(const ErrorEvent& error) override {
    m_rows.Error(error);
    WriteDue(error.at);
    WriteLine(error.at, ErrorLine(error), LinePriority::kError);
  }

  void OnNote(const RunNote& note) override { WriteLine(note.at, NoteLine(note), LinePriority::kNote); }

  void OnWarning(const SlowReadWarning& warning) override {
    WriteLine(warning.at, "Warning: " + SlowReadLine(warning));
  }

  // A lock's first word at once, then a line a second at most.
  void OnLockProgress(const LockProgress& progress) override {
    if (progress.lockedMegabytes != 0 && progress.at.monotonicSeconds - m_lockWrittenAt < kLineInterval)
      return;
    m_lockWrittenAt = progress.at.monotonicSeconds;
    WriteLine(progress.at, LockLine(progress));
  }

  void OnTick(const Timestamp& now) override {
    WriteDue(now);
    if (now.monotonicSeconds - m_timeWrittenAt >= kTimeLineInterval) {
      m_timeWrittenAt = now.monotonicSeconds;
      WriteLine(now, FitRow(RunTimeFields(now), 0));
    }
  }

  void OnSummary(const RunSummary& summary) override {
    for (auto& [key, load] : m_loads)
      if (load.Pending()) WriteLoad(load, summary.at);
    // On the journal the summary is a notice, and its last line, the
    // verdict, an error where the run failed.
    const std::vector<std::string> lines = SummaryLines(summary);
    for (std::size_t i = 0; i < lines.size(); ++i)
      WriteLine(summary.at, lines[i],
                i + 1 == lines.size() && summary.exitStatus != 0 ? LinePriority::kError : LinePriority::kNote);
  }

 private:
  // A load's row is never empty, so an empty one is none yet.
  struct Load {
    std::string written;     // the row last written
    double writtenAt = 0.0;  // monotonic seconds
    std::string row;         // the newest row
    bool Pending() const { return row != written; }
  };

  void WriteDue(const Timestamp& now) {
    for (auto& [key, load] : m_loads) {
      if (load.Pending() &&
          (load.written.empty() || now.monotonicSeconds - load.writtenAt >= kLineInterval))
        WriteLoad(load, now);
    }
  }

  void WriteLoad(Load& load, const Timestamp& now) {
    WriteLine(now, load.row);
    load.written = load.row;
    load.writtenAt = now.monotonicSeconds;
  }

  void WriteLine(const Timestamp& at, const std::string& text,
                 LinePriority priority = LinePriority::kInfo) {
    const std::string line =
        m_journal.Prefix(priority) + LocalClockTime(at.wallMilliseconds) + " " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fflush(m_out);
  }

  std::FILE* m_out;
  const JournalLines m_journal;  // the priority of each line, on the journal
  StatusRows m_rows;
  std::map<int, Load> m_loads;
  double m_timeWrittenAt = 0.0;
  double m_lockWrittenAt = -1e9;
};

}  // namespace

std::unique_ptr<ReportSink> NewPlainLinesSink(std::FILE* out) {
  return std::make_unique<PlainLinesSink>(out);
}

}  // namespace cli
