// The status block on a terminal and the plain lines elsewhere, fed
// synthetic timestamps.
#include <regex>

#include "cli/report/report_sinks.h"
#include "cli/report/report_text.h"
#include "cli_report_events.h"

namespace cli_report_test {
namespace {

// A sink writing into a file of the scratch folder, read back at will.
class TextSinkTest : public ScratchFolder {
 protected:
  void Open(std::unique_ptr<cli::ReportSink> (*factory)(std::FILE*)) {
    m_path = Path("out.txt");
    m_out = std::fopen(m_path.string().c_str(), "wb");
    ASSERT_NE(m_out, nullptr);
    m_sink = factory(m_out);
  }
  void TearDown() override {
    m_sink.reset();
    if (m_out) std::fclose(m_out);
    ScratchFolder::TearDown();
  }
  // What was written since the previous call.
  std::string Written() {
    const std::string all = ReadAll(m_path);
    const std::string added = all.substr(m_seen);
    m_seen = all.size();
    return added;
  }
  std::filesystem::path m_path;
  std::FILE* m_out = nullptr;
  std::unique_ptr<cli::ReportSink> m_sink;
  std::size_t m_seen = 0;
};

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(StatusRowTexts, TheDialogsFiguresAndWording) {
  EXPECT_EQ(cli::MemoryRow(Memory(0, 3)),
            "Memory 0  16 MB  Copy Time: 2.500 msec  Ave Speed: 12.34 GB/s  Compare Time: "
            "5.000 msec  Ave Speed: 6.25 GB/s  Last Compare: " +
                cli::LocalClockTime(kStartWallMs + 2000) + "  Count: 3  Errors: 0");
  EXPECT_EQ(cli::MemoryRow(Memory(1)),
            "Memory 1  16 MB  Copy Time: -  Ave Speed: -  Compare Time: -  Ave Speed: -  "
            "Last Compare: -  Count: 0  Errors: 0");
  EXPECT_EQ(cli::CpuRow(Cpu(kCpuPhaseBusy)), "CPU  4 threads  busy");
  std::string speed;
  EXPECT_EQ(cli::DiskRow(Disk(0, "vda", 0, 0, 0.0), &speed), "Disk 1  vda  -  0.00 GB Read / 0 Errors");
  EXPECT_EQ(cli::DiskRow(Disk(0, "vda"), &speed), "Disk 1  vda  492.00 MB/s  0.24 GB Read / 0 Errors");
  // Until a read has been timed again the speed shown stays.
  EXPECT_EQ(cli::DiskRow(Disk(0, "vda", 1, 257949696, 0.0), &speed),
            "Disk 1  vda  492.00 MB/s  0.24 GB Read / 1 Error");
}

// The last line's verdict counts every memory instance's errors and every
// disk's failed reads, each row keeping its own.
TEST(StatusRowTexts, TheVerdictSumsTheErrorsOfEveryInstanceAndDisk) {
  cli::RunSummary summary = Summary(4.0, {}, 1);
  summary.memory = {Memory(0, 3, 2), Memory(1, 3, 0), Memory(2, 3, 3)};
  summary.disks = {Disk(0, "vda", 4), Disk(1, "vdb", 1)};
  const std::vector<std::string> lines = cli::SummaryLines(summary);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "10 Errors Detected!");
  EXPECT_EQ(Count(lines.front() + "\n", "exit status 1\n"), 1u) << lines.front();
  for (const char* row : {"Memory 0  16 MB", "Errors: 2", "Memory 2  16 MB", "Errors: 3",
                          "vda  492.00 MB/s  0.24 GB Read / 4 Errors", "vdb  492.00 MB/s  0.24 GB Read / 1 Error"}) {
    std::size_t found = 0;
    for (const std::string& line : lines) found += Count(line, row);
    EXPECT_GE(found, 1u) << row;
  }
}

// A checked CPU stress: its row, the per-CPU verified counts, the CPUs the
// errors name and each error with both CPUs; the verdict counts the errors.
TEST(StatusRowTexts, TheCpuCheckTellsEveryCpuAndEachErrorWithBothCpus) {
  cli::RunSummary summary = Summary(4.0, {}, 1);
  summary.cpuRan = true;
  summary.cpu.threads = 2;
  summary.cpu.phase = 1;
  summary.cpu.checked = true;
  summary.cpu.method = "fma";
  summary.cpu.verifiedResults = 9;
  summary.cpu.errors = 2;
  summary.cpu.perCpu = {{0, 4, 0}, {1, 3, 2}, {2, 2, 1}};
  summary.cpuErrors = {CpuError{7, 1, 2, 0x10, 0x11}, CpuError{9, 0, 1, 0x20, 0x21}};
  const std::vector<std::string> lines = cli::SummaryLines(summary);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "2 Errors Detected!");
  for (const char* row : {"CPU  2 threads  busy  fma  Verified: 9  Errors: 2",
                          "CPU results verified per logical CPU: 0:4 1:3 2:2",
                          "CPU errors per logical CPU: 1:2 2:1",
                          "CPU error: batch 7: CPU 1 gave 0x10, CPU 2 gave 0x11",
                          "CPU error: batch 9: CPU 0 gave 0x20, CPU 1 gave 0x21"}) {
    std::size_t found = 0;
    for (const std::string& line : lines) found += Count(line, row);
    EXPECT_EQ(found, 1u) << row;
  }
}

