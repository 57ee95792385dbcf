// The outputs a command line gets, fed a flood of failed reads on a made-up
// clock: on standard output (JSON Lines, plain lines, the status block) and
// in the log, at most one error line a second a load.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/outputs.h"
#include "cli_report_events.h"
#include "support/temp_dir.h"

namespace {

using namespace cli_report_test;

// Standard output into a file while it lives.
class CapturedStdout {
 public:
  explicit CapturedStdout(const std::string& path) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ok_ = saved_ >= 0 && fd >= 0 && ::dup2(fd, 1) == 1;
    if (fd >= 0) ::close(fd);
  }
  ~CapturedStdout() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
  }
  bool ok() const { return ok_; }

 private:
  int saved_ = -1;
  bool ok_ = false;
};

std::size_t LinesWith(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (const std::string& line : Lines(text)) n += line.find(what) != std::string::npos ? 1 : 0;
  return n;
}

struct OutputCase {
  const char* name;
  bool json;
  bool terminal;
  const char* errorText;  // what an error line of that output holds
};

TEST(CliOutputs, EveryTextAndJsonOutputGivesAtMostOneErrorLineASecondALoad) {
  const OutputCase cases[] = {
      {"JSON Lines and the log", true, false, "\"type\":\"error\""},
      {"plain lines", false, false, "new failed read"},
      {"status block", false, true, "new failed read"},
  };
  for (const OutputCase& c : cases) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    cli::RunOptions options;
    options.json = c.json;
    options.logPath = dir.File("run.jsonl");
    {
      CapturedStdout captured(dir.File("stdout"));
      ASSERT_TRUE(captured.ok()) << c.name;
      std::vector<std::unique_ptr<cli::ReportSink>> sinks;
      std::string error;
      ASSERT_TRUE(cli::MakeOutputs(options, c.terminal, &sinks, &error)) << c.name << ": " << error;
      const auto all = [&](auto feed) {
        for (auto& sink : sinks) feed(*sink);
      };
      all([](cli::ReportSink& s) { s.OnStart(Start(0, false, {"vda"})); });
      // A failed read every 0.1 s for 2 s, a tick every 0.5 s: lines at 0.1
      // and 1.1, the rest before the summary.
      for (int i = 1; i <= 20; ++i) {
        const double t = i * 0.1;
        all([&](cli::ReportSink& s) { s.OnError(DiskError(t, 0, "vda", 1, i)); });
        if (i % 5 == 0) all([&](cli::ReportSink& s) { s.OnTick(At(t)); });
      }
      all([](cli::ReportSink& s) { s.OnSummary(Summary(2.2, {}, 1)); });
    }
    const std::string out = ReadAll(dir.File("stdout"));
    EXPECT_EQ(LinesWith(out, c.errorText), 3u) << c.name << "\n" << out;
    EXPECT_EQ(LinesWith(out, "20 in all") + LinesWith(out, "\"errors\":20,\"pages\""), 1u)
        << c.name << ": the last one has the total\n" << out;
    const std::string log = ReadAll(dir.File("run.jsonl"));
    EXPECT_EQ(LinesWith(log, "\"type\":\"error\""), 3u) << c.name << " log\n" << log;
  }
}

}  // namespace
