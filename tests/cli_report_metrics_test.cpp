// The metrics file: its series and values, its schedule, and that it is
// replaced whole.
#include <cstdio>
#include <map>
#include <set>

#include "cli/report/report_sinks.h"
#include "cli_report_events.h"

#ifdef __linux__
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/small_tmpfs.h"
#endif

namespace cli_report_test {
namespace {

struct Exposition {
  std::map<std::string, std::string> samples;  // "name{labels}" -> value
  std::set<std::string> helped, typed;
  std::map<std::string, std::string> types;
};

Exposition ParseExposition(const std::string& text) {
  Exposition e;
  for (const std::string& line : Lines(text)) {
    if (line.rfind("# HELP ", 0) == 0) {
      e.helped.insert(line.substr(7, line.find(' ', 7) - 7));
    } else if (line.rfind("# TYPE ", 0) == 0) {
      const std::size_t end = line.find(' ', 7);
      e.typed.insert(line.substr(7, end - 7));
      e.types[line.substr(7, end - 7)] = line.substr(end + 1);
    } else if (!line.empty()) {
      const std::size_t space = line.rfind(' ');
      e.samples[line.substr(0, space)] = line.substr(space + 1);
    }
  }
  return e;
}

double Value(const Exposition& e, const std::string& series) {
  const auto it = e.samples.find(series);
  EXPECT_NE(it, e.samples.end()) << series;
  return it == e.samples.end() ? -1.0 : std::stod(it->second);
}

class MetricsFileTest : public ScratchFolder {
 protected:
  std::unique_ptr<cli::ReportSink> Sink(double interval, cli::MetricsBeforeRename hook = nullptr) {
    std::string error;
    auto sink = cli::NewMetricsFileSink(Path("quorlin.prom").string(), interval, &error,
                                        std::move(hook));
    EXPECT_NE(sink, nullptr) << error;
    return sink;
  }
  Exposition Read() { return Read(Path("quorlin.prom")); }
  static Exposition Read(const std::filesystem::path& path) { return ParseExposition(ReadAll(path)); }
};

// An instance with several patterns: one bad-page series per pattern, each
// with the pages that pattern found.
TEST_F(MetricsFileTest, BadPagesByPattern) {
  auto sink = Sink(5.0);
  sink->OnStart(Start(1, false, {}));
  cli::MemoryFigures m = Memory(0, 2, 5);
  m.patterns = {MemoryPattern::kPage, MemoryPattern::kAddress, MemoryPattern::kInversions};
  m.patternErrors[static_cast<int>(MemoryPattern::kAddress)] = 3;
  m.patternErrors[static_cast<int>(MemoryPattern::kInversions)] = 2;
  sink->OnUpdate(MemoryUpdate(1.0, m));
  sink->OnTick(At(5.0));
  const Exposition e = Read();
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_memory_bad_pages_total{tester=\"1\",pattern=\"page\"}"), 0);
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_memory_bad_pages_total{tester=\"1\",pattern=\"address\"}"), 3);
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_memory_bad_pages_total{tester=\"1\",pattern=\"inversions\"}"), 2);
  EXPECT_EQ(e.samples.count("quorlin_memory_bad_pages_total{tester=\"1\",pattern=\"checker\"}"), 0u);
}

