// The outputs a command line asks for.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report/run_report.h"

namespace cli {

// Seconds between two rewrites of the metrics file.
inline constexpr double kMetricsIntervalSeconds = 5.0;

// On standard output the status block on a terminal that takes escape
// sequences (`stdoutIsTerminal` says so), plain lines elsewhere,
// or JSON Lines with --json; then the log file, the metrics file and the
// bad-block lists where asked for. False, with the reason in `error`, when a file cannot be had:
// the log not a regular file or a terminal, the metrics file there but not a
// regular file, either one's folder not writable.
bool MakeOutputs(const RunOptions& options, bool stdoutIsTerminal,
                 std::vector<std::unique_ptr<ReportSink>>* sinks, std::string* error);

}  // namespace cli
