// quorlin-bench disk-narrow DEVICE [DEPTH] [SECONDS]: how long the disk
// engine takes to narrow each failed 1 MiB read of a device with bad sectors
// (a loop device over the badfs test file system) to its bad sectors. The
// tester reads with narrowing on at DEPTH reads in flight (default 1) for
// SECONDS (default 5); the counts of chunks queued and narrowed are looked at
// every millisecond. A chunk's time runs from when it was queued, or from
// when the narrower was done with the one before it, to when it is done.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "engines/disk_tester.h"

namespace {

class NoWindow : public CWnd {
 public:
  BOOL PostMessage(UINT, WPARAM, LPARAM) override { return TRUE; }
};

}  // namespace

int BenchDiskNarrow(int argc, char** argv) {
  if (argc < 1) {
    std::fprintf(stderr, "usage: quorlin-bench disk-narrow /dev/NAME [DEPTH] [SECONDS]\n");
    return 2;
  }
  std::string drive = argv[0];
  if (drive.rfind("/dev/", 0) == 0) drive = drive.substr(5);
  const int depth = argc >= 2 ? std::atoi(argv[1]) : 1;
  const double seconds = argc >= 3 ? std::atof(argv[2]) : 5.0;
  CDiskTester tester;
  NoWindow window;
  if (!tester.SetReadDepth(depth) || !tester.SetNarrowing(true)) return 2;
  CString error;
  if (!tester.Start(CString::FromUtf8(drive), &window, 0, error)) {
    std::fprintf(stderr, "quorlin-bench: %s\n", error.ToUtf8().c_str());
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> queuedAt, narrowedAt;
  ByteRangeSet found;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const auto now = Clock::now();
    while (static_cast<std::int64_t>(queuedAt.size()) < tester.ChunksQueued()) queuedAt.push_back(now);
    while (static_cast<std::int64_t>(narrowedAt.size()) < tester.ChunksNarrowed()) narrowedAt.push_back(now);
    found.Add(tester.TakeBadRanges());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  tester.Stop();
  found.Add(tester.TakeBadRanges());
  std::vector<double> ms;
  for (std::size_t i = 0; i < narrowedAt.size() && i < queuedAt.size(); ++i) {
    const auto from = i > 0 ? std::max(queuedAt[i], narrowedAt[i - 1]) : queuedAt[i];
    ms.push_back(std::chrono::duration<double, std::milli>(narrowedAt[i] - from).count());
  }
  const DiskTestStatus status = tester.RunningFiguresForTest();
  std::printf("disk-narrow: %s depth %d: %lld failed reads, %zu chunks narrowed, %lld reported whole\n",
              drive.c_str(), depth, static_cast<long long>(status.m_nErrorCount), ms.size(),
              static_cast<long long>(tester.ChunksReportedWhole()));
  for (std::size_t i = 0; i < ms.size() && i < 8; ++i) std::printf("  chunk %zu: %.1f ms\n", i, ms[i]);
  for (const ByteRange& r : found.Ranges())
    std::printf("  bad %lld+%lld\n", static_cast<long long>(r.offset), static_cast<long long>(r.bytes));
  if (!ms.empty())
    std::printf("disk-narrow: median %.1f ms, longest %.1f ms a chunk\n", bench::Median(ms),
                *std::max_element(ms.begin(), ms.end()));
  return 0;
}
