// The throttle in front of the text and JSON outputs, fed scripted events on
// a made-up clock: at most one error event and one update a second a load,
// totals exact, no page lost, everything held out before the summary.
#include <functional>

#include "cli/report/report_text.h"
#include "cli/report/throttled_sink.h"
#include "cli_report_events.h"

namespace cli_report_test {
namespace {

std::string Seconds(double t) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", t);
  return text;
}

// What reaches the sink behind the throttle, one short text per call, and
// every error event whole.
class Recorder : public cli::ReportSink {
 public:
  explicit Recorder(std::vector<std::string>* out, std::vector<cli::ErrorEvent>* errors = nullptr)
      : m_out(out), m_errors(errors) {}
  void OnStart(const cli::RunStart&) override { m_out->push_back("start"); }
  void OnUpdate(const cli::LoadUpdate& u) override {
    std::string what;
    if (u.kind == cli::LoadKind::kMemory)
      what = "memory " + std::to_string(u.memory.instance) + " passes " +
             std::to_string(u.memory.status.m_nCompareCount);
    else if (u.kind == cli::LoadKind::kCpu)
      what = std::string("cpu ") + cli::CpuPhaseName(u.cpu.phase);
    else
      what = "disk " + std::to_string(u.disk.slot) + " errors " + std::to_string(u.disk.status.m_nErrorCount);
    m_out->push_back(what + " at " + Seconds(u.at.monotonicSeconds));
  }
  void OnError(const cli::ErrorEvent& e) override {
    if (m_errors) m_errors->push_back(e);
    std::string what = e.kind == cli::LoadKind::kDisk ? "error disk " : "error memory ";
    what += std::to_string(e.index);
    what += " +";
    what += std::to_string(e.newErrors);
    what += " =";
    what += std::to_string(e.totalErrors);
    for (const cli::BadPage& p : e.newPages) {
      what += " ";
      what += cli::HexAddress(static_cast<std::uint64_t>(p.offset));
    }
    m_out->push_back(what + " at " + Seconds(e.at.monotonicSeconds));
  }
  void OnTick(const cli::Timestamp& now) override { m_out->push_back("tick " + Seconds(now.monotonicSeconds)); }
  void OnSummary(const cli::RunSummary&) override { m_out->push_back("summary"); }