TEST_F(MetricsFileTest, SeriesInBaseUnitsWithHelpAndType) {
  auto sink = Sink(5.0);
  sink->OnStart(Start(2, true, {"vda", "we\"ird\\name"}));
  sink->OnUpdate(MemoryUpdate(1.0, Memory(1, 3)));
  sink->OnUpdate(CpuUpdate(1.0, kCpuPhaseIdle));
  sink->OnUpdate(DiskUpdate(1.0, Disk(1, "we\"ird\\name", 2)));
  sink->OnError(MemoryError(1.5, 1, {Page(1, 0x5000, false)}, 4));
  sink->OnTick(At(5.0));

  const Exposition e = Read();
  const struct {
    const char* series;
    double value;
  } cases[] = {
      {"quorlin_up", 1},
      {"quorlin_run_start_time_seconds", 1798121101.123},
      {"quorlin_memory_compare_passes_total{tester=\"1\"}", 0},
      {"quorlin_memory_compare_passes_total{tester=\"2\"}", 3},
      {"quorlin_memory_bad_pages_total{tester=\"2\",pattern=\"page\"}", 4},
      {"quorlin_memory_copy_bytes_per_second{tester=\"2\"}", 12.34 * 1073741824.0},
      {"quorlin_memory_compare_bytes_per_second{tester=\"2\"}", 6.25 * 1073741824.0},
      {"quorlin_memory_size_bytes{tester=\"2\"}", 16.0 * 1048576.0},
      {"quorlin_cpu_phase", 2},
      {"quorlin_cpu_threads", 4},
      {"quorlin_disk_read_bytes_total{slot=\"1\",drive=\"vda\"}", 0},
      {"quorlin_disk_read_bytes_total{slot=\"2\",drive=\"we\\\"ird\\\\name\"}", 257949696},
      {"quorlin_disk_read_errors_total{slot=\"2\",drive=\"we\\\"ird\\\\name\"}", 2},
      {"quorlin_disk_read_bytes_per_second{slot=\"2\",drive=\"we\\\"ird\\\\name\"}",
       257949696 / 0.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Value(e, c.series), c.value) << c.series;
  // And per disk the slow reads and the read-time histogram: six buckets,
  // its sum and its count; and the time of the newest rewrite.
  EXPECT_EQ(e.samples.size(), 24u + 2 * (1 + 8));

  for (const auto& [series, value] : e.samples) {
    std::string name = series.substr(0, series.find('{'));
    // A histogram's series are named after its family.
    for (const std::string suffix : {"_bucket", "_sum", "_count"}) {
      const std::string family = name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0
                                     ? name.substr(0, name.size() - suffix.size())
                                     : std::string();
      if (!family.empty() && e.types.count(family) && e.types.at(family) == "histogram") name = family;
    }
    EXPECT_TRUE(e.helped.count(name)) << name;
    ASSERT_TRUE(e.typed.count(name)) << name;
    const bool counter = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
    const bool histogram = name == "quorlin_disk_read_duration_seconds";
    EXPECT_EQ(e.types.at(name), counter ? "counter" : histogram ? "histogram" : "gauge") << name;
  }
}

// Each tester's bytes under its own number, and the run's throughput by the
// wall clock of all passes under no tester at all: less than the testers'
// speeds summed where their passes overlap.
TEST_F(MetricsFileTest, TestersBytesAreTheirOwnAndTheRunsThroughputIsOneSeries) {
  auto sink = Sink(5.0);
  sink->OnStart(Start(2, false, {}));
  const auto tester = [](int instance, double first, double last) {
    cli::MemoryFigures m = Memory(instance, 1);
    m.status.m_nCopyBytes = 2 * 1073741824ll;
    m.status.m_nCompareBytes = 2 * 1073741824ll;
    m.status.m_dCopySeconds = m.status.m_dCompareSeconds = 0.5;
    m.status.m_dCopySpeed = m.status.m_dCompareSpeed = 4.0;
    m.status.m_dFirstPassStart = first;
    m.status.m_dLastPassEnd = last;
    return m;
  };
  sink->OnUpdate(MemoryUpdate(1.0, tester(0, 10.0, 11.0)));
  sink->OnUpdate(MemoryUpdate(1.0, tester(1, 10.5, 11.5)));
  sink->OnTick(At(5.0));
  const Exposition e = Read();
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_memory_bytes_total{tester=\"1\"}"), 4.0 * 1073741824.0);
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_memory_bytes_total{tester=\"2\"}"), 4.0 * 1073741824.0);
  EXPECT_EQ(e.types.at("quorlin_memory_bytes_total"), "counter");
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_memory_run_bytes_per_second"), 8.0 / 1.5 * 1073741824.0);
  EXPECT_EQ(e.types.at("quorlin_memory_run_bytes_per_second"), "gauge");
  // Every memory series but the run's is per tester.
  for (const auto& [series, value] : e.samples) {
    if (series.rfind("quorlin_memory_", 0) != 0) continue;
    if (series == "quorlin_memory_run_bytes_per_second") continue;
    EXPECT_NE(series.find("{tester=\""), std::string::npos) << series;
  }
}

