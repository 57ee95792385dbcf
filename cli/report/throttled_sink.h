// A ReportSink in front of another that lets through at most one error event
// (and, where asked, one update) a second per load, so that a load finding
// faults on every pass cannot flood a screen, a pipe or a log. Nothing is
// lost: errors held back are folded into one event with the newest totals
// and every new page; an update held back gives way to the newest one; all
// that is held goes out before the summary. Each load's first error and
// first update go out at once.
#pragma once
#include <memory>

#include "cli/report/run_report.h"

namespace cli {

// Seconds between two error events, or two updates, of one load.
inline constexpr double kThrottleIntervalSeconds = 1.0;

enum class ThrottleUpdates { kNo, kYes };

// Time is the events' own monotonic seconds and the ticks': what is held is
// let through on the next event or tick at least `intervalSeconds` after
// that load's previous one went through.
std::unique_ptr<ReportSink> NewThrottledSink(std::unique_ptr<ReportSink> inner,
                                             ThrottleUpdates updates,
                                             double intervalSeconds = kThrottleIntervalSeconds);
// The same with updates held to `updateIntervalSeconds` of their own (0: none
// held), while error events keep `intervalSeconds`.
std::unique_ptr<ReportSink> NewThrottledSink(std::unique_ptr<ReportSink> inner,
                                             ThrottleUpdates updates, double intervalSeconds,
                                             double updateIntervalSeconds);

}  // namespace cli
