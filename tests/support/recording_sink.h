// A report output that keeps everything it is given, for a test to look at
// after the run (or the throttle) has passed it on.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "cli/report/run_report.h"

// What a RecordingSink was given: each kind in its own list, in order, and
// the names of all calls in the order they came.
struct Recorded {
  std::vector<cli::RunStart> starts;
  std::vector<cli::LoadUpdate> updates;
  std::vector<cli::ErrorEvent> errors;
  std::vector<cli::RunSummary> summaries;
  std::vector<cli::RunNote> notes;
  std::vector<cli::SlowReadWarning> warnings;
  std::vector<cli::LockProgress> locks;
  std::vector<cli::Timestamp> ticks;
  std::vector<cli::Timestamp> loadsOn;
  std::vector<std::pair<cli::Timestamp, cli::EndReason>> stops;
  // "start", "update", "error", "summary", "note", "warning", "lock",
  // "tick", "loads on", "stopping"
  std::vector<std::string> calls;
};

// Writes into a Recorded the test owns, so that it can be read once the sink
// itself has been handed to a runner or a throttle.
class RecordingSink : public cli::ReportSink {
 public:
  explicit RecordingSink(Recorded* into) : m_into(into) {}
  void OnStart(const cli::RunStart& start) override { Keep(m_into->starts, start, "start"); }
  void OnUpdate(const cli::LoadUpdate& update) override { Keep(m_into->updates, update, "update"); }
  void OnError(const cli::ErrorEvent& error) override { Keep(m_into->errors, error, "error"); }
  void OnSummary(const cli::RunSummary& summary) override { Keep(m_into->summaries, summary, "summary"); }
  void OnNote(const cli::RunNote& note) override { Keep(m_into->notes, note, "note"); }
  void OnWarning(const cli::SlowReadWarning& warning) override { Keep(m_into->warnings, warning, "warning"); }
  void OnLockProgress(const cli::LockProgress& progress) override { Keep(m_into->locks, progress, "lock"); }
  void OnTick(const cli::Timestamp& now) override { Keep(m_into->ticks, now, "tick"); }
  void OnLoadsOn(const cli::Timestamp& now) override { Keep(m_into->loadsOn, now, "loads on"); }
  void OnStopping(const cli::Timestamp& now, cli::EndReason reason) override {
    Keep(m_into->stops, std::make_pair(now, reason), "stopping");
  }

 private:
  template <typename T>
  void Keep(std::vector<T>& list, const T& item, const char* call) {
    list.push_back(item);
    m_into->calls.push_back(call);
  }

  Recorded* m_into;
};
