// CDiskTester over fake volumes: chunking, error counting and skipping, the
// wait after a pass that read nothing, publishing, stopping, the reader's
// priority, every way Start can fail, and the same with reads in flight.
// Runs on both builds.
#include "engines/disk_tester.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/thread.h"
#include "support/disk_run.h"
#include "support/fake_volume.h"
#include "support/test_window.h"

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1048576;

class DiskTesterTest : public ::testing::Test {
 protected:
  void Use(FakeVolumeConfig config) {
    volumes_ = std::make_unique<FakeVolumeProvider>(std::move(config));
    DiskTesterHooks hooks;
    hooks.volumes = volumes_.get();
    hooks.stopWaitMs = kHeldReadStopWaitMs;
    tester_.SetHooksForTest(hooks);
  }

  bool Start(CString* error = nullptr) {
    CString local;
    return tester_.Start(L"X:", &window_, 3, error ? *error : local);
  }

  DiskTestStatus RunReads(std::int64_t reads) {
    return ::RunReads(tester_, *volumes_, &window_, L"X:", reads);
  }

  TestWindow window_;
  std::unique_ptr<FakeVolumeProvider> volumes_;
  CDiskTester tester_;
};

TEST_F(DiskTesterTest, BufferIsOneMebibytePageAligned) {
  ASSERT_NE(tester_.ReadBufferForTest(), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tester_.ReadBufferForTest()) % 4096, 0u);
}

// ---- Chunking --------------------------------------------------------------

struct ChunkCase {
  const char* name;
  std::int32_t sectorSize;
  std::int64_t length;
  std::int64_t sectorsPerChunk;
  std::vector<std::uint32_t> passReads;  // bytes of each read of one pass
};