// The latency classes of a disk as the histogram of its read times:
// cumulative buckets at the classes' bounds in seconds, the sum of the read
// times, the count of reads timed; and its slow reads.
TEST_F(MetricsFileTest, ReadTimesAreAHistogramOfTheLatencyClasses) {
  auto sink = Sink(5.0);
  sink->OnStart(Start(0, false, {"vda"}));
  cli::DiskFigures d = Disk(0, "vda");
  const std::int64_t classes[kDiskLatencyClasses] = {120, 7, 0, 3, 2, 1};
  for (int c = 0; c < kDiskLatencyClasses; ++c) d.status.m_nLatencyCounts[c] = classes[c];
  d.status.m_dLatencySeconds = 2.75;
  d.status.m_nSlowReads = 3;
  sink->OnUpdate(DiskUpdate(1.0, d));
  sink->OnTick(At(5.0));
  const Exposition e = Read();
  const std::string labels = "slot=\"1\",drive=\"vda\"";
  const struct {
    const char* le;
    double count;
  } buckets[] = {{"0.005", 120}, {"0.02", 127}, {"0.05", 127}, {"0.15", 130}, {"0.5", 132}, {"+Inf", 133}};
  for (const auto& b : buckets)
    EXPECT_DOUBLE_EQ(Value(e, "quorlin_disk_read_duration_seconds_bucket{" + labels + ",le=\"" + b.le + "\"}"),
                     b.count)
        << b.le;
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_disk_read_duration_seconds_sum{" + labels + "}"), 2.75);
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_disk_read_duration_seconds_count{" + labels + "}"), 133);
  EXPECT_EQ(e.types.at("quorlin_disk_read_duration_seconds"), "histogram");
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_disk_slow_reads_total{" + labels + "}"), 3);
}

TEST_F(MetricsFileTest, RewrittenEveryIntervalAndAtTheEndWithUpZero) {
  auto sink = Sink(5.0);
  sink->OnStart(Start());
  EXPECT_EQ(Value(Read(), "quorlin_up"), 1);
  EXPECT_EQ(Value(Read(), "quorlin_memory_compare_passes_total{tester=\"1\"}"), 0);

  sink->OnUpdate(MemoryUpdate(1.0, Memory(0, 1)));
  sink->OnTick(At(4.9));
  EXPECT_EQ(Value(Read(), "quorlin_memory_compare_passes_total{tester=\"1\"}"), 0)
      << "not due before the interval";
  sink->OnTick(At(5.0));
  EXPECT_EQ(Value(Read(), "quorlin_memory_compare_passes_total{tester=\"1\"}"), 1);

  sink->OnUpdate(MemoryUpdate(7.0, Memory(0, 2)));
  EXPECT_EQ(Value(Read(), "quorlin_memory_compare_passes_total{tester=\"1\"}"), 1);
  sink->OnUpdate(MemoryUpdate(10.0, Memory(0, 3)));
  EXPECT_EQ(Value(Read(), "quorlin_memory_compare_passes_total{tester=\"1\"}"), 3)
      << "an update's time drives the schedule too";

  sink->OnSummary(Summary(11.0, {}, 0));
  const Exposition last = Read();
  EXPECT_EQ(Value(last, "quorlin_up"), 0);
  EXPECT_EQ(Value(last, "quorlin_cpu_phase"), 0);
  EXPECT_EQ(Value(last, "quorlin_memory_compare_passes_total{tester=\"1\"}"), 3);
}

