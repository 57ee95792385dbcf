// JSON Lines on a stream, and the same lines appended to a log file that is
// synced to the disk on every error and at the end.
#include "cli/report/report_json.h"
#include "cli/report/report_sinks.h"
#include "platform/files.h"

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
  void OnSummary(const RunSummary& summary) override {
    Write(JsonLine(SummaryJson(summary)), true);
  }

 protected:
  // `durable`: the line must be on the disk before this returns.
  virtual void Write(const std::string& line, bool durable) = 0;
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

class LogFileSink : public JsonLinesSinkBase {
 public:
  bool Open(const std::string& path, std::string* error) { return m_file.Open(path, error); }

 private:
  // Each line goes to the system as it is written, so a process that dies
  // keeps it; errors and the summary are synced so a machine that dies does.
  void Write(const std::string& line, bool durable) override {
    m_file.Write(line.data(), line.size());
    if (durable) m_file.Sync();
  }
  platform::AppendFile m_file;
};

}  // namespace

std::unique_ptr<ReportSink> NewJsonLinesSink(std::FILE* out) {
  return std::make_unique<JsonLinesSink>(out);
}

std::unique_ptr<ReportSink> NewLogFileSink(const std::string& path, std::string* error) {
  auto sink = std::make_unique<LogFileSink>();
  if (!sink->Open(path, error)) return nullptr;
  return sink;
}

}  // namespace cli
