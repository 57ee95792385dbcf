// Placeholder outputs: each sink takes the events and writes nothing yet.
#include "cli/report/report_sinks.h"

namespace cli {
namespace {
// Overrides the four events and keeps no state and no stream, so one class can stand behind every
// factory below.
class SilentSink : public ReportSink {
 public:
  void OnStart(const RunStart&) override {}
  void OnUpdate(const LoadUpdate&) override {}
  void OnError(const ErrorEvent&) override {}
  void OnSummary(const RunSummary&) override {}
};
}  // namespace

std::unique_ptr<ReportSink> NewTerminalSink(std::FILE*) { return std::make_unique<SilentSink>(); }
std::unique_ptr<ReportSink> NewPlainLinesSink(std::FILE*) { return std::make_unique<SilentSink>(); }
std::unique_ptr<ReportSink> NewJsonLinesSink(std::FILE*) { return std::make_unique<SilentSink>(); }
// Neither parameter is used: the path is not opened, the result is never null, and the error
// string keeps whatever the caller had in it.
std::unique_ptr<ReportSink> NewLogFileSink(const std::string&, std::string*) {
  return std::make_unique<SilentSink>();
}
std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string&, double, std::string*) {
  return std::make_unique<SilentSink>();
}

}  // namespace cli
