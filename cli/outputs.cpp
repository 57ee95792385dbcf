#include "cli/outputs.h"

#include <cstdio>
#include <cstdlib>

#include "cli/report/report_sinks.h"
#include "cli/report/throttled_sink.h"
#include "platform/console.h"
#include "platform/service_manager.h"

namespace cli {
namespace {

// NO_COLOR set to anything but nothing asks for no colour.
bool ColourWanted() {
  const char* no = std::getenv("NO_COLOR");
  return no == nullptr || no[0] == '\0';
}

}  // namespace

bool MakeOutputs(const RunOptions& options, bool stdoutIsTerminal,
                 std::vector<std::unique_ptr<ReportSink>>* sinks, std::string* error) {
  // Error events at most one a second a load, and JSON updates one per
  // --json-interval; the plain lines and the status block pace their own
  // updates. The metrics file writes on its own clock and takes every figure.
  if (options.json)
    sinks->push_back(NewThrottledSink(NewJsonLinesSink(stdout), ThrottleUpdates::kYes,
                                      kThrottleIntervalSeconds, options.jsonIntervalSeconds));
  else if (stdoutIsTerminal)
    sinks->push_back(NewThrottledSink(
        NewTerminalSink(stdout, &platform::StdoutColumns, ColourWanted(), &platform::StdoutRows),
        ThrottleUpdates::kNo));
  else
    sinks->push_back(NewThrottledSink(NewPlainLinesSink(stdout), ThrottleUpdates::kNo));
  if (!options.logPath.empty()) {
    std::unique_ptr<ReportSink> log = NewLogFileSink(options.logPath, error, stderr);
    if (!log) {
      *error = "log: " + *error;
      return false;
    }
    sinks->push_back(NewThrottledSink(std::move(log), ThrottleUpdates::kYes, kThrottleIntervalSeconds,
                                      options.jsonIntervalSeconds));
  }
  if (!options.metricsPath.empty()) {
    MetricsFileOptions metricsOptions;
    metricsOptions.intervalSeconds = kMetricsIntervalSeconds;
    metricsOptions.labels = options.metricsLabels;
    metricsOptions.problems = stderr;
    std::unique_ptr<ReportSink> metrics = NewMetricsFileSink(options.metricsPath, metricsOptions, error);
    if (!metrics) {
      *error = "metrics: " + *error;
      return false;
    }
    sinks->push_back(std::move(metrics));
  }
  if (!options.badBlocksPaths.empty()) {
    std::unique_ptr<ReportSink> lists =
        NewBadBlocksFileSink(options.badBlocksPaths, options.badBlockBytes, error, stderr);
    if (!lists) {
      *error = "bad-blocks: " + *error;
      return false;
    }
    sinks->push_back(std::move(lists));
  }
  // Started by a service manager that waits to hear the run is on.
  if (platform::ServiceManagerListening())
    sinks->push_back(NewServiceNotifySink([](const std::string& state) { platform::NotifyServiceManager(state); }));
  return true;
}

}  // namespace cli
