// posts, and whole snapshots under concurrent publish and take.
#include "engines/status_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

#include "support/test_window.h"

namespace {

// Six fields that Filled sets to one value, so a snapshot mixed from two publishes shows up as
// fields that differ.
struct Snapshot {
  std::int64_t fields[6];
};

Snapshot Filled(std::int64_t value) {
  Snapshot s;
  for (auto& f : s.fields) f = value;
  return s;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { channel_.SetNotify(&window_, WM_MEMORY_TEST_UPDATE, 0); }
  TestWindow window_;
  StatusChannel<Snapshot> channel_;
};

// The first publish sets the pending flag and posts; the other 999 find it set and just replace
// the snapshot. Reading the last field, 1000, shows that the replacement reached the end of the
// structure.
TEST_F(ChannelTest, AThousandPublishesBeforeThePumpGiveOneNoticeAndTheLastSnapshot) {
  for (int i = 1; i <= 1000; ++i) channel_.Publish(Filled(i));
  auto queued = window_.Drain();
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(static_cast<UINT>(WM_MEMORY_TEST_UPDATE), queued[0].message);
  EXPECT_EQ(kUpdateNotice, queued[0].wParam);
  EXPECT_EQ(0, queued[0].lParam);
  // Draining the window's queue leaves the flag set; it is Take that clears it.
  EXPECT_EQ(1, channel_.IsPendingForTest());
  EXPECT_EQ(1000, channel_.Take().fields[5]);
  EXPECT_EQ(0, channel_.IsPendingForTest());
}

TEST_F(ChannelTest, APublishRightAfterATakePostsAgain) {
  channel_.Publish(Filled(1));
  ASSERT_EQ(1u, window_.Drain().size());
  EXPECT_EQ(1, channel_.Take().fields[0]);
  channel_.Publish(Filled(2));
  auto queued = window_.Drain();
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(kUpdateNotice, queued[0].wParam);
  EXPECT_EQ(2, channel_.Take().fields[0]);
}

TEST_F(ChannelTest, ATakeOnAClearChannelReturnsTheCurrentSnapshot) {
  EXPECT_EQ(0, channel_.Take().fields[0]);  // nothing published: all zero
  channel_.Publish(Filled(7));
  channel_.Take();
  // Take copies the snapshot without using it up, so a second Take returns 7 again, and neither
  // posts a notice.
  EXPECT_EQ(7, channel_.Take().fields[3]);
  EXPECT_EQ(0, channel_.IsPendingForTest());
  EXPECT_EQ(1u, window_.Drain().size());
}

TEST_F(ChannelTest, ClearPendingLetsTheNextRunPostAtOnce) {
  channel_.Publish(Filled(1));
  window_.Drain();  // the notice of a previous run, dropped
  // Without this the flag would still be set from the first publish, whose notice is gone, and the
  // second publish would post nothing.
  channel_.ClearPending();
  channel_.Publish(Filled(2));
  EXPECT_EQ(1u, window_.Drain().size());
}

// Two channels that share one window and differ in their message or in their tag.
struct PairCase {
  const char* name;
  UINT message_a;
  std::int32_t tag_a;
  UINT message_b;
  std::int32_t tag_b;
};

// Found by GoogleTest through the argument's namespace, so a failure prints the case's name
// instead of its raw bytes.
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class TwoChannelsTest : public ::testing::TestWithParam<PairCase> {};

// Four publishes, two on each channel, give two notices in the order of the first publishes, which
// shows that each channel keeps a pending flag of its own.
TEST_P(TwoChannelsTest, NeitherSwallowsTheOthersNotice) {
  const PairCase& c = GetParam();
  TestWindow window;
  StatusChannel<Snapshot> a;
  StatusChannel<Snapshot> b;
  a.SetNotify(&window, c.message_a, c.tag_a);
  b.SetNotify(&window, c.message_b, c.tag_b);

  a.Publish(Filled(10));
  b.Publish(Filled(20));
  a.Publish(Filled(11));
  b.Publish(Filled(21));
  auto queued = window.Drain();
  ASSERT_EQ(2u, queued.size());
  EXPECT_EQ(c.message_a, queued[0].message);
  EXPECT_EQ(static_cast<LPARAM>(c.tag_a), queued[0].lParam);
  EXPECT_EQ(c.message_b, queued[1].message);
  EXPECT_EQ(static_cast<LPARAM>(c.tag_b), queued[1].lParam);

  // Taking one leaves the other pending: only the taken one posts again.
  EXPECT_EQ(11, a.Take().fields[0]);
  a.Publish(Filled(12));
  b.Publish(Filled(22));
  queued = window.Drain();
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(c.message_a, queued[0].message);
  EXPECT_EQ(static_cast<LPARAM>(c.tag_a), queued[0].lParam);
  // The publish of 22 posted nothing, since b was still pending, yet it replaced 21 as the
  // snapshot to take.
  EXPECT_EQ(22, b.Take().fields[0]);
  EXPECT_EQ(12, a.Take().fields[0]);
}

// The first pair shares tag 0 and differs in the message; the disk pairs share the message and
// differ in the tag alone. The names become part of the test names, so they may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Channels, TwoChannelsTest,
    ::testing::Values(PairCase{"MemoryAndCpu", WM_MEMORY_TEST_UPDATE, 0, WM_CPU_TEST_UPDATE, 0},
                      PairCase{"DiskSlots0And4", WM_DISK_TEST_UPDATE, 0, WM_DISK_TEST_UPDATE, 4},
                      PairCase{"DiskSlots1And2", WM_DISK_TEST_UPDATE, 1, WM_DISK_TEST_UPDATE, 2}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST(ChannelTag, IsWidenedWithItsSign) {
  TestWindow window;
  StatusChannel<Snapshot> channel;
  channel.SetNotify(&window, WM_DISK_TEST_UPDATE, -1);
  channel.Publish(Filled(1));
  auto queued = window.Drain();
  ASSERT_EQ(1u, queued.size());
  // The 32-bit tag -1 has to arrive as -1; widened without its sign it would be 4294967295 in a
  // 64-bit LPARAM.
  EXPECT_EQ(-1, queued[0].lParam);
}

TEST_F(ChannelTest, StoppedNoticeIsPostedWhenNothingWasPublished) {
  channel_.NotifyStopped();
  auto queued = window_.Drain();
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(static_cast<UINT>(WM_MEMORY_TEST_UPDATE), queued[0].message);
  EXPECT_EQ(kStoppedNotice, queued[0].wParam);
  EXPECT_EQ(0, queued[0].lParam);
  // The stopped notice does not go through the pending flag, so it cannot hold back a later
  // update.
  EXPECT_EQ(0, channel_.IsPendingForTest());
}

TEST_F(ChannelTest, StoppedNoticeFollowsAQueuedUpdateAndLeavesTheFlag) {
  channel_.Publish(Filled(1));
  channel_.NotifyStopped();
  auto queued = window_.Drain();
  ASSERT_EQ(2u, queued.size());
  EXPECT_EQ(kUpdateNotice, queued[0].wParam);
  EXPECT_EQ(kStoppedNotice, queued[1].wParam);
  // The flag stays set because the queued update has not been taken yet; the stopped notice
  // neither merges with it nor clears it.
  EXPECT_EQ(1, channel_.IsPendingForTest());
}

TEST(ChannelStopped, CarriesNoTag) {
  TestWindow window;
  StatusChannel<Snapshot> channel;
  channel.SetNotify(&window, WM_CPU_TEST_UPDATE, 3);
  channel.NotifyStopped();
  auto queued = window.Drain();
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(kStoppedNotice, queued[0].wParam);
  // The channel's tag is 3, yet the stopped notice carries 0, so a receiver cannot tell channels
  // apart by it.
  EXPECT_EQ(0, queued[0].lParam);
}

// A post that fails must not leave the engine silent for the rest of its run.
TEST_F(ChannelTest, AFailedPostLeavesTheFlagClearSoTheNextPublishPosts) {
  window_.RefusePosts(true);
  channel_.Publish(Filled(1));
  EXPECT_EQ(0u, window_.Size());
  // Were the flag left set here, the next publish would count on a notice that was never queued.
  EXPECT_EQ(0, channel_.IsPendingForTest());
  window_.RefusePosts(false);
  channel_.Publish(Filled(2));
  auto queued = window_.Drain();
  ASSERT_EQ(1u, queued.size());
  EXPECT_EQ(kUpdateNotice, queued[0].wParam);
  EXPECT_EQ(1, channel_.IsPendingForTest());
  EXPECT_EQ(2, channel_.Take().fields[0]);
}

// SetNotify is never called: the snapshot is still stored for Take, and the flag stays clear
// because no notice is under way.
TEST(ChannelWithoutWindow, PublishKeepsTheSnapshotAndPostsNothing) {
  StatusChannel<Snapshot> channel;
  channel.Publish(Filled(5));
  EXPECT_EQ(0, channel.IsPendingForTest());
  channel.NotifyStopped();
  EXPECT_EQ(5, channel.Take().fields[2]);
}

// An engine thread publishes as fast as it can while the dialog's thread
// no notice is lost (when the flag is set a notice is on its way).
TEST_F(ChannelTest, SnapshotsAreNeverTornUnderConcurrentPublishAndTake) {
  std::atomic<bool> publishing{true};
  std::atomic<bool> taking{true};
  std::atomic<std::int64_t> last_published{0};
  // Plain integers are enough for these counts: the taker thread alone changes them, and they are
  // read after it has been joined.
  std::int64_t takes = 0;
  std::int64_t torn = 0;
  std::int64_t backwards = 0;

  std::thread taker([&] {
    std::int64_t previous = 0;
    PostedMessage m;
    while (taking.load()) {
      // The 5 ms limit brings the loop back to check `taking` even when no notice comes.
      if (!window_.Next(&m, std::chrono::milliseconds(5))) continue;
      const Snapshot s = channel_.Take();
      ++takes;
      for (auto f : s.fields) {
        if (f != s.fields[0]) ++torn;
      }
      // The publisher counts up by one, so a smaller value than the last one taken means that an
      // older snapshot came back.
      if (s.fields[0] < previous) ++backwards;
      previous = s.fields[0];
    }
  });
  std::thread publisher([&] {
    std::int64_t counter = 0;
    while (publishing.load()) {
      channel_.Publish(Filled(++counter));
      last_published.store(counter);
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  publishing.store(false);
  // The publisher is joined first, so nothing new is posted while the taker empties the queue, and
  // last_published is final.
  publisher.join();
  // Let the taker handle what is still queued, then stop it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  taking.store(false);
  taker.join();

  EXPECT_EQ(0, torn);
  EXPECT_EQ(0, backwards);
  EXPECT_GT(takes, 0);
  EXPECT_GT(last_published.load(), takes);  // publishes were coalesced
  const auto left = window_.Drain();
  EXPECT_LE(left.size(), 1u);
  // A set flag with an empty queue is the lost notice: later publishes would stay silent, waiting
  // for a Take that nothing prompts.
  if (channel_.IsPendingForTest()) {
    EXPECT_EQ(1u, left.size()) << "a notice was lost";
  }
  // Holds whether or not the taker already took the last snapshot, since Take leaves it in place.
  EXPECT_EQ(last_published.load(), channel_.Take().fields[0]);
  RecordProperty("publishes", std::to_string(last_published.load()));
  RecordProperty("takes", std::to_string(takes));
}

}  // namespace
