/*
 * Checks the events, counting semaphores and waits of the platform layer, first from one thread
 * and then with other threads that signal or compete. Most state checks use a wait with a time-out
 * of 0, which tells whether an object is signalled without blocking; on a semaphore such a wait
 * also takes a count. UniqueHandle owns the objects, and helper threads borrow the raw handles, so
 * they are joined before the owner goes out of scope. Bounds on elapsed time are wide, so that a
 * busy machine doesn't fail them.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

using platform::UniqueHandle;
using platform::WaitResult;

// `start` is an earlier PerformanceCounter reading. The ticks are subtracted as integers before
// the conversion to double, so a large counter value costs no precision.
double SecondsSince(std::int64_t start) {
  return static_cast<double>(platform::PerformanceCounter() - start) /
         static_cast<double>(platform::PerformanceFrequency());
}

TEST(ManualResetEvent, StaysSignalledUntilReset) {
  UniqueHandle event(platform::CreateManualResetEvent());
  ASSERT_TRUE(event);
  EXPECT_EQ(platform::Wait(event.get(), 0), WaitResult::kTimeout) << "created signalled";
  platform::SetEvent(event.get());
  // Events do not count: the second set adds nothing, and the single reset further down has to
  // clear both.
  platform::SetEvent(event.get());
  for (int i = 0; i < 3; ++i) {
    // A successful wait leaves a manual-reset event signalled, so repeated waits all succeed.
    EXPECT_EQ(platform::Wait(event.get(), 0), WaitResult::kObject0) << "wait " << i;
  }
  EXPECT_EQ(platform::Wait(event.get(), platform::kInfinite), WaitResult::kObject0);
  // One reset clears however often it was set.
  platform::ResetEvent(event.get());
  EXPECT_EQ(platform::Wait(event.get(), 0), WaitResult::kTimeout);
  // Resetting an event that is already clear has no effect, and a later set still works.
  platform::ResetEvent(event.get());
  EXPECT_EQ(platform::Wait(event.get(), 0), WaitResult::kTimeout);
  platform::SetEvent(event.get());
  EXPECT_EQ(platform::Wait(event.get(), 0), WaitResult::kObject0);
}

TEST(ManualResetEvent, TimedWaitTimesOutRoughlyOnTime) {
  UniqueHandle event(platform::CreateManualResetEvent());
  ASSERT_TRUE(event);
  const std::int64_t start = platform::PerformanceCounter();
  EXPECT_EQ(platform::Wait(event.get(), 200), WaitResult::kTimeout);
  const double elapsed = SecondsSince(start);
  // The wait is for 0.2 s. The lower bound allows for coarse timers, yet catches a wait that
  // returns at once.
  EXPECT_GE(elapsed, 0.15);
  EXPECT_LT(elapsed, 5.0);
}

TEST(ManualResetEvent, SetFromAnotherThreadCutsAWaitShort) {
  UniqueHandle event(platform::CreateManualResetEvent());
  ASSERT_TRUE(event);
  const std::int64_t start = platform::PerformanceCounter();
  std::thread setter([&] {
    platform::SleepMs(50);
    platform::SetEvent(event.get());
  });
  // The time-out is twice the bound checked below, so a wait that noticed the signal only when its
  // time ran out would fail.
  EXPECT_EQ(platform::Wait(event.get(), 20000), WaitResult::kObject0);
  setter.join();
  EXPECT_LT(SecondsSince(start), 10.0);
}

// Above the largest int of milliseconds: the wait must neither fail nor end
// as a time-out.
TEST(ManualResetEvent, TimeoutBeyondIntRangeStillWaitsForTheSignal) {
  UniqueHandle event(platform::CreateManualResetEvent());
  ASSERT_TRUE(event);
  std::thread setter([&] {
    platform::SleepMs(50);
    platform::SetEvent(event.get());
  });
  // 4294967294 ms, about 49.7 days; squeezed into a signed 32-bit int it would become -2.
  EXPECT_EQ(platform::Wait(event.get(), 0xFFFFFFFEu), WaitResult::kObject0);
  setter.join();
}

enum class Kind { kEvent, kSemaphore };

// Both kinds start unsignalled: the event clear, the semaphore with a count of 0.
UniqueHandle Make(Kind kind) {
  return UniqueHandle(kind == Kind::kEvent ? platform::CreateManualResetEvent()
                                           : platform::CreateCountingSemaphore(0, 10));
}

void Signal(Kind kind, platform::Handle h) {
  if (kind == Kind::kEvent) {
    platform::SetEvent(h);
  } else {
    // The ASSERT only leaves this helper, so after a refused release the test goes on and fails at
    // its wait.
    ASSERT_TRUE(platform::ReleaseSemaphore(h, 1));
  }
}

struct WaitAnyCase {
  // Becomes the suffix of the test's name, so it has to be unique in the list and made of letters
  // and digits.
  const char* name;
  Kind first_kind, second_kind;
  bool signal_first, signal_second;
  WaitResult expected;
};

class WaitAnyTest : public testing::TestWithParam<WaitAnyCase> {};

TEST_P(WaitAnyTest, ReturnsTheSignalledObject) {
  const WaitAnyCase& c = GetParam();
  UniqueHandle first = Make(c.first_kind);
  UniqueHandle second = Make(c.second_kind);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  // Signalling is done before the wait starts, so the result depends on the order of the arguments
  // and not on timing.
  if (c.signal_first) Signal(c.first_kind, first.get());
  if (c.signal_second) Signal(c.second_kind, second.get());
  const std::int64_t start = platform::PerformanceCounter();
  EXPECT_EQ(platform::WaitAny(first.get(), second.get(), 100), c.expected);
  if (c.expected == WaitResult::kTimeout) {
    // Only a lower bound, a little under the 100 ms asked for: a time-out must not be reported
    // early.
    EXPECT_GE(SecondsSince(start), 0.07);
  }
  // A semaphore that ended the wait gave up its count; the other kept its own.
  if (c.first_kind == Kind::kSemaphore && c.signal_first) {
    // Each signalled semaphore was given one count. In SemaphoreBoth the first ended the wait, so
    // it now times out, while the second still has its count and reports kObject0, the result of
    // any successful wait on a single object.
    EXPECT_EQ(platform::Wait(first.get(), 0),
              c.expected == WaitResult::kObject0 ? WaitResult::kTimeout : WaitResult::kObject0);
  }
  if (c.second_kind == Kind::kSemaphore && c.signal_second) {
    EXPECT_EQ(platform::Wait(second.get(), 0),
              c.expected == WaitResult::kObject1 ? WaitResult::kTimeout : WaitResult::kObject0);
  }
}

// The two "Both" cases fix the precedence: with both objects signalled the first is reported. The
// mixed ones make sure that the kinds can be combined in either position.
INSTANTIATE_TEST_SUITE_P(
    Platform, WaitAnyTest,
    testing::Values(
        WaitAnyCase{"EventFirst", Kind::kEvent, Kind::kEvent, true, false, WaitResult::kObject0},
        WaitAnyCase{"EventSecond", Kind::kEvent, Kind::kEvent, false, true, WaitResult::kObject1},
        WaitAnyCase{"EventBoth", Kind::kEvent, Kind::kEvent, true, true, WaitResult::kObject0},
        WaitAnyCase{"EventNone", Kind::kEvent, Kind::kEvent, false, false, WaitResult::kTimeout},
        WaitAnyCase{"SemaphoreSecond", Kind::kEvent, Kind::kSemaphore, false, true,
                    WaitResult::kObject1},
        WaitAnyCase{"SemaphoreBoth", Kind::kSemaphore, Kind::kSemaphore, true, true,
                    WaitResult::kObject0},
        WaitAnyCase{"MixedSecond", Kind::kSemaphore, Kind::kEvent, false, true,
                    WaitResult::kObject1}),
    [](const testing::TestParamInfo<WaitAnyCase>& info) { return std::string(info.param.name); });

// The CPU workers' hold: run event first, stop event second, no time-out.
TEST(WaitAny, WakesOnEitherEventFromAnotherThread) {
  for (int which = 0; which < 2; ++which) {
    UniqueHandle run(platform::CreateManualResetEvent());
    UniqueHandle stop(platform::CreateManualResetEvent());
    ASSERT_TRUE(run);
    ASSERT_TRUE(stop);
    // The thread captures the loop's variables by reference, so it has to be joined within the
    // same pass, before the handles close.
    std::thread setter([&] {
      platform::SleepMs(30);
      platform::SetEvent(which == 0 ? run.get() : stop.get());
    });
    EXPECT_EQ(platform::WaitAny(run.get(), stop.get(), platform::kInfinite),
              which == 0 ? WaitResult::kObject0 : WaitResult::kObject1);
    setter.join();
  }
}

struct CountCase {
  // initial + released must not exceed maximum, or the release in the test is refused.
  std::int32_t initial, maximum, released;
};

class SemaphoreCountTest : public testing::TestWithParam<CountCase> {};

TEST_P(SemaphoreCountTest, EachCountEndsOneWait) {
  const CountCase& c = GetParam();
  UniqueHandle semaphore(platform::CreateCountingSemaphore(c.initial, c.maximum));
  ASSERT_TRUE(semaphore);
  // Skipped for 0, so the case tests the initial count alone.
  if (c.released > 0) {
    ASSERT_TRUE(platform::ReleaseSemaphore(semaphore.get(), c.released));
  }
  for (int i = 0; i < c.initial + c.released; ++i) {
    ASSERT_EQ(platform::Wait(semaphore.get(), 0), WaitResult::kObject0) << "wait " << i;
  }
  // The counts are used up by now, so one more wait has to run out its time.
  EXPECT_EQ(platform::Wait(semaphore.get(), 20), WaitResult::kTimeout);
}

// {2, 5, 3} and {0, 116, 116} fill the semaphore exactly to its maximum, which must still be
// accepted.
INSTANTIATE_TEST_SUITE_P(Platform, SemaphoreCountTest,
                         testing::Values(CountCase{0, 100, 1}, CountCase{0, 100, 7},
                                         CountCase{3, 100, 0}, CountCase{2, 5, 3},
                                         CountCase{0, 116, 116}));

TEST(Semaphore, ReleaseBeyondTheMaximumIsRefusedAndChangesNothing) {
  UniqueHandle semaphore(platform::CreateCountingSemaphore(1, 3));
  ASSERT_TRUE(semaphore);
  // 1 + 3 = 4 is over the maximum of 3 and must be refused whole. Had a part of it been added, the
  // release of 2 that follows would no longer fit.
  EXPECT_FALSE(platform::ReleaseSemaphore(semaphore.get(), 3));
  EXPECT_TRUE(platform::ReleaseSemaphore(semaphore.get(), 2));
  EXPECT_FALSE(platform::ReleaseSemaphore(semaphore.get(), 1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(platform::Wait(semaphore.get(), 0), WaitResult::kObject0);
  EXPECT_EQ(platform::Wait(semaphore.get(), 0), WaitResult::kTimeout);
  // With the count drained to 0 there is room for the full 3 again; the refusals have used up none
  // of it.
  EXPECT_TRUE(platform::ReleaseSemaphore(semaphore.get(), 3));
}

TEST(Semaphore, InitialAboveMaximumIsRefused) {
  EXPECT_EQ(platform::CreateCountingSemaphore(5, 3), nullptr);
}

// An engine's shutdown: every worker releases once, the stopper takes one
// count per worker without time-out.
TEST(Semaphore, StopperCollectsOneReleasePerWorker) {
  constexpr int kWorkers = 16;
  UniqueHandle done(platform::CreateCountingSemaphore(0, kWorkers + 100));
  ASSERT_TRUE(done);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    // No worker waits for the stopper, so counts may arrive before or after its waits begin; both
    // orders have to work.
    workers.emplace_back([&] { platform::ReleaseSemaphore(done.get(), 1); });
  }
  for (int i = 0; i < kWorkers; ++i) {
    ASSERT_EQ(platform::Wait(done.get(), platform::kInfinite), WaitResult::kObject0);
  }
  for (auto& w : workers) w.join();
  // Each worker released once and each count was taken, so nothing may be left over.
  EXPECT_EQ(platform::Wait(done.get(), 0), WaitResult::kTimeout);
}

// Waiters that race for fewer counts than there are of them: each count ends
// exactly one wait, and the rest time out.
TEST(Semaphore, CompetingWaitersTakeEachCountOnce) {
  constexpr int kCounts = 20;
  constexpr int kWaiters = 8;
  UniqueHandle semaphore(platform::CreateCountingSemaphore(0, 100));
  ASSERT_TRUE(semaphore);
  std::atomic<int> taken{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      for (;;) {
        // The time-out is also how a waiter ends: it leaves its loop once no count has come for
        // 300 ms.
        const WaitResult r = platform::Wait(semaphore.get(), 300);
        if (r == WaitResult::kObject0) {
          taken.fetch_add(1);
        } else {
          // A time-out is the expected end; any other result is an error and is counted here, to
          // be checked on the main thread.
          if (r != WaitResult::kTimeout) failed.fetch_add(1);
          return;
        }
      }
    });
  }
  for (int i = 0; i < kCounts; ++i) ASSERT_TRUE(platform::ReleaseSemaphore(semaphore.get(), 1));
  for (auto& w : waiters) w.join();
  // 8 waiters share 20 counts, so some take several. A lower sum means a lost count, a higher one
  // a count taken twice.
  EXPECT_EQ(taken.load(), kCounts);
  EXPECT_EQ(failed.load(), 0);
}

TEST(Handle, NullIsIgnoredAndUniqueHandleMoves) {
  platform::CloseHandle(nullptr);
  UniqueHandle a(platform::CreateManualResetEvent());
  ASSERT_TRUE(a);
  const platform::Handle raw = a.get();
  UniqueHandle b(std::move(a));
  // The move leaves the source empty, so the handle has a single owner and is closed once.
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), raw);
  platform::SetEvent(b.get());
  EXPECT_EQ(platform::Wait(b.get(), 0), WaitResult::kObject0);
  b.reset();
  EXPECT_FALSE(b);
}

}  // namespace
