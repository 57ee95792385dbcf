// CCPUTester: start refusals, phases, stops at every stage, holding in idle,
// creation failures, and many start/stop cycles at random moments.
#include "engines/cpu_tester.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "support/test_window.h"

namespace {

using std::chrono::milliseconds;

double NowMs() {
  return static_cast<double>(platform::PerformanceCounter()) * 1000.0 /
         static_cast<double>(platform::PerformanceFrequency());
}

// Counts the threads of a run, records their priorities, and fails or holds
// the creations a case picks.
class RecordingHook : public CpuCreationHook {
 public:
  static constexpr int kAll = INT_MIN;  // failIndex: every index

  bool Allow(CpuCreation what, int index) override {
    ++asked;
    if (holdThread && what == CpuCreation::kWorkerThread && index == holdWorker) HoldUntilStop();
    return !(what == failWhat && (failIndex == kAll || index == failIndex));
  }
  void ThreadStarting(int index) override {
    ++started;
    int32_t priority = platform::CurrentThreadPriority();
    if (index < 0) {
      controlPriority = priority;
      if (holdControl) HoldUntilStop();
    } else {
      workerPriority[index] = priority;
    }
  }
  void ThreadEnding(int) override { ++ended; }

  // Holds the calling thread of the run until Stop has set the stop flag.
  void HoldUntilStop() {
    held = true;
    while (!tester->StopRequestedForTest()) platform::SleepMs(1);
  }

  CCPUTester* tester = nullptr;
  CpuCreation failWhat = CpuCreation::kStopEvent;
  int failIndex = INT_MAX;  // none
  bool holdControl = false;
  bool holdThread = false;
  int holdWorker = -1;
  std::atomic<bool> held{false};
  std::atomic<int> asked{0};
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  std::atomic<int32_t> controlPriority{INT_MIN};
  std::atomic<int32_t> workerPriority[kCpuMaxThreads] = {};
};

// Stop must return; a hang fails the binary at once instead of at ctest's limit.
double StopWithin(CCPUTester* tester, milliseconds limit = milliseconds(15000)) {
  double t0 = NowMs();
  auto done = std::async(std::launch::async, [tester] { tester->Stop(); });
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "Stop did not return within %lld ms\n",
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  return NowMs() - t0;
}

struct Seen {
  int32_t phase;
  double ms;
};

// Pumps the window as the dialog would: takes the snapshot on every update
// notice. Stops after `count` phases or when nothing came for `quiet`.
std::vector<Seen> TakePhases(TestWindow& window, CCPUTester& tester, std::size_t count,
                             milliseconds quiet = milliseconds(5000)) {
  std::vector<Seen> seen;
  PostedMessage m;
  while (seen.size() < count && window.Next(&m, quiet)) {
    EXPECT_EQ(m.message, static_cast<UINT>(WM_CPU_TEST_UPDATE));
    EXPECT_EQ(m.wParam, kUpdateNotice);
    EXPECT_EQ(m.lParam, 0);
    seen.push_back({tester.TakeStatus().nPhase, NowMs()});
  }
  return seen;
}

// After Stop: the remaining messages are update notices, then exactly one
// stopped notice, last.
int CountUpdatesThenStopped(TestWindow& window) {
  std::deque<PostedMessage> rest = window.Drain();
  EXPECT_FALSE(rest.empty());
  if (rest.empty()) return -1;
  EXPECT_EQ(rest.back().message, static_cast<UINT>(WM_CPU_TEST_UPDATE));
  EXPECT_EQ(rest.back().wParam, kStoppedNotice);
  EXPECT_EQ(rest.back().lParam, 0);
  int updates = 0;
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
    EXPECT_EQ(rest[i].wParam, kUpdateNotice);
    ++updates;
  }
  return updates;
}

std::uint64_t TotalSeries(const CCPUTester& tester, int threads) {
  std::uint64_t total = 0;
  for (int i = 0; i < threads; ++i) total += tester.SeriesDone(i);
  return total;
}

class CpuTesterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hook.tester = &tester;
    tester.SetCreationHook(&hook);
  }
  TestWindow window;
  CCPUTester tester;
  RecordingHook hook;
};

TEST_F(CpuTesterTest, RefusesThreadCountsOutsideOneToSixteenCreatingNothing) {
  for (int count : {0, 17, -1, INT_MIN, INT_MAX}) {
    CCPUTester refused;
    RecordingHook h;
    h.tester = &refused;
    refused.SetCreationHook(&h);
    EXPECT_FALSE(refused.Start(count, 10, 10, platform::kPriorityNormal, &window)) << count;
    EXPECT_EQ(h.asked.load(), 0) << count;  // no event, semaphore or thread was asked for
    StopWithin(&refused);                   // the owner's stop press still returns
    EXPECT_EQ(h.started.load(), 0) << count;
  }
  // The notify window was never taken, so not even a stopped notice.
  EXPECT_EQ(window.Size(), 0u);
}

