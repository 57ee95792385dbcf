// What a service manager hears of a run, and the priorities of the lines a
// service writes to the journal.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/report/journal_lines.h"
#include "cli/report/report_sinks.h"
#include "cli_report_events.h"
#include "platform/service_manager.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli_report_test {
namespace {

// Each test drives a real sink whose send callback is a lambda that appends to the vector below,
// so exact strings and their number can be checked with no service manager present. The lambda
// holds the fixture's this pointer, so a sink must not outlive the fixture; the tests keep theirs
// local.
class ServiceNotifyTest : public ::testing::Test {
 protected:
  std::unique_ptr<cli::ReportSink> Sink() {
    return cli::NewServiceNotifySink([this](const std::string& state) { sent.push_back(state); });
  }
  std::vector<std::string> sent;
};

// Nothing READY while the memory is being locked; READY=1 and the first
// status together once the loads are on; STOPPING=1 as they are stopped,
// the verdict last.
TEST_F(ServiceNotifyTest, ReadyOnceTheLoadsAreOnStoppingAtTheEnd) {
  auto sink = Sink();
  sink->OnStart(Start(2, true, {"vda"}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "STATUS=locking 32 MB...");
  sink->OnLoadsOn(At(4.0));
  ASSERT_EQ(sent.size(), 2u);
  // Both assignments travel in one string, split by a newline, and the count of 2 above would fail
  // if they were sent apart. The elapsed time starts at OnLoadsOn: the stamp is 4.0, yet the
  // status says 0s.
  EXPECT_EQ(sent[1], "READY=1\nSTATUS=0s of 1m30s: 0 errors; memory 2 testers, 0 passes; CPU 4 threads; "
                     "disk 1 vda 0.0 GB read");
  sink->OnStopping(At(94.0), cli::EndReason::kDuration);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2], "STOPPING=1\nSTATUS=stopping (duration): 0 errors");
  cli::RunSummary summary = Summary(94.5, {}, 0);
  summary.reason = cli::EndReason::kDuration;
  sink->OnSummary(summary);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3], "STATUS=ended (duration): 0 Errors Detected.");
  // Looks through all four messages, so READY=1 must be in the second and must not turn up again
  // in a later status.
  for (std::size_t i = 0; i < sent.size(); ++i)
    EXPECT_EQ(sent[i].find("READY=1") != std::string::npos, i == 1) << sent[i];
}

// One status a tick, only when the line changed; each load's errors in it
// as they come, the errors first.
TEST_F(ServiceNotifyTest, TheStatusFollowsTheRunAtMostOnceATick) {
  auto sink = Sink();
  sink->OnStart(Start(1, false, {"vda", "vdb"}));
  sink->OnLoadsOn(At(0.5));
  // Drops the locking and ready messages, so the counts below cover ticks alone.
  sent.clear();
  sink->OnTick(At(1.2));  // still 0 s into the run: the same line
  EXPECT_TRUE(sent.empty());
  sink->OnUpdate(MemoryUpdate(1.5, Memory(0, 12)));
  sink->OnUpdate(DiskUpdate(1.6, Disk(1, "vdb", 0, 3LL << 30, 2.0)));
  sink->OnError(DiskError(1.7, 1, "vdb", 226, 226));
  sink->OnError(MemoryError(1.8, 0, {Page(0, 0x5000, false)}, 3));
  EXPECT_TRUE(sent.empty()) << "nothing between ticks";
  // 3725.5 less the 0.5 at which the loads came on is 3725 s, or 1h02m05s; it isn't capped at the
  // planned 1m30s. The 229 errors are 226 from the disk plus 3 from memory. Disk index 1 is shown
  // as disk 2, and 3LL << 30 bytes as 3.0 GB.
  sink->OnTick(At(3725.5));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], "STATUS=1h02m05s of 1m30s: 229 errors; memory 12 passes, 3 errors; "
                     "disk 1 vda 0.0 GB read; disk 2 vdb 3.0 GB read, 226 errors");
  // 3725.4 s into the run still truncates to 3725, so the line is unchanged and nothing is sent.
  sink->OnTick(At(3725.9));
  EXPECT_EQ(sent.size(), 1u);
}

TEST(ShortDuration, WholeSecondsInTheLargestUnits) {
  // Fractions are cut, not rounded: 59.9 gives 59s. Lower units are padded to two digits, seconds
  // disappear once there are days (the last 5 s of the day case), and a negative time counts as
  // 0s.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {{0, "0s"}, {59.9, "59s"}, {60, "1m00s"}, {750, "12m30s"}, {3723, "1h02m03s"},
               {86400 + 3 * 3600 + 4 * 60 + 5, "1d03h04m"}, {-3, "0s"}};
  for (const auto& c : cases) EXPECT_EQ(cli::ShortDuration(c.seconds), c.text) << c.seconds;
}