// What an output file could not keep is told before the verdict, which
// stays the last line.
TEST(StatusRowTexts, TheSummaryTellsWhatTheOutputFilesCouldNotKeep) {
  cli::RunSummary summary = Summary(4.0, {}, 2);
  summary.outputLosses = {
      {"metrics", "/x/q.prom", 0, true, "cannot write /x/q.prom: No space left on device"},
      {"log", "/x/run.log", 3, false, "cannot write /x/run.log: No space left on device"},
      {"log", "/x/run.log", 1, true, "cannot write /x/run.log: No space left on device"},
  };
  const std::vector<std::string> lines = cli::SummaryLines(summary);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "0 Errors Detected.");
  EXPECT_EQ(lines[lines.size() - 4],
            "metrics: not kept (never written): cannot write /x/q.prom: No space left on device");
  EXPECT_EQ(lines[lines.size() - 3],
            "log: 3 lines could not be written: cannot write /x/run.log: No space left on device");
  EXPECT_EQ(lines[lines.size() - 2],
            "log: 1 line could not be written (nothing was): cannot write /x/run.log: No space left on device");
}

class PlainLinesTest : public TextSinkTest {};

TEST_F(PlainLinesTest, OneLineASecondALoadTheNewestFiguresWin) {
  Open(cli::NewPlainLinesSink);
  m_sink->OnStart(Start(1, true, {}));
  EXPECT_NE(Written().find("started: memory 0 16 MB; CPU 4 threads"), std::string::npos);

  m_sink->OnUpdate(MemoryUpdate(0.1, Memory(0, 1)));  // first change: at once
  EXPECT_EQ(Lines(Written()).size(), 1u);
  m_sink->OnUpdate(MemoryUpdate(0.4, Memory(0, 2)));
  m_sink->OnUpdate(MemoryUpdate(0.7, Memory(0, 3)));
  m_sink->OnUpdate(CpuUpdate(0.8, kCpuPhaseBusy));  // another load: its own second
  std::string text = Written();
  ASSERT_EQ(Lines(text).size(), 1u) << text;
  EXPECT_NE(text.find("CPU  4 threads  busy"), std::string::npos);

  m_sink->OnTick(At(0.9));
  EXPECT_EQ(Written(), "");
  m_sink->OnTick(At(1.1));  // the memory's second is up: the newest row only
  text = Written();
  ASSERT_EQ(Lines(text).size(), 1u) << text;
  EXPECT_NE(text.find("Count: 3"), std::string::npos) << text;

  m_sink->OnUpdate(MemoryUpdate(2.5, Memory(0, 3)));  // no change: no line
  m_sink->OnTick(At(3.0));
  EXPECT_EQ(Written(), "");

  m_sink->OnUpdate(MemoryUpdate(3.2, Memory(0, 4, 1)));
  EXPECT_EQ(Lines(Written()).size(), 1u) << "more than a second since the last line";
  m_sink->OnUpdate(MemoryUpdate(3.5, Memory(0, 5, 1)));
  m_sink->OnError(MemoryError(3.6, 0, {Page(0, 0x5000, true)}, 1));  // errors at once
  text = Written();
  ASSERT_EQ(Lines(text).size(), 1u) << text;
  EXPECT_NE(text.find("Memory 0: 1 new error, 1 in all; offset 0x5000 (physical 0x1239000)"),
            std::string::npos)
      << text;

  m_sink->OnSummary(Summary(3.8, {Page(0, 0x5000, true)}, 1));  // the pending row, then the summary
  text = Written();
  const std::vector<std::string> lines = Lines(text);
  ASSERT_GE(lines.size(), 3u) << text;
  EXPECT_NE(lines[0].find("Count: 5"), std::string::npos) << text;
  EXPECT_NE(text.find("Run ended (signal) after 3.8 sec, exit status 1"), std::string::npos);
  EXPECT_NE(text.find("memmap=4K$0x1239000"), std::string::npos);
  EXPECT_NE(lines.back().find("1 Error Detected!"), std::string::npos) << text;

  const std::regex clock("^-?[0-9]+:[0-9][0-9]:[0-9][0-9] .*");
  for (const std::string& line : Lines(ReadAll(m_path)))
    EXPECT_TRUE(std::regex_match(line, clock)) << "begins with the clock time: " << line;
  EXPECT_EQ(Count(ReadAll(m_path), "\x1b"), 0u) << "no control sequences off a terminal";
}

