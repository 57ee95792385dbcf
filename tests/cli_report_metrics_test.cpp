// The metrics file: its series and values, its schedule, and that it is
// replaced whole.
#include <map>
#include <set>

#include "cli/report/report_sinks.h"
#include "cli_report_events.h"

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
  Exposition Read() { return ParseExposition(ReadAll(Path("quorlin.prom"))); }
};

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
      {"quorlin_memory_compare_passes_total{instance=\"0\"}", 0},
      {"quorlin_memory_compare_passes_total{instance=\"1\"}", 3},
      {"quorlin_memory_bad_pages_total{instance=\"1\"}", 4},
      {"quorlin_memory_copy_bytes_per_second{instance=\"1\"}", 12.34 * 1073741824.0},
      {"quorlin_memory_compare_bytes_per_second{instance=\"1\"}", 6.25 * 1073741824.0},
      {"quorlin_memory_size_bytes{instance=\"1\"}", 16.0 * 1048576.0},
      {"quorlin_cpu_phase", 2},
      {"quorlin_cpu_threads", 4},
      {"quorlin_disk_read_bytes_total{slot=\"0\",drive=\"vda\"}", 0},
      {"quorlin_disk_read_bytes_total{slot=\"1\",drive=\"we\\\"ird\\\\name\"}", 257949696},
      {"quorlin_disk_read_errors_total{slot=\"1\",drive=\"we\\\"ird\\\\name\"}", 2},
      {"quorlin_disk_read_bytes_per_second{slot=\"1\",drive=\"we\\\"ird\\\\name\"}",
       257949696 / 0.5},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Value(e, c.series), c.value) << c.series;
  EXPECT_EQ(e.samples.size(), 20u);

  for (const auto& [series, value] : e.samples) {
    const std::string name = series.substr(0, series.find('{'));
    EXPECT_TRUE(e.helped.count(name)) << name;
    ASSERT_TRUE(e.typed.count(name)) << name;
    const bool counter = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
    EXPECT_EQ(e.types.at(name), counter ? "counter" : "gauge") << name;
  }
}

TEST_F(MetricsFileTest, RewrittenEveryIntervalAndAtTheEndWithUpZero) {
  auto sink = Sink(5.0);
  sink->OnStart(Start());
  EXPECT_EQ(Value(Read(), "quorlin_up"), 1);
  EXPECT_EQ(Value(Read(), "quorlin_memory_compare_passes_total{instance=\"0\"}"), 0);

  sink->OnUpdate(MemoryUpdate(1.0, Memory(0, 1)));
  sink->OnTick(At(4.9));
  EXPECT_EQ(Value(Read(), "quorlin_memory_compare_passes_total{instance=\"0\"}"), 0)
      << "not due before the interval";
  sink->OnTick(At(5.0));
  EXPECT_EQ(Value(Read(), "quorlin_memory_compare_passes_total{instance=\"0\"}"), 1);

  sink->OnUpdate(MemoryUpdate(7.0, Memory(0, 2)));
  EXPECT_EQ(Value(Read(), "quorlin_memory_compare_passes_total{instance=\"0\"}"), 1);
  sink->OnUpdate(MemoryUpdate(10.0, Memory(0, 3)));
  EXPECT_EQ(Value(Read(), "quorlin_memory_compare_passes_total{instance=\"0\"}"), 3)
      << "an update's time drives the schedule too";

  sink->OnSummary(Summary(11.0, {}, 0));
  const Exposition last = Read();
  EXPECT_EQ(Value(last, "quorlin_up"), 0);
  EXPECT_EQ(Value(last, "quorlin_cpu_phase"), 0);
  EXPECT_EQ(Value(last, "quorlin_memory_compare_passes_total{instance=\"0\"}"), 3);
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

}  // namespace
}  // namespace cli_report_test