TEST_F(CpuTesterTest, OneAndSixteenWorkersEachFillTheirOwnSlot) {
  for (int count : {1, 16}) {
    CCPUTester t;
    RecordingHook h;
    h.tester = &t;
    t.SetCreationHook(&h);
    ASSERT_TRUE(t.Start(count, 60000, 0, platform::kPriorityNormal, &window));
    double deadline = NowMs() + 10000.0;
    auto allFilled = [&] {
      for (int i = 0; i < count; ++i)
        if (t.ResultSlot(i) < 0) return false;
      return true;
    };
    while (!allFilled() && NowMs() < deadline) platform::SleepMs(2);
    StopWithin(&t);
    EXPECT_EQ(h.started.load(), count + 1);
    EXPECT_EQ(h.ended.load(), count + 1);
    // Partial sums of sin(kx)/k are positive on (0, pi) and 0 at x = 0, so
    // every finished or cut-short series stores 1.
    for (int i = 0; i < kCpuMaxThreads; ++i)
      EXPECT_EQ(t.ResultSlot(i), i < count ? 1 : -1) << "count " << count << " slot " << i;
    window.Drain();
  }
}

TEST_F(CpuTesterTest, WorkersRunAtTheGivenPriorityAndTheControlThreadAtNormal) {
  for (int32_t priority : {platform::kPriorityNormal, platform::kPriorityBelowNormal,
                           platform::kPriorityLowest, platform::kPriorityIdle}) {
    CCPUTester t;
    RecordingHook h;
    h.tester = &t;
    t.SetCreationHook(&h);
    ASSERT_TRUE(t.Start(2, 5, 5, priority, &window));
    double deadline = NowMs() + 10000.0;
    while (h.started.load() < 3 && NowMs() < deadline) platform::SleepMs(1);
    StopWithin(&t);
    EXPECT_EQ(h.controlPriority.load(), platform::kPriorityNormal);
    EXPECT_EQ(h.workerPriority[0].load(), priority);
    EXPECT_EQ(h.workerPriority[1].load(), priority);
    window.Drain();
  }
}

TEST_F(CpuTesterTest, FirstPhaseIsBusyThenPhasesAlternateWithTheirLengths) {
  constexpr double kBusy = 60.0, kIdle = 180.0;
  ASSERT_TRUE(tester.Start(2, static_cast<int>(kBusy), static_cast<int>(kIdle),
                           platform::kPriorityNormal, &window));
  std::vector<Seen> seen = TakePhases(window, tester, 7);
  StopWithin(&tester);
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0].phase, kCpuPhaseBusy);
  std::vector<double> busy, idle;
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_NE(seen[i].phase, seen[i - 1].phase) << "phase " << i;
    double length = seen[i].ms - seen[i - 1].ms;
    (seen[i - 1].phase == kCpuPhaseBusy ? busy : idle).push_back(length);
  }
  // Loose: a phase never ends much early, and the idle phases are the long ones.
  for (double b : busy) EXPECT_GT(b, kBusy * 0.7);
  for (double i : idle) EXPECT_GT(i, kIdle * 0.7);
  std::sort(busy.begin(), busy.end());
  std::sort(idle.begin(), idle.end());
  EXPECT_LT(busy[busy.size() / 2], idle[idle.size() / 2]);
  EXPECT_LT(busy[busy.size() / 2], kBusy * 3);
}

// A phase of 0 ms is no phase: the run holds the other one, busy when both
// are 0, with one publish and no switching, so nothing spins and the dialog
// gets one notice for the whole run.
struct ZeroPhaseCase {
  const char* name;
  int busyMs, idleMs;
  int32_t phase;     // the one phase published
  bool workersRun;
};

