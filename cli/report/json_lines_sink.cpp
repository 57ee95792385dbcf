// JSON Lines on a stream, and the same lines appended to a log file that is
// synced to the disk on every error and at the end.
#include "cli/report/report_json.h"
#include "cli/report/journal_lines.h"
#include "cli/report/report_sinks.h"
#include "platform/files.h"

#include <cstdio>
#include <deque>

namespace cli {
namespace {

// Writes one line per event; what a line goes to is the subclass's.
class JsonLinesSinkBase : public ReportSink {
 public:
  // The start is synced too: a log cut short by a crash still tells when the
  // run began and what it ran.
  void OnStart(const RunStart& start) override { Write(JsonLine(StartJson(start)), true); }
  void OnUpdate(const LoadUpdate& update) override { Write(JsonLine(UpdateJson(update)), false); }
  void OnError(const ErrorEvent& error) override { Write(JsonLine(ErrorJson(error)), true); }
  void OnNote(const RunNote& note) override { Write(JsonLine(NoteJson(note)), false); }
  // Synced where it fails the run, as an error is.
  void OnWarning(const SlowReadWarning& warning) override {
    Write(JsonLine(WarningJson(warning)), warning.failsRun);
  }

  // A lock's first object at once, then one a second at most.
  void OnLockProgress(const LockProgress& progress) override {
    if (progress.lockedMegabytes != 0 && progress.at.monotonicSeconds - m_lockWrittenAt < 1.0) return;
    m_lockWrittenAt = progress.at.monotonicSeconds;
    Write(JsonLine(LockJson(progress)), false);
  }
  void OnSummary(const RunSummary& summary) override {
    Write(JsonLine(SummaryJson(summary)), true);
  }

 protected:
  // `durable`: the line must be on the disk before this returns.
  virtual void Write(const std::string& line, bool durable) = 0;

 private:
  double m_lockWrittenAt = -1e9;
};

class JsonLinesSink : public JsonLinesSinkBase {
 public:
  explicit JsonLinesSink(std::FILE* out) : m_out(out) {}

 private:
  // Flushed per line: a reader at the other end of a pipe sees each object
  // as it happens.
  void Write(const std::string& line, bool) override {
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fflush(m_out);
  }
  std::FILE* m_out;
};

// Lines that could not be written wait here, up to this many bytes, for the
// next try; beyond it a line is counted as lost. A line written in part
// keeps its rest at the front, so that a retry completes it.
constexpr std::size_t kPendingBytes = 1 << 20;

class LogFileSink : public JsonLinesSinkBase {
 public:
  LogFileSink(std::string path, std::FILE* problems) : m_path(std::move(path)), m_problems(problems) {}
  bool Open(std::string* error) {
    if (!m_file.Open(m_path, error)) return false;
    m_breakLine = m_file.EndsMidLine();
    return true;
  }

  // Once a second: a file deleted under the run is made anew at its path,
  // and what waits is tried again.
  void OnTick(const Timestamp&) override { Flush(false); }

  void OnSummary(const RunSummary& summary) override {
    Flush(false);
    // The summary in the file says what the file itself has lost so far,
    // besides what the outputs before it lost.
    RunSummary noted = summary;
    const std::size_t before = noted.outputLosses.size();
    NoteLoss(&noted.outputLosses);
    // Read from the file, this very line was written.
    if (noted.outputLosses.size() > before) noted.outputLosses.back().neverWritten = false;
    Write(JsonLine(SummaryJson(noted)), true, true);
  }

  void NoteLoss(std::vector<OutputLoss>* losses) const override {
    const std::int64_t lost = m_lost + static_cast<std::int64_t>(m_pending.size());
    // Failures that were made good in the end lost nothing.
    if (lost == 0 && (m_written > 0 || m_lastFailure.empty())) return;
    OutputLoss loss;
    loss.output = "log";
    loss.path = m_path;
    loss.linesLost = lost;
    loss.neverWritten = m_written == 0;
    loss.reason = m_lastFailure;
    losses->push_back(loss);
  }