// Cases print as their names in test listings.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class DiskChunkingTest : public DiskTesterTest,
                         public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(DiskChunkingTest, ReadsWholeSectorsChunkByChunkThenStartsAgain) {
  const ChunkCase& c = GetParam();
  FakeVolumeConfig config;
  config.sectorSize = c.sectorSize;
  config.length = c.length;
  Use(config);
  const auto perPass = static_cast<std::int64_t>(c.passReads.size());
  DiskTestStatus status = RunReads(2 * perPass + 1);

  EXPECT_EQ(tester_.BytesPerSectorForTest(), c.sectorSize);
  EXPECT_EQ(tester_.TotalSectorsForTest(), c.length / c.sectorSize);
  EXPECT_EQ(tester_.SectorsPerChunkForTest(), c.sectorsPerChunk);

  // Expected: seek 0, the pass's reads back to back, again, then the first
  // read of the third pass.
  std::vector<VolumeEvent> events = volumes_->Events();
  std::size_t i = 0;
  std::int64_t passBytes = 0;
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_LT(i, events.size());
    EXPECT_EQ(events[i].kind, VolumeEvent::kSeek);
    EXPECT_EQ(events[i].offset, 0);
    ++i;
    std::int64_t offset = 0;
    for (std::size_t r = 0; r < c.passReads.size() && (pass < 2 || r == 0); ++r, ++i) {
      ASSERT_LT(i, events.size());
      EXPECT_EQ(events[i].kind, VolumeEvent::kRead) << "pass " << pass << " read " << r;
      EXPECT_EQ(events[i].offset, offset) << "pass " << pass << " read " << r;
      EXPECT_EQ(events[i].length, c.passReads[r]) << "pass " << pass << " read " << r;
      offset += c.passReads[r];
      if (pass == 0) passBytes += c.passReads[r];
    }
  }
  EXPECT_EQ(i, events.size());
  // The bytes after the last whole sector are never asked for.
  EXPECT_EQ(passBytes, c.length / c.sectorSize * c.sectorSize);
  EXPECT_EQ(status.m_nErrorCount, 0);
  EXPECT_EQ(status.m_nBytesRead, 2 * passBytes + c.passReads[0]);
  EXPECT_GT(status.m_dReadTime, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, DiskChunkingTest,
    ::testing::Values(
        ChunkCase{"Sectors512", 512, 3000 * 512, 2048, {2048 * 512, 952 * 512}},
        ChunkCase{"Sectors520", 520, 5000 * 520, 2016, {1048320, 1048320, 968 * 520}},
        ChunkCase{"Sectors4096", 4096, 300 * 4096, 256, {256 * 4096, 44 * 4096}},
        ChunkCase{"TailNotWholeSector", 512, 2100 * 512 + 300, 2048, {2048 * 512, 52 * 512}},
        ChunkCase{"OneSector", 512, 512, 2048, {512}},
        ChunkCase{"SectorOfOneMebibyte", 1048576, 3 * kMiB + 5, 1, {1048576, 1048576, 1048576}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Errors ----------------------------------------------------------------

struct ErrorCase {
  const char* name;
  std::vector<SectorRange> bad;
  std::vector<std::int64_t> shortAt;
  std::vector<bool> chunkFails;  // per chunk of the 5000-sector volume's pass
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class DiskErrorTest : public DiskTesterTest, public ::testing::WithParamInterface<ErrorCase> {};

// 5000 sectors of 512 bytes: chunks of 2048, 2048 and 904 sectors.
TEST_P(DiskErrorTest, EachFailedChunkIsOneErrorAndReadingGoesOnAtTheNext) {
  const ErrorCase& c = GetParam();
  const std::uint32_t chunkBytes[3] = {2048 * 512, 2048 * 512, 904 * 512};
  FakeVolumeConfig config;
  config.length = 5000 * 512;
  config.badSectors = c.bad;
  config.shortReadOffsets = c.shortAt;
  config.readDelayMs = 2;
  Use(config);
  const int passes = 3;
  DiskTestStatus status = RunReads(3 * passes);

  std::int64_t expectBytes = 0, expectErrors = 0;
  std::vector<VolumeEvent> events = volumes_->Events();
  std::size_t i = 0;
  for (int pass = 0; pass < passes; ++pass) {
    ASSERT_LT(i, events.size());
    EXPECT_EQ(events[i].kind, VolumeEvent::kSeek);
    EXPECT_EQ(events[i++].offset, 0);
    std::int64_t offset = 0;
    for (int chunk = 0; chunk < 3; ++chunk) {
      ASSERT_LT(i, events.size());
      const VolumeEvent& read = events[i++];
      EXPECT_EQ(read.kind, VolumeEvent::kRead);
      EXPECT_EQ(read.offset, offset) << "pass " << pass << " chunk " << chunk;
      EXPECT_EQ(read.length, chunkBytes[chunk]);
      offset += chunkBytes[chunk];
      const bool failed = !read.ok || read.done != read.length;
      EXPECT_EQ(failed, c.chunkFails[chunk]) << "pass " << pass << " chunk " << chunk;
      if (failed) {
        ++expectErrors;
        // The pointer goes to the first sector of the next chunk.
        ASSERT_LT(i, events.size());
        EXPECT_EQ(events[i].kind, VolumeEvent::kSeek);
        EXPECT_EQ(events[i++].offset, offset);
      } else {
        expectBytes += read.done;
      }
    }
  }
  EXPECT_EQ(i, events.size());
  // Counters run on across passes: never reset.
  EXPECT_EQ(status.m_nErrorCount, expectErrors);
  EXPECT_EQ(status.m_nBytesRead, expectBytes);
  if (expectBytes == 0) {
    EXPECT_EQ(status.m_dReadTime, 0.0);  // failed reads add no time
  } else {
    // Each read takes at least 2 ms; failed ones add nothing, so the total is
    // well below what all reads took.
    const std::int64_t good = 3 * passes - expectErrors;
    EXPECT_GE(status.m_dReadTime, good * 0.0015);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskErrorTest,
    ::testing::Values(
        ErrorCase{"None", {}, {}, {false, false, false}},
        ErrorCase{"ShortRead", {}, {2048 * 512}, {false, true, false}},
        ErrorCase{"ShortLastChunk", {}, {4096 * 512}, {false, false, true}},
        ErrorCase{"SeveralBadSectorsInOneChunk", {{10, 3}, {100, 2}, {2047, 1}}, {}, {true, false, false}},
        ErrorCase{"BadRangeAcrossTwoChunks", {{2040, 16}}, {}, {true, true, false}},
        ErrorCase{"LastSectorBad", {{4999, 1}}, {}, {false, false, true}},
        ErrorCase{"EveryReadFails", {{0, 5000}}, {}, {true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Passes that read nothing ----------------------------------------------

struct PassWaitCase {
  const char* name;
  std::vector<SectorRange> bad;  // of the 5000-sector volume
  bool waits;                    // a second between the passes
};

void PrintTo(const PassWaitCase& c, std::ostream* os) { *os << c.name; }

class DiskPassWaitTest : public DiskTesterTest,
                         public ::testing::WithParamInterface<PassWaitCase> {};

// Only a pass in which every read failed is followed by a wait; one good
// chunk is enough to go straight on.
TEST_P(DiskPassWaitTest, OnlyAPassWithNoGoodReadWaitsASecondBeforeTheNext) {
  const PassWaitCase& c = GetParam();
  FakeVolumeConfig config;
  config.length = 5000 * 512;  // chunks of 2048, 2048 and 904 sectors
  config.badSectors = c.bad;
  Use(config);
  // A pass and two reads of the next; the last read of the run waits at the
  // gate, so only the reads before it are timed.
  RunReads(3 + 2);
  std::vector<VolumeEvent> reads = volumes_->Reads();
  ASSERT_EQ(reads.size(), 5u);
  const auto gap = reads[3].at - reads[2].at;
  if (c.waits) {
    EXPECT_GE(gap, 950ms);
  } else {
    EXPECT_LT(gap, 500ms);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskPassWaitTest,
    ::testing::Values(PassWaitCase{"EveryReadFails", {{0, 5000}}, true},
                      PassWaitCase{"LastChunkReads", {{0, 4096}}, false},
                      PassWaitCase{"FirstChunkReads", {{2048, 2952}}, false},
                      PassWaitCase{"NoErrors", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that vanished under the run fails every read at once. The failed
// reads are still counted, a whole pass at a time, but at one pass a second,
// and Stop does not wait for the second to run out.
TEST_F(DiskTesterTest, AVolumeThatFailsEveryReadIsReadOncePerSecondAndStopsAtOnce) {
  FakeVolumeConfig config;
  config.length = 8 * kMiB;  // 8 reads a pass
  config.badSectors = {{0, 8 * 2048}};
  Use(config);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(Start());
  // Take notices until the count of two whole passes is shown.
  DiskTestStatus shown{};
  PostedMessage m;
  while (shown.m_nErrorCount < 16 && std::chrono::steady_clock::now() - begin < 5s) {
    if (window_.Next(&m, 20ms)) shown = tester_.Take();
  }
  const auto seen = std::chrono::steady_clock::now();
  EXPECT_EQ(shown.m_nErrorCount, 16) << "each failed read counts, and is shown by whole passes";
  EXPECT_EQ(shown.m_nBytesRead, 0);
  EXPECT_EQ(shown.m_dReadTime, 0.0);
  EXPECT_GE(seen - begin, 900ms) << "the second pass began without a wait";
  EXPECT_EQ(volumes_->ReadCount(), 16) << "the reader goes on without waiting";

  const auto stopAt = std::chrono::steady_clock::now();
  tester_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 200ms) << "Stop waited out the second";
  EXPECT_EQ(volumes_->ReadCount(), 16);
  EXPECT_EQ(volumes_->OpenCount(), 0);
}

// A read that another thread interrupted (a stray signal; a stop's own
// interrupt ends the run instead) is no fault of the device: no error, and
// the same chunk is read again.
TEST_F(DiskTesterTest, AnInterruptedReadIsNoErrorAndItsChunkIsReadAgain) {
  FakeVolumeConfig config;
  config.length = 5000 * 512;  // chunks of 2048, 2048 and 904 sectors
  config.interruptedReads = {1};
  Use(config);
  const DiskTestStatus status = RunReads(5);
  EXPECT_EQ(status.m_nErrorCount, 0);
  EXPECT_EQ(status.m_nBytesRead, (2048 + 2048 + 904 + 2048) * 512);
  std::vector<VolumeEvent> reads = volumes_->Reads();
  ASSERT_EQ(reads.size(), 5u);
  const std::int64_t offsets[5] = {0, 2048 * 512, 2048 * 512, 4096 * 512, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(reads[i].offset, offsets[i]) << "read " << i;
}

// A read under way that a system call holds: Stop interrupts the reader,
// which is done within the stop wait, counts the interrupted read as no
// error, and its last snapshot has every read that came back.
TEST_F(DiskTesterTest, StopInterruptsAReadBlockedInASystemCall) {
  FakeVolumeConfig config;
  config.length = 64 * kMiB;
  config.badSectors = {{2048, 1}};  // the second chunk fails
  config.heldReadsInterruptible = true;
  Use(config);
  DiskTesterHooks hooks;
  hooks.volumes = volumes_.get();  // the stop wait the dialog has
  tester_.SetHooksForTest(hooks);
  volumes_->HoldReadsFrom(3);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(volumes_->WaitUntilReadHeld());
  std::this_thread::sleep_for(20ms);
  const auto begin = std::chrono::steady_clock::now();
  tester_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  const bool underWay = tester_.ReadStillUnderWay();
  EXPECT_FALSE(underWay) << "the blocked read was not interrupted";
  if (underWay) volumes_->ReleaseBlockedRead();
  const DiskTestStatus last = tester_.Take();
  EXPECT_EQ(last.m_nErrorCount, 1);
  EXPECT_EQ(last.m_nBytesRead, 2 * kMiB);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (volumes_->OpenCount() != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(volumes_->OpenCount(), 0);
  EXPECT_EQ(volumes_->ReadCount(), 4);
}

// ---- Priority --------------------------------------------------------------

// The disk stress stays in the background of the memory test: its reader runs
// at Lowest from its first read on.
TEST_F(DiskTesterTest, ReaderThreadRunsAtTheLowestPriority) {
  if (platform::CurrentThreadPriority() != platform::kPriorityNormal) {
    GTEST_SKIP() << "the test itself runs below normal priority, so the reader's own would not "
                    "tell Lowest from Normal";
  }
  FakeVolumeConfig config;
  config.length = 8 * kMiB;
  Use(config);
  volumes_->HoldReadsFrom(0);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(volumes_->WaitUntilReadHeld());
  std::int32_t priority = 999;
  EXPECT_TRUE(volumes_->ReaderPriority(&priority));
  EXPECT_EQ(priority, platform::kPriorityLowest);
  StopAtHeldRead(tester_, *volumes_, 0ms);
}

// The priority asked for before Start is the reader's; a value outside the
// four, or one asked for once started, changes nothing.
TEST_F(DiskTesterTest, ReaderPriorityIsSetBeforeStartToOneOfTheFour) {
  if (platform::CurrentThreadPriority() != platform::kPriorityNormal) {
    GTEST_SKIP() << "the test itself runs below normal priority, so Normal cannot be had";
  }
  EXPECT_EQ(tester_.ReaderPriority(), THREAD_PRIORITY_LOWEST);
  EXPECT_FALSE(tester_.SetReaderPriority(1));
  EXPECT_FALSE(tester_.SetReaderPriority(-3));
  EXPECT_EQ(tester_.ReaderPriority(), THREAD_PRIORITY_LOWEST);
  ASSERT_TRUE(tester_.SetReaderPriority(THREAD_PRIORITY_NORMAL));
  FakeVolumeConfig config;
  config.length = 8 * kMiB;
  Use(config);
  volumes_->HoldReadsFrom(0);
  ASSERT_TRUE(Start());
  EXPECT_FALSE(tester_.SetReaderPriority(THREAD_PRIORITY_IDLE));
  ASSERT_TRUE(volumes_->WaitUntilReadHeld());
  std::int32_t priority = 999;
  EXPECT_TRUE(volumes_->ReaderPriority(&priority));
  EXPECT_EQ(priority, platform::kPriorityNormal);
  EXPECT_EQ(tester_.ReaderPriority(), THREAD_PRIORITY_NORMAL);
  StopAtHeldRead(tester_, *volumes_, 0ms);
}

// ---- Publishing and stopping -----------------------------------------------

// Stop waits for a read that ends (here: within the stop wait), and the last
// snapshot counts it.
TEST_F(DiskTesterTest, FirstRecordIsZeroBeforeTheFirstReadAndStopCountsTheReadUnderWay) {
  FakeVolumeConfig config;
  config.length = 64 * kMiB;
  Use(config);
  volumes_->HoldReadsFrom(0);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(volumes_->WaitUntilReadHeld());

  // The first read has not returned, and the run is already on screen.
  PostedMessage m;
  ASSERT_TRUE(window_.Next(&m));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_DISK_TEST_UPDATE));
  EXPECT_EQ(m.wParam, kUpdateNotice);
  EXPECT_EQ(m.lParam, 3);
  DiskTestStatus first = tester_.Take();
  EXPECT_EQ(first.m_nErrorCount, 0);
  EXPECT_EQ(first.m_dReadTime, 0.0);
  EXPECT_EQ(first.m_nBytesRead, 0);

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    tester_.Stop();
    stopped = true;
  });
  while (!tester_.IsStopRequestedForTest()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(stopped.load()) << "Stop returned while a read was under way";
  EXPECT_EQ(volumes_->OpenCount(), 1);
  volumes_->ReleaseReads();
  stopper.join();

  EXPECT_EQ(volumes_->ReadCount(), 1);  // no read after the stop request
  EXPECT_EQ(volumes_->OpenCount(), 0);
  EXPECT_FALSE(tester_.ReadStillUnderWay());
  EXPECT_EQ(window_.Size(), 1u);  // the last publish
  DiskTestStatus last = tester_.Take();
  EXPECT_EQ(last.m_nBytesRead, kMiB);
  EXPECT_EQ(last.m_nErrorCount, 0);
}

TEST_F(DiskTesterTest, PublishesAboutTwiceASecond) {
  FakeVolumeConfig config;
  config.length = 1024 * kMiB;
  config.readDelayMs = 1;
  Use(config);
  ASSERT_TRUE(Start());
  const auto begin = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::time_point> notices;
  std::int64_t lastBytes = -1;
  PostedMessage m;
  while (std::chrono::steady_clock::now() - begin < 1700ms) {
    if (!window_.Next(&m, 50ms)) continue;
    notices.push_back(std::chrono::steady_clock::now());
    DiskTestStatus s = tester_.Take();  // clears the pending flag: every publish posts
    EXPECT_GT(s.m_nBytesRead, lastBytes);
    lastBytes = s.m_nBytesRead;
  }
  tester_.Stop();
  // The zero record at once, then one about every 500 ms.
  EXPECT_GE(notices.size(), 3u);
  EXPECT_LE(notices.size(), 5u);
  for (std::size_t i = 1; i < notices.size(); ++i)
    EXPECT_GE(notices[i] - notices[i - 1], 400ms) << "notice " << i;
  EXPECT_GT(lastBytes, 0);
}

TEST_F(DiskTesterTest, SuccessLeavesTheErrorTextAlone) {
  FakeVolumeConfig config;
  config.length = 8 * kMiB;
  Use(config);
  CString error = L"untouched";
  ASSERT_TRUE(Start(&error));
  tester_.Stop();
  EXPECT_EQ(error, L"untouched");
  EXPECT_EQ(volumes_->LastDrive(), L"X:");
  EXPECT_EQ(volumes_->OpenCount(), 0);
}

// ---- Start failures --------------------------------------------------------

struct StartFailure {
  const char* name;
  FakeVolumeConfig config;
  bool dropBuffer;
  bool failSemaphore;
  bool failThread;
  const wchar_t* text;
  bool failStopEvent = false;
  std::int32_t depth = 1;
};

FakeVolumeConfig Volume(std::int64_t length, std::int32_t sectorSize = 512) {
  FakeVolumeConfig c;
  c.length = length;
  c.sectorSize = sectorSize;
  return c;
}
FakeVolumeConfig Failing(bool open, bool length, bool geometry, bool extended) {
  FakeVolumeConfig c = Volume(8 * kMiB);
  c.failOpen = open;
  c.failLength = length;
  c.failGeometry = geometry;
  c.failExtended = extended;
  return c;
}

FakeVolumeConfig FailingReads() {
  FakeVolumeConfig c = Volume(8 * kMiB);
  c.failReads = true;
  return c;
}

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class DiskStartFailureTest : public DiskTesterTest,
                             public ::testing::WithParamInterface<StartFailure> {};

TEST_P(DiskStartFailureTest, GivesItsTextAndLeavesNothingOpen) {
  const StartFailure& c = GetParam();
  Use(c.config);
  if (c.dropBuffer) tester_.DropReadBufferForTest();
  ASSERT_TRUE(tester_.SetReadDepth(c.depth));
  DiskTesterHooks hooks;
  hooks.volumes = volumes_.get();
  hooks.failDoneSemaphore = c.failSemaphore;
  hooks.failStopEvent = c.failStopEvent;
  hooks.failThread = c.failThread;
  tester_.SetHooksForTest(hooks);

  CString error;
  EXPECT_FALSE(Start(&error));
  EXPECT_EQ(error, c.text);
  EXPECT_EQ(volumes_->OpenCount(), 0);
  if (c.dropBuffer) {
    EXPECT_EQ(volumes_->OpenAttempts(), 0);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(volumes_->ReadCount(), 0);  // no thread behind
  EXPECT_EQ(window_.Size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DiskStartFailureTest,
    ::testing::Values(
        StartFailure{"NoBuffer", Volume(8 * kMiB), true, false, false, L"Insufficient memory."},
        StartFailure{"Open", Failing(true, true, true, true), false, false, false,
                     L"Cannot open drive X:"},
        StartFailure{"Length", Failing(false, true, true, true), false, false, false,
                     L"Error - DeviceIoControl IOCTL_DISK_GET_LENGTH_INFO"},
        StartFailure{"Geometry", Failing(false, false, true, true), false, false, false,
                     L"Error - DeviceIoControl IOCTL_DISK_GET_DRIVE_GEOMETRY_EX"},
        StartFailure{"Extended", Failing(false, false, false, true), false, false, false,
                     L"Error - DeviceIoControl FSCTL_ALLOW_EXTENDED_DASD_IO"},
        StartFailure{"SectorSizeZero", Volume(8 * kMiB, 0), false, false, false,
                     L"Error - Unsupported sector size of 0 bytes"},
        StartFailure{"SectorSizeNegative", Volume(8 * kMiB, -512), false, false, false,
                     L"Error - Unsupported sector size of -512 bytes"},
        StartFailure{"SectorOverOneMebibyte", Volume(8 * kMiB, 2 * 1048576), false, false, false,
                     L"Error - Unsupported sector size of 2097152 bytes"},
        StartFailure{"NoWholeSector", Volume(511), false, false, false,
                     L"Error - Volume of 511 bytes holds no whole sector"},
        StartFailure{"Semaphore", Volume(8 * kMiB), false, true, false,
                     L"Insufficient system resources."},
        StartFailure{"Thread", Volume(8 * kMiB), false, false, true,
                     L"The reader thread cannot be started."},
        StartFailure{"StopEvent", Volume(8 * kMiB), false, false, false,
                     L"Insufficient system resources.", true},
        StartFailure{"StopEventWithReadsInFlight", Volume(8 * kMiB), false, false, false,
                     L"Insufficient system resources.", true, 4},
        StartFailure{"ReadsInFlight", FailingReads(), false, false, false,
                     L"Error - Cannot keep 4 reads in flight on drive X:", false, 4},
        StartFailure{"ThreadWithReadsInFlight", Volume(8 * kMiB), false, false, true,
                     L"The reader thread cannot be started.", false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reads in flight ---------------------------------------------------------

TEST_F(DiskTesterTest, ReadDepthIsOneToThirtyTwoAndSetBeforeStart) {
  EXPECT_EQ(tester_.ReadDepth(), 1);
  for (std::int32_t bad : {0, -1, 33, 1000}) {
    EXPECT_FALSE(tester_.SetReadDepth(bad)) << bad;
    EXPECT_EQ(tester_.ReadDepth(), 1);
  }
  for (std::int32_t good : {32, 4, 1, 2}) {
    EXPECT_TRUE(tester_.SetReadDepth(good)) << good;
    EXPECT_EQ(tester_.ReadDepth(), good);
  }
  FakeVolumeConfig config;
  config.length = 8 * kMiB;
  Use(config);
  ASSERT_TRUE(Start());
  EXPECT_FALSE(tester_.SetReadDepth(4)) << "the depth changed under a run";
  tester_.Stop();
  EXPECT_EQ(volumes_->DepthAsked(), 2);
}

struct DepthFaultCase {
  const char* name;
  std::vector<SectorRange> bad;
  std::vector<std::int64_t> shortAt;
  std::vector<int> badChunks;  // chunks of the 41-chunk volume that fail
};
// Chunks 0 to `last`.
std::vector<int> ChunksUpTo(int last) {
  std::vector<int> chunks;
  for (int c = 0; c <= last; ++c) chunks.push_back(c);
  return chunks;
}
struct DepthCase {
  const char* name;
  std::int32_t depth;
  bool newestFirst;
  std::int32_t perWait;
};

void PrintTo(const DepthFaultCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

// 40 chunks of 1 MiB and a last one of 5 sectors.
constexpr std::int64_t kDepthVolume = 40 * kMiB + 5 * 512;
constexpr int kDepthChunks = 41;

class DiskDepthErrorTest
    : public DiskTesterTest,
      public ::testing::WithParamInterface<std::tuple<DepthFaultCase, DepthCase>> {};

// However many reads are in flight and in whatever order they come back, each
// pass reads every chunk in order from the first, and counts the same errors
// and bytes as one read at a time does.
TEST_P(DiskDepthErrorTest, EachPassCountsTheSameErrorsAtEveryDepth) {
  const DepthFaultCase& f = std::get<0>(GetParam());
  const DepthCase& d = std::get<1>(GetParam());
  FakeVolumeConfig config;
  config.length = kDepthVolume;
  config.badSectors = f.bad;
  config.shortReadOffsets = f.shortAt;
  config.newestFirst = d.newestFirst;
  config.completionsPerWait = d.perWait;
  Use(config);
  ASSERT_TRUE(tester_.SetReadDepth(d.depth));
  const int passes = 2;
  const auto begin = std::chrono::steady_clock::now();
  DiskTestStatus status =
      RunReadsAtDepth(tester_, *volumes_, &window_, L"X:", kDepthChunks * passes);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

  std::vector<bool> fails(kDepthChunks, false);
  for (int c : f.badChunks) fails[c] = true;
  std::int64_t passErrors = 0, passBytes = 0;
  for (int c = 0; c < kDepthChunks; ++c) {
    const std::int64_t bytes = c < 40 ? kMiB : 5 * 512;
    if (fails[c]) ++passErrors;
    else passBytes += bytes;
  }
  EXPECT_EQ(status.m_nErrorCount, passes * passErrors);
  EXPECT_EQ(status.m_nBytesRead, passes * passBytes);
  // Progress: whole passes and the bytes into the next, good or failed,
  // add up to every chunk tried (the second pass's end may wait for the
  // next publish).
  EXPECT_EQ(tester_.DeviceBytes(), kDepthVolume);
  EXPECT_GE(status.m_nPassesDone, passes - 1);
  EXPECT_EQ(status.m_nPassesDone * kDepthVolume + status.m_nPassBytes, passes * kDepthVolume)
      << status.m_nPassesDone << " passes and " << status.m_nPassBytes << " bytes";
  if (passBytes == 0) {
    EXPECT_EQ(status.m_dReadTime, 0.0) << "failed reads add no time";
  } else {
    EXPECT_GT(status.m_dReadTime, 0.0);
    EXPECT_LE(status.m_dReadTime, wall) << "read time beyond the run's wall time";
  }

  // Issued in order: chunk after chunk from byte 0, pass after pass, each
  // read coming back with the outcome its chunk has.
  std::vector<VolumeEvent> reads = volumes_->Reads();
  ASSERT_GE(reads.size(), static_cast<std::size_t>(kDepthChunks * passes));
  for (int i = 0; i < kDepthChunks * passes; ++i) {
    const int c = i % kDepthChunks;
    EXPECT_EQ(reads[i].offset, c * kMiB) << "read " << i;
    EXPECT_EQ(reads[i].length, static_cast<std::uint32_t>(c < 40 ? kMiB : 5 * 512)) << "read " << i;
    EXPECT_EQ(!reads[i].ok || reads[i].done != reads[i].length, fails[c]) << "read " << i;
  }
  if (d.depth > 1) {
    EXPECT_EQ(volumes_->DepthAsked(), d.depth);
    EXPECT_EQ(volumes_->MaxOutstanding(), d.depth) << "the ring was never full";
    // Only the reads held after the last one stay out, and Stop cancels them.
    EXPECT_EQ(volumes_->Cancelled(), static_cast<int>(reads.size()) - kDepthChunks * passes);
  } else {
    EXPECT_EQ(volumes_->MaxOutstanding(), 0) << "one read at a time goes through Read";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, DiskDepthErrorTest,
    ::testing::Combine(
        ::testing::Values(
            DepthFaultCase{"None", {}, {}, {}},
            DepthFaultCase{"Mixed",
                           {{3 * 2048 + 7, 1}, {18 * 2048 - 4, 8}, {40 * 2048 + 4, 1}},
                           {25 * kMiB},
                           {3, 17, 18, 25, 40}},
            DepthFaultCase{"EveryReadFails", {{0, 40 * 2048 + 5}}, {},
                           ChunksUpTo(40)}),
        ::testing::Values(DepthCase{"Depth1", 1, false, 0}, DepthCase{"Depth4", 4, false, 0},
                          DepthCase{"Depth4NewestFirstOneAtATime", 4, true, 1},
                          DepthCase{"Depth32", 32, false, 0},
                          DepthCase{"Depth32NewestFirstOneAtATime", 32, true, 1})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// A read the system refuses at Submit is one error for its chunk, at once;
// the pass goes on with the next chunk and the ones in flight come back.
TEST_F(DiskTesterTest, AReadRefusedAtSubmitIsOneErrorAndThePassGoesOn) {
  FakeVolumeConfig config;
  config.length = 5000 * 512;  // chunks of 2048, 2048 and 904 sectors
  config.refusedSubmitOffsets = {2048 * 512};
  Use(config);
  ASSERT_TRUE(tester_.SetReadDepth(4));
  const int passes = 2;
  // Chunks 0 and 2 of each pass go out.
  DiskTestStatus status = RunReadsAtDepth(tester_, *volumes_, &window_, L"X:", 2 * passes);
  EXPECT_EQ(status.m_nErrorCount, passes);
  EXPECT_EQ(status.m_nBytesRead, passes * (2048 + 904) * 512);
  std::vector<VolumeEvent> reads = volumes_->Reads();
  ASSERT_GE(reads.size(), static_cast<std::size_t>(2 * passes));
  for (int i = 0; i < 2 * passes; ++i) {
    EXPECT_EQ(reads[i].offset, i % 2 == 0 ? 0 : 4096 * 512) << "read " << i;
    EXPECT_TRUE(reads[i].ok && reads[i].done == reads[i].length) << "read " << i;
  }
}

// The wait after a pass that read nothing holds with reads in flight: the
// pass ends when its last read is back.
TEST_P(DiskPassWaitTest, AlsoWithReadsInFlight) {
  const PassWaitCase& c = GetParam();
  FakeVolumeConfig config;
  config.length = 5000 * 512;  // chunks of 2048, 2048 and 904 sectors
  config.badSectors = c.bad;
  Use(config);
  ASSERT_TRUE(tester_.SetReadDepth(4));
  RunReadsAtDepth(tester_, *volumes_, &window_, L"X:", 3 + 2);
  std::vector<VolumeEvent> reads = volumes_->Reads();
  ASSERT_GE(reads.size(), 5u);
  const auto gap = reads[3].at - reads[2].at;
  if (c.waits) {
    EXPECT_GE(gap, 950ms);
  } else {
    EXPECT_LT(gap, 500ms);
  }
}

// Read time with reads in flight is the wall time during which reads were
// out, not the sum of the reads' own times: 16 reads of 50 ms, 8 at a time,
// take about 100 ms; the last read of the pass goes out at about 50 ms and is
// held at the gate for 650 ms, so the time is the hold and a little more.
TEST_F(DiskTesterTest, ReadTimeInFlightIsWallTimeWithReadsOut) {
  FakeVolumeConfig config;
  config.length = 16 * kMiB;
  config.readDelayMs = 50;
  Use(config);
  ASSERT_TRUE(tester_.SetReadDepth(8));
  const auto begin = std::chrono::steady_clock::now();
  DiskTestStatus status = RunReadsAtDepth(tester_, *volumes_, &window_, L"X:", 16);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(status.m_nBytesRead, 16 * kMiB);
  EXPECT_GE(status.m_dReadTime, 0.65);
  // Summed read by read it would be 15 x 50 ms more than the hold.
  EXPECT_LE(status.m_dReadTime, wall);
  EXPECT_LT(status.m_dReadTime, 0.65 + 0.7);
}

// Stop with every read of the ring out returns at once: the reads are
// cancelled, and the ring is freed only when none of them is out.
TEST_F(DiskTesterTest, StopCancelsTheReadsInFlightAndFreesTheRingAfterThem) {
  FakeVolumeConfig config;
  config.length = 64 * kMiB;
  Use(config);
  int freed = 0;
  bool outAtFree = false;
  std::size_t ringBytes = 0;
  DiskTesterHooks hooks;
  hooks.volumes = volumes_.get();
  hooks.stopWaitMs = kHeldReadStopWaitMs;
  hooks.freeingRing = [&](const void* base, std::size_t bytes) {
    ++freed;
    ringBytes = bytes;
    outAtFree = volumes_->ReadOutIn(base, bytes);
  };
  tester_.SetHooksForTest(hooks);
  ASSERT_TRUE(tester_.SetReadDepth(8));
  volumes_->HoldReadsFrom(0);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(volumes_->WaitUntilReadsHeld(8)) << "the ring did not fill";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(volumes_->ReadCount(), 8) << "more reads out than the depth";
  EXPECT_EQ(volumes_->Outstanding(), 8);

  const auto stopAt = std::chrono::steady_clock::now();
  tester_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 500ms) << "Stop waited for held reads";
  EXPECT_EQ(volumes_->Cancelled(), 8);
  EXPECT_EQ(volumes_->Outstanding(), 0);
  EXPECT_EQ(volumes_->ReadCount(), 8) << "a read went out after the stop request";
  EXPECT_EQ(volumes_->OpenCount(), 0);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(ringBytes, static_cast<std::size_t>(8 * kMiB));
  EXPECT_FALSE(outAtFree) << "the ring was freed with reads into it still out";
  volumes_->ReleaseReads();
}

// ---- Stopping with a read that does not end ------------------------------------

struct StopCountCase {
  const char* name;
  std::int32_t depth;
  bool cancelWaitsForHeld;  // the held reads are past cancelling
  bool underWay;            // Stop returns with the reader still in a read
};

void PrintTo(const StopCountCase& c, std::ostream* os) { *os << c.name; }

class DiskStopCountTest : public DiskTesterTest,
                          public ::testing::WithParamInterface<StopCountCase> {};

// Reads 0 to 4 come back (1 and 3 failing) faster than a publish is due; the
// reads after them stall. Stop returns within its short wait all the same,
// and the last snapshot counts every read that came back.
TEST_P(DiskStopCountTest, StopReturnsAndTheLastSnapshotCountsEveryReadThatCameBack) {
  const StopCountCase& c = GetParam();
  FakeVolumeConfig config;
  config.length = 64 * kMiB;
  config.badSectors = {{2048, 1}, {3 * 2048, 1}};
  config.cancelWaitsForHeld = c.cancelWaitsForHeld;
  Use(config);
  DiskTesterHooks hooks;
  hooks.volumes = volumes_.get();  // the stop wait the dialog has
  tester_.SetHooksForTest(hooks);
  ASSERT_TRUE(tester_.SetReadDepth(c.depth));
  volumes_->HoldReadsFrom(5);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(volumes_->WaitUntilReadsHeld(c.depth));
  std::this_thread::sleep_for(20ms);
  PostedMessage m;
  while (window_.Next(&m, 0ms)) {
  }
  EXPECT_EQ(tester_.Take().m_nErrorCount, 0) << "published before the stop";

  // Should Stop wait for the stalled reads after all, they are let go after
  // 3 s so that the test ends; else once Stop has returned.
  std::atomic<bool> stopped{false};
  std::thread release([&] {
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (!stopped && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    volumes_->ReleaseReads();
  });
  const auto begin = std::chrono::steady_clock::now();
  tester_.Stop();
  stopped = true;
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s) << "Stop waited for the stalled read";
  EXPECT_EQ(tester_.ReadStillUnderWay(), c.underWay);
  const DiskTestStatus last = tester_.Take();
  EXPECT_EQ(last.m_nErrorCount, 2);
  EXPECT_EQ(last.m_nBytesRead, 3 * kMiB);
  EXPECT_GT(last.m_dReadTime, 0.0);

  // When the stalled reads end, nothing more is published, no read goes out,
  // and the reader closes the volume itself.
  release.join();
  while (window_.Next(&m, 0ms)) {
  }
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (volumes_->OpenCount() != 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(volumes_->OpenCount(), 0) << "the reader kept the volume";
  EXPECT_EQ(volumes_->ReadCount(), 5 + c.depth);
  EXPECT_FALSE(window_.Next(&m, 50ms)) << "a publish after Stop returned";
  const DiskTestStatus after = tester_.Take();
  EXPECT_EQ(after.m_nErrorCount, last.m_nErrorCount);
  EXPECT_EQ(after.m_nBytesRead, last.m_nBytesRead);
}

INSTANTIATE_TEST_SUITE_P(
    Depths, DiskStopCountTest,
    ::testing::Values(StopCountCase{"Depth1", 1, false, true},
                      StopCountCase{"Depth4Cancelled", 4, false, false},
                      StopCountCase{"Depth4PastCancelling", 4, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads in flight that come back in the same wait as the stop request are
// counted before the reader ends.
TEST_F(DiskTesterTest, ReadsInFlightThatComeBackWithTheStopAreCounted) {
  FakeVolumeConfig config;
  config.length = 64 * kMiB;
  config.badSectors = {{2048, 1}};  // the second chunk fails
  Use(config);
  ASSERT_TRUE(tester_.SetReadDepth(4));
  volumes_->HoldReadsFrom(0);
  ASSERT_TRUE(Start());
  ASSERT_TRUE(volumes_->WaitUntilReadsHeld(4));
  ASSERT_TRUE(volumes_->WaitUntilReaderWaits());
  // The four come back only once the stop has been asked for.
  volumes_->BeforeCompletions([this] {
    while (!tester_.IsStopRequestedForTest()) std::this_thread::sleep_for(1ms);
  });
  volumes_->ReleaseReads();
  tester_.Stop();
  volumes_->BeforeCompletions(nullptr);
  EXPECT_FALSE(tester_.ReadStillUnderWay());
  const DiskTestStatus last = tester_.Take();
  EXPECT_EQ(last.m_nErrorCount, 1);
  EXPECT_EQ(last.m_nBytesRead, 3 * kMiB);
  EXPECT_EQ(volumes_->ReadCount(), 4);
}

// A stop during the wait after a pass that read nothing, before that pass's
// count was published: the last snapshot still has it.
TEST_F(DiskTesterTest, AStopDuringTheWaitAfterAnEmptyPassKeepsThePassCount) {
  for (std::int32_t depth : {1, 4}) {
    FakeVolumeConfig config;
    config.length = 8 * kMiB;  // 8 reads a pass, all failing
    config.badSectors = {{0, 8 * 2048}};
    CDiskTester tester;
    FakeVolumeProvider volumes(config);
    DiskTesterHooks hooks;
    hooks.volumes = &volumes;
    tester.SetHooksForTest(hooks);
    ASSERT_TRUE(tester.SetReadDepth(depth));
    CString error;
    ASSERT_TRUE(tester.Start(L"X:", &window_, 0, error));
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (volumes.ReadCount() < 8 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // into the wait, before its publish
    tester.Stop();
    EXPECT_FALSE(tester.ReadStillUnderWay()) << "depth " << depth;
    EXPECT_EQ(tester.Take().m_nErrorCount, 8) << "depth " << depth;
    EXPECT_EQ(volumes.OpenCount(), 0) << "depth " << depth;
  }
}

}  // namespace

// ---- The figures at the stop ---------------------------------------------------

class DiskStopTotalTest : public DiskTesterTest, public ::testing::WithParamInterface<std::int32_t> {};

// Stopped at a moment of its own, past a publish, with reads flowing: the
// snapshot taken after Stop counts every byte the volume delivered, not
// those of the last publish.
TEST_P(DiskStopTotalTest, TheSnapshotAfterStopCountsEveryByteDelivered) {
  FakeVolumeConfig config;
  config.length = 64 * kMiB;
  config.readDelayMs = 1;
  Use(config);
  ASSERT_TRUE(tester_.SetReadDepth(GetParam()));
  ASSERT_TRUE(Start());
  std::this_thread::sleep_for(730ms);
  tester_.Stop();
  ASSERT_FALSE(tester_.ReadStillUnderWay());
  std::int64_t delivered = 0;
  for (const VolumeEvent& e : volumes_->Reads())
    if (e.ok && !e.cancelled && e.done == e.length) delivered += e.done;
  const DiskTestStatus last = tester_.Take();
  EXPECT_GT(delivered, 0);
  EXPECT_EQ(last.m_nBytesRead, delivered);
  EXPECT_EQ(last.m_nPassesDone * 64 * kMiB + last.m_nPassBytes, delivered);
}

INSTANTIATE_TEST_SUITE_P(Depths, DiskStopTotalTest, ::testing::Values(1, 4),
                         [](const auto& info) { return "Depth" + std::to_string(info.param); });