 private:
  std::vector<std::string>* m_out;
  std::vector<cli::ErrorEvent>* m_errors;
};

struct Step {
  std::function<void(cli::ReportSink&)> feed;
  std::vector<std::string> out;  // what the sink behind gets from this step
};

void Play(cli::ThrottleUpdates updates, const std::vector<Step>& steps, double updateInterval = 1.0) {
  std::vector<std::string> out;
  auto throttle = cli::NewThrottledSink(std::make_unique<Recorder>(&out), updates,
                                        cli::kThrottleIntervalSeconds, updateInterval);
  throttle->OnStart(Start(2, true, {"vda"}));
  ASSERT_EQ(out, std::vector<std::string>{"start"});
  for (std::size_t i = 0; i < steps.size(); ++i) {
    out.clear();
    steps[i].feed(*throttle);
    EXPECT_EQ(out, steps[i].out) << "step " << i;
  }
}

std::function<void(cli::ReportSink&)> Error(const cli::ErrorEvent& e) {
  return [e](cli::ReportSink& s) { s.OnError(e); };
}
std::function<void(cli::ReportSink&)> Update(const cli::LoadUpdate& u) {
  return [u](cli::ReportSink& s) { s.OnUpdate(u); };
}
std::function<void(cli::ReportSink&)> Tick(double t) {
  return [t](cli::ReportSink& s) { s.OnTick(At(t)); };
}
std::function<void(cli::ReportSink&)> End(double t) {
  return [t](cli::ReportSink& s) { s.OnSummary(Summary(t, {}, 1)); };
}

// Errors of a stuck bit (one more each pass, no new page) and of a disk,
// each load on its own second; the first at once, then the rest folded.
TEST(Throttle, ErrorsOfEachLoadAtMostOneASecondFoldedWithTheirPages) {
  for (const auto updates : {cli::ThrottleUpdates::kNo, cli::ThrottleUpdates::kYes}) {
    Play(updates, {
        {Error(MemoryError(0.5, 0, {Page(0, 0x5000, true)}, 1)), {"error memory 0 +1 =1 0x5000 at 0.5"}},
        {Error(MemoryError(0.7, 0, {Page(0, 0x6000, true)}, 2)), {}},
        {Error(ErrorAt(0.9, cli::LoadKind::kMemory, 0, 1, 3)), {}},
        {Error(DiskError(1.0, 0, "vda", 4, 4)), {"error disk 0 +4 =4 at 1.0"}},
        {Error(MemoryError(1.1, 1, {Page(1, 0x1000, false)}, 1)), {"error memory 1 +1 =1 0x1000 at 1.1"}},
        {Tick(1.2), {"tick 1.2"}},
        {Tick(1.5), {"error memory 0 +2 =3 0x6000 at 0.9", "tick 1.5"}},
        {Error(ErrorAt(1.6, cli::LoadKind::kMemory, 0, 1, 4)), {}},
        {Error(DiskError(1.7, 0, "vda", 2, 6)), {}},
        {Error(DiskError(2.0, 0, "vda", 1, 7)), {"error disk 0 +3 =7 at 2.0"}},
        {Error(ErrorAt(2.1, cli::LoadKind::kMemory, 0, 2, 6)), {}},
        // What is held goes out before the summary, in the order it happened.
        {End(2.3), {"error memory 0 +3 =6 at 2.1", "summary"}},
    });
  }
}

// Updates: the JSON Lines' at most one a second a load, the newest figures
// standing for those before them; the text outputs pace their own.
TEST(Throttle, UpdatesAtMostOneASecondALoadTheNewestWinsWhereAsked) {
  Play(cli::ThrottleUpdates::kYes, {
      {Update(MemoryUpdate(0.1, Memory(0, 1))), {"memory 0 passes 1 at 0.1"}},
      {Update(MemoryUpdate(0.4, Memory(0, 2))), {}},
      {Update(CpuUpdate(0.8, kCpuPhaseBusy)), {"cpu busy at 0.8"}},
      {Update(MemoryUpdate(0.9, Memory(0, 3))), {}},
      {Update(MemoryUpdate(1.1, Memory(0, 4))), {"memory 0 passes 4 at 1.1"}},
      {Update(CpuUpdate(1.5, kCpuPhaseIdle)), {}},
      {Update(DiskUpdate(1.6, Disk(0, "vda"))), {"disk 0 errors 0 at 1.6"}},
      {Tick(1.9), {"cpu idle at 1.5", "tick 1.9"}},
      {Update(CpuUpdate(2.0, kCpuPhaseBusy)), {}},
      // A load's update goes before its error of the same moment.
      {Update(MemoryUpdate(2.2, Memory(0, 5, 1))), {"memory 0 passes 5 at 2.2"}},
      {Error(MemoryError(2.2, 0, {Page(0, 0x5000, true)}, 1)), {"error memory 0 +1 =1 0x5000 at 2.2"}},
      {Update(MemoryUpdate(2.4, Memory(0, 6, 1))), {}},
      {End(2.5), {"cpu busy at 2.0", "memory 0 passes 6 at 2.4", "summary"}},
  });
  Play(cli::ThrottleUpdates::kNo, {
      {Update(MemoryUpdate(0.1, Memory(0, 1))), {"memory 0 passes 1 at 0.1"}},
      {Update(MemoryUpdate(0.4, Memory(0, 2))), {"memory 0 passes 2 at 0.4"}},
      {Error(MemoryError(0.4, 0, {Page(0, 0x5000, true)}, 1)), {"error memory 0 +1 =1 0x5000 at 0.4"}},
      {Update(MemoryUpdate(0.6, Memory(0, 3, 2))), {"memory 0 passes 3 at 0.6"}},
      {Error(ErrorAt(0.6, cli::LoadKind::kMemory, 0, 1, 2)), {}},
      {Update(MemoryUpdate(1.5, Memory(0, 4, 2))), {"error memory 0 +1 =2 at 0.6", "memory 0 passes 4 at 1.5"}},
      {End(1.6), {"summary"}},
  });
}

// --json-interval: updates of a load one per its seconds (0: every one),
// while error events keep their own second and the summary takes all held.
TEST(Throttle, UpdatesFollowTheirOwnIntervalErrorsKeepTheirSecond) {
  Play(cli::ThrottleUpdates::kYes,
       {
           {Update(MemoryUpdate(0.1, Memory(0, 1))), {"memory 0 passes 1 at 0.1"}},
           {Update(MemoryUpdate(1.2, Memory(0, 2))), {}},
           {Error(MemoryError(1.3, 0, {Page(0, 0x5000, true)}, 1)), {"error memory 0 +1 =1 0x5000 at 1.3"}},
           {Tick(2.0), {"tick 2.0"}},
           {Error(ErrorAt(2.1, cli::LoadKind::kMemory, 0, 1, 2)), {}},
           {Tick(2.4), {"error memory 0 +1 =2 at 2.1", "tick 2.4"}},
           {Update(MemoryUpdate(2.9, Memory(0, 3, 2))), {}},
           {Tick(3.1), {"memory 0 passes 3 at 2.9", "tick 3.1"}},
           {Update(MemoryUpdate(4.0, Memory(0, 4, 2))), {}},
           {End(4.2), {"memory 0 passes 4 at 4.0", "summary"}},
       },
       3.0);
  Play(cli::ThrottleUpdates::kYes,
       {
           {Update(MemoryUpdate(0.1, Memory(0, 1))), {"memory 0 passes 1 at 0.1"}},
           {Update(MemoryUpdate(0.2, Memory(0, 2))), {"memory 0 passes 2 at 0.2"}},
           {Update(MemoryUpdate(0.2, Memory(0, 3))), {"memory 0 passes 3 at 0.2"}},
           {End(0.3), {"summary"}},
       },
       0.0);
}

// A flood of 2000 errors over 20 s, a new page every tenth: the events that
// go through are at least a second apart, count every error and name every
// page once, in order.
TEST(Throttle, AFloodKeepsEveryCountAndEveryPage) {
  std::vector<std::string> out;
  std::vector<cli::ErrorEvent> passed;
  std::vector<double> passedAt;
  double now = 0.0;
  struct AtRecorder : Recorder {
    AtRecorder(std::vector<std::string>* o, std::vector<cli::ErrorEvent>* e, std::vector<double>* at,
               const double* now)
        : Recorder(o, e), m_at(at), m_now(now) {}
    void OnError(const cli::ErrorEvent& e) override {
      Recorder::OnError(e);
      m_at->push_back(*m_now);
    }
    std::vector<double>* m_at;
    const double* m_now;
  };
  auto throttle = cli::NewThrottledSink(std::make_unique<AtRecorder>(&out, &passed, &passedAt, &now),
                                        cli::ThrottleUpdates::kYes);
  throttle->OnStart(Start(1, false, {}));
  std::vector<std::int64_t> pages;
  constexpr int kErrors = 2000;
  for (int i = 1; i <= kErrors; ++i) {
    now = i * 0.01;
    std::vector<cli::BadPage> fresh;
    if (i % 10 == 1) {
      pages.push_back(static_cast<std::int64_t>(pages.size()) * 4096);
      fresh.push_back(Page(0, pages.back(), false));
    }
    cli::ErrorEvent e = ErrorAt(now, cli::LoadKind::kMemory, 0, 1, i);
    e.newPages = fresh;
    throttle->OnError(e);
    if (i % 100 == 0) throttle->OnTick(At(now));
  }
  now = 20.5;
  throttle->OnSummary(Summary(now, {}, 1));
  EXPECT_EQ(out.back(), "summary");

  ASSERT_FALSE(passed.empty());
  EXPECT_LE(passed.size(), 22u);
  EXPECT_GE(passed.size(), 19u);
  std::int64_t sum = 0;
  std::vector<std::int64_t> named;
  for (std::size_t i = 0; i < passed.size(); ++i) {
    sum += passed[i].newErrors;
    for (const cli::BadPage& p : passed[i].newPages) named.push_back(p.offset);
    if (i > 0 && i + 1 < passed.size()) {
      EXPECT_GE(passedAt[i] - passedAt[i - 1], 1.0 - 1e-9) << "event " << i;
    }
  }
  EXPECT_EQ(sum, kErrors);
  EXPECT_EQ(passed.back().totalErrors, kErrors);
  EXPECT_EQ(named, pages);
}

}  // namespace
}  // namespace cli_report_test
