// The outputs of a headless run, each a ReportSink. All of them are written
// to on the runner's thread only.
#pragma once
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/report/run_report.h"

namespace cli {

// On a terminal: one status block with the dialog's figures and texts for
// every running load, redrawn in place.
// `columns` tells the terminal's width now (0: unknown, rows are not cut);
// without it rows are never cut. With `colour`, the error summary line of a
// run with errors is white on red. `lines` tells its height (0: unknown): a
// block taller than it shows the memory instances as one row.
std::unique_ptr<ReportSink> NewTerminalSink(std::FILE* out);
std::unique_ptr<ReportSink> NewTerminalSink(std::FILE* out, std::function<int()> columns, bool colour,
                                            std::function<int()> lines = nullptr);

// Not on a terminal: one plain line per change, at most one a second a load;
// errors and the summary always.
std::unique_ptr<ReportSink> NewPlainLinesSink(std::FILE* out);

// JSON Lines: one object per update, one per error event, a final summary;
// every object has "type", a monotonic and a wall-clock time, and the load's
// fields with their units in their names.
std::unique_ptr<ReportSink> NewJsonLinesSink(std::FILE* out);

// The same JSON Lines appended to the file at `path` (a regular file or a
// terminal), each line handed to the system as it is written, and synced to
// the disk at the start, on every error event and at the end. Null, with
// the reason in `error`, when the file cannot be opened for appending or is
// something else (a FIFO, a device, a folder). A write that fails puts one
// line on `problems` for the spell of failures; the lines wait (up to 1 MiB)
// and are tried again each second, a file deleted under the run is made
// anew at its path, and what never reached the file is its loss.
std::unique_ptr<ReportSink> NewLogFileSink(const std::string& path, std::string* error,
                                           std::FILE* problems);
std::unique_ptr<ReportSink> NewLogFileSink(const std::string& path, std::string* error);  // stderr

// The text exposition format of the metrics, rewritten atomically (a new
// file of a name of its own in the same folder, then a rename) every
// `intervalSeconds` seconds and at the end. Null, with the reason in
// `error`, when something other than a regular file is at `path` (it would
// be replaced) or no file can be made beside it. A rewrite that fails puts
// one line on `problems` for the spell of failures and is tried again at
// the next interval; a last rewrite that fails is its loss.
std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string& path, double intervalSeconds,
                                               std::string* error);  // problems on stderr

// Test seam of the metrics file: called with the temporary file's path each
// time the new text is complete in it, just before it is renamed over `path`.
using MetricsBeforeRename = std::function<void(const std::string& temporaryPath)>;
std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string& path, double intervalSeconds,
                                               std::string* error,
                                               MetricsBeforeRename beforeRename);
std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string& path, double intervalSeconds,
                                               std::string* error, MetricsBeforeRename beforeRename,
                                               std::FILE* problems);

// The bad-block lists: for disk slot i the file `paths[i]`, in blocks of
// `blockBytes`, one decimal block number a line, ascending, each once (a
// surface scan's output format). Each is written empty at the start, then
// replaced atomically (as the metrics file is) whenever an error event adds
// blocks, and at the end with the summary's ranges. Null, with the reason in
// `error`, when something other than a regular file is at a path or no file
// can be made beside it. A rewrite that fails puts one line on `problems`
// and is tried again each second; a last rewrite that fails is its loss.
std::unique_ptr<ReportSink> NewBadBlocksFileSink(const std::vector<std::string>& paths,
                                                 std::int64_t blockBytes, std::string* error,
                                                 std::FILE* problems);

// The labels of the metrics' own series: memory testers (1..N), the pattern
// of a bad page, the logical CPU, the disk slot (1..5) and its drive, a
// SMART counter, a memory controller and its DIMM.
inline constexpr const char* kMetricsOwnLabels[] = {"tester", "pattern", "cpu",        "slot",
                                                     "drive",  "attribute", "controller", "dimm"};

// Whether NAME=VALUE may be added to every series: NAME a Prometheus label
// name that is none of the series' own, none Prometheus sets on a scrape
// (instance, job) or reads itself (le, quantile, __*), VALUE not empty and
// UTF-8. False with the reason in `why`.
bool CheckMetricsLabel(const std::string& name, const std::string& value, std::string* why);

struct MetricsFileOptions {
  double intervalSeconds = 5.0;
  // Added to every series after its own labels, in this order (each pair
  // passed by CheckMetricsLabel): two runs on one machine stay apart.
  std::vector<std::pair<std::string, std::string>> labels;
  MetricsBeforeRename beforeRename;  // may be empty
  std::FILE* problems = stderr;      // may be null: nothing told
};
std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string& path,
                                               const MetricsFileOptions& options,
                                               std::string* error);

// For a service manager: "READY=1" once the loads are on, "STATUS=" and
// one line of the run's state (its time, its errors, each load's figures)
// at most once a tick and only when it changed, "STOPPING=1" as the loads
// are stopped, and the verdict last. During the memory's lock "STATUS=
// locking N MB...". Each notice goes whole to `send`.
using ServiceNotice = std::function<void(const std::string& state)>;
std::unique_ptr<ReportSink> NewServiceNotifySink(ServiceNotice send);

// "45s", "12m30s", "1h02m03s", "2d03h04m": whole seconds, truncated.
std::string ShortDuration(double seconds);

}  // namespace cli
