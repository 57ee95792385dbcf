/*
 * Starts threads through platform::StartThread and checks from inside them what they were given:
 * priority, parameter, stack. Each thread function gets a pointer to a struct on the test's stack,
 * records into its atomic and then releases a semaphore; the test waits on that semaphore before
 * it reads the record, since StartThread gives it nothing to join. The interrupt tests, one for
 * each system, use std::thread instead and end a blocking read from outside through
 * ThreadInterrupt.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/sync.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// The result becomes part of a gtest parameter name, which must be alphanumeric and unique within
// its suite. Two values that both fell through to "Other" would clash, so a new priority under
// test needs its own case.
std::string PriorityName(std::int32_t priority) {
  switch (priority) {
    case platform::kPriorityNormal: return "Normal";
    case platform::kPriorityBelowNormal: return "BelowNormal";
    case platform::kPriorityLowest: return "Lowest";
    case platform::kPriorityIdle: return "Idle";
    default: return "Other";
  }
}

using platform::UniqueHandle;
using platform::WaitResult;

// Linux: a thread inherits its creator's priority, and going back up needs a
// privilege; a throw-away thread finds out whether this process has it.
bool CanRaisePriority() {
#ifdef _WIN32
  return true;
#else
  bool raised = false;
  std::thread probe([&] {
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    // On Linux a nice value belongs to a thread, so passing the tid changes the probe alone. Going
    // to 10 lowers it; coming back to 0 is the step that needs the privilege.
    raised = ::setpriority(PRIO_PROCESS, tid, 10) == 0 && ::setpriority(PRIO_PROCESS, tid, 0) == 0;
  });
  // The join also makes the plain bool readable here without a race.
  probe.join();
  return raised;
#endif
}

struct Observation {
  platform::Handle done = nullptr;
  std::atomic<std::int32_t> priority{999};
  // For a thread that starts another before it reports.
  std::int32_t child_priority = 0;
  // Null ends the chain: ObservePriority starts itself again for the child, whose own child stays
  // null.
  Observation* child = nullptr;
};

unsigned ObservePriority(void* param) {
  auto* o = static_cast<Observation*>(param);
  o->priority.store(platform::CurrentThreadPriority());  // the first thing it does
  if (o->child) {
    if (!platform::StartThread(&ObservePriority, o->child, o->child_priority)) {
      // The child will never report, so its release is made here in its place; otherwise the
      // test's second wait would run to its timeout. The child's priority then keeps its initial
      // 999 for the test to compare.
      platform::ReleaseSemaphore(o->child->done, 1);
    }
  }
  platform::ReleaseSemaphore(o->done, 1);
  return 0;
}

class ThreadPriorityTest : public testing::TestWithParam<std::int32_t> {};

TEST_P(ThreadPriorityTest, ThreadRunsAtItsPriorityFromTheStart) {
  if (platform::CurrentThreadPriority() != platform::kPriorityNormal && !CanRaisePriority()) {
    GTEST_SKIP() << "the test runs below normal priority and may not go back up";
  }
  // The count starts at 0, so the wait below blocks until the thread has stored its priority and
  // released.
  UniqueHandle done(platform::CreateCountingSemaphore(0, 100));
  ASSERT_TRUE(done);
  Observation o;
  o.done = done.get();
  ASSERT_TRUE(platform::StartThread(&ObservePriority, &o, GetParam()));
  ASSERT_EQ(platform::Wait(done.get(), 10000), WaitResult::kObject0);
  EXPECT_EQ(o.priority.load(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Platform, ThreadPriorityTest,
                         testing::Values(platform::kPriorityNormal, platform::kPriorityBelowNormal,
                                         platform::kPriorityLowest, platform::kPriorityIdle),
                         [](const testing::TestParamInfo<std::int32_t>& info) {
                           return PriorityName(info.param);
                         });

struct NestedCase {
  std::int32_t parent, child;
  bool raises;  // the child is above its parent (Linux: needs privilege)
};

class NestedThreadPriorityTest : public testing::TestWithParam<NestedCase> {};

TEST_P(NestedThreadPriorityTest, ChildTakesItsOwnPriorityNotItsParents) {
  const NestedCase& c = GetParam();
  if (c.raises && !CanRaisePriority()) {
    GTEST_SKIP() << "raising a thread's priority needs CAP_SYS_NICE here";
  }
  // Parent and child release the same semaphore, and either may do so first. Neither wait tells
  // which one reported, so both must succeed before either priority is read.
  UniqueHandle done(platform::CreateCountingSemaphore(0, 100));
  ASSERT_TRUE(done);
  Observation child;
  child.done = done.get();
  Observation parent;
  parent.done = done.get();
  parent.child = &child;
  parent.child_priority = c.child;
  ASSERT_TRUE(platform::StartThread(&ObservePriority, &parent, c.parent));
  ASSERT_EQ(platform::Wait(done.get(), 10000), WaitResult::kObject0);
  ASSERT_EQ(platform::Wait(done.get(), 10000), WaitResult::kObject0);
  EXPECT_EQ(parent.priority.load(), c.parent);
  EXPECT_EQ(child.priority.load(), c.child);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, NestedThreadPriorityTest,
    testing::Values(NestedCase{platform::kPriorityBelowNormal, platform::kPriorityLowest, false},
                    NestedCase{platform::kPriorityLowest, platform::kPriorityIdle, false},
                    NestedCase{platform::kPriorityLowest, platform::kPriorityNormal, true},
                    NestedCase{platform::kPriorityIdle, platform::kPriorityNormal, true},
                    NestedCase{platform::kPriorityIdle, platform::kPriorityBelowNormal, true}),
    [](const testing::TestParamInfo<NestedCase>& info) {
      // Gives names such as "LowestToIdle"; each pair of priorities may be listed only once.
      return PriorityName(info.param.parent) + "To" + PriorityName(info.param.child);
    });

struct Counter {
  platform::Handle done;
  std::atomic<int> runs{0};
};

unsigned CountRun(void* param) {
  auto* c = static_cast<Counter*>(param);
  // Counted before the release, so a test that has taken one release per thread sees all the
  // increments.
  c->runs.fetch_add(1);
  platform::ReleaseSemaphore(c->done, 1);
  return 0;
}

TEST(StartThread, EveryThreadRunsOnceWithItsParameter) {
  constexpr int kThreads = 32;
  // All 32 threads may release before the first wait, so the maximum must be at least kThreads.
  UniqueHandle done(platform::CreateCountingSemaphore(0, kThreads + 100));
  ASSERT_TRUE(done);
  Counter counter{done.get()};
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(platform::StartThread(&CountRun, &counter, platform::kPriorityNormal));
  }
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_EQ(platform::Wait(done.get(), 10000), WaitResult::kObject0);
  }
  EXPECT_EQ(counter.runs.load(), kThreads);
}

// A stack smaller than the system's least is rounded up, not refused.
TEST(StartThread, StackSizesAreHonouredOrRoundedUp) {
  // A size of 1 is below the least stack pthreads accept; the other two are 64 KiB and 1 MiB.
  for (std::uint32_t stack : {1u, 65536u, 1u << 20}) {
    UniqueHandle done(platform::CreateCountingSemaphore(0, 100));
    ASSERT_TRUE(done);
    Counter counter{done.get()};
    ASSERT_TRUE(platform::StartThread(&CountRun, &counter, platform::kPriorityNormal, stack))
        << stack;
    ASSERT_EQ(platform::Wait(done.get(), 10000), WaitResult::kObject0) << stack;
    EXPECT_EQ(counter.runs.load(), 1);
  }
}

TEST(YieldThread, Returns) { platform::YieldThread(); }

}  // namespace

#ifndef _WIN32
#include <errno.h>

#include <chrono>

#include "platform/thread_interrupt.h"

namespace {

// A read that blocks (on an empty pipe) ends early, with EINTR, when another
// thread interrupts the reading thread; the interrupt is sent until it lands,
// as a stop does.
TEST(PlatformThreadInterrupt, EndsABlockingReadOfTheBoundThread) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::ThreadInterrupt interrupt;
  // The main thread polls done while the reader runs, hence the atomics. The plain result and
  // error are read only after the join.
  std::atomic<bool> bound{false}, done{false};
  ssize_t result = 0;
  int error = 0;
  std::thread reader([&] {
    bound = interrupt.BindCurrentThread();
    char c;
    result = ::read(fds[0], &c, 1);
    // errno is per thread and later calls may change it, so the reader copies it before Unbind.
    error = errno;
    interrupt.Unbind();
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // One interrupt isn't enough: it may come before the reader is bound, or after binding but
  // before read blocks, and then ends nothing. With a 5 ms pause there are at most about 1000
  // tries in the 5 seconds.
  while (!done && std::chrono::steady_clock::now() < end) {
    interrupt.Interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!done) {
    char c = 0;
    // Without this byte the join below could wait forever. The read then returns 1, and the check
    // for -1 reports the failure.
    ASSERT_EQ(::write(fds[1], &c, 1), 1);  // let the reader go
  }
  reader.join();
  EXPECT_TRUE(bound.load());
  EXPECT_TRUE(done.load());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EINTR);
  interrupt.Interrupt();  // unbound: reaches nobody
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
#endif

#ifdef _WIN32
#include <windows.h>

#include <chrono>

#include "platform/thread_interrupt.h"
#include "platform/volume.h"

namespace {

// A synchronous read of a volume handle that blocks (the client end of a
// named pipe nobody writes to) ends early when another thread interrupts the
// reading thread, and the volume tells that it was interrupted.
TEST(PlatformThreadInterrupt, EndsABlockingVolumeReadOfTheBoundThread) {
  const wchar_t* name = L"\\\\.\\pipe\\quorlin-interrupt-test";
  // Outbound means that the server only writes and the client only reads. The pipe must exist
  // before OpenVolumeAt opens its client end by the same name.
  HANDLE server = CreateNamedPipeW(name, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::unique_ptr<platform::Volume> volume = platform::OpenVolumeAt(name);
  ASSERT_TRUE(volume);
  platform::ThreadInterrupt interrupt;
  std::atomic<bool> bound{false}, done{false};
  // Both start at the opposite of what is expected, so the checks at the end can't pass on values
  // the reader never set.
  bool ok = true, interrupted = false;
  std::thread reader([&] {
    bound = interrupt.BindCurrentThread();
    alignas(4096) static char buffer[4096];
    std::uint32_t got = 0;
    ok = volume->Read(buffer, sizeof buffer, &got);
    // Asked on the reading thread straight after the read, before another read could replace the
    // answer.
    interrupted = volume->LastReadInterrupted();
    interrupt.Unbind();
    done = true;
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < end) {
    interrupt.Interrupt();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!done) {
    DWORD written = 0;
    char c = 0;
    // As no one else writes to the pipe, this byte is what lets a read that was never interrupted
    // return, so that the join can finish.
    WriteFile(server, &c, 1, &written, nullptr);  // let the reader go
  }
  reader.join();
  EXPECT_TRUE(bound.load());
  EXPECT_TRUE(done.load()) << "the read was not interrupted";
  EXPECT_FALSE(ok);
  EXPECT_TRUE(interrupted);
  volume.reset();
  CloseHandle(server);
}

}  // namespace
#endif
