#include "cli/report/throttled_sink.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace cli {
namespace {

// One kind of event of one load: what is held and when the last went out.
template <typename Event>
struct Gate {
  std::optional<Event> held;
  bool passed = false;    // one has gone through already
  double passedAt = 0.0;  // monotonic seconds of that
  bool Due(double now, double interval) const {
    return held && (!passed || now - passedAt >= interval);
  }
};

class ThrottledSink : public ReportSink {
 public:
  ThrottledSink(std::unique_ptr<ReportSink> inner, ThrottleUpdates updates, double interval,
                double updateInterval)
      : m_inner(std::move(inner)), m_throttleUpdates(updates == ThrottleUpdates::kYes),
        m_interval(interval), m_updateInterval(updateInterval) {}

  void OnStart(const RunStart& start) override { m_inner->OnStart(start); }

  void OnUpdate(const LoadUpdate& update) override {
    if (!m_throttleUpdates) {
      Release(update.at.monotonicSeconds, false);
      m_inner->OnUpdate(update);
      return;
    }
    // The newest figures stand for every update before them.
    m_loads[KeyOf(update)].update.held = update;
    Release(update.at.monotonicSeconds, false);
  }

  void OnError(const ErrorEvent& error) override {
    std::optional<ErrorEvent>& held = m_loads[KeyOf(error)].error.held;
    if (!held) {
      held = error;
    } else {
      held->at = error.at;
      held->drive = error.drive;
      held->newErrors += error.newErrors;
      held->totalErrors = error.totalErrors;
      held->newPages.insert(held->newPages.end(), error.newPages.begin(), error.newPages.end());
      held->newCpuErrors.insert(held->newCpuErrors.end(), error.newCpuErrors.begin(),
                                error.newCpuErrors.end());
      held->badRanges.insert(held->badRanges.end(), error.badRanges.begin(), error.badRanges.end());
      held->badRanges = MergeByteRanges(held->badRanges);
      held->machineReports.insert(held->machineReports.end(), error.machineReports.begin(),
                                  error.machineReports.end());
      held->smartChanges.insert(held->smartChanges.end(), error.smartChanges.begin(),
                                error.smartChanges.end());
      held->smartErrors = std::max(held->smartErrors, error.smartErrors);
    }
    Release(error.at.monotonicSeconds, false);
  }

  // Notes are few (one per missing source): never held.
  void OnNote(const RunNote& note) override { m_inner->OnNote(note); }
  // Slow reads are told each one (the engine keeps the first 1024 a disk;
  // the rest are counted in the figures alone).
  void OnWarning(const SlowReadWarning& warning) override { m_inner->OnWarning(warning); }
  // A lock's progress paces itself at the output.
  void OnLockProgress(const LockProgress& progress) override { m_inner->OnLockProgress(progress); }
  void OnLoadsOn(const Timestamp& now) override { m_inner->OnLoadsOn(now); }
  void OnStopping(const Timestamp& now, EndReason reason) override { m_inner->OnStopping(now, reason); }

  void OnTick(const Timestamp& now) override {
    Release(now.monotonicSeconds, false);
    m_inner->OnTick(now);
  }

  void OnSummary(const RunSummary& summary) override {
    Release(summary.at.monotonicSeconds, true);
    m_inner->OnSummary(summary);
  }

  void NoteLoss(std::vector<OutputLoss>* losses) const override { m_inner->NoteLoss(losses); }

 private:
  using Key = std::pair<LoadKind, int>;
  struct Load {
    Gate<LoadUpdate> update;  // used only when updates are throttled
    Gate<ErrorEvent> error;
  };
  // One event that goes out now: an update, or else an error.
  struct Out {
    double at;
    Load* load;
    bool isUpdate;
  };

  static Key KeyOf(const LoadUpdate& update) {
    switch (update.kind) {
      case LoadKind::kMemory:
        return {update.kind, update.memory.instance};
      case LoadKind::kCpu:
        return {update.kind, 0};
      case LoadKind::kDisk:
      case LoadKind::kMachine:
        break;
    }
    return {update.kind, update.disk.slot};
  }
  static Key KeyOf(const ErrorEvent& error) { return {error.kind, error.index}; }

  // Lets through what is due at `now` (everything held when `all`), in the
  // order it happened; a load's update before its error of the same moment,
  // as the runner emits them.
  void Release(double now, bool all) {
    std::vector<Out> out;
    for (auto& [key, load] : m_loads) {
      if (load.update.held && (all || load.update.Due(now, m_updateInterval)))
        out.push_back({load.update.held->at.monotonicSeconds, &load, true});
      if (load.error.held && (all || load.error.Due(now, m_interval)))
        out.push_back({load.error.held->at.monotonicSeconds, &load, false});
    }
    std::stable_sort(out.begin(), out.end(), [](const Out& a, const Out& b) { return a.at < b.at; });
    for (const Out& o : out) {
      if (o.isUpdate) {
        Pass(o.load->update, now, [this](const LoadUpdate& u) { m_inner->OnUpdate(u); });
      } else {
        Pass(o.load->error, now, [this](const ErrorEvent& e) { m_inner->OnError(e); });
      }
    }
  }

  template <typename Event, typename Send>
  static void Pass(Gate<Event>& gate, double now, Send send) {
    Event event = std::move(*gate.held);
    gate.held.reset();
    gate.passed = true;
    gate.passedAt = now;
    send(event);
  }

  std::unique_ptr<ReportSink> m_inner;
  bool m_throttleUpdates;
  double m_interval;        // of error events
  double m_updateInterval;  // of updates
  std::map<Key, Load> m_loads;
};

}  // namespace

std::unique_ptr<ReportSink> NewThrottledSink(std::unique_ptr<ReportSink> inner,
                                             ThrottleUpdates updates, double intervalSeconds) {
  return std::make_unique<ThrottledSink>(std::move(inner), updates, intervalSeconds, intervalSeconds);
}

std::unique_ptr<ReportSink> NewThrottledSink(std::unique_ptr<ReportSink> inner,
                                             ThrottleUpdates updates, double intervalSeconds,
                                             double updateIntervalSeconds) {
  return std::make_unique<ThrottledSink>(std::move(inner), updates, intervalSeconds,
                                         updateIntervalSeconds);
}

}  // namespace cli
