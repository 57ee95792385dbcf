#include "cli/outputs.h"

#include <cstdio>

#include "cli/report/report_sinks.h"

namespace cli {

bool MakeOutputs(const RunOptions& options, bool stdoutIsTerminal,
                 std::vector<std::unique_ptr<ReportSink>>* sinks, std::string* error) {
  if (options.json)
    sinks->push_back(NewJsonLinesSink(stdout));
  else if (stdoutIsTerminal)
    sinks->push_back(NewTerminalSink(stdout));
  else
    sinks->push_back(NewPlainLinesSink(stdout));
  if (!options.logPath.empty()) {
    std::unique_ptr<ReportSink> log = NewLogFileSink(options.logPath, error, stderr);
    if (!log) {
      *error = "log: " + *error;
      return false;
    }
    sinks->push_back(std::move(log));
  }
  if (!options.metricsPath.empty()) {
    std::unique_ptr<ReportSink> metrics =
        NewMetricsFileSink(options.metricsPath, kMetricsIntervalSeconds, error, nullptr, stderr);
    if (!metrics) {
      *error = "metrics: " + *error;
      return false;
    }
    sinks->push_back(std::move(metrics));
  }
  return true;
}

}  // namespace cli