TEST_F(MetricsFileTest, AReaderSeesTheOldFileWholeUntilTheNewOneReplacesIt) {
  std::string before;
  int renames = 0;
  auto sink = Sink(1.0, [&](const std::string& temporary) {
    ++renames;
    // The new text is complete beside the file, in the same folder (a rename
    // across folders or file systems is not atomic) ...
    EXPECT_EQ(std::filesystem::path(temporary).parent_path(), m_dir);
    EXPECT_NE(std::filesystem::path(temporary).extension(), ".prom")
        << "the collector must not read the temporary file";
    const std::string text = ReadAll(temporary);
    EXPECT_NE(text.find("quorlin_up "), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // ... while the file itself still holds the previous text unchanged.
    EXPECT_EQ(ReadAll(Path("quorlin.prom")), before);
  });
  sink->OnStart(Start());
  EXPECT_EQ(renames, 1);
  before = ReadAll(Path("quorlin.prom"));
  ASSERT_FALSE(before.empty());
  sink->OnUpdate(MemoryUpdate(2.0, Memory(0, 1)));
  EXPECT_EQ(renames, 2);
  EXPECT_NE(ReadAll(Path("quorlin.prom")), before);
  before = ReadAll(Path("quorlin.prom"));
  sink->OnSummary(Summary(3.0, {}, 0));
  EXPECT_EQ(renames, 3);

  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
}

TEST_F(MetricsFileTest, AFolderThatCannotBeWrittenGivesNoSinkAndTheReason) {
  std::string error;
  auto sink = cli::NewMetricsFileSink(Path("missing").string() + "/quorlin.prom", 5.0, &error);
  EXPECT_EQ(sink, nullptr);
  EXPECT_NE(error.find("quorlin.prom"), std::string::npos) << error;
}

// Something other than a regular file at the path is refused before any
// write, and left as it is: the rename would replace it (a device node, a
// FIFO, a link that the user meant to be followed), and a folder would
// never be written at all.
TEST_F(MetricsFileTest, WhatIsNotARegularFileIsRefusedAtTheStartAndLeftAlone) {
  std::filesystem::create_directory(Path("folder"));
  { std::ofstream(Path("elsewhere.prom"), std::ios::binary) << "kept\n"; }
  std::error_code ec;
  std::filesystem::create_symlink(Path("elsewhere.prom"), Path("link.prom"), ec);
  const bool links = !ec;
  std::vector<std::string> refused = {"folder"};
  if (links) refused.push_back("link.prom");
#ifdef __linux__
  ASSERT_EQ(::mkfifo(Path("fifo.prom").c_str(), 0600), 0);
  refused.push_back("fifo.prom");
  // A node of the kind of /dev/full, made here rather than risking the real one.
  if (::geteuid() == 0 && ::mknod(Path("full").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0)
    refused.push_back("full");
#endif
  for (const std::string& name : refused) {
    std::string error;
    auto sink = cli::NewMetricsFileSink(Path(name).string(), 5.0, &error);
    EXPECT_EQ(sink, nullptr) << name;
    EXPECT_NE(error.find(Path(name).string()), std::string::npos) << error;
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  }
  EXPECT_TRUE(std::filesystem::is_directory(Path("folder")));
  EXPECT_TRUE(std::filesystem::is_empty(Path("folder")));
  if (links) {
    EXPECT_TRUE(std::filesystem::is_symlink(Path("link.prom")));
  }
  EXPECT_EQ(ReadAll(Path("elsewhere.prom")), "kept\n");
#ifdef __linux__
  EXPECT_TRUE(std::filesystem::is_fifo(Path("fifo.prom")));
  if (std::filesystem::exists(Path("full"))) {
    EXPECT_TRUE(std::filesystem::is_character_file(Path("full")));
  }
#endif
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, static_cast<int>(refused.size()) + 1) << "no file made beside them";
}

// A link planted where the temporary file used to be, or put in place of the
// new file between its write and its rename, never gets what it points to
// written or truncated.
TEST_F(MetricsFileTest, ALinkPlantedInTheFolderNeverGetsItsTargetWritten) {
  const auto victim = Path("victim");
  { std::ofstream(victim, std::ios::binary) << "precious\n"; }
  std::error_code ec;
  std::filesystem::create_symlink(victim, Path("quorlin.prom.tmp"), ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  int renames = 0;
  auto sink = Sink(1.0, [&](const std::string& temporary) {
    // The second time, the new file is swapped for a link to the victim.
    if (++renames != 2) return;
    std::filesystem::remove(temporary);
    std::filesystem::create_symlink(victim, temporary);
  });
  sink->OnStart(Start());
  sink->OnUpdate(MemoryUpdate(2.0, Memory(0, 1)));
  sink->OnUpdate(MemoryUpdate(4.0, Memory(0, 2)));
  sink->OnSummary(Summary(5.0, {}, 0));
  EXPECT_EQ(renames, 4);
  EXPECT_EQ(ReadAll(victim), "precious\n");
  EXPECT_TRUE(std::filesystem::is_symlink(Path("quorlin.prom.tmp")));
  EXPECT_FALSE(std::filesystem::is_symlink(Path("quorlin.prom")));
  EXPECT_EQ(Value(Read(), "quorlin_up"), 0);
}

// Testers and disk slots count from 1, as the text and JSON do; no series
// carries "instance", which Prometheus sets on every scraped series itself.
TEST_F(MetricsFileTest, TestersAndSlotsCountFromOne) {
  auto sink = Sink(5.0);
  sink->OnStart(Start(3, false, {"vda", "vdb"}));
  sink->OnError(DiskError(1.0, 1, "vdb", 2, 2));
  sink->OnTick(At(5.0));
  const Exposition e = Read();
  std::set<std::string> testers, slots;
  for (const auto& [series, value] : e.samples) {
    EXPECT_EQ(series.find("instance="), std::string::npos) << series;
    for (const auto& [label, seen] : {std::pair{"tester=\"", &testers}, std::pair{"slot=\"", &slots}}) {
      const std::size_t at = series.find(label);
      if (at != std::string::npos) {
        const std::size_t begin = at + std::string(label).size();
        seen->insert(series.substr(begin, series.find('"', begin) - begin));
      }
    }
  }
  EXPECT_EQ(testers, (std::set<std::string>{"1", "2", "3"}));
  EXPECT_EQ(slots, (std::set<std::string>{"1", "2"}));
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_disk_read_errors_total{slot=\"2\",drive=\"vdb\"}"), 2);
}

// The wall clock of each rewrite: a run that stops rewriting (killed, hung)
// shows by this time standing still, while its quorlin_up stays 1.
TEST_F(MetricsFileTest, LastUpdateIsTheWallClockOfEachRewrite) {
  const double start = kStartWallMs / 1000.0;
  auto sink = Sink(5.0);
  sink->OnStart(Start());
  const char* series = "quorlin_last_update_timestamp_seconds";
  EXPECT_DOUBLE_EQ(Value(Read(), series), start);
  sink->OnTick(At(4.0));
  EXPECT_DOUBLE_EQ(Value(Read(), series), start) << "no rewrite, no new time";
  sink->OnTick(At(5.25));
  EXPECT_DOUBLE_EQ(Value(Read(), series), start + 5.25);
  sink->OnSummary(Summary(7.5, {}, 0));
  const Exposition last = Read();
  EXPECT_DOUBLE_EQ(Value(last, series), start + 7.5);
  EXPECT_EQ(last.types.at(series), "gauge");
  EXPECT_TRUE(last.helped.count(series));
}

// --metrics-label: on every series, after the series' own labels, in the
// order given, the value escaped.
TEST_F(MetricsFileTest, LabelsOfTheCommandLineAreOnEverySeries) {
  cli::MetricsFileOptions options;
  options.labels = {{"run", "night 1"}, {"rack", "a\"b\\c\nd"}};
  std::string error;
  auto sink = cli::NewMetricsFileSink(Path("quorlin.prom").string(), options, &error);
  ASSERT_NE(sink, nullptr) << error;
  sink->OnStart(Start(2, true, {"vda"}));
  cli::CpuFigures cpu = Cpu(kCpuPhaseBusy);
  cpu.perCpu = {{0, 5, 0}, {1, 5, 1}};
  cli::LoadUpdate update = UpdateAt(1.0, cli::LoadKind::kCpu);
  update.cpu = cpu;
  sink->OnUpdate(update);
  sink->OnTick(At(5.0));

  const std::string extra = "run=\"night 1\",rack=\"a\\\"b\\\\c\\nd\"";
  const Exposition e = Read();
  ASSERT_GT(e.samples.size(), 20u);
  std::set<std::string> names;
  for (const auto& [series, value] : e.samples) {
    const std::size_t brace = series.find('{');
    ASSERT_NE(brace, std::string::npos) << series;
    names.insert(series.substr(0, brace));
    const std::string labels = series.substr(brace + 1, series.size() - brace - 2);
    EXPECT_TRUE(labels == extra ||
                (labels.size() > extra.size() && labels.compare(labels.size() - extra.size() - 1,
                                                                std::string::npos, "," + extra) == 0))
        << series;
  }
  for (const char* name : {"quorlin_up", "quorlin_last_update_timestamp_seconds",
                           "quorlin_memory_bad_pages_total", "quorlin_cpu_errors_total",
                           "quorlin_disk_read_bytes_total"})
    EXPECT_TRUE(names.count(name)) << name;
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_up{" + extra + "}"), 1);
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_memory_bad_pages_total{tester=\"2\",pattern=\"page\"," + extra + "}"), 0);
  EXPECT_DOUBLE_EQ(Value(e, "quorlin_cpu_errors_total{cpu=\"1\"," + extra + "}"), 1);
}

