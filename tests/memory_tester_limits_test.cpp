// Linux: CMemoryTester against the limits a real system sets. In a memory
// cgroup of a few hundred MB a block beyond it is refused instead of the
// kernel killing the process, and the automatic size fits it; without
// CAP_IPC_LOCK the user's own lock limit bounds the size and the refusal says
// so. Each case runs in a forked child, so a kill or a dropped privilege ends
// there.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engines/memory_tester.h"
#include "platform/memory_info.h"
#include "platform/thread.h"
#include "platform/virtual_memory.h"
#include "support/contained_child.h"
#include "support/sanitizer_locks.h"
#include "support/test_window.h"

namespace {

constexpr std::uint64_t kMiB = 1048576;
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

platform::WorkingSetLimits CurrentLimits() {
  platform::WorkingSetLimits limits;
  platform::GetWorkingSetLimits(&limits);
  return limits;
}

// "" where the limits are `before` still; else what they are, `when`.
std::string LimitsKept(const platform::WorkingSetLimits& before, const char* when) {
  const platform::WorkingSetLimits after = CurrentLimits();
  if (after == before) return "";
  const auto text = [](const platform::WorkingSetLimits& l) {
    return std::to_string(l.minimum) + "/" + std::to_string(l.maximum);
  };
  return std::string("limits ") + when + " " + text(after) + ", before " + text(before);
}

// Waits until the run has published its first compare pass.
struct FirstCompare {
  static void OnPublish(void* context, const MemoryTestStatus& status) {
    auto* self = static_cast<FirstCompare*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (status.m_nCompareCount >= 1) self->done = true;
    self->cv.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

// Starts a tester of `sizeMB`, runs it to its first compare and stops it;
// what went wrong, or "".
std::string RunOnce(int sizeMB) {
  const platform::WorkingSetLimits before = CurrentLimits();
  TestWindow window;
  FirstCompare first;
  CMemoryTester tester;
  MemoryTesterHooks hooks;
  hooks.afterPublish = &FirstCompare::OnPublish;
  hooks.context = &first;
  tester.SetHooksForTest(hooks);
  CString error;
  if (!tester.Start(sizeMB, 0.0, platform::kPriorityNormal, &window, error))
    return std::to_string(sizeMB) + " MB did not start: " + error.ToUtf8();
  const bool compared = first.Wait();
  tester.Stop();
  if (!compared) return std::to_string(sizeMB) + " MB never finished a compare pass";
  return LimitsKept(before, "after the run");
}

// A refused start: its text, and the limits as they were.
std::string ExpectRefused(int sizeMB, const std::wstring& text) {
  const platform::WorkingSetLimits before = CurrentLimits();
  TestWindow window;
  CMemoryTester tester;
  CString error;
  if (tester.Start(sizeMB, 0.0, platform::kPriorityNormal, &window, error)) {
    tester.Stop();
    return std::to_string(sizeMB) + " MB started";
  }
  if (!(error == text.c_str()))
    return std::to_string(sizeMB) + " MB refused with \"" + error.ToUtf8() + "\"";
  if (tester.BlockForTest() != nullptr) return "the block of a refused start is kept";
  return LimitsKept(before, "after the refusal");
}

// In a 256 MB cgroup: 512 MB (beyond the limit) and 240 MB (within it, but
// not with room for the rest of the process) are refused, not killed.
TEST(MemoryTesterCgroupTest, BlockBeyondTheCgroupIsRefused) {
  contained::MemoryCgroup cgroup(256 * kMiB);
  if (!cgroup.ok()) GTEST_SKIP() << cgroup.reason();
  const contained::Outcome outcome = contained::Run(&cgroup, [] {
    for (const int sizeMB : {512, 240}) {
      const std::string failure = ExpectRefused(sizeMB, L"Insufficient memory.");
      if (!failure.empty()) return failure;
    }
    return std::string();
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// What the rest of the run will pin later counts in the lock's room: in a
// 256 MB cgroup a block of 64 MB starts beside 60 MB pinned later, and is
// refused beside 160 MB (with the margin for the kernel and the process, no
// room is left), before anything is locked.
TEST(MemoryTesterCgroupTest, PinnedReserveCountsInTheRoom) {
  contained::MemoryCgroup cgroup(256 * kMiB);
  if (!cgroup.ok()) GTEST_SKIP() << cgroup.reason();
  const contained::Outcome outcome = contained::Run(&cgroup, []() -> std::string {
    struct Case {
      std::size_t reserveMB;
      bool starts;
    };
    for (const Case c : {Case{60, true}, Case{160, false}}) {
      const platform::WorkingSetLimits before = CurrentLimits();
      TestWindow window;
      CMemoryTester tester;
      tester.SetPinnedReserve(c.reserveMB * kMiB);
      CString error;
      const bool started = tester.Start(64, 0.0, platform::kPriorityNormal, &window, error);
      if (started) tester.Stop();
      if (started != c.starts)
        return "64 MB beside " + std::to_string(c.reserveMB) + " MB: " +
               (started ? "started" : "refused: " + error.ToUtf8());
      if (!started && !(error == CString(L"Insufficient memory.")))
        return "refused with \"" + error.ToUtf8() + "\"";
      const std::string kept = LimitsKept(before, "after the run");
      if (!kept.empty()) return kept;
    }
    return std::string();
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// The memory panel's automatic size, nine tenths of the free megabytes less
// 64, worked out inside a 256 MB cgroup, fits it and runs.
TEST(MemoryTesterCgroupTest, AutomaticSizeFitsTheCgroupAndStarts) {
  if (kThreadSanitizer)
    GTEST_SKIP() << "the thread sanitizer's shadow of every page the passes touch is charged to "
                    "the cgroup as well, several times the block";
  contained::MemoryCgroup cgroup(256 * kMiB);
  if (!cgroup.ok()) GTEST_SKIP() << cgroup.reason();
  const contained::Outcome outcome = contained::Run(&cgroup, []() -> std::string {
    std::uint64_t pages = 0, pageSize = 0;
    if (!platform::GetAvailablePhysicalMemory(&pages, &pageSize)) return "no free memory figure";
    const std::uint64_t availableMB = (pages * pageSize) >> 20;
    const std::int64_t n = static_cast<std::int64_t>(availableMB * 9 / 10) - 64;
    if (availableMB > 256 || n <= 0)
      return "free memory reads " + std::to_string(availableMB) + " MB in a 256 MB cgroup";
    return RunOnce(static_cast<int>(n));
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// Without CAP_IPC_LOCK the lock limit is what the user set: a block up to it
// runs, whatever the soft limit was (it is raised to the block and put back),
// and a larger one is refused with the size that fits.
TEST(MemoryTesterLockLimitTest, WithoutPrivilegeTheLockLimitBoundsTheSize) {
  struct Case {
    std::uint64_t soft, hard;
    int sizeMB;
    const wchar_t* refusal;  // nullptr: it starts
  };
  const Case cases[] = {
      {8 * kMiB, 8 * kMiB, 1, nullptr},
      {8 * kMiB, 8 * kMiB, 8, nullptr},
      {2 * kMiB, 8 * kMiB, 6, nullptr},
      {8 * kMiB, 8 * kMiB, 16,
       L"Insufficient memory. Without root, at most 8 MB can be locked here; run as root or "
       L"raise ulimit -l."},
      {8 * kMiB, 8 * kMiB, 9,
       L"Insufficient memory. Without root, at most 8 MB can be locked here; run as root or "
       L"raise ulimit -l."},
      {kMiB / 2, 3 * kMiB + kMiB / 2, 4,
       L"Insufficient memory. Without root, at most 3 MB can be locked here; run as root or "
       L"raise ulimit -l."},
      {kMiB, kMiB, 2,
       L"Insufficient memory. Without root, at most 1 MB can be locked here; run as root or "
       L"raise ulimit -l."},
      // Under 1 MB the figure is in kB.
      {64 * 1024, 64 * 1024, 1,
       L"Insufficient memory. Without root, at most 64 kB can be locked here; run as root or "
       L"raise ulimit -l."},
      {kMiB - 4096, kMiB - 4096, 1,
       L"Insufficient memory. Without root, at most 1020 kB can be locked here; run as root or "
       L"raise ulimit -l."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sizeMB << " MB under " << c.soft << "/" << c.hard);
    const contained::Outcome outcome = contained::Run(nullptr, [&c]() -> std::string {
      const rlimit lowered = {c.soft, c.hard};
      if (::setrlimit(RLIMIT_MEMLOCK, &lowered) != 0) return "cannot lower RLIMIT_MEMLOCK";
      if (!contained::DropCapability(CAP_IPC_LOCK)) return "cannot drop CAP_IPC_LOCK";
      return c.refusal ? ExpectRefused(c.sizeMB, c.refusal) : RunOnce(c.sizeMB);
    });
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
  }
}

// Several testers at once, as a headless run's memory instances: the lock
// limit counts what the process has locked already, so without CAP_IPC_LOCK
// the second block fits beside the first as long as both fit the hard limit;
// stopped latest first, each puts back the limit it found.
TEST(MemoryTesterLockLimitTest, WithoutPrivilegeTwoBlocksShareTheLimit) {
  const contained::Outcome outcome = contained::Run(nullptr, []() -> std::string {
    const rlimit lowered = {2 * kMiB, 8 * kMiB};
    if (::setrlimit(RLIMIT_MEMLOCK, &lowered) != 0) return "cannot lower RLIMIT_MEMLOCK";
    if (!contained::DropCapability(CAP_IPC_LOCK)) return "cannot drop CAP_IPC_LOCK";
    const platform::WorkingSetLimits before = CurrentLimits();
    TestWindow window;
    CMemoryTester first, second;
    CString error;
    if (!first.Start(3, 0.0, platform::kPriorityNormal, &window, error))
      return "the first 3 MB did not start: " + error.ToUtf8();
    if (!second.Start(3, 0.0, platform::kPriorityNormal, &window, error)) {
      first.Stop();
      return "the second 3 MB did not start beside the first: " + error.ToUtf8();
    }
    second.Stop();
    first.Stop();
    return LimitsKept(before, "after");
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// A block that fits the hard limit alone but not beside those locked already
// (a headless run's instances) is refused with what bounds it, as a block
// beyond the limit is.
TEST(MemoryTesterLockLimitTest, WithoutPrivilegeABlockBeyondWhatIsLeftSaysWhatBoundsIt) {
  SKIP_WHERE_LOCKS_DO_NOT_SHOW();
  const contained::Outcome outcome = contained::Run(nullptr, []() -> std::string {
    const rlimit lowered = {8 * kMiB, 8 * kMiB};
    if (::setrlimit(RLIMIT_MEMLOCK, &lowered) != 0) return "cannot lower RLIMIT_MEMLOCK";
    if (!contained::DropCapability(CAP_IPC_LOCK)) return "cannot drop CAP_IPC_LOCK";
    TestWindow window;
    CMemoryTester first;
    CString error;
    if (!first.Start(6, 0.0, platform::kPriorityNormal, &window, error))
      return "the first 6 MB did not start: " + error.ToUtf8();
    const std::string refused = ExpectRefused(
        4, L"Insufficient memory. Without root, at most 8 MB can be locked here; run as root or "
           L"raise ulimit -l.");
    first.Stop();
    return refused;
  });
  EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

}  // namespace