TEST_F(CpuTesterTest, AZeroLengthPhaseIsNoPhaseTheOtherHoldsWithOnePublish) {
  constexpr int kThreads = 2;
  const ZeroPhaseCase cases[] = {
      {"busy and idle 0", 0, 0, kCpuPhaseBusy, true},
      {"idle 0", 20, 0, kCpuPhaseBusy, true},
      {"idle 0, busy without time-out", -1, 0, kCpuPhaseBusy, true},
      {"busy 0", 0, 20, kCpuPhaseIdle, false},
      {"busy 0, idle without time-out", 0, -1, kCpuPhaseIdle, false},
  };
  for (const ZeroPhaseCase& c : cases) {
    CCPUTester t;
    RecordingHook h;
    h.tester = &t;
    t.SetCreationHook(&h);
    ASSERT_TRUE(t.Start(kThreads, c.busyMs, c.idleMs, platform::kPriorityNormal, &window)) << c.name;
    // Nobody takes for a while: still at most one notice queued.
    platform::SleepMs(50);
    EXPECT_LE(window.Size(), 1u) << c.name;
    // Taken as the dialog takes them for 300 ms: one notice in all.
    std::vector<Seen> seen = TakePhases(window, t, 1000, milliseconds(300));
    ASSERT_GE(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen.size(), 1u) << c.name << ": the control thread switched phases";
    EXPECT_EQ(seen[0].phase, c.phase) << c.name;
    if (c.workersRun) {
      double deadline = NowMs() + 10000.0;
      while (TotalSeries(t, kThreads) == 0 && NowMs() < deadline) platform::SleepMs(2);
      const std::uint64_t before = TotalSeries(t, kThreads);
      EXPECT_GT(before, 0u) << c.name;
      deadline = NowMs() + 10000.0;
      while (TotalSeries(t, kThreads) == before && NowMs() < deadline) platform::SleepMs(2);
      EXPECT_GT(TotalSeries(t, kThreads), before) << c.name << ": the workers stopped";
    } else {
      // Every worker began held, and none is ever let go.
      while (h.started.load() < kThreads + 1) platform::SleepMs(1);
      platform::SleepMs(100);
      EXPECT_EQ(TotalSeries(t, kThreads), 0u) << c.name << ": a worker computed";
    }
    EXPECT_EQ(window.Size(), 0u) << c.name;
    StopWithin(&t);
    EXPECT_EQ(h.ended.load(), kThreads + 1) << c.name;
    EXPECT_EQ(CountUpdatesThenStopped(window), 0) << c.name;
  }
}

// Where the run is when Stop comes: each stop returns promptly, every thread
// of the run ends, and the stopped notice is posted.
struct StopCase {
  const char* name;
  bool holdControl;  // Stop before the control thread has done anything
  int holdWorker;    // Stop while the control thread starts worker n
  int busyMs, idleMs;
  int waitPhases;  // updates to take before stopping
};

TEST_F(CpuTesterTest, StopAtEveryStageEndsEveryThread) {
  const StopCase cases[] = {
      {"right after Start", false, -1, 50, 50, 0},
      {"before the control thread ran", true, -1, 50, 50, 0},
      {"while workers are being started", false, 8, 50, 50, 0},
      {"in a busy phase", false, -1, -1, 0, 1},
      {"in an idle phase", false, -1, 20, -1, 2},
  };
  for (const StopCase& c : cases) {
    CCPUTester t;
    RecordingHook h;
    h.tester = &t;
    h.holdControl = c.holdControl;
    h.holdThread = c.holdWorker >= 0;
    h.holdWorker = c.holdWorker;
    t.SetCreationHook(&h);
    ASSERT_TRUE(t.Start(16, c.busyMs, c.idleMs, platform::kPriorityNormal, &window)) << c.name;
    if (c.waitPhases > 0) {
      std::vector<Seen> seen = TakePhases(window, t, static_cast<std::size_t>(c.waitPhases));
      ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.waitPhases)) << c.name;
      EXPECT_EQ(seen.back().phase, c.waitPhases == 1 ? kCpuPhaseBusy : kCpuPhaseIdle) << c.name;
      platform::SleepMs(30);  // the workers computing, or holding
    }
    if (c.holdControl || c.holdWorker >= 0) {
      double deadline = NowMs() + 10000.0;
      while (!h.held.load() && NowMs() < deadline) platform::SleepMs(1);
      ASSERT_TRUE(h.held.load()) << c.name;
    }
    double ms = StopWithin(&t);
    EXPECT_LT(ms, 5000.0) << c.name;
    // Every worker was started even though the stop came first, and each of
    // them and the control thread had ended when Stop returned.
    EXPECT_EQ(h.started.load(), 17) << c.name;
    EXPECT_EQ(h.ended.load(), 17) << c.name;
    int updates = CountUpdatesThenStopped(window);
    if (c.holdControl || c.holdWorker >= 0) {
      EXPECT_EQ(updates, 0) << c.name;
    }
  }
}