#ifndef _WIN32
// A pipe standing for the journal's stream: JOURNAL_STREAM names its device
// and inode, as systemd names the socket it gives a service.
class JournalStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(m_pipe), 0);
    m_stream = ::fdopen(m_pipe[1], "w");
    ASSERT_NE(m_stream, nullptr);
    struct stat st {};
    ASSERT_EQ(::fstat(m_pipe[1], &st), 0);
    m_identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    // The old value is copied because setenv may invalidate the pointer getenv returned. The flag
    // is kept apart from the text so that a variable set to nothing is restored as set, not
    // removed.
    const char* old = std::getenv("JOURNAL_STREAM");
    m_hadOld = old != nullptr;
    if (old) m_old = old;
  }
  void TearDown() override {
    if (m_hadOld)
      ::setenv("JOURNAL_STREAM", m_old.c_str(), 1);
    else
      ::unsetenv("JOURNAL_STREAM");
    // Closing the stream also closes the pipe's write end, so only the read end is left to close
    // by descriptor.
    if (m_stream) std::fclose(m_stream);
    ::close(m_pipe[0]);
  }
  // What has been written to the pipe.
  std::string Written() {
    // The write end has to be closed before reading, or the loop would block waiting for more
    // instead of seeing end of file. Nothing drains the pipe earlier, so a test's output must fit
    // in its buffer. Call this once, after the last write.
    std::fflush(m_stream);
    std::fclose(m_stream);
    // Keeps TearDown from closing the stream a second time.
    m_stream = nullptr;
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(m_pipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  int m_pipe[2] = {-1, -1};
  std::FILE* m_stream = nullptr;
  std::string m_identity, m_old;
  bool m_hadOld = false;
};

TEST_F(JournalStreamTest, OnlyTheStreamJournalStreamNamesIsTheJournal) {
  const struct {
    std::string value;
    bool journal;
  } cases[] = {
      {m_identity, true},
      {m_identity + "0", false},
      {m_identity + ":1", false},
      {"0:0", false},
      {"", false},
      {"x", false},
      {m_identity.substr(0, m_identity.find(':')), false},
  };
  // Near misses must fail too: with an identity of 12:345, neither 12:3450, 12:345:1 nor 12 alone
  // may match, so a prefix comparison would not do.
  for (const auto& c : cases) {
    ::setenv("JOURNAL_STREAM", c.value.c_str(), 1);
    EXPECT_EQ(platform::IsJournalStream(m_stream), c.journal) << c.value;
    EXPECT_FALSE(platform::IsJournalStream(stdin)) << c.value;
  }
  ::unsetenv("JOURNAL_STREAM");
  // The same stream stops matching once the variable is gone, so an earlier yes must not be
  // remembered.
  EXPECT_FALSE(platform::IsJournalStream(m_stream));
}

TEST_F(JournalStreamTest, EachLineCarriesItsPriorityOnTheJournalOnly) {
  ::setenv("JOURNAL_STREAM", m_identity.c_str(), 1);
  // One call with two lines: the prefix has to be repeated after the inner newline, since the
  // journal reads a priority per line.
  cli::WriteLines(m_stream, cli::LinePriority::kError, "quorlin-cli: one\nquorlin-cli: two\n");
  cli::WriteLines(m_stream, cli::LinePriority::kNote, "quorlin-cli: a note\n");
  cli::WriteLines(m_stream, cli::LinePriority::kInfo, "plain\n");
  EXPECT_EQ(cli::JournalLines(m_stream).Prefix(cli::LinePriority::kError), "<3>");
  ::unsetenv("JOURNAL_STREAM");
  cli::WriteLines(m_stream, cli::LinePriority::kError, "quorlin-cli: elsewhere\n");
  EXPECT_EQ(Written(),
            "<3>quorlin-cli: one\n<3>quorlin-cli: two\n<5>quorlin-cli: a note\nplain\n"
            "quorlin-cli: elsewhere\n");
}

// The plain lines of standard output under systemd: error lines <3>, notes
// <5>, the summary <5> but the verdict of a failed run <3>, the rest at the
// journal's own priority.
TEST_F(JournalStreamTest, PlainLinesOnTheJournalCarryTheirPriority) {
  ::setenv("JOURNAL_STREAM", m_identity.c_str(), 1);
  auto sink = cli::NewPlainLinesSink(m_stream);
  sink->OnStart(Start(1, false, {}));
  sink->OnError(MemoryError(1.0, 0, {Page(0, 0x5000, false)}, 1));
  cli::RunNote note;
  note.at = At(1.5);
  note.source = "edac";
  note.text = "no memory controller counters";
  sink->OnNote(note);
  sink->OnSummary(Summary(2.0, {Page(0, 0x5000, false)}, 1));
  const std::vector<std::string> lines = Lines(Written());
  // Also guards the lines.back() and size() - 2 lookups below, which need at least two lines.
  ASSERT_GE(lines.size(), 4u);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  // The counts make sure the prefix checks in the loop really ran; without them, a missing line
  // would pass unnoticed.
  int errors = 0, notes = 0;
  for (const std::string& line : lines) {
    if (line.find("1 new error") != std::string::npos) {
      EXPECT_EQ(line.rfind("<3>", 0), 0u) << line;
      ++errors;
    }
    if (line.find("no memory controller counters") != std::string::npos) {
      EXPECT_EQ(line.rfind("<5>", 0), 0u) << line;
      ++notes;
    }
    if (line.find("started") != std::string::npos) {
      EXPECT_NE(line[0], '<') << line;
    }
  }
  EXPECT_EQ(errors, 1) << all;
  EXPECT_EQ(notes, 1) << all;
  EXPECT_EQ(lines.back().rfind("<3>", 0), 0u) << "a failed run's verdict: " << all;
  EXPECT_NE(lines.back().find("Error Detected"), std::string::npos) << all;
  // The summary mixes priorities: the line just before the verdict stays a note even though the
  // run failed.
  EXPECT_EQ(lines[lines.size() - 2].rfind("<5>", 0), 0u) << all;
}
#else
// The calls exist on Windows as well and simply answer false, so callers can use them without a
// platform check.
TEST(JournalStream, NoJournalOnWindows) {
  EXPECT_FALSE(platform::IsJournalStream(stderr));
  EXPECT_FALSE(platform::ServiceManagerListening());
  EXPECT_FALSE(platform::NotifyServiceManager("READY=1"));
}
#endif

}  // namespace
}  // namespace cli_report_test