// A bad page in the summary: its pattern, word, both values and the bits,
// and under the instance the bits that failed with their page counts.
TEST(TextSummary, BadPagesTellWordValuesAndFailingBits) {
  cli::BadPage page = Page(0, 0x5000, false);
  page.pattern = MemoryPattern::kAddress;
  page.firstBadOffset = 0x5038;
  page.expected = 0x1234;
  page.actual = 0x1a34;
  std::string text;
  for (const std::string& line : cli::SummaryLines(Summary(3.8, {page}, 1))) text += line + "\n";
  EXPECT_NE(text.find("pattern address word 0x5038 expected 0x0000000000001234 actual "
                      "0x0000000000001a34 bits 0x0000000000000800"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  failing bits 0x0000000000000800: bit 11 x1\n"), std::string::npos) << text;
}

class TerminalTest : public TextSinkTest {};

TEST_F(TerminalTest, TheBlockIsRedrawnInPlaceAFewTimesASecond) {
  Open(cli::NewTerminalSink);
  m_sink->OnStart(Start());  // memory, CPU, one disk, the error line: 4 rows
  std::string text = Written();
  EXPECT_EQ(Count(text, "\x1b[4A"), 0u) << "nothing to go back over yet";
  EXPECT_EQ(Count(text, "\x1b[2K"), 4u);
  EXPECT_NE(text.find("0 Errors Detected."), std::string::npos);

  m_sink->OnUpdate(MemoryUpdate(0.5, Memory(0, 3)));
  text = Written();
  EXPECT_EQ(text.rfind("\x1b[4A", 0), 0u) << "the whole block, from its first row";
  EXPECT_EQ(Count(text, "\x1b[2K"), 4u);
  EXPECT_EQ(Count(text, "\n"), 4u);
  EXPECT_NE(text.find("Memory 0  16 MB  Copy Time: 2.500 msec  Ave Speed: 12.34 GB/s"),
            std::string::npos);

  m_sink->OnUpdate(CpuUpdate(0.6, kCpuPhaseBusy));
  m_sink->OnUpdate(DiskUpdate(0.7, Disk(0, "vda")));
  EXPECT_EQ(Written(), "") << "at most four redraws a second";
  m_sink->OnTick(At(0.75));
  text = Written();
  EXPECT_EQ(Count(text, "\x1b[4A"), 1u);
  EXPECT_NE(text.find("CPU  4 threads  busy"), std::string::npos);
  EXPECT_NE(text.find("Disk 1  vda  492.00 MB/s  0.24 GB Read / 0 Errors"), std::string::npos);
  m_sink->OnTick(At(2.0));
  EXPECT_NE(Written().find("0 Errors Detected.  Elapsed: 0:00:02\n"), std::string::npos)
      << "a tick redraws the time";
  m_sink->OnTick(At(2.4));
  EXPECT_EQ(Written(), "") << "nothing changed, nothing drawn";

  m_sink->OnError(DiskError(2.5, 0, "vda", 2, 2));
  text = Written();
  EXPECT_EQ(text.rfind("\x1b[4A\r\x1b[J", 0), 0u) << text;
  EXPECT_NE(text.find("Disk 1  vda: 2 new failed reads, 2 in all\n"), std::string::npos);
  EXPECT_NE(text.find("2 Errors Detected!"), std::string::npos);
  EXPECT_EQ(Count(text, "\n"), 5u) << "the error line above a whole block";

  m_sink->OnSummary(Summary(3.0, {}, 1));
  text = Written();
  EXPECT_EQ(text.rfind("\x1b[4A\r\x1b[J", 0), 0u) << "the summary takes the block's place";
  EXPECT_NE(text.find("Run ended (signal)"), std::string::npos);
  EXPECT_EQ(Count(text, "\x1b[2K"), 0u);

  // Line wrapping is off while the block is up and back on at the end.
  const std::string all = ReadAll(m_path);
  EXPECT_LT(all.find("\x1b[?7l"), all.find("\x1b[?7h"));
}

}  // namespace
}  // namespace cli_report_test
