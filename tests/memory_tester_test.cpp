// CMemoryTester on small blocks: failures and what they undo, the snapshots
// of a run, error counting, stopping at every moment of the cycle.
#include "engines/memory_tester.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/processors.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"
#include "support/sanitizer_locks.h"
#include "support/test_window.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mman.h>

#include <cstdio>
#include <fstream>

#include "support/contained_child.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

platform::WorkingSetLimits CurrentLimits() {
  platform::WorkingSetLimits limits;
  EXPECT_TRUE(platform::GetWorkingSetLimits(&limits));
  return limits;
}

// The text of a start refused for want of memory: "Insufficient memory.",
// and what the system adds about its lock limit (nothing where the process
// may lock beyond it).
CString InsufficientMemoryText(std::int64_t blockBytes) {
  CString text = L"Insufficient memory.";
  const std::wstring note = platform::LockRefusalNote(static_cast<std::size_t>(blockBytes));
  if (!note.empty()) text += (L" " + note).c_str();
  return text;
}

// The limits lowered below what a few MB need (Linux: the soft lock limit;
// the hard one stays), so that the raise at Start and every restore change
// something; put back on destruction. Where the system does not report back
// the limits it was given, ok() is false.
class LoweredLimits {
 public:
  LoweredLimits() {
    if (!platform::GetWorkingSetLimits(&saved_)) return;
    lowered_ = {2 * 1048576, saved_.maximum};
    platform::WorkingSetLimits now;
    ok_ = platform::SetWorkingSetLimits(lowered_) && platform::GetWorkingSetLimits(&now) &&
          now == lowered_;
  }
  ~LoweredLimits() { platform::SetWorkingSetLimits(saved_); }
  LoweredLimits(const LoweredLimits&) = delete;
  LoweredLimits& operator=(const LoweredLimits&) = delete;
  bool ok() const { return ok_; }
  const platform::WorkingSetLimits& lowered() const { return lowered_; }

 private:
  platform::WorkingSetLimits saved_;
  platform::WorkingSetLimits lowered_;
  bool ok_ = false;
};

// Every status the thread publishes, in order, plus a way to wait for one.
class Recorder {
 public:
  static void OnPublish(void* context, const MemoryTestStatus& status) {
    auto* self = static_cast<Recorder*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (self->records_.empty()) self->priority_ = platform::CurrentThreadPriority();
    self->records_.push_back(status);
    self->cv_.notify_all();
  }
  static void OnCopy(void* context, unsigned char* block, std::int64_t size, std::int64_t cycle) {
    auto* self = static_cast<Recorder*>(context);
    if (self->corrupt_) self->corrupt_(block, size, cycle);
  }

  MemoryTesterHooks Hooks() {
    MemoryTesterHooks hooks;
    hooks.afterPublish = &Recorder::OnPublish;
    hooks.afterCopy = &Recorder::OnCopy;
    hooks.context = this;
    return hooks;
  }

  // Waits until a record satisfies `pred`; false after `timeout`.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& r : records_)
        if (pred(r)) return true;
      return false;
    });
  }
  std::vector<MemoryTestStatus> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }
  std::int32_t Priority() {
    std::lock_guard<std::mutex> lock(mutex_);
    return priority_;
  }

  // Runs on the test thread between copy and wait: set before Start.
  void (*corrupt_)(unsigned char* block, std::int64_t size, std::int64_t cycle) = nullptr;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<MemoryTestStatus> records_;
  std::int32_t priority_ = INT32_MIN;
};

bool IsZeroActive(const MemoryTestStatus& s) {
  MemoryTestStatus zero;
  std::memset(&zero, 0, sizeof zero);
  zero.m_nState = 1;
  return std::memcmp(&zero, &s, sizeof s) == 0;
}

// Messages left after a stop: update notices, then exactly one stopped
// notice, last.
void ExpectStoppedNoticeLast(TestWindow& window) {
  auto messages = window.Drain();
  ASSERT_FALSE(messages.empty());
  int stopped = 0;
  for (const auto& m : messages) {
    EXPECT_EQ(m.message, static_cast<UINT>(WM_MEMORY_TEST_UPDATE));
    EXPECT_EQ(m.lParam, 0);
    if (m.wParam == kStoppedNotice) ++stopped;
  }
  EXPECT_EQ(stopped, 1);
  EXPECT_EQ(messages.back().wParam, kStoppedNotice);
}

TEST(PatternRandomTest, SequenceOfTheWindowsCLibrary) {
  PatternRandom random(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int value : expected) EXPECT_EQ(random.Next(), value);
  PatternRandom wide(0xFFFFFFFFu);
  for (int i = 0; i < 100000; ++i) {
    const int v = wide.Next();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
  }
}

