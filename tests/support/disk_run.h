// Runs a CDiskTester over a FakeVolumeProvider for an exact number of reads.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engines/disk_tester.h"
#include "support/fake_volume.h"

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

// Starts `tester` on `drive` through `volumes`, lets exactly `reads` reads
// happen and stops. The last read is held long enough (over 500 ms) that the
// publish after it is due, so the returned snapshot counts every read.
inline DiskTestStatus RunReads(CDiskTester& tester, FakeVolumeProvider& volumes, CWnd* window,
                               const wchar_t* drive, std::int64_t reads) {
  DiskTesterHooks hooks;
  hooks.volumes = &volumes;
  tester.SetHooksForTest(hooks);
  volumes.HoldReadsFrom(reads - 1);
  CString error;
  if (!tester.Start(drive, window, 0, error)) {
    ADD_FAILURE() << "Start failed: " << error.ToUtf8();
    return DiskTestStatus{};
  }
  StopAtHeldRead(tester, volumes, std::chrono::milliseconds(650));
  EXPECT_EQ(volumes.ReadCount(), reads);
  return tester.Take();
}
