// Reads in flight on a real volume: a loop device over a file on Linux (as
// root), the file itself, opened unbuffered, under Windows. Each read lands
// its own bytes in its own buffer whatever the order, the depth bounds the
// reads out, CancelAll leaves no read out, and a read past the end does not
// pass for a whole one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/virtual_memory.h"
#include "platform/volume.h"

#ifndef _WIN32
#include <unistd.h>

#include "support/loop_device.h"
#endif

namespace {

constexpr std::int64_t kMiB = 1048576;
constexpr int kChunks = 8;

// The 8-byte word at byte `offset` of the test volume: its own offset.
std::uint64_t WordAt(std::int64_t offset) { return static_cast<std::uint64_t>(offset) * 3 + 1; }

class VolumeReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    file_ = std::filesystem::temp_directory_path(ec) /
            ("quorlin-reads-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".img");
    {
      std::ofstream out(file_, std::ios::binary | std::ios::trunc);
      std::vector<std::uint64_t> words(kMiB / 8);
      for (int c = 0; c < kChunks; ++c) {
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = WordAt(c * kMiB + i * 8);
        out.write(reinterpret_cast<const char*>(words.data()), kMiB);
      }
      ASSERT_TRUE(out.good()) << file_;
    }
#ifdef _WIN32
    volume_ = platform::OpenVolumeAt(file_.wstring());
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to attach a loop device";
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
    std::string why;
    ASSERT_TRUE(loop_.Attach(file_.string(), &why)) << why;
    volume_ = platform::OpenVolumeAt(L"/dev/" + loop_.drive());
#endif
    ASSERT_TRUE(volume_) << "cannot open the test volume";
    wake_.reset(platform::CreateManualResetEvent());
    ring_ = static_cast<char*>(platform::CommitMemory(kChunks * kMiB));
    ASSERT_NE(ring_, nullptr);
  }
  void TearDown() override {
    platform::FreeMemory(ring_, kChunks * kMiB);
    volume_.reset();
#ifndef _WIN32
    loop_.Detach();
#endif
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }

  // Whether buffer `slot` holds chunk `chunk` of the volume.
  bool Holds(int slot, int chunk) const {
    const auto* words = reinterpret_cast<const std::uint64_t*>(ring_ + slot * kMiB);
    for (std::size_t i = 0; i < kMiB / 8; i += 511)
      if (words[i] != WordAt(chunk * kMiB + i * 8)) return false;
    return true;
  }

  std::filesystem::path file_;
#ifndef _WIN32
  LoopDevice loop_;
#endif
  std::unique_ptr<platform::Volume> volume_;
  platform::UniqueHandle wake_;
  char* ring_ = nullptr;
};

