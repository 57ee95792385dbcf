// Runs a CDiskTester over a FakeVolumeProvider for an exact number of reads.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engines/disk_tester.h"
#include "support/fake_volume.h"
#include "support/test_window.h"

// The stop wait of a tester whose held reads the test lets through: longer
// than any hold, so that Stop sees the reader done, as with a device whose
// reads end.
constexpr std::uint32_t kHeldReadStopWaitMs = 10000;

// Stops `tester` while a read waits at the provider's gate and returns once
// Stop has returned. The held read is let through `holdAfterStop` after the
// stop request, so it is the last read of the run.
inline void StopAtHeldRead(CDiskTester& tester, FakeVolumeProvider& volumes,
                           std::chrono::milliseconds holdAfterStop) {
  ASSERT_TRUE(volumes.WaitUntilReadHeld()) << "no read reached the gate";
  std::thread stopper([&] { tester.Stop(); });
  while (!tester.IsStopRequestedForTest()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(holdAfterStop);
  volumes.ReleaseReads();
  stopper.join();
}

// Starts `tester` on `drive` through `volumes`, with read `heldFrom` and
// the reads after it held at the gate; false (a failure added) when Start
// refuses.
inline bool StartHeldFrom(CDiskTester& tester, FakeVolumeProvider& volumes, CWnd* window,
                          const wchar_t* drive, std::int64_t heldFrom) {
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  hooks.stopWaitMs = kHeldReadStopWaitMs;
  tester.SetHooksForTest(hooks);
  volumes.HoldReadsFrom(heldFrom);
  CString error;
  if (!tester.Start(drive, window, 0, error)) {
    ADD_FAILURE() << "Start failed: " << error.ToUtf8();
    return false;
  }
  return true;
}

// Starts `tester` on `drive` through `volumes`, lets exactly `reads` reads
// happen and stops. The last read is held long enough (over 500 ms) that the
// publish after it is due, so the returned snapshot counts every read.
inline DiskTestStatus RunReads(CDiskTester& tester, FakeVolumeProvider& volumes, CWnd* window,
                               const wchar_t* drive, std::int64_t reads) {
  if (!StartHeldFrom(tester, volumes, window, drive, reads - 1)) return DiskTestStatus{};
  StopAtHeldRead(tester, volumes, std::chrono::milliseconds(650));
  EXPECT_EQ(volumes.ReadCount(), reads);
  return tester.Take();
}

// As RunReads at the tester's read depth (1 or more reads in flight): exactly
// `reads` reads come back and are published; the snapshot of that publish
// is returned. Read `reads` - 1 waits at the gate until the publish after it
// is due; once it is let through and its publish is taken, Stop comes with
// the reads after it still held (in flight at a depth above 1, where Stop
// cancels them; under way at depth 1, let through after the stop request).
inline DiskTestStatus RunReadsAtDepth(CDiskTester& tester, FakeVolumeProvider& volumes,
                                      TestWindow* window, const wchar_t* drive,
                                      std::int64_t reads) {
  using namespace std::chrono_literals;
  if (!StartHeldFrom(tester, volumes, window, drive, reads - 1)) return DiskTestStatus{};
  EXPECT_TRUE(volumes.WaitUntilReadHeld()) << "no read reached the gate";
  std::this_thread::sleep_for(650ms);
  PostedMessage m;
  while (window->Next(&m, 0ms)) {
  }
  tester.Take();
  volumes.ReleaseOneRead();
  EXPECT_TRUE(window->Next(&m, 5s)) << "no publish after the last read";
  const DiskTestStatus status = tester.Take();
  EXPECT_TRUE(volumes.WaitUntilReadHeld()) << "the run did not go on to the next read";
  std::thread stopper([&] { tester.Stop(); });
  while (!tester.IsStopRequestedForTest()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);
  volumes.ReleaseReads();
  stopper.join();
  EXPECT_EQ(volumes.Outstanding(), 0) << "reads still in flight after Stop";
  return status;
}
