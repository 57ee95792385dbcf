// The status block on a terminal and the plain lines elsewhere, fed
// synthetic timestamps.
#include <algorithm>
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
            "Memory 1  16 MB  Copy Time: 2.500 msec  Ave Speed: 12.34 GB/s  Compare Time: "
            "5.000 msec  Ave Speed: 6.25 GB/s  Last Compare: " +
                cli::LocalClockTime(kStartWallMs + 2000) + "  Count: 3  Errors: 0");
  EXPECT_EQ(cli::MemoryRow(Memory(1)),
            "Memory 2  16 MB  Copy Time: -  Ave Speed: -  Compare Time: -  Ave Speed: -  "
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
  for (const char* row : {"Memory 1  16 MB", "Errors: 2", "Memory 3  16 MB", "Errors: 3",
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

// A slow read as it comes, and in the summary below its disk's row: the
// reads per latency class, the slow reads counted and those listed; where
// they fail the run, a line says so above the verdict.
TEST(StatusRowTexts, SlowReadsAndTheLatencyClasses) {
  cli::SlowReadWarning w;
  w.index = 1;
  w.drive = "sdb";
  w.read = DiskSlowRead{3145728, 1048576, false, 612.34};
  w.totalSlowReads = 4;
  w.slowReadMs = 500;
  EXPECT_EQ(cli::SlowReadLine(w),
            "Disk 2  sdb: slow read: 1048576 bytes at offset 3145728 took 612.3 ms (limit 500 ms), 4 in all");
  w.read.failed = true;
  w.failsRun = true;
  EXPECT_EQ(cli::SlowReadLine(w),
            "Disk 2  sdb: slow read: 1048576 bytes at offset 3145728 took 612.3 ms and failed (limit 500 ms), "
            "4 in all; slow reads fail this run");

  cli::RunSummary summary = Summary(4.0, {}, 1);
  cli::DiskFigures& d = summary.disks[0];
  const std::int64_t classes[kDiskLatencyClasses] = {120, 7, 0, 3, 2, 1};
  for (int c = 0; c < kDiskLatencyClasses; ++c) d.status.m_nLatencyCounts[c] = classes[c];
  d.status.m_nSlowReads = 1500;
  d.slowReads = {w.read, DiskSlowRead{0, 4096, false, 700.0}};
  summary.slowReadMs = 500;
  summary.failOnSlow = true;
  summary.slowReadsFailed = true;
  const std::vector<std::string> lines = cli::SummaryLines(summary);
  const auto row = std::find(lines.begin(), lines.end(), "Disk 1  vda  492.00 MB/s  0.24 GB Read / 0 Errors");
  ASSERT_NE(row, lines.end());
  ASSERT_GE(lines.end() - row, 5);
  EXPECT_EQ(row[1], "  reads under 5 ms: 120, 5-20: 7, 20-50: 0, 50-150: 3, 150-500: 2, 500 ms or more: 1");
  EXPECT_EQ(row[2], "  1500 slow reads (500 ms or more), the first 2 listed");
  EXPECT_EQ(row[3], "  slow read: 1048576 bytes at offset 3145728 took 612.3 ms and failed");
  EXPECT_EQ(row[4], "  slow read: 4096 bytes at offset 0 took 700.0 ms");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "Slow reads fail this run (--fail-on-slow): reads of 500 ms or more");
  EXPECT_EQ(lines.back(), "0 Errors Detected.");
}

// Testers and slots as a person counts them, from 1, in every text: rows,
// error lines, notes and bad pages.
TEST(StatusRowTexts, TestersAndSlotsAreNumberedFromOne) {
  std::string speed;
  cli::RunNote note;
  note.kind = cli::LoadKind::kDisk;
  note.index = 4;
  note.drive = "sde";
  note.text = "no SMART";
  const struct {
    std::string text;
    const char* begins;
  } cases[] = {
      {cli::MemoryRow(Memory(0)), "Memory 1  "},
      {cli::MemoryRow(Memory(3)), "Memory 4  "},
      {cli::DiskRow(Disk(0, "vda"), &speed), "Disk 1  vda"},
      {cli::DiskRow(Disk(4, "vde"), &speed), "Disk 5  vde"},
      {cli::ErrorLine(MemoryError(1.0, 2, {Page(2, 0x5000, false)}, 1)), "Memory 3: 1 new error"},
      {cli::ErrorLine(DiskError(1.0, 4, "vde", 1, 1)), "Disk 5  vde: 1 new failed read"},
      {cli::BadPageLine(Page(1, 0x5000, false)), "Bad page: memory 2 offset 0x5000"},
      {cli::NoteLine(note), "Note: Disk 5  sde: no SMART"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text.rfind(c.begins, 0), 0u) << c.text;
}

// A run stopped by a signal before its planned end says so last, after the
// error summary line a clean run would end with; the others do not.
TEST(TextSummary, AnIncompleteRunSaysSoLast) {
  cli::RunSummary summary = Summary(1.5, {}, 3);
  summary.memory = {Memory(0, 3, 0)};
  summary.plannedEnd = true;
  summary.plannedSeconds = 43200.0;
  std::vector<std::string> lines = cli::SummaryLines(summary);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "Run ended (signal) after 1.5 sec, exit status 3");
  EXPECT_EQ(lines[lines.size() - 2], "0 Errors Detected.");
  EXPECT_EQ(lines.back(),
            "Incomplete: a signal stopped the run before its planned end (43200 sec), exit status 3");
  for (const int status : {0, 1}) {
    lines = cli::SummaryLines(Summary(1.5, {}, status));
    EXPECT_EQ(lines.back().find("Incomplete"), std::string::npos) << lines.back();
  }
}

class PlainLinesTest : public TextSinkTest {};

TEST_F(PlainLinesTest, OneLineASecondALoadTheNewestFiguresWin) {
  Open(cli::NewPlainLinesSink);
  m_sink->OnStart(Start(1, true, {}));
  EXPECT_NE(Written().find("started: memory 1 16 MB; CPU 4 threads"), std::string::npos);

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
  EXPECT_NE(text.find("Memory 1: 1 new error, 1 in all; offset 0x5000 (physical 0x1239000)"),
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

// Rows cut to a width lose whole fields, the least kept first, and never the
// error count; where even the kept ones do not fit, the count leads.
TEST(StatusRowTexts, RowsAreCutAtFieldBoundariesKeepingTheErrorCount) {
  cli::MemoryFigures memory = Memory(0, 3, 7);
  memory.patterns = {MemoryPattern::kPage, MemoryPattern::kAddress};
  memory.patternPasses[static_cast<int>(MemoryPattern::kPage)] = 4;
  memory.patternPasses[static_cast<int>(MemoryPattern::kAddress)] = 3;
  const std::vector<cli::RowField> fields = cli::MemoryRowFields(memory);
  const std::string whole = cli::FitRow(fields, 0);
  EXPECT_NE(whole.find("  Count: 3  Errors: 7  Passes: page 4 address 3"), std::string::npos) << whole;
  const struct {
    std::size_t columns;
    const char* row;
  } cases[] = {
      {1000, nullptr},
      {cli::DisplayWidth(whole), nullptr},
      {90, "Memory 1  16 MB  Last Compare: %T  Count: 3  Errors: 7  Passes: page 4 address 3"},
      {80, "Memory 1  16 MB  Count: 3  Errors: 7  Passes: page 4 address 3"},
      {59, "Memory 1  16 MB  Count: 3  Errors: 7"},
      {40, "Memory 1  16 MB  Count: 3  Errors: 7"},
      {30, "Memory 1  16 MB  Errors: 7"},
      {20, "Memory 1  Errors: 7"},
      {12, "Errors: 7  M"},
      {5, "Error"},
  };
  const std::string clock = cli::LocalClockTime(kStartWallMs + 2000);
  for (const auto& c : cases) {
    std::string expected = c.row ? c.row : whole;
    const std::size_t t = expected.find("%T");
    if (t != std::string::npos) expected.replace(t, 2, clock);
    const std::string row = cli::FitRow(fields, c.columns);
    EXPECT_EQ(row, expected) << c.columns << " columns";
    EXPECT_LE(cli::DisplayWidth(row), c.columns);
  }
  // A disk row keeps its "Read / N Errors" status and drops its speed and
  // progress first.
  cli::DiskFigures disk = Disk(2, "nvme0n1", 226);
  disk.deviceBytes = 4 * 1073741824ll;
  disk.status.m_nPassesDone = 1;
  disk.status.m_nPassBytes = 1073741824ll;
  disk.passEndWallMilliseconds = kStartWallMs + 60000;
  std::string speed;
  const std::vector<cli::RowField> diskFields = cli::DiskRowFields(disk, &speed);
  EXPECT_EQ(cli::FitRow(diskFields, 0),
            "Disk 3  nvme0n1  492.00 MB/s  0.24 GB Read / 226 Errors  Pass 2  25% of 4.00 GB  ends " +
                cli::LocalClockTime(kStartWallMs + 60000));
  EXPECT_EQ(cli::FitRow(diskFields, 59), "Disk 3  nvme0n1  0.24 GB Read / 226 Errors  Pass 2");
  EXPECT_EQ(cli::FitRow(diskFields, 45), "Disk 3  nvme0n1  0.24 GB Read / 226 Errors");
  EXPECT_EQ(cli::FitRow(diskFields, 38), "Disk 3  0.24 GB Read / 226 Errors");
  EXPECT_EQ(cli::FitRow(diskFields, 20), "0.24 GB Read / 226 E");
}

TEST(StatusRowTexts, TimesAndLockProgress) {
  EXPECT_EQ(cli::ClockDuration(0.0), "0:00:00");
  EXPECT_EQ(cli::ClockDuration(65.9), "0:01:05");
  EXPECT_EQ(cli::ClockDuration(12 * 3600.0), "12:00:00");
  EXPECT_EQ(cli::ClockDuration(2 * 86400.0 + 3 * 3600 + 4 * 60 + 5), "2d 03:04:05");
  EXPECT_EQ(cli::ClockDuration(-3.0), "0:00:00");
  cli::Timestamp at = At(65.0);
  EXPECT_EQ(cli::FitRow(cli::RunTimeFields(at), 0), "Elapsed: 0:01:05");
  at.remainingSeconds = 1735.0;
  EXPECT_EQ(cli::FitRow(cli::RunTimeFields(at), 0), "Elapsed: 0:01:05  Remaining: 0:28:55");
  cli::LockProgress lock;
  lock.instance = 0;
  lock.sizeMegabytes = 6144;
  EXPECT_EQ(cli::LockLine(lock), "Memory 1  locking 6144 MB...");
  lock.lockedMegabytes = 1536;
  EXPECT_EQ(cli::LockLine(lock), "Memory 1  locked 1536 of 6144 MB (25%)");
}

// Plain lines: the elapsed and remaining time every 10 s, a lock's first
// line at once and then one a second.
TEST_F(PlainLinesTest, TheTimeEveryTenSecondsAndTheLockAsItGoes) {
  Open(cli::NewPlainLinesSink);
  m_sink->OnStart(Start(1, false, {}));
  Written();
  cli::LockProgress lock;
  lock.sizeMegabytes = 2048;
  lock.at = At(0.1);
  m_sink->OnLockProgress(lock);
  EXPECT_NE(Written().find("Memory 1  locking 2048 MB...\n"), std::string::npos);
  lock.lockedMegabytes = 256;
  lock.at = At(0.5);
  m_sink->OnLockProgress(lock);
  EXPECT_EQ(Written(), "") << "within the second";
  lock.lockedMegabytes = 1024;
  lock.at = At(1.2);
  m_sink->OnLockProgress(lock);
  EXPECT_NE(Written().find("Memory 1  locked 1024 of 2048 MB (50%)\n"), std::string::npos);
  cli::Timestamp t = At(9.0);
  t.remainingSeconds = 81.0;
  m_sink->OnTick(t);
  EXPECT_EQ(Written(), "");
  t = At(10.0);
  t.remainingSeconds = 80.0;
  m_sink->OnTick(t);
  EXPECT_NE(Written().find(" Elapsed: 0:00:10  Remaining: 0:01:20\n"), std::string::npos);
}

class TerminalTest : public TextSinkTest {};

// On a terminal of 40 columns every row of the block fits in 39, the
// verdict whole; a narrower terminal redraws at once over the lines the
// old rows take now that it re-wraps them.
TEST_F(TerminalTest, RowsFitTheWidthAndAResizeRedrawsAtOnce) {
  int columns = 40;
  m_path = Path("out.txt");
  m_out = std::fopen(m_path.string().c_str(), "wb");
  ASSERT_NE(m_out, nullptr);
  m_sink = cli::NewTerminalSink(m_out, [&columns] { return columns; }, false);
  m_sink->OnStart(Start());
  m_sink->OnUpdate(MemoryUpdate(0.5, Memory(0, 3, 2)));
  m_sink->OnError(MemoryError(0.6, 0, {Page(0, 0x5000, false), Page(0, 0x6000, false)}, 2));
  std::string text = Written();
  const std::string block = text.substr(text.rfind("\x1b[?7l"));
  std::vector<std::string> rows;
  for (const std::string& line : Lines(block)) {
    const std::size_t at = line.find("\x1b[2K");
    if (at != std::string::npos) rows.push_back(line.substr(at + 4));
  }
  ASSERT_EQ(rows.size(), 4u) << text;
  for (const std::string& row : rows) EXPECT_LE(cli::DisplayWidth(row), 39u) << row;
  EXPECT_EQ(rows[0], "Memory 1  16 MB  Count: 3  Errors: 2");
  EXPECT_EQ(rows[3].rfind("2 Errors Detected!", 0), 0u) << rows[3];

  columns = 20;  // each row of up to 39 characters now takes two lines
  m_sink->OnTick(At(0.7));
  text = Written();
  std::size_t lines = 0;
  for (const std::string& row : rows) lines += (cli::DisplayWidth(row) + 19) / 20;
  EXPECT_EQ(text.rfind("\x1b[" + std::to_string(lines) + "A\r\x1b[J", 0), 0u) << text;
  EXPECT_NE(text.find("Memory 1  Errors: 2\n"), std::string::npos) << text;
}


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
  EXPECT_NE(text.find("Memory 1  16 MB  Copy Time: 2.500 msec  Ave Speed: 12.34 GB/s"),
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

// The terminal's verdict line counts the machine's own errors (a memory
// controller's counters that rose) beside the loads' errors.
TEST_F(TerminalTest, TheBlocksVerdictCountsTheMachinesErrors) {
  Open(cli::NewTerminalSink);
  m_sink->OnStart(Start());
  Written();
  cli::ErrorEvent machine;
  machine.at = At(1.0);
  machine.kind = cli::LoadKind::kMachine;
  machine.index = -1;
  machine.newErrors = 2;
  machine.totalErrors = 2;
  m_sink->OnError(machine);
  EXPECT_NE(Written().find("2 Errors Detected!"), std::string::npos);
  m_sink->OnError(DiskError(1.5, 0, "vda", 1, 1));
  EXPECT_NE(Written().find("3 Errors Detected!"), std::string::npos);
}

// A slow read is a line of its own: above the terminal's block, which is
// drawn whole again below it, and among the plain lines.
TEST_F(TerminalTest, ASlowReadIsAWarningLineAboveTheBlock) {
  cli::SlowReadWarning w;
  w.at = At(1.0);
  w.drive = "vda";
  w.read = DiskSlowRead{1048576, 1048576, false, 520.0};
  w.totalSlowReads = 1;
  w.slowReadMs = 500;
  Open(cli::NewTerminalSink);
  m_sink->OnStart(Start());
  Written();
  m_sink->OnWarning(w);
  const std::string text = Written();
  EXPECT_EQ(text.rfind("\x1b[4A\r\x1b[J", 0), 0u) << text;
  EXPECT_NE(text.find(" Warning: Disk 1  vda: slow read: 1048576 bytes at offset 1048576 took 520.0 ms "
                      "(limit 500 ms), 1 in all\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Count(text, "\n"), 5u) << "the warning above a whole block";
}

TEST_F(PlainLinesTest, ASlowReadIsAWarningLine) {
  cli::SlowReadWarning w;
  w.at = At(1.0);
  w.drive = "vda";
  w.read = DiskSlowRead{0, 4096, true, 1500.0};
  w.totalSlowReads = 3;
  w.slowReadMs = 1000;
  w.failsRun = true;
  Open(cli::NewPlainLinesSink);
  m_sink->OnStart(Start());
  Written();
  m_sink->OnWarning(w);
  const std::string text = Written();
  EXPECT_NE(text.find(" Warning: Disk 1  vda: slow read: 4096 bytes at offset 0 took 1500.0 ms and failed "
                      "(limit 1000 ms), 3 in all; slow reads fail this run\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(Count(text, "\n"), 1u);
}

// A terminal too short for a row per memory tester shows them as one row,
// their lowest count and all their errors; tall enough, a row each.
TEST_F(TerminalTest, TooManyTestersForTheHeightShareOneRow) {
  for (const int height : {6, 40}) {
    SCOPED_TRACE(height);
    m_sink.reset();
    if (m_out) std::fclose(m_out);
    m_path = Path("height" + std::to_string(height) + ".txt");
    m_seen = 0;
    m_out = std::fopen(m_path.string().c_str(), "wb");
    ASSERT_NE(m_out, nullptr);
    m_sink = cli::NewTerminalSink(m_out, [] { return 100; }, false, [height] { return height; });
    m_sink->OnStart(Start(8));
    for (int i = 0; i < 8; ++i) m_sink->OnUpdate(MemoryUpdate(0.1 * i, Memory(i, 3 + i, i == 5 ? 4 : 0)));
    m_sink->OnError(MemoryError(0.9, 2, {Page(2, 0x5000, false)}, 1));
    const std::string text = Written();
    const std::string block = text.substr(text.rfind("\x1b[?7l"));
    std::size_t rows = Count(block, "\x1b[2K");
    if (height == 6) {
      EXPECT_EQ(rows, 4u) << block;
      EXPECT_EQ(Count(block, "Memory 1-8  8 testers, 128 MB  Count: 3  Errors: 5\n"), 1u) << block;
    } else {
      EXPECT_EQ(rows, 11u) << block;
      EXPECT_EQ(Count(block, "Memory 1-8"), 0u) << block;
    }
    EXPECT_NE(block.find("5 Errors Detected!"), std::string::npos) << block;
  }
}

// With colour, and only once there are errors, the verdict is white on red;
// without it no colour at all.
TEST_F(TerminalTest, TheVerdictIsOnRedWithErrorsWhereColourIsWanted) {
  for (const bool colour : {true, false}) {
    SCOPED_TRACE(colour ? "colour" : "no colour");
    m_sink.reset();
    if (m_out) std::fclose(m_out);
    m_path = Path(colour ? "colour.txt" : "plain.txt");
    m_seen = 0;
    m_out = std::fopen(m_path.string().c_str(), "wb");
    ASSERT_NE(m_out, nullptr);
    m_sink = cli::NewTerminalSink(m_out, [] { return 80; }, colour);
    m_sink->OnStart(Start());
    EXPECT_EQ(Count(Written(), "\x1b[97;41m"), 0u) << "no errors, no red";
    m_sink->OnError(DiskError(0.5, 0, "vda", 3, 3));
    const std::string text = Written();
    EXPECT_EQ(Count(text, "\x1b[97;41m3 Errors Detected!"), colour ? 1u : 0u) << text;
    EXPECT_EQ(Count(text, "\x1b[0m"), colour ? 1u : 0u) << text;
  }
}

}  // namespace
}  // namespace cli_report_test