// With buffers as they come and with the ring held once (registered, where
// the system allows).
TEST_F(VolumeReadsTest, EachReadBringsItsOwnChunkIntoItsOwnBufferAtEveryDepth) {
  for (int variant = 0; variant < 6; ++variant) {
    const std::int32_t depth = variant % 3 == 0 ? 1 : variant % 3 == 1 ? 3 : 8;
    const bool held = variant >= 3;
    std::memset(ring_, 0, kChunks * kMiB);
    std::unique_ptr<platform::VolumeReads> reads = volume_->OpenReads(depth, wake_.get());
    ASSERT_TRUE(reads) << "depth " << depth;
    EXPECT_EQ(reads->Depth(), depth);
    if (held && !reads->UseBuffers(ring_, kChunks * kMiB))
      std::printf("depth %d: the system holds no buffers for the reads\n", depth);
    // Chunks out of order, each into the buffer of another number, tagged
    // with both.
    const int order[kChunks] = {5, 0, 7, 2, 1, 6, 3, 4};
    int next = 0, back = 0;
    std::vector<int> seen(kChunks, 0);
    while (back < kChunks) {
      while (next < kChunks && next - back < depth) {
        const int chunk = order[next], slot = (chunk + 3) % kChunks;
        ASSERT_TRUE(reads->Submit(ring_ + slot * kMiB, kMiB, chunk * kMiB,
                                  static_cast<std::uint64_t>(chunk) << 32 | slot));
        ++next;
      }
      EXPECT_FALSE(next < kChunks && reads->Submit(ring_, kMiB, 0, 99)) << "more out than the depth";
      platform::ReadCompletion done[kChunks];
      const std::int32_t n = reads->WaitCompletions(done, kChunks);
      ASSERT_GT(n, 0) << "nothing came back with reads in flight";
      for (std::int32_t i = 0; i < n; ++i) {
        const int chunk = static_cast<int>(done[i].tag >> 32), slot = static_cast<int>(done[i].tag & 0xFF);
        ASSERT_LT(chunk, kChunks);
        EXPECT_TRUE(done[i].ok) << "chunk " << chunk;
        EXPECT_EQ(done[i].done, static_cast<std::uint32_t>(kMiB)) << "chunk " << chunk;
        EXPECT_TRUE(Holds(slot, chunk)) << "chunk " << chunk << " at depth " << depth;
        ++seen[chunk];
      }
      back += n;
    }
    for (int c = 0; c < kChunks; ++c) EXPECT_EQ(seen[c], 1) << "chunk " << c;
    platform::ReadCompletion none[1];
    EXPECT_EQ(reads->WaitCompletions(none, 1), 0) << "a completion with nothing in flight";
  }
}

TEST_F(VolumeReadsTest, CancelAllLeavesNoReadOutAndTheSlotsFree) {
  std::unique_ptr<platform::VolumeReads> reads = volume_->OpenReads(kChunks, wake_.get());
  ASSERT_TRUE(reads);
  for (int round = 0; round < 3; ++round) {
    for (int c = 0; c < kChunks; ++c)
      ASSERT_TRUE(reads->Submit(ring_ + c * kMiB, kMiB, c * kMiB, c)) << "round " << round;
    // Some may already be back; the rest are cancelled or waited for.
    platform::ReadCompletion done[kChunks];
    const std::int32_t before = round > 0 ? reads->WaitCompletions(done, 1) : 0;
    // Every read still out comes back from the cancel, once: read in full,
    // or marked cancelled.
    const std::int32_t after = reads->CancelAll(done + before);
    EXPECT_EQ(before + after, kChunks) << "round " << round;
    for (std::int32_t i = before; i < before + after; ++i)
      EXPECT_TRUE(done[i].cancelled || (done[i].ok && done[i].done == kMiB)) << "round " << round;
    platform::ReadCompletion none[1];
    EXPECT_EQ(reads->WaitCompletions(none, 1), 0) << "a read still out after CancelAll";
  }
  // Fresh reads after the cancels still bring the right bytes.
  std::memset(ring_, 0, kMiB);
  ASSERT_TRUE(reads->Submit(ring_, kMiB, 6 * kMiB, 6));
  platform::ReadCompletion done[1];
  ASSERT_EQ(reads->WaitCompletions(done, 1), 1);
  EXPECT_EQ(done[0].tag, 6u);
  EXPECT_TRUE(done[0].ok && done[0].done == kMiB);
  EXPECT_TRUE(Holds(0, 6));
}

TEST_F(VolumeReadsTest, AReadPastTheEndIsNoWholeRead) {
  std::unique_ptr<platform::VolumeReads> reads = volume_->OpenReads(2, wake_.get());
  ASSERT_TRUE(reads);
  if (reads->Submit(ring_, kMiB, kChunks * kMiB, 1)) {
    platform::ReadCompletion done[1];
    ASSERT_EQ(reads->WaitCompletions(done, 1), 1);
    EXPECT_TRUE(!done[0].ok || done[0].done < kMiB);
  }
  // The wake event, once set, ends a wait that has nothing to wait for.
  platform::SetEvent(wake_.get());
  platform::ReadCompletion none[1];
  EXPECT_EQ(reads->WaitCompletions(none, 1), 0);
}

}  // namespace
