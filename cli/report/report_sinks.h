// The outputs of a headless run, each a ReportSink. All of them are written
// to on the runner's thread only.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "cli/report/run_report.h"

namespace cli {

// On a terminal: one status block with the dialog's figures and texts for
// every running load, redrawn in place.
std::unique_ptr<ReportSink> NewTerminalSink(std::FILE* out);

// Not on a terminal: one plain line per change, at most one a second a load;
// errors and the summary always.
std::unique_ptr<ReportSink> NewPlainLinesSink(std::FILE* out);

// JSON Lines: one object per update, one per error event, a final summary;
// every object has "type", a monotonic and a wall-clock time, and the load's
// fields with their units in their names.
std::unique_ptr<ReportSink> NewJsonLinesSink(std::FILE* out);

// The same JSON Lines appended to the file at `path`, each line handed to
// the system as it is written, and synced to the disk at the start, on every
// error event and at the end. Null, with the reason in `error`, when the file
// cannot be opened for appending.
std::unique_ptr<ReportSink> NewLogFileSink(const std::string& path, std::string* error);

// The text exposition format of the metrics, rewritten atomically (a
// temporary file in the same folder, then a rename) every
// `intervalSeconds` seconds and at the end. Null, with the reason in `error`,
// when the folder cannot be written.
std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string& path, double intervalSeconds,
                                               std::string* error);

// Test seam of the metrics file: called with the temporary file's path each
// time the new text is complete in it, just before it is renamed over `path`.
using MetricsBeforeRename = std::function<void(const std::string& temporaryPath)>;
std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string& path, double intervalSeconds,
                                               std::string* error,
                                               MetricsBeforeRename beforeRename);

}  // namespace cli
