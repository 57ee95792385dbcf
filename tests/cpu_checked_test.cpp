// Checked CPU runs: every batch computed twice on two logical CPUs, pinned,
// rotating over all the process may use; one CPU's results altered in the
// check is a CPU error naming both CPUs and the batch.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

#include "engines/cpu_tester.h"
#include "platform/clock.h"
#include "platform/processors.h"
#include "support/test_window.h"

namespace {

double NowMs() {
  return static_cast<double>(platform::PerformanceCounter()) * 1000.0 /
         static_cast<double>(platform::PerformanceFrequency());
}

// Sees every batch's checksum: records whether the thread really ran on the
// CPU it was pinned to, and flips one bit of every result computed on
// `alteredCpu` (-2: none).
class AlteringHook : public CpuResultHook {
 public:
  std::uint64_t Result(int cpu, std::uint64_t, std::uint64_t checksum) override {
    const int here = platform::CurrentProcessor();
    if (here >= 0 && cpu >= 0 && here != cpu) notOnPinnedCpu.fetch_add(1);
    calls.fetch_add(1);
    return cpu == alteredCpu ? checksum ^ (std::uint64_t{1} << 17) : checksum;
  }
  int alteredCpu = -2;
  std::atomic<int> calls{0};
  std::atomic<int> notOnPinnedCpu{0};
};

struct MethodCase {
  const char* name;
  CpuMethod method;
};
const MethodCase kMethods[] = {{"series", CpuMethod::kSeries}, {"fma", CpuMethod::kFma}};

TEST(CpuCheckedTest, SoundRunsVerifyOnEveryUsableCpuWithNoError) {
  std::vector<int> usable;
  ASSERT_TRUE(platform::GetUsableProcessors(&usable));
  for (const MethodCase& c : kMethods) {
    TestWindow window;
    CCPUTester tester;
    AlteringHook hook;
    tester.SetChecked(c.method);
    tester.SetResultHookForTest(&hook);
    ASSERT_TRUE(tester.Start(2, -1, 0, 0, &window)) << c.name;
    ASSERT_EQ(tester.Processors(), usable) << c.name;
    auto everyCpuVerified = [&] {
      for (std::size_t i = 0; i < usable.size(); ++i)
        if (tester.VerifiedOn(i) == 0) return false;
      return true;
    };
    const double deadline = NowMs() + 20000.0;
    while (!everyCpuVerified() && NowMs() < deadline) platform::SleepMs(5);
    tester.Stop();
    for (std::size_t i = 0; i < usable.size(); ++i)
      EXPECT_GT(tester.VerifiedOn(i), 0u) << c.name << " cpu " << usable[i];
    EXPECT_EQ(tester.CpuErrorCount(), 0u) << c.name;
    EXPECT_TRUE(tester.ErrorsFrom(0).empty()) << c.name;
    EXPECT_GE(tester.VerifiedResults(), usable.size()) << c.name;
    EXPECT_EQ(hook.notOnPinnedCpu.load(), 0) << c.name;
  }
}

TEST(CpuCheckedTest, OneCpusAlteredResultIsAnErrorNamingBothCpusAndTheBatch) {
  std::vector<int> usable;
  ASSERT_TRUE(platform::GetUsableProcessors(&usable));
  // With one CPU only, both computations are its own.
  const int altered = usable.size() > 1 ? usable[1] : usable[0];
  for (const MethodCase& c : kMethods) {
    TestWindow window;
    CCPUTester tester;
    AlteringHook hook;
    hook.alteredCpu = altered;
    tester.SetChecked(c.method);
    tester.SetResultHookForTest(&hook);
    ASSERT_TRUE(tester.Start(1, -1, 0, 0, &window)) << c.name;
    const double deadline = NowMs() + 20000.0;
    while (tester.CpuErrorCount() < 2 && NowMs() < deadline) platform::SleepMs(5);
    tester.Stop();
    const std::vector<CpuError> errors = tester.ErrorsFrom(0);
    ASSERT_GE(errors.size(), 2u) << c.name;
    EXPECT_EQ(errors.size(), tester.CpuErrorCount()) << c.name;
    std::set<std::uint64_t> batches;
    for (const CpuError& e : errors) {
      // The altered CPU is one of the two; the other is a different CPU.
      EXPECT_TRUE(e.firstCpu == altered || e.secondCpu == altered) << c.name;
      if (usable.size() > 1) {
        EXPECT_NE(e.firstCpu, e.secondCpu) << c.name;
      }
      EXPECT_EQ(e.firstResult ^ e.secondResult, std::uint64_t{1} << 17) << c.name;
      batches.insert(e.batch);
    }
    EXPECT_EQ(batches.size(), errors.size()) << c.name << ": one error per batch";
    // Errors counted against the altered CPU and the others it met.
    for (std::size_t i = 0; i < usable.size(); ++i)
      if (usable[i] == altered) {
        EXPECT_EQ(tester.ErrorsOn(i), errors.size()) << c.name;
      }
  }
}

TEST(CpuCheckedTest, StopsWithinASecondInBusyAndIdlePhases) {
  for (const MethodCase& c : kMethods) {
    for (bool idle : {false, true}) {
      TestWindow window;
      CCPUTester tester;
      tester.SetChecked(c.method);
      ASSERT_TRUE(idle ? tester.Start(4, 20, -1, 0, &window) : tester.Start(4, -1, 0, 0, &window));
      platform::SleepMs(100);
      const double t0 = NowMs();
      tester.Stop();
      EXPECT_LT(NowMs() - t0, 1000.0) << c.name << (idle ? " idle" : " busy");
    }
  }
}

}  // namespace