TEST(MetricsLabels, NamesAndValuesThatMayBeAdded) {
  const struct {
    const char* name;
    const char* value;
    bool ok;
    const char* why;  // part of the reason when refused
  } cases[] = {
      {"run", "night", true, ""},
      {"Run_2", "x", true, ""},
      {"_site", "b\xc3\xa4r \"quoted\" \\ \n", true, ""},
      {"tester", "1", false, "use that label themselves"},
      {"slot", "1", false, "use that label themselves"},
      {"drive", "sda", false, "use that label themselves"},
      {"pattern", "page", false, "use that label themselves"},
      {"cpu", "0", false, "use that label themselves"},
      {"instance", "a", false, "Prometheus sets"},
      {"job", "a", false, "Prometheus sets"},
      {"le", "1", false, "histogram"},
      {"__name__", "x", false, "__"},
      {"", "x", false, "label name"},
      {"2run", "x", false, "label name"},
      {"run-id", "x", false, "label name"},
      {"r\xc3\xa4", "x", false, "label name"},
      {"run", "", false, "empty"},
      {"run", "\xff", false, "UTF-8"},
      {"run", "\xc0\xaf", false, "UTF-8"},
      {"run", "\xed\xa0\x80", false, "UTF-8"},
      {"run", "\xe0\x80\xaf", false, "UTF-8"},  // "/" written long in three bytes
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(cli::CheckMetricsLabel(c.name, c.value, &why), c.ok) << c.name << "=" << c.value;
    if (!c.ok) {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
  }
}

#ifdef __linux__
// What the sink wrote to its problems stream, one string per line.
std::vector<std::string> ProblemLines(std::FILE* problems) {
  std::fflush(problems);
  std::rewind(problems);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, problems)) text += buffer;
  std::vector<std::string> lines = Lines(text);
  std::fseek(problems, 0, SEEK_END);
  return lines;
}