 private:
  void Write(const std::string& line, bool durable) override { Write(line, durable, false); }

  // Each line goes to the system as it is written, so a process that dies
  // keeps it; errors and the summary are synced so a machine that dies does.
  // While the file fails, lines wait for the next second's try.
  void Write(const std::string& line, bool durable, bool always) {
    if (!always && m_pendingBytes + line.size() > kPendingBytes) {
      ++m_lost;
    } else {
      m_pending.push_back(line);
      m_pendingBytes += line.size();
    }
    m_syncOwed = m_syncOwed || durable;
    if (!m_failing || always) Flush(durable);
  }

  void Flush(bool durable) {
    if (m_file.Removed() || !m_file.IsOpen()) Reopen();
    if (!m_file.IsOpen()) return;
    std::string error;
    // A line left cut short in the file (by an earlier run's full disk) is
    // ended first, so that it does not take the next line with it.
    if (m_breakLine && !m_pending.empty()) {
      if (m_file.Write("\n", 1, &error) != 1) {
        Fail(error);
        return;
      }
      m_breakLine = false;
    }
    while (!m_pending.empty()) {
      const std::string& line = m_pending.front();
      const std::size_t done = m_file.Write(line.data() + m_partial, line.size() - m_partial, &error);
      if (m_partial + done < line.size()) {
        m_partial += done;
        m_pendingBytes -= done;
        Fail(error);
        return;
      }
      m_pendingBytes -= line.size() - m_partial;
      m_partial = 0;
      m_pending.pop_front();
      ++m_written;
    }
    if ((m_syncOwed || durable) && !m_file.Sync(&error)) {
      Fail(error);
      return;
    }
    m_syncOwed = false;
    m_failing = false;
  }

  // The file is gone from its folder (or could not be had last time): a
  // new one at the path, never through a link planted there meanwhile. The
  // rest of a line begun in the old file would start the new one broken: it
  // is counted as lost instead.
  void Reopen() {
    const bool wasOpen = m_file.IsOpen();
    std::string error;
    if (!m_file.Reopen(&error)) {
      Fail(error);
      return;
    }
    if (m_partial > 0) {
      m_pendingBytes -= m_pending.front().size() - m_partial;
      m_pending.pop_front();
      m_partial = 0;
      ++m_lost;
    }
    m_breakLine = m_file.EndsMidLine();
    if (wasOpen && m_problems) {
      WriteLines(m_problems, LinePriority::kNote,
                 "quorlin-cli: log: " + m_path + " was removed during the run, opened anew\n");
    }
  }

  // One line on the problems stream for each spell of failures, not one per
  // line that waits.
  void Fail(const std::string& error) {
    m_lastFailure = error;
    if (m_failing) return;
    m_failing = true;
    if (m_problems) {
      WriteLines(m_problems, LinePriority::kError,
                 "quorlin-cli: log: " + error + " (the lines are kept and tried again each second)\n");
    }
  }

  const std::string m_path;
  std::FILE* const m_problems;
  platform::AppendFile m_file;
  std::deque<std::string> m_pending;
  std::size_t m_pendingBytes = 0;  // of the pending lines, less the part of the first already written
  std::size_t m_partial = 0;       // bytes of the first pending line already in the file
  std::int64_t m_written = 0;      // lines written whole
  std::int64_t m_lost = 0;         // lines given up
  bool m_failing = false;
  bool m_syncOwed = false;
  bool m_breakLine = false;  // the file ends in a line cut short
  std::string m_lastFailure;
};

}  // namespace

std::unique_ptr<ReportSink> NewJsonLinesSink(std::FILE* out) {
  return std::make_unique<JsonLinesSink>(out);
}

std::unique_ptr<ReportSink> NewLogFileSink(const std::string& path, std::string* error,
                                           std::FILE* problems) {
  auto sink = std::make_unique<LogFileSink>(path, problems);
  if (!sink->Open(error)) return nullptr;
  return sink;
}

std::unique_ptr<ReportSink> NewLogFileSink(const std::string& path, std::string* error) {
  return NewLogFileSink(path, error, stderr);
}

}  // namespace cli