TEST_F(CpuTesterTest, WorkersHoldInTheIdlePhaseAndResumeInTheBusyPhase) {
  constexpr int kThreads = 4;
  ASSERT_TRUE(tester.Start(kThreads, 150, 300, platform::kPriorityNormal, &window));
  bool measured = false;
  std::uint64_t held = 0;
  // Retry in a later idle phase if this thread was kept from running long
  // enough that the phase ended while it measured.
  for (int attempt = 0; attempt < 5 && !measured; ++attempt) {
    std::vector<Seen> seen;
    do {
      seen = TakePhases(window, tester, 1);
      ASSERT_EQ(seen.size(), 1u);
    } while (seen[0].phase != kCpuPhaseIdle);
    platform::SleepMs(40);  // every worker reaches its hold
    std::uint64_t before = TotalSeries(tester, kThreads);
    platform::SleepMs(100);
    std::uint64_t after = TotalSeries(tester, kThreads);
    if (window.Size() != 0) continue;  // the idle phase is already over
    EXPECT_EQ(after, before) << "workers computed during the idle phase";
    held = after;
    measured = true;
  }
  ASSERT_TRUE(measured);
  std::vector<Seen> seen = TakePhases(window, tester, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].phase, kCpuPhaseBusy);
  std::vector<std::uint64_t> atResume(kThreads);
  for (int i = 0; i < kThreads; ++i) atResume[i] = tester.SeriesDone(i);
  double deadline = NowMs() + 120.0;
  bool allGrew = false;
  while (!allGrew && NowMs() < deadline) {
    platform::SleepMs(5);
    allGrew = true;
    for (int i = 0; i < kThreads; ++i) allGrew = allGrew && tester.SeriesDone(i) > atResume[i];
  }
  EXPECT_TRUE(allGrew) << "a worker did not resume in the busy phase";
  EXPECT_GT(TotalSeries(tester, kThreads), held);
  StopWithin(&tester);
}

// A creation refused by the system: Start fails cleanly, or the run goes on
// without that worker and Stop still returns.
struct FailCase {
  const char* name;
  CpuCreation what;
  int index;
  bool startOk;
  int workersRun;
};

TEST_F(CpuTesterTest, CreationFailuresLeaveNothingToWaitForAndNothingBehind) {
  constexpr int kThreads = 4;
  const FailCase cases[] = {
      {"stop event", CpuCreation::kStopEvent, 0, false, 0},
      {"run event", CpuCreation::kRunEvent, 0, false, 0},
      {"done semaphore", CpuCreation::kDoneSemaphore, 0, false, 0},
      {"control thread", CpuCreation::kControlThread, 0, false, 0},
      {"first worker's parameter", CpuCreation::kWorkerParam, 0, true, 3},
      {"last worker's parameter", CpuCreation::kWorkerParam, 3, true, 3},
      {"every worker's parameter", CpuCreation::kWorkerParam, RecordingHook::kAll, true, 0},
      {"second worker thread", CpuCreation::kWorkerThread, 1, true, 3},
      {"every worker thread", CpuCreation::kWorkerThread, RecordingHook::kAll, true, 0},
  };
  for (const FailCase& c : cases) {
    CCPUTester t;
    RecordingHook h;
    h.tester = &t;
    h.failWhat = c.what;
    h.failIndex = c.index;
    t.SetCreationHook(&h);
    EXPECT_EQ(t.Start(kThreads, 20, 20, platform::kPriorityNormal, &window), c.startOk) << c.name;
    if (c.startOk) {
      // The run goes on: the control thread reaches its phases.
      std::vector<Seen> seen = TakePhases(window, t, 2);
      EXPECT_EQ(seen.size(), 2u) << c.name;
    }
    StopWithin(&t);
    int threads = c.startOk ? c.workersRun + 1 : 0;
    EXPECT_EQ(h.started.load(), threads) << c.name;
    EXPECT_EQ(h.ended.load(), threads) << c.name;
    CountUpdatesThenStopped(window);
  }
}

// Start/stop cycles with 1 to 16 workers, stopped at random moments: from
// right after Start to a few phase changes in. Run under the sanitizers too.
TEST(CpuTesterStress, ManyStartStopCyclesAtRandomMoments) {
  constexpr int kCycles = 300;
  const int32_t priorities[] = {platform::kPriorityNormal, platform::kPriorityBelowNormal,
                                platform::kPriorityLowest, platform::kPriorityIdle};
  std::mt19937 rng(20240611u);
  std::uniform_int_distribution<int> threads(1, kCpuMaxThreads);
  std::uniform_int_distribution<int> phaseMs(0, 3);
  std::uniform_int_distribution<int> priority(0, 3);
  std::uniform_int_distribution<int> delayUs(0, 3000);
  TestWindow window;
  double t0 = NowMs();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    auto* tester = new CCPUTester;
    RecordingHook h;
    h.tester = tester;
    tester->SetCreationHook(&h);
    int n = threads(rng);
    ASSERT_TRUE(tester->Start(n, phaseMs(rng), phaseMs(rng), priorities[priority(rng)], &window));
    int us = cycle % 4 == 0 ? 0 : delayUs(rng);
    if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
    if (cycle % 3 == 0) tester->TakeStatus();  // the dialog taking while threads publish
    StopWithin(tester);
    ASSERT_EQ(h.ended.load(), n + 1) << "cycle " << cycle;
    delete tester;  // at once, as the dialog does
    CountUpdatesThenStopped(window);
  }
  std::printf("%d cycles in %.0f ms\n", kCycles, NowMs() - t0);
}

}  // namespace