TEST(MemoryTesterWaitTest, MillisecondsForEveryInput) {
  struct Case {
    double seconds;
    std::int32_t ms;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {1.5, 1500},
      {0.0009, 0},         // truncated toward zero
      {-0.0009, 0},
      // Negative waits are no wait: read as unsigned, -1 ms would be the
      // infinite time-out and the others weeks.
      {-0.001, 0},
      {-1.0, 0},
      {-2147483.648, 0},
      {-2147483.649, 0},
      {-2147483649.0, 0},
      {-1e300, 0},
      {-1e308, 0},
      {-inf, 0},
      {2147483.647, INT32_MAX},
      {2147483.648, INT32_MAX},  // beyond 32 bits: saturated
      {1e300, INT32_MAX},
      {inf, INT32_MAX},
      {std::nan(""), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CMemoryTester::WaitMilliseconds(c.seconds), c.ms) << c.seconds;
}

// A negative wait, as the wait box takes it, gives a run that compares
// right after each copy pass, as wait 0 does; on both builds.
TEST(MemoryTesterWaitTest, NegativeWaitsCompareAtOnce) {
  for (const double wait : {-0.001, -1.0, -1e308, -2147483649.0}) {
    SCOPED_TRACE(wait);
    TestWindow window;
    Recorder recorder;
    CMemoryTester tester;
    tester.SetHooksForTest(recorder.Hooks());
    CString error;
    ASSERT_TRUE(tester.Start(1, wait, platform::kPriorityNormal, &window, error));
    EXPECT_EQ(tester.WaitTimeForTest(), 0);
    const bool compared = recorder.WaitFor(
        [](const MemoryTestStatus& s) { return s.m_nCompareCount >= 3; }, std::chrono::seconds(10));
    tester.Stop();
    EXPECT_TRUE(compared) << "no compare after the copy passes";
  }
}

TEST(MemoryTesterStartTest, RefusedSizesChangeNothing) {
  struct Case {
    int sizeMB;
    const wchar_t* text;
  };
  // INT_MAX MB is far beyond any machine: commit (or the limits) must fail
  // at once, without locking anything.
  const CString insufficient = InsufficientMemoryText(std::int64_t{INT_MAX} * 1048576);
  const Case cases[] = {{0, L"Invalid size."},
                        {-1, L"Invalid size."},
                        {INT_MIN, L"Invalid size."},
                        {INT_MAX, insufficient.GetString()}};
  for (const Case& c : cases) {
    const platform::WorkingSetLimits before = CurrentLimits();
    TestWindow window;
    CMemoryTester tester;
    CString error = L"untouched";
    EXPECT_FALSE(tester.Start(c.sizeMB, 0.0, platform::kPriorityNormal, &window, error)) << c.sizeMB;
    EXPECT_EQ(error, c.text) << c.sizeMB;
    EXPECT_EQ(tester.BlockForTest(), nullptr);
    EXPECT_EQ(CurrentLimits(), before) << c.sizeMB;
    EXPECT_EQ(window.Size(), 0u);
  }
}

// A step of Start made to fail, and the text Start then gives.
struct StartFailure {
  const char* what;
  int sizeMB;
  bool lock, event, semaphore, thread;
  const wchar_t* text;  // nullptr: "Insufficient memory." as the system words it
};

// Start, made to fail as `c` says, gives its text and leaves no block, the
// limits at `limits`, no thread run and nothing posted.
void ExpectStartFails(const StartFailure& c, const platform::WorkingSetLimits& limits) {
  SCOPED_TRACE(c.what);
  TestWindow window;
  Recorder recorder;
  CMemoryTester tester;
  MemoryTesterHooks hooks = recorder.Hooks();
  hooks.failLock = c.lock;
  hooks.failStopEvent = c.event;
  hooks.failDoneSemaphore = c.semaphore;
  hooks.failThread = c.thread;
  tester.SetHooksForTest(hooks);
  CString error;
  EXPECT_FALSE(tester.Start(c.sizeMB, 0.0, platform::kPriorityNormal, &window, error));
  const std::int64_t bytes = static_cast<std::int64_t>(c.sizeMB) * 1048576;
  EXPECT_EQ(error, c.text ? CString(c.text) : InsufficientMemoryText(bytes));
  EXPECT_EQ(tester.BlockForTest(), nullptr);
  EXPECT_EQ(CurrentLimits(), limits);
  EXPECT_TRUE(recorder.Records().empty());  // no thread ran
  EXPECT_EQ(window.Size(), 0u);
}

TEST(MemoryTesterStartTest, CreationFailuresUndoEverything) {
  const StartFailure cases[] = {
      {"event", 2, false, true, false, false, L"Insufficient system resources."},
      {"semaphore", 2, false, false, true, false, L"Insufficient system resources."},
      {"event and semaphore", 2, false, true, true, false, L"Insufficient system resources."},
      {"thread", 2, false, false, false, true, L"The test thread cannot be started."}};
  for (const StartFailure& c : cases) ExpectStartFails(c, CurrentLimits());
  // What the failed starts took has been given back: the same size runs.
  TestWindow window;
  CMemoryTester tester;
  CString error;
  ASSERT_TRUE(tester.Start(2, 0.0, platform::kPriorityNormal, &window, error));
  tester.Stop();
  ExpectStoppedNoticeLast(window);
}

// The limits are raised for the block while the run lasts and are what they
// were once it stopped.
TEST(MemoryTesterLimitsTest, RaisedWhileRunningRestoredAtStop) {
  LoweredLimits lowered;
  if (!lowered.ok()) GTEST_SKIP() << "this system does not report the limits it is given";
  constexpr int kSizeMB = 4;
  const platform::WorkingSetLimits raised =
      platform::LimitsForLock(lowered.lowered(), kSizeMB * std::size_t{1048576});
  ASSERT_NE(raised, lowered.lowered()) << "a raise that changes nothing tells nothing";
  TestWindow window;
  Recorder recorder;
  CMemoryTester tester;
  tester.SetHooksForTest(recorder.Hooks());
  CString error;
  ASSERT_TRUE(tester.Start(kSizeMB, 60.0, platform::kPriorityNormal, &window, error)) << error.GetString();
  EXPECT_EQ(CurrentLimits(), raised);
  ASSERT_TRUE(recorder.WaitFor([](const MemoryTestStatus& s) { return s.m_nState == 2; }));
  EXPECT_EQ(CurrentLimits(), raised);
  tester.Stop();
  EXPECT_EQ(CurrentLimits(), lowered.lowered());
}

// Every start that fails once the limits were raised puts them back: at the
// commit, at the lock, at the event, the semaphore and the thread.
TEST(MemoryTesterLimitsTest, RestoredByEveryFailedStart) {
  LoweredLimits lowered;
  if (!lowered.ok()) GTEST_SKIP() << "this system does not report the limits it is given";
  const StartFailure cases[] = {
      {"commit", INT_MAX, false, false, false, false, nullptr},
      {"lock", 4, true, false, false, false, nullptr},
      {"event", 4, false, true, false, false, L"Insufficient system resources."},
      {"semaphore", 4, false, false, true, false, L"Insufficient system resources."},
      {"thread", 4, false, false, false, true, L"The test thread cannot be started."},
  };
  for (const StartFailure& c : cases) ExpectStartFails(c, lowered.lowered());
}

struct RunCase {
  int sizeMB;
  bool forceSse2;
};

class MemoryTesterRunTest : public ::testing::TestWithParam<RunCase> {};

double gbOf(int sizeMB) { return static_cast<double>(sizeMB) / 1024.0; }

// Wait 0: state 1 all zero first, then per cycle 2, 1, 1, with the counts
// and the speeds growing as the passes add up.
TEST_P(MemoryTesterRunTest, SnapshotsOfEachCycle) {
  const RunCase rc = GetParam();
  const platform::WorkingSetLimits before = CurrentLimits();
  TestWindow window;
  Recorder recorder;
  auto* tester = new CMemoryTester;
  MemoryTesterHooks hooks = recorder.Hooks();
  hooks.forceSse2 = rc.forceSse2;
  tester->SetHooksForTest(hooks);
  CString error = L"untouched";
  ASSERT_TRUE(tester->Start(rc.sizeMB, 0.0, platform::kPriorityBelowNormal, &window, error));
  EXPECT_EQ(error, L"untouched");
  EXPECT_EQ(tester->BlockSizeForTest(), static_cast<std::int64_t>(rc.sizeMB) * 1048576);
  EXPECT_EQ(tester->WaitTimeForTest(), 0);
  // The first snapshot reaches the window through the channel.
  PostedMessage first;
  ASSERT_TRUE(window.Next(&first));
  EXPECT_EQ(first.message, static_cast<UINT>(WM_MEMORY_TEST_UPDATE));
  EXPECT_EQ(first.wParam, kUpdateNotice);
  EXPECT_EQ(first.lParam, 0);
  ASSERT_TRUE(recorder.WaitFor([](const MemoryTestStatus& s) { return s.m_nCompareCount >= 4; }));
  tester->Stop();
  const MemoryTestStatus taken = tester->Take();
  delete tester;
  EXPECT_EQ(CurrentLimits(), before);
  ExpectStoppedNoticeLast(window);
  EXPECT_EQ(recorder.Priority(), platform::kPriorityBelowNormal);

  const auto records = recorder.Records();
  EXPECT_EQ(std::memcmp(&taken, &records.back(), sizeof taken), 0);
  ASSERT_GE(records.size(), 13u);
  EXPECT_TRUE(IsZeroActive(records[0]));
  // Records 1.. come in threes per completed cycle: after copy, after wait,
  // after compare.
  for (std::size_t c = 0; 1 + 3 * c + 2 < records.size(); ++c) {
    const MemoryTestStatus& copied = records[1 + 3 * c];
    const MemoryTestStatus& waited = records[2 + 3 * c];
    const MemoryTestStatus& compared = records[3 + 3 * c];
    const MemoryTestStatus& previous = records[3 * c];
    SCOPED_TRACE(c);
    EXPECT_EQ(copied.m_nState, 2);
    EXPECT_EQ(waited.m_nState, 1);
    EXPECT_EQ(compared.m_nState, 1);
    EXPECT_EQ(copied.m_nCompareCount, static_cast<std::int64_t>(c));
    EXPECT_GT(copied.m_dCopyTime, 0.0);
    EXPECT_GT(copied.m_dCopySpeed, 0.0);
    // Only the state changes over the wait.
    MemoryTestStatus same = waited;
    same.m_nState = 2;
    EXPECT_EQ(std::memcmp(&same, &copied, sizeof same), 0);
    EXPECT_EQ(compared.m_nCompareCount, static_cast<std::int64_t>(c + 1));
    EXPECT_EQ(compared.m_nErrorCount, 0);
    EXPECT_GT(compared.m_nLastCompareTime, 0);
    EXPECT_GE(compared.m_nLastCompareTime, previous.m_nLastCompareTime);
    EXPECT_GT(compared.m_dCompareTime, 0.0);
    EXPECT_GT(compared.m_dCompareSpeed, 0.0);
    EXPECT_EQ(compared.m_dCopySpeed, copied.m_dCopySpeed);
    EXPECT_EQ(compared.m_dCopyTime, copied.m_dCopyTime);
    // Bytes and seconds of the whole passes, and when they ran, for the
    // run's total by the wall clock.
    const std::int64_t size = static_cast<std::int64_t>(rc.sizeMB) * 1048576;
    EXPECT_EQ(copied.m_nCopyBytes, static_cast<std::int64_t>(c + 1) * size);
    EXPECT_EQ(copied.m_nCompareBytes, static_cast<std::int64_t>(c) * size);
    EXPECT_EQ(compared.m_nCopyBytes, copied.m_nCopyBytes);
    EXPECT_EQ(compared.m_nCompareBytes, static_cast<std::int64_t>(c + 1) * size);
    EXPECT_NEAR(copied.m_dCopySeconds, (c + 1) * gbOf(rc.sizeMB) / copied.m_dCopySpeed, 1e-9 + 1e-6 * copied.m_dCopySeconds);
    EXPECT_NEAR(compared.m_dCompareSeconds, (c + 1) * gbOf(rc.sizeMB) / compared.m_dCompareSpeed,
                1e-9 + 1e-6 * compared.m_dCompareSeconds);
    EXPECT_EQ(copied.m_dFirstPassStart, records[1].m_dFirstPassStart);
    EXPECT_GT(copied.m_dFirstPassStart, 0.0);
    EXPECT_GT(copied.m_dLastPassEnd, previous.m_dLastPassEnd);
    EXPECT_GT(compared.m_dLastPassEnd, copied.m_dLastPassEnd);
    // The passes ran one after the other inside that span.
    EXPECT_GE(compared.m_dLastPassEnd - compared.m_dFirstPassStart,
              compared.m_dCopySeconds + compared.m_dCompareSeconds - 1e-9);
    // A copy leaves what the compares have found alone.
    if (c > 0) {
      EXPECT_EQ(copied.m_dCompareSpeed, previous.m_dCompareSpeed);
      EXPECT_EQ(copied.m_nErrorCount, previous.m_nErrorCount);
    }
  }
  // The average copy speed is the bytes copied over the copy time summed,
  // over the copy passes the run went on from (the last one may be cut
  // short by the stop, and then repeats the figures before it).
  double copySeconds = 0;
  const double gb = static_cast<double>(rc.sizeMB) / 1024.0;
  for (std::size_t c = 0; 2 + 3 * c < records.size(); ++c) {
    copySeconds += records[1 + 3 * c].m_dCopyTime;
    EXPECT_NEAR(records[1 + 3 * c].m_dCopySpeed, (c + 1) * gb / copySeconds,
                1e-6 * records[1 + 3 * c].m_dCopySpeed);
  }
  // The same for the compare speed, over the compare passes completed (GB =
  // 2^30 bytes in both).
  double compareSeconds = 0;
  for (std::size_t c = 0; 3 + 3 * c < records.size(); ++c) {
    const MemoryTestStatus& compared = records[3 + 3 * c];
    compareSeconds += compared.m_dCompareTime;
    EXPECT_NEAR(compared.m_dCompareSpeed,
                static_cast<double>(compared.m_nCompareCount) * gb / compareSeconds,
                1e-6 * compared.m_dCompareSpeed)
        << c;
  }
}

// Every page receives the same 4096 bytes in a copy pass, and every cycle
// writes a pattern of its own.
TEST_P(MemoryTesterRunTest, EveryCycleGetsAFreshPattern) {
  struct Pages {
    static void OnCopy(void* context, unsigned char* block, std::int64_t size, std::int64_t cycle) {
      auto* self = static_cast<Pages*>(context);
      std::lock_guard<std::mutex> lock(self->mutex);
      if (cycle >= 5) return;
      for (std::int64_t offset = 4096; offset < size; offset += 4096)
        if (std::memcmp(block, block + offset, 4096) != 0) ++self->unlike;
      self->first.emplace_back(block, block + 4096);
      self->cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::vector<unsigned char>> first;  // the first page after each copy pass
    int unlike = 0;                                 // pages that differ from the first
  } pages;
  const RunCase rc = GetParam();
  TestWindow window;
  CMemoryTester tester;
  MemoryTesterHooks hooks;
  hooks.afterCopy = &Pages::OnCopy;
  hooks.context = &pages;
  hooks.forceSse2 = rc.forceSse2;
  tester.SetHooksForTest(hooks);
  CString error;
  ASSERT_TRUE(tester.Start(rc.sizeMB, 0.0, platform::kPriorityNormal, &window, error));
  {
    std::unique_lock<std::mutex> lock(pages.mutex);
    EXPECT_TRUE(pages.cv.wait_for(lock, std::chrono::seconds(20), [&] { return pages.first.size() >= 5; }));
  }
  tester.Stop();
  std::lock_guard<std::mutex> lock(pages.mutex);
  EXPECT_EQ(pages.unlike, 0);
  for (std::size_t i = 0; i < pages.first.size(); ++i)
    for (std::size_t j = i + 1; j < pages.first.size(); ++j)
      EXPECT_NE(pages.first[i], pages.first[j]) << "cycles " << i << " and " << j << " wrote the same pattern";
}

INSTANTIATE_TEST_SUITE_P(Sizes, MemoryTesterRunTest,
                         ::testing::Values(RunCase{1, false}, RunCase{1, true}, RunCase{3, false},
                                           RunCase{3, true}),
                         [](const ::testing::TestParamInfo<RunCase>& p) {
                           return std::to_string(p.param.sizeMB) + "MB" +
                                  (p.param.forceSse2 ? "Sse2" : "Widest");
                         });

// Runs whose parameter is hooks.forceSse2: "Sse2" forced, or the widest
// passes the processor has.
std::string ForcedSse2Name(const ::testing::TestParamInfo<bool>& p) {
  return p.param ? "Sse2" : "Widest";
}

class MemoryTesterErrorTest : public ::testing::TestWithParam<bool> {};

// Pages changed between copy and compare: one error per differing page, in
// the pass that sees it; the next copy pass repairs them.
TEST_P(MemoryTesterErrorTest, ChangedPagesCountOncePerPass) {
  TestWindow window;
  Recorder recorder;
  recorder.corrupt_ = [](unsigned char* block, std::int64_t size, std::int64_t cycle) {
    constexpr std::int64_t page = 4096;
    ASSERT_EQ(size, 1048576);
    switch (cycle) {
      case 1:  // one bit of one page
        block[5 * page + 17] ^= 0x01;
        break;
      case 2:  // every byte of one page: still one page
        for (std::int64_t i = 0; i < page; ++i) block[7 * page + i] ^= 0xFF;
        break;
      case 3:  // the first byte of the block and the last byte of the last page
        block[0] ^= 0x80;
        block[size - 1] ^= 0x80;
        break;
      case 5:  // the same page again: it counts again
        block[5 * page + 17] ^= 0x01;
        break;
      default:
        break;
    }
  };
  auto* tester = new CMemoryTester;
  MemoryTesterHooks hooks = recorder.Hooks();
  hooks.forceSse2 = GetParam();
  tester->SetHooksForTest(hooks);
  CString error;
  ASSERT_TRUE(tester->Start(1, 0.0, platform::kPriorityNormal, &window, error));
  ASSERT_TRUE(recorder.WaitFor([](const MemoryTestStatus& s) { return s.m_nCompareCount >= 7; }));
  tester->Stop();
  delete tester;

  const std::int64_t expected[] = {0, 1, 2, 4, 4, 5, 5};  // after compares 1..7
  for (const auto& r : recorder.Records()) {
    if (r.m_nCompareCount == 0) {
      EXPECT_EQ(r.m_nErrorCount, 0);
    } else if (r.m_nCompareCount <= 7) {
      EXPECT_EQ(r.m_nErrorCount, expected[r.m_nCompareCount - 1]) << r.m_nCompareCount;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MemoryTesterErrorTest, ::testing::Values(false, true),
                         ForcedSse2Name);

// Offsets of pages [first, last] of the block, in that order.
std::vector<std::int64_t> PageOffsets(std::int64_t first, std::int64_t last) {
  std::vector<std::int64_t> offsets;
  for (std::int64_t page = first; page <= last; ++page) offsets.push_back(page * 4096);
  return offsets;
}

std::vector<std::int64_t> Joined(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Flips one byte of each page in [first, last].
void FlipPages(unsigned char* block, std::int64_t first, std::int64_t last) {
  for (std::int64_t page = first; page <= last; ++page) block[page * 4096 + 100] ^= 0x04;
}

// The bad pages a run keeps: which pages, in the order first found, each
// once, the first 1024 of them; the error count goes on counting every bad
// page of every pass. On an 8 MB block (2048 pages).
struct BadPageCase {
  const char* what;
  void (*corrupt)(unsigned char* block, std::int64_t size, std::int64_t cycle);
  std::int64_t compares;  // compare passes to wait for
  std::int64_t errors;    // error count after them
  std::vector<std::int64_t> offsets;
};

class MemoryTesterBadPageTest : public ::testing::TestWithParam<bool> {};

TEST_P(MemoryTesterBadPageTest, KeepsTheFirstDistinctPagesInTheOrderFound) {
  constexpr int kSizeMB = 8;
  constexpr std::int64_t kLastPage = kSizeMB * 256 - 1;
  const BadPageCase cases[] = {
      {"sound memory", nullptr, 2, 0, {}},
      {"one flipped bit",
       [](unsigned char* block, std::int64_t, std::int64_t cycle) {
         if (cycle == 1) block[5 * 4096 + 17] ^= 0x01;
       },
       3, 1, {5 * 4096}},
      {"the same page in three passes, other bytes each time",
       [](unsigned char* block, std::int64_t, std::int64_t cycle) {
         if (cycle < 3) block[9 * 4096 + 1000 * cycle] ^= 0x10;
       },
       4, 3, {9 * 4096}},
      {"the last byte of the last page, then the first byte of the block",
       [](unsigned char* block, std::int64_t size, std::int64_t cycle) {
         if (cycle == 0) block[size - 1] ^= 0x80;
         if (cycle == 1) block[0] ^= 0x80;
       },
       2, 2, {kLastPage * 4096, 0}},
      // Found first: 30 high pages; then 1000 low ones, of which 994 fit;
      // then pages both kept and never kept, which a full record ignores.
      {"1030 distinct pages and more",
       [](unsigned char* block, std::int64_t, std::int64_t cycle) {
         if (cycle == 0) FlipPages(block, 2000, 2029);
         if (cycle == 1) FlipPages(block, 0, 999);
         if (cycle == 2) FlipPages(block, 990, 1010);
       },
       3, 30 + 1000 + 21, Joined(PageOffsets(2000, 2029), PageOffsets(0, 993))},
  };
  for (const BadPageCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestWindow window;
    Recorder recorder;
    recorder.corrupt_ = c.corrupt;
    auto* tester = new CMemoryTester;
    MemoryTesterHooks hooks = recorder.Hooks();
    hooks.forceSse2 = GetParam();
    tester->SetHooksForTest(hooks);
    EXPECT_EQ(tester->Block(), nullptr);
    CString error;
    ASSERT_TRUE(tester->Start(kSizeMB, 0.0, platform::kPriorityNormal, &window, error));
    EXPECT_EQ(tester->Block(), tester->BlockForTest());
    EXPECT_NE(tester->Block(), nullptr);
    const std::int64_t compares = c.compares;
    ASSERT_TRUE(recorder.WaitFor(
        [compares](const MemoryTestStatus& s) { return s.m_nCompareCount >= compares; }));
    tester->Stop();
    EXPECT_EQ(tester->Block(), nullptr);
    // The record outlasts the run, for a summary made after the stop.
    EXPECT_EQ(tester->BadPageOffsets(), c.offsets);
    delete tester;
    bool seen = false;
    for (const auto& r : recorder.Records()) {
      if (r.m_nCompareCount != c.compares) continue;
      EXPECT_EQ(r.m_nErrorCount, c.errors);
      seen = true;
    }
    EXPECT_TRUE(seen);
  }
}

// The record read from another thread while the run adds to it, as the
// headless runner does when the error count grows: every read is a prefix
// of what the run ends with.
TEST_P(MemoryTesterBadPageTest, ReadWhileTheRunAddsToIt) {
  constexpr std::int64_t kCycles = 40;
  TestWindow window;
  Recorder recorder;
  recorder.corrupt_ = [](unsigned char* block, std::int64_t, std::int64_t cycle) {
    if (cycle < kCycles) block[((cycle * 37) % 2048) * 4096 + cycle] ^= 0x01;
  };
  CMemoryTester tester;
  MemoryTesterHooks hooks = recorder.Hooks();
  hooks.forceSse2 = GetParam();
  tester.SetHooksForTest(hooks);
  CString error;
  ASSERT_TRUE(tester.Start(8, 0.0, platform::kPriorityNormal, &window, error));
  std::vector<std::vector<std::int64_t>> reads;
  while (tester.Take().m_nCompareCount < kCycles && reads.size() < 100000)
    reads.push_back(tester.BadPageOffsets());
  ASSERT_TRUE(recorder.WaitFor(
      [](const MemoryTestStatus& s) { return s.m_nCompareCount >= kCycles; }));
  tester.Stop();
  const std::vector<std::int64_t> final = tester.BadPageOffsets();
  ASSERT_EQ(final.size(), static_cast<std::size_t>(kCycles));
  for (std::int64_t c = 0; c < kCycles; ++c) EXPECT_EQ(final[c], ((c * 37) % 2048) * 4096) << c;
  for (const auto& read : reads) {
    ASSERT_LE(read.size(), final.size());
    EXPECT_TRUE(std::equal(read.begin(), read.end(), final.begin()));
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, MemoryTesterBadPageTest, ::testing::Values(false, true),
                         ForcedSse2Name);

// The passes read the stop flag before every page: set before a pass, the
// pass touches no page; set by the page in hand, the pass ends after it.
class MemoryTesterPassTest : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr std::int64_t kPages = 16;
  static constexpr std::int64_t kBytes = kPages * 4096;
  void SetUp() override {
    if (GetParam() && !CMemoryTester::HasWidePasses()) GTEST_SKIP() << "no AVX2 here";
    block_ = static_cast<unsigned char*>(platform::CommitMemory(kBytes));
    ASSERT_NE(block_, nullptr);
    pattern_ = patternSpace_ + ((64 - (reinterpret_cast<std::uintptr_t>(patternSpace_) & 63)) & 63);
    for (int i = 0; i < 4096; ++i) pattern_[i] = static_cast<unsigned char>(i * 7 + 1);
  }
  void TearDown() override { platform::FreeMemory(block_, kBytes); }
  bool PageIs(std::int64_t page, const unsigned char* bytes) const {
    return std::memcmp(block_ + page * 4096, bytes, 4096) == 0;
  }
  unsigned char* block_ = nullptr;
  unsigned char* pattern_ = nullptr;
  alignas(16) unsigned char patternSpace_[4096 + 64];
};

TEST_P(MemoryTesterPassTest, StopBeforeThePassTouchesNoPage) {
  const std::atomic<std::int32_t> stop{1};
  CMemoryTester::CopyPass(GetParam(), block_, kBytes, pattern_, stop);
  const std::vector<unsigned char> zero(4096, 0);
  for (std::int64_t page = 0; page < kPages; ++page) EXPECT_TRUE(PageIs(page, zero.data())) << page;
  // Every page differs from the pattern, yet none is compared.
  EXPECT_EQ(CMemoryTester::ComparePass(GetParam(), block_, kBytes, pattern_, stop), 0);
  const std::atomic<std::int32_t> go{0};
  EXPECT_EQ(CMemoryTester::ComparePass(GetParam(), block_, kBytes, pattern_, go), kPages);
  CMemoryTester::CopyPass(GetParam(), block_, kBytes, pattern_, go);
  for (std::int64_t page = 0; page < kPages; ++page) EXPECT_TRUE(PageIs(page, pattern_)) << page;
  EXPECT_EQ(CMemoryTester::ComparePass(GetParam(), block_, kBytes, pattern_, go), 0);
}

// A pass given a record adds every page that differs, once however many
// passes find it; a pass stopped before its first page adds nothing.
TEST_P(MemoryTesterPassTest, CompareRecordsEachDifferingPageOnce) {
  const std::atomic<std::int32_t> go{0};
  CMemoryTester::CopyPass(GetParam(), block_, kBytes, pattern_, go);
  block_[11 * 4096 + 4095] ^= 0x40;
  block_[3 * 4096] ^= 0x02;
  BadPageRecord record(CMemoryTester::kMaxBadPages);
  const std::atomic<std::int32_t> stop{1};
  EXPECT_EQ(CMemoryTester::ComparePass(GetParam(), block_, kBytes, pattern_, stop, &record), 0);
  EXPECT_TRUE(record.Offsets().empty());
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(CMemoryTester::ComparePass(GetParam(), block_, kBytes, pattern_, go, &record), 2);
    EXPECT_EQ(record.Offsets(), (std::vector<std::int64_t>{3 * 4096, 11 * 4096})) << pass;
  }
  // Without a record the pass counts all the same.
  EXPECT_EQ(CMemoryTester::ComparePass(GetParam(), block_, kBytes, pattern_, go), 2);
}

// The flag lives in page 5 of the block itself, so the copy pass sets it
// when it writes that page: pages 0 to 5 get the pattern, the rest nothing.
TEST_P(MemoryTesterPassTest, CopyEndsAfterThePageThatSetTheFlag) {
  constexpr std::int64_t kFlagPage = 5;
  auto* flag = new (block_ + kFlagPage * 4096 + 128) std::atomic<std::int32_t>(0);
  CMemoryTester::CopyPass(GetParam(), block_, kBytes, pattern_, *flag);
  EXPECT_NE(flag->load(), 0);
  const std::vector<unsigned char> zero(4096, 0);
  for (std::int64_t page = 0; page < kPages; ++page)
    EXPECT_TRUE(PageIs(page, page <= kFlagPage ? pattern_ : zero.data())) << page;
}

#if !defined(_WIN32)
// The compare pass writes nothing that could set the flag, so the page in
// hand sets it another way: page 6 is unreadable, and the fault it raises
// sets the flag and makes the block readable again. The pass then compares
// page 6 and ends: 7 pages compared, all of them unlike the pattern. In a
// child, so the handler and the protection go with it.
namespace faulting {
std::atomic<std::int32_t> stop{0};
unsigned char* block = nullptr;
std::size_t bytes = 0;
void OnFault(int, siginfo_t*, void*) {
  stop.store(1);
  ::mprotect(block, bytes, PROT_READ | PROT_WRITE);
}
}  // namespace faulting

TEST_P(MemoryTesterPassTest, CompareEndsAfterThePageInHandWhenTheFlagIsSet) {
  const bool wide = GetParam();
  unsigned char* const block = block_;
  const unsigned char* const pattern = pattern_;
  const contained::Outcome outcome = contained::Run(nullptr, [=]() -> std::string {
    faulting::block = block;
    faulting::bytes = kBytes;
    struct sigaction action = {};
    action.sa_sigaction = &faulting::OnFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGSEGV, &action, nullptr) != 0) return "no fault handler";
    if (::mprotect(block + 6 * 4096, kBytes - 6 * 4096, PROT_NONE) != 0) return "no protection";
    const std::int64_t compared = CMemoryTester::ComparePass(wide, block, kBytes, pattern, faulting::stop);
    return compared == 7 ? "" : std::to_string(compared) + " pages compared, not 7";
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}
#endif

INSTANTIATE_TEST_SUITE_P(Paths, MemoryTesterPassTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "Wide" : "Sse2");
                         });

double MillisecondsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

TEST(MemoryTesterStopTest, DuringLongWaitReturnsAtOnce) {
  struct Case {
    double waitSec;
    std::uint32_t timeout;
  };
  // Long waits, up to the longest one.
  const Case cases[] = {{60.0, 60000u}, {3600.0, 3600000u}, {1e300, 0x7FFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waitSec);
    const platform::WorkingSetLimits before = CurrentLimits();
    TestWindow window;
    Recorder recorder;
    auto* tester = new CMemoryTester;
    tester->SetHooksForTest(recorder.Hooks());
    CString error;
    ASSERT_TRUE(tester->Start(1, c.waitSec, platform::kPriorityNormal, &window, error));
    EXPECT_EQ(static_cast<std::uint32_t>(tester->WaitTimeForTest()), c.timeout);
    ASSERT_TRUE(recorder.WaitFor([](const MemoryTestStatus& s) { return s.m_nState == 2; }));
    // The run stays in state 2.
    platform::SleepMs(200);
    auto records = recorder.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.back().m_nState, 2);
    EXPECT_EQ(tester->Take().m_nState, 2);
    const auto t0 = Clock::now();
    tester->Stop();
    EXPECT_LT(MillisecondsSince(t0), 2000.0);
    delete tester;
    EXPECT_EQ(recorder.Records().size(), 2u);  // nothing after the stop
    EXPECT_EQ(CurrentLimits(), before);
    ExpectStoppedNoticeLast(window);
  }
}

TEST(MemoryTesterStopTest, RightAfterStartEndsCleanly) {
  TestWindow window;
  Recorder recorder;
  auto* tester = new CMemoryTester;
  tester->SetHooksForTest(recorder.Hooks());
  CString error;
  ASSERT_TRUE(tester->Start(4, 0.0, platform::kPriorityNormal, &window, error));
  tester->Stop();
  delete tester;
  ExpectStoppedNoticeLast(window);
  // The thread published its first snapshot and the one after its (cut)
  // copy pass, whatever else it got to.
  const auto records = recorder.Records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_TRUE(IsZeroActive(records[0]));
  EXPECT_EQ(records[1].m_nState, 2);
}

TEST(MemoryTesterStopTest, DuringPassReturnsSoon) {
  // A block of a few dozen MB takes milliseconds per pass; the stop is made
  // as the compare pass of the third cycle begins and must not wait for
  // more than the page in hand (the bound is loose on purpose).
  TestWindow window;
  Recorder recorder;
  auto* tester = new CMemoryTester;
  tester->SetHooksForTest(recorder.Hooks());
  CString error;
  ASSERT_TRUE(tester->Start(48, 0.0, platform::kPriorityNormal, &window, error));
  ASSERT_TRUE(recorder.WaitFor(
      [](const MemoryTestStatus& s) { return s.m_nCompareCount == 2 && s.m_nState == 1; }));
  const auto t0 = Clock::now();
  tester->Stop();
  EXPECT_LT(MillisecondsSince(t0), 2000.0);
  delete tester;
  ExpectStoppedNoticeLast(window);
  // A pass cut short is neither counted nor published.
  for (const auto& r : recorder.Records()) EXPECT_LE(r.m_nCompareCount, 3);
}

TEST(MemoryTesterStopTest, SameSizeStartsAgainAfterStop) {
  const platform::WorkingSetLimits before = CurrentLimits();
  for (int run = 0; run < 3; ++run) {
    TestWindow window;
    Recorder recorder;
    auto* tester = new CMemoryTester;
    tester->SetHooksForTest(recorder.Hooks());
    CString error;
    ASSERT_TRUE(tester->Start(16, 0.0, platform::kPriorityNormal, &window, error)) << run;
    ASSERT_TRUE(recorder.WaitFor([](const MemoryTestStatus& s) { return s.m_nCompareCount >= 1; }));
    tester->Stop();
    delete tester;
    EXPECT_EQ(CurrentLimits(), before);
    // A new tester counts from 0 again.
    EXPECT_TRUE(IsZeroActive(recorder.Records()[0]));
    ExpectStoppedNoticeLast(window);
  }
}

// Start and stop at random moments of the cycle: every stop returns, every
// run posts its stopped notice last, the limits come back every time.
TEST(MemoryTesterStopTest, ManyRunsStoppedAtRandomMoments) {
  const platform::WorkingSetLimits before = CurrentLimits();
  std::mt19937 rng(12345);
  const double waits[] = {0.0, 0.001, 0.003, 60.0};
  for (int run = 0; run < 300; ++run) {
    TestWindow window;
    auto* tester = new CMemoryTester;
    CString error;
    ASSERT_TRUE(tester->Start(1 + static_cast<int>(rng() % 2), waits[rng() % 4],
                              platform::kPriorityNormal, &window, error))
        << run;
    const unsigned pause = rng() % 4;  // 0..3 ms: before, in or after a pass
    if (pause) platform::SleepMs(pause);
    if (rng() % 2) {
      PostedMessage m;
      window.Next(&m, std::chrono::milliseconds(5));
      tester->Take();  // as the dialog would, while the thread publishes
    }
    tester->Stop();
    delete tester;
    ASSERT_NO_FATAL_FAILURE(ExpectStoppedNoticeLast(window)) << run;
    ASSERT_EQ(CurrentLimits(), before) << run;
  }
}

// ---------------------------------------------------------------- cut passes

// The stop flag raised by a hook on the test thread after the first compare
// pass's publish: the copy pass that follows is cut short before its first
// page. Its time and speed would be of no bytes; the snapshot keeps those of
// the whole pass before it.
TEST(MemoryTesterCutPassTest, CopyCutShortKeepsTheLastWholePassFigures) {
  struct Run {
    static void OnPublish(void* context, const MemoryTestStatus& s) {
      auto* self = static_cast<Run*>(context);
      Recorder::OnPublish(&self->recorder, s);
      if (s.m_nCompareCount == 1 && s.m_nState == 1) self->tester->RaiseStopFlagForTest();
    }
    Recorder recorder;
    CMemoryTester* tester = nullptr;
  } run;
  TestWindow window;
  CMemoryTester tester;
  run.tester = &tester;
  MemoryTesterHooks hooks;
  hooks.afterPublish = &Run::OnPublish;
  hooks.context = &run;
  tester.SetHooksForTest(hooks);
  CString error;
  ASSERT_TRUE(tester.Start(4, 0.0, platform::kPriorityNormal, &window, error));
  // First, after copy, after wait, after compare, after the cut copy.
  const bool cut = run.recorder.WaitFor(
      [](const MemoryTestStatus& s) { return s.m_nCompareCount == 1 && s.m_nState == 2; });
  tester.Stop();
  ASSERT_TRUE(cut) << "no snapshot after the cut copy pass";
  const auto records = run.recorder.Records();
  ASSERT_EQ(records.size(), 5u);
  const MemoryTestStatus& whole = records[1];
  const MemoryTestStatus& last = records[4];
  EXPECT_GT(whole.m_dCopyTime, 0.0);
  EXPECT_EQ(last.m_dCopyTime, whole.m_dCopyTime);
  EXPECT_EQ(last.m_dCopySpeed, whole.m_dCopySpeed);
  // The compare figures stay too; the last snapshot is what the owner takes.
  EXPECT_EQ(std::memcmp(&last.m_dCompareTime, &records[3].m_dCompareTime, sizeof(double)), 0);
  const MemoryTestStatus taken = tester.Take();
  EXPECT_EQ(std::memcmp(&taken, &last, sizeof taken), 0);
}

#if !defined(_WIN32)
// A page changed during the wait, then a stop during the compare pass: page
// 2 is changed after the copy, and pages 8 on are unreadable, so the compare
// pass faults at page 8, where the handler raises the stop flag (and makes
// the block readable again). The pass ends there, cut short: no compare, but
// page 2 is an error found, in the last snapshot and the bad pages. In a
// child, so the handler and the protection go with it.
namespace cutcompare {
CMemoryTester* tester = nullptr;
unsigned char* block = nullptr;
std::size_t bytes = 0;
std::atomic<int> faulted{0};
std::atomic<std::int64_t> publishedErrors{0};
void OnFault(int, siginfo_t*, void*) {
  tester->RaiseStopFlagForTest();
  ::mprotect(block, bytes, PROT_READ | PROT_WRITE);
  faulted.store(1);
}
void AfterCopy(void*, unsigned char* b, std::int64_t size, std::int64_t cycle) {
  if (cycle != 0) return;
  b[2 * 4096 + 50] ^= 0x20;
  block = b;
  bytes = static_cast<std::size_t>(size);
  ::mprotect(b + 8 * 4096, bytes - 8 * 4096, PROT_NONE);
}
void AfterPublish(void*, const MemoryTestStatus& s) { publishedErrors.store(s.m_nErrorCount); }
}  // namespace cutcompare

TEST(MemoryTesterCutPassTest, BadPagesOfACompareCutShortAreCounted) {
  const contained::Outcome outcome = contained::Run(nullptr, []() -> std::string {
    struct sigaction action = {};
    action.sa_sigaction = &cutcompare::OnFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGSEGV, &action, nullptr) != 0) return "no fault handler";
    TestWindow window;
    CMemoryTester tester;
    cutcompare::tester = &tester;
    MemoryTesterHooks hooks;
    hooks.afterCopy = &cutcompare::AfterCopy;
    hooks.afterPublish = &cutcompare::AfterPublish;
    hooks.smallPages = true;
    tester.SetHooksForTest(hooks);
    CString error;
    if (!tester.Start(1, 0.0, platform::kPriorityNormal, &window, error)) return "no start";
    const auto waitFor = [](const auto& done, int ms) {
      for (int i = 0; i < ms / 5 && !done(); ++i) platform::SleepMs(5);
      return done();
    };
    const bool faulted = waitFor([] { return cutcompare::faulted.load() != 0; }, 10000);
    waitFor([] { return cutcompare::publishedErrors.load() != 0; }, 2000);
    tester.Stop();
    if (!faulted) return "the compare pass never reached page 8";
    const MemoryTestStatus last = tester.Take();
    std::string failure;
    if (last.m_nErrorCount != 1)
      failure += "errors " + std::to_string(last.m_nErrorCount) + ", not 1; ";
    if (last.m_nCompareCount != 0)
      failure += "compares " + std::to_string(last.m_nCompareCount) + ", not 0; ";
    if (last.m_nLastCompareTime != 0 || last.m_dCompareTime != 0.0)
      failure += "the cut pass has compare figures; ";
    if (tester.BadPageOffsets() != std::vector<std::int64_t>{2 * 4096}) failure += "bad pages differ; ";
    return failure;
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}
#endif

// ---------------------------------------------------------------- the lock

// Bytes this process has locked (VmLck); -1 where the system does not say.
long LockedKb() {
#if defined(_WIN32)
  return -1;
#else
  std::string status;
  if (!contained::ReadText("/proc/self/status", &status)) return -1;
  const std::size_t at = status.find("VmLck:");
  return at == std::string::npos ? -1 : std::stol(status.substr(at + 6));
#endif
}

// The lock check: records what each call saw, and says stop at call
// `stopAt` (1 = before the first piece; 0 = never).
struct LockCalls {
  static bool Check(void* context, std::size_t locked, std::size_t block) {
    auto* self = static_cast<LockCalls*>(context);
    self->locked.push_back(locked);
    self->block = block;
    if (self->locked.size() == 1) self->kbAtFirst = LockedKb();
    self->kbAtLast = LockedKb();
    return static_cast<int>(self->locked.size()) != self->stopAt;
  }
  std::vector<std::size_t> locked;
  std::size_t block = 0;
  int stopAt = 0;
  long kbAtFirst = -1;
  long kbAtLast = -1;
};

struct PieceCase {
  int sizeMB;
  std::size_t pieceBytes;  // 0: the default
  std::vector<std::size_t> locked;  // what the check sees before each piece
};

TEST(MemoryTesterLockTest, LocksInPiecesAskingBeforeEach) {
  constexpr std::size_t kMiB = 1048576;
  const PieceCase cases[] = {
      {8, kMiB, {0, kMiB, 2 * kMiB, 3 * kMiB, 4 * kMiB, 5 * kMiB, 6 * kMiB, 7 * kMiB}},
      {4, 0, {0}},  // far below the default piece
      {3, kMiB + 1, {0, kMiB + 4096, 2 * kMiB + 8192}},  // whole pages
  };
  for (const PieceCase& c : cases) {
    SCOPED_TRACE(c.sizeMB);
    TestWindow window;
    CMemoryTester tester;
    MemoryTesterHooks hooks;
    hooks.smallPages = true;
    hooks.lockPieceBytes = c.pieceBytes;
    tester.SetHooksForTest(hooks);
    LockCalls calls;
    tester.SetLockCheck(&LockCalls::Check, &calls);
    const long before = LockedKb();
    CString error;
    ASSERT_TRUE(tester.Start(c.sizeMB, 0.0, platform::kPriorityNormal, &window, error));
    const long during = LockedKb();
    tester.Stop();
    EXPECT_FALSE(tester.StoppedWhileLocking());
    EXPECT_EQ(calls.locked, c.locked);
    EXPECT_EQ(calls.block, static_cast<std::size_t>(c.sizeMB) * kMiB);
    // Asked before any of the block is locked.
    EXPECT_EQ(calls.kbAtFirst, before);
    if (kLocksShow && before >= 0) {
      EXPECT_EQ(during - before, c.sizeMB * 1024L);
    }
  }
  EXPECT_EQ(CMemoryTester::kLockPieceBytes, 256 * kMiB);
}

// A stop between the pieces: what is locked is unlocked, the block freed and
// the limits put back; Start fails, saying it was stopped, with no thread
// run and nothing posted. The same size then starts.
TEST(MemoryTesterLockTest, StopBetweenPiecesUndoesEverything) {
  for (const int stopAt : {1, 4}) {
    SCOPED_TRACE(stopAt);
    const platform::WorkingSetLimits before = CurrentLimits();
    const long lockedBefore = LockedKb();
    TestWindow window;
    Recorder recorder;
    CMemoryTester tester;
    MemoryTesterHooks hooks = recorder.Hooks();
    hooks.smallPages = true;
    hooks.lockPieceBytes = 1048576;
    tester.SetHooksForTest(hooks);
    LockCalls calls;
    calls.stopAt = stopAt;
    tester.SetLockCheck(&LockCalls::Check, &calls);
    CString error;
    EXPECT_FALSE(tester.Start(8, 0.0, platform::kPriorityNormal, &window, error));
    EXPECT_TRUE(tester.StoppedWhileLocking());
    EXPECT_EQ(error, CString(L"Stopped while locking the block."));
    EXPECT_EQ(calls.locked.size(), static_cast<std::size_t>(stopAt));
    if (kLocksShow && lockedBefore >= 0) {
      EXPECT_EQ(calls.kbAtLast - lockedBefore, (stopAt - 1) * 1024L) << "locked when the stop came";
    }
    EXPECT_EQ(tester.BlockForTest(), nullptr);
    EXPECT_EQ(CurrentLimits(), before);
    EXPECT_EQ(LockedKb(), lockedBefore);
    EXPECT_TRUE(recorder.Records().empty());
    EXPECT_EQ(window.Size(), 0u);
  }
  TestWindow window;
  CMemoryTester tester;
  CString error;
  ASSERT_TRUE(tester.Start(8, 0.0, platform::kPriorityNormal, &window, error));
  tester.Stop();
  ExpectStoppedNoticeLast(window);
}

// The processor the test thread was placed on: where it pins itself before
// its first publish and runs every pass; seen from the thread by a hook.
struct PlacedRun {
  static void OnPublish(void* context, const MemoryTestStatus& status) {
    auto* self = static_cast<PlacedRun*>(context);
    const int here = platform::CurrentProcessor();
    if (self->publishes.fetch_add(1) == 0) self->first.store(here);
    if (here != self->expected) self->elsewhere.fetch_add(1);
    if (status.m_nCompareCount >= 2) self->compared.store(1);
  }
  int expected = -1;
  std::atomic<int> first{-2};
  std::atomic<int> publishes{0};
  std::atomic<int> elsewhere{0};
  std::atomic<int> compared{0};
};

#if !defined(_WIN32)
// The memory policy numa_maps gives the mapping at `base` ("prefer:0").
std::string PolicyOf(const void* base) {
  std::ifstream maps("/proc/self/numa_maps");
  char address[32];
  std::snprintf(address, sizeof address, "%lx ", reinterpret_cast<unsigned long>(base));
  std::string line;
  while (std::getline(maps, line))
    if (line.rfind(address, 0) == 0) {
      const std::size_t end = line.find(' ', std::strlen(address));
      return line.substr(std::strlen(address), end - std::strlen(address));
    }
  return "";
}
#endif

TEST(MemoryTesterPlacementTest, TheThreadRunsOnItsProcessorAndTheBlockIsAskedFromItsNode) {
  std::vector<int> usable;
  ASSERT_TRUE(platform::GetUsableProcessors(&usable));
  // The last usable processor: not where an unpinned thread starts by chance.
  const int cpu = usable.back();
  TestWindow window;
  PlacedRun run;
  run.expected = cpu;
  MemoryTesterHooks hooks;
  hooks.afterPublish = &PlacedRun::OnPublish;
  hooks.context = &run;
  CMemoryTester tester;
  tester.SetHooksForTest(hooks);
  tester.SetPatterns({MemoryPattern::kPage}, 0.0);
  tester.SetPlacement(cpu, 0);
  EXPECT_EQ(tester.Processor(), cpu);
  CString error;
  ASSERT_TRUE(tester.Start(4, 0.0, platform::kPriorityNormal, &window, error));
#if !defined(_WIN32)
  EXPECT_TRUE(tester.NodePreferred());
  EXPECT_EQ(PolicyOf(tester.Block()), "prefer:0");
#endif
  for (int i = 0; i < 1000 && run.compared.load() == 0; ++i) platform::SleepMs(10);
  EXPECT_EQ(tester.PinnedProcessor(), cpu);
  tester.Stop();
  EXPECT_EQ(run.first.load(), cpu) << "not pinned before the first publish";
  EXPECT_GT(run.publishes.load(), 2);
  EXPECT_EQ(run.elsewhere.load(), 0);
}

TEST(MemoryTesterPlacementTest, WithoutAPlacementTheThreadAndTheBlockAreLeftAlone) {
  TestWindow window;
  CMemoryTester tester;
  tester.SetPatterns({MemoryPattern::kPage}, 0.0);
  CString error;
  ASSERT_TRUE(tester.Start(4, 0.0, platform::kPriorityNormal, &window, error));
  EXPECT_EQ(tester.Processor(), -1);
  EXPECT_FALSE(tester.NodePreferred());
#if !defined(_WIN32)
  EXPECT_EQ(PolicyOf(tester.Block()), "default");
#endif
  platform::SleepMs(50);
  EXPECT_EQ(tester.PinnedProcessor(), -1);
  tester.Stop();
}

}  // namespace
