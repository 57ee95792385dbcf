// The loads of a headless run on the real engines (Linux): several memory
// instances give back the lock limits each found, so the process ends with
// the limits it began with; the memory is stopped before the CPU stress.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/load_set.h"
#include "cli/notice_window.h"

namespace {

constexpr rlim_t kMiB = 1048576;

TEST(CliLoadSet, MemoryInstancesStopLatestFirstSoTheFirstLimitsComeBack) {
  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &original), 0);
  // Below what one block needs, so that every start raises the soft limit
  // (the hard one cannot move without CAP_SYS_RESOURCE).
  rlimit low = original;
  low.rlim_cur = kMiB;
  if (low.rlim_max != RLIM_INFINITY && low.rlim_max < 4 * kMiB)
    GTEST_SKIP() << "hard RLIMIT_MEMLOCK below 4 MiB";
  ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &low), 0);

  for (int instances : {2, 3}) {
    cli::CNoticeQueueWnd window;
    cli::RunOptions options;
    options.memory.enabled = true;
    options.memory.sizeMegabytes = 2 * instances;  // 2 MiB each
    options.memory.instances = instances;
    std::wstring error;
    {
      cli::LoadSet loads(&window);
      if (!loads.Start(options, &error)) {
        ::setrlimit(RLIMIT_MEMLOCK, &original);
        GTEST_SKIP() << "cannot lock 2 MiB blocks here: " << CString(error).ToUtf8();
      }
      ASSERT_EQ(loads.Memory().size(), static_cast<std::size_t>(instances));
      rlimit during{};
      ::getrlimit(RLIMIT_MEMLOCK, &during);
      EXPECT_GE(during.rlim_cur, 2 * kMiB);
      loads.StopAll();
      rlimit after{};
      ::getrlimit(RLIMIT_MEMLOCK, &after);
      EXPECT_EQ(after.rlim_cur, kMiB) << instances << " instances";
      EXPECT_EQ(after.rlim_max, low.rlim_max) << instances << " instances";
    }
  }
  ::setrlimit(RLIMIT_MEMLOCK, &original);
}

// The stop of them all happens once: the runner's StopAll and the one the
// set makes as it goes away stop each tester a single time, so each stopped
// notice comes once.
TEST(CliLoadSet, StopAllStopsEachTesterOnce) {
  cli::CNoticeQueueWnd window;
  cli::RunOptions options;
  options.cpu.enabled = true;
  options.cpu.threads = 1;
  options.cpu.busySeconds = 0.05;
  options.cpu.idleSeconds = 0.05;
  {
    cli::LoadSet loads(&window);
    std::wstring error;
    ASSERT_TRUE(loads.Start(options, &error)) << CString(error).ToUtf8();
    loads.StopAll();
    loads.StopAll();
  }
  int stopped = 0;
  cli::Notice notice;
  while (window.Wait(0, &notice))
    if (notice.message == WM_CPU_TEST_UPDATE && notice.wParam == kStoppedNotice) ++stopped;
  EXPECT_EQ(stopped, 1);
}

// Each memory tester and the CPU stress post their stopped notice as their
// Stop ends, so the queue holds the order in which they were stopped.
TEST(CliLoadSet, StopAllStopsEveryMemoryInstanceBeforeTheCpuStress) {
  cli::CNoticeQueueWnd window;
  cli::RunOptions options;
  options.memory.enabled = true;
  options.memory.sizeMegabytes = 4;
  options.memory.instances = 2;
  options.cpu.enabled = true;
  options.cpu.threads = 1;
  cli::LoadSet loads(&window);
  std::wstring error;
  if (!loads.Start(options, &error))
    GTEST_SKIP() << "cannot lock 2 MiB blocks here: " << CString(error).ToUtf8();
  loads.StopAll();
  std::vector<UINT> stopped;
  cli::Notice notice;
  while (window.Wait(0, &notice))
    if (notice.wParam == kStoppedNotice) stopped.push_back(notice.message);
  const std::vector<UINT> expected = {WM_MEMORY_TEST_UPDATE, WM_MEMORY_TEST_UPDATE,
                                      WM_CPU_TEST_UPDATE};
  EXPECT_EQ(stopped, expected);
}

}  // namespace