// A file system that fills up under the run: the failed rewrite is told
// once with the path and the system's reason, tried again at the next
// interval, and a last rewrite that fails is the file's loss.
class MetricsOnAFullDiskTest : public MetricsFileTest {
 protected:
  void SetUp() override {
    MetricsFileTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::string why;
    if (!m_fs.Mount(Path("small").string(), 64 * 1024, &why)) GTEST_SKIP() << why;
    m_problems = std::tmpfile();
    ASSERT_NE(m_problems, nullptr);
  }
  void TearDown() override {
    if (m_problems) std::fclose(m_problems);
    m_fs.Unmount();
    MetricsFileTest::TearDown();
  }
  std::unique_ptr<cli::ReportSink> SinkOnTmpfs() {
    std::string error;
    auto sink = cli::NewMetricsFileSink(m_fs.File("quorlin.prom"), 5.0, &error, nullptr, m_problems);
    EXPECT_NE(sink, nullptr) << error;
    return sink;
  }
  std::vector<cli::OutputLoss> Losses(const cli::ReportSink& sink) {
    std::vector<cli::OutputLoss> losses;
    sink.NoteLoss(&losses);
    return losses;
  }
  SmallTmpfs m_fs;
  std::FILE* m_problems = nullptr;
};

TEST_F(MetricsOnAFullDiskTest, AFailedRewriteIsToldOnceAndTriedAgainAtTheNextInterval) {
  auto sink = SinkOnTmpfs();
  ASSERT_NE(sink, nullptr);
  sink->OnStart(Start());
  const std::string first = ReadAll(m_fs.File("quorlin.prom"));
  ASSERT_NE(first.find("quorlin_up 1"), std::string::npos);

  ASSERT_TRUE(m_fs.Fill());
  sink->OnUpdate(MemoryUpdate(1.0, Memory(0, 7)));
  sink->OnTick(At(5.0));
  sink->OnTick(At(10.0));
  std::vector<std::string> problems = ProblemLines(m_problems);
  ASSERT_EQ(problems.size(), 1u) << "one line for the spell, not one per rewrite";
  EXPECT_NE(problems[0].find(m_fs.File("quorlin.prom")), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find(std::strerror(ENOSPC)), std::string::npos) << problems[0];
  EXPECT_EQ(ReadAll(m_fs.File("quorlin.prom")), first) << "the old file stays whole";

  m_fs.Unfill();
  sink->OnTick(At(12.0));
  EXPECT_EQ(ReadAll(m_fs.File("quorlin.prom")), first) << "not due before the interval";
  sink->OnTick(At(15.0));
  EXPECT_EQ(Value(Read(m_fs.File("quorlin.prom")), "quorlin_memory_compare_passes_total{tester=\"1\"}"), 7);

  // A new spell gets its own line; the last rewrite failing is a loss.
  ASSERT_TRUE(m_fs.Fill());
  sink->OnTick(At(20.0));
  sink->OnSummary(Summary(21.0, {}, 0));
  problems = ProblemLines(m_problems);
  EXPECT_EQ(problems.size(), 2u);
  EXPECT_NE(ReadAll(m_fs.File("quorlin.prom")).find("quorlin_up 1"), std::string::npos);
  const std::vector<cli::OutputLoss> losses = Losses(*sink);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].output, "metrics");
  EXPECT_EQ(losses[0].path, m_fs.File("quorlin.prom"));
  EXPECT_FALSE(losses[0].neverWritten);
  EXPECT_NE(losses[0].reason.find(std::strerror(ENOSPC)), std::string::npos) << losses[0].reason;
  int left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Path("small")))
    left += entry.path().filename().string().find(".tmp-") != std::string::npos;
  EXPECT_EQ(left, 0) << "no new file left behind by the failures";

  // Kept in the end: a rewrite that failed on the way is no loss.
  m_fs.Unfill();
  auto again = SinkOnTmpfs();
  again->OnStart(Start());
  ASSERT_TRUE(m_fs.Fill());
  again->OnTick(At(5.0));
  m_fs.Unfill();
  again->OnSummary(Summary(6.0, {}, 0));
  EXPECT_TRUE(Losses(*again).empty());
}

TEST_F(MetricsOnAFullDiskTest, AFileNeverWrittenSaysSo) {
  ASSERT_TRUE(m_fs.Fill());
  auto sink = SinkOnTmpfs();
  ASSERT_NE(sink, nullptr) << "the folder is there; only its room is not";
  sink->OnStart(Start());
  sink->OnTick(At(5.0));
  sink->OnSummary(Summary(6.0, {}, 0));
  EXPECT_EQ(ProblemLines(m_problems).size(), 1u);
  const std::vector<cli::OutputLoss> losses = Losses(*sink);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_TRUE(losses[0].neverWritten);
  EXPECT_FALSE(std::filesystem::exists(m_fs.File("quorlin.prom")));
}
#endif

}  // namespace
}  // namespace cli_report_test
