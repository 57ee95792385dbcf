// The run's memory total: the bytes of every tester's whole passes over the
// wall clock they ran in, never the sum of the testers' speeds; and where the
// JSON carries it.
#include <nlohmann/json.hpp>

#include "cli/report/report_json.h"
#include "cli/report/report_text.h"
#include "cli_report_events.h"

namespace cli_report_test {
namespace {

using json = nlohmann::ordered_json;

constexpr std::int64_t kGiB = 1073741824;

// A tester whose passes moved `copyGiB` and `compareGiB` in `copySeconds`
// and `compareSeconds`, the first beginning at `first` and the latest ending
// at `last` (0: none ended yet), with its speeds as the engine gives them.
cli::MemoryFigures Tester(int instance, std::int64_t copyGiB, double copySeconds, std::int64_t compareGiB,
                          double compareSeconds, double first, double last) {
  cli::MemoryFigures m = Memory(instance, 1);
  MemoryTestStatus& s = m.status;
  s.m_nCopyBytes = copyGiB * kGiB;
  s.m_nCompareBytes = compareGiB * kGiB;
  s.m_dCopySeconds = copySeconds;
  s.m_dCompareSeconds = compareSeconds;
  s.m_dCopySpeed = copySeconds > 0 ? static_cast<double>(copyGiB) / copySeconds : 0;
  s.m_dCompareSpeed = compareSeconds > 0 ? static_cast<double>(compareGiB) / compareSeconds : 0;
  s.m_dFirstPassStart = first;
  s.m_dLastPassEnd = last;
  return m;
}

double SumOfSpeeds(const std::vector<cli::MemoryFigures>& memory) {
  double sum = 0;
  for (const cli::MemoryFigures& m : memory) sum += m.status.m_dCopySpeed + m.status.m_dCompareSpeed;
  return sum;
}

TEST(MemoryTotal, BytesOfAllPassesOverTheirWallClock) {
  const struct {
    const char* name;
    std::vector<cli::MemoryFigures> testers;
    std::int64_t bytes;
    double seconds, gibPerSecond;
  } cases[] = {
      {"no tester", {}, 0, 0, 0},
      {"no pass ended yet", {Tester(0, 0, 0, 0, 0, 0, 0)}, 0, 0, 0},
      {"one tester, back to back", {Tester(0, 2, 0.5, 2, 0.5, 10.0, 11.0)}, 4 * kGiB, 1.0, 4.0},
      // Its wait between the passes is time of the run too.
      {"one tester with waits", {Tester(0, 2, 0.5, 2, 0.5, 10.0, 12.0)}, 4 * kGiB, 2.0, 2.0},
      // Overlapping: they share the time, each at 8 GiB/s alone.
      {"two overlapping",
       {Tester(0, 2, 0.5, 2, 0.5, 10.0, 11.0), Tester(1, 2, 0.5, 2, 0.5, 10.5, 11.5)},
       8 * kGiB, 1.5, 8.0 / 1.5},
      {"two side by side",
       {Tester(0, 2, 0.5, 2, 0.5, 10.0, 11.0), Tester(1, 2, 0.5, 2, 0.5, 10.0, 11.0)},
       8 * kGiB, 1.0, 8.0},
      {"one still without a pass",
       {Tester(0, 2, 0.5, 2, 0.5, 10.0, 11.0), Tester(1, 0, 0, 0, 0, 0, 0)}, 4 * kGiB, 1.0, 4.0},
      {"apart in time",
       {Tester(0, 1, 0.5, 1, 0.5, 10.0, 11.0), Tester(1, 1, 0.5, 1, 0.5, 20.0, 21.0)}, 4 * kGiB, 11.0, 4.0 / 11.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cli::MemoryTotal total = cli::MemoryTotalOf(c.testers);
    EXPECT_EQ(total.bytes, c.bytes);
    EXPECT_DOUBLE_EQ(total.seconds, c.seconds);
    EXPECT_DOUBLE_EQ(total.GibPerSecond(), c.gibPerSecond);
    // Never more than the testers' speeds summed; less wherever two testers
    // were not both at their speed all along.
    EXPECT_LE(total.GibPerSecond(), SumOfSpeeds(c.testers) + 1e-12);
    if (std::string(c.name) == "two overlapping" || std::string(c.name) == "apart in time") {
      EXPECT_LT(total.GibPerSecond(), SumOfSpeeds(c.testers));
    }
  }
}

TEST(MemoryTotal, InTheJsonOfEachMemoryUpdateAndTheSummaryBesideEachTestersBytes) {
  const cli::MemoryFigures a = Tester(0, 2, 0.5, 2, 0.5, 10.0, 11.0);
  const cli::MemoryFigures b = Tester(1, 2, 0.5, 2, 0.5, 10.5, 11.5);
  cli::LoadUpdate update = MemoryUpdate(1.0, b);
  update.memoryTotal = cli::MemoryTotalOf({a, b});
  const json u = json::parse(cli::JsonLine(cli::UpdateJson(update)));
  EXPECT_EQ(u["tester"], 2);
  EXPECT_EQ(u["bytes"], 4 * kGiB);
  ASSERT_TRUE(u.contains("memory_total")) << u.dump();
  EXPECT_EQ(u["memory_total"]["bytes"], 8 * kGiB);
  EXPECT_DOUBLE_EQ(u["memory_total"]["seconds"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(u["memory_total"]["gib_per_s"].get<double>(), 8.0 / 1.5);
  // The testers' own speeds stay theirs, under their numbers.
  EXPECT_EQ(u["copy_gib_per_s"], 4.0);

  cli::RunSummary summary = Summary(4.0, {}, 0);
  summary.memory = {a, b};
  const json s = json::parse(cli::JsonLine(cli::SummaryJson(summary)));
  ASSERT_TRUE(s.contains("memory_total")) << s.dump();
  EXPECT_EQ(s["memory_total"]["bytes"], 8 * kGiB);
  EXPECT_DOUBLE_EQ(s["memory_total"]["gib_per_s"].get<double>(), 8.0 / 1.5);
  EXPECT_EQ(s["memory"][0]["tester"], 1);
  EXPECT_EQ(s["memory"][1]["bytes"], 4 * kGiB);
  // No figure of the memory outside a tester's object but the total.
  for (const auto& [key, value] : s.items())
    if (key.rfind("memory", 0) == 0) {
      EXPECT_TRUE(key == "memory" || key == "memory_total") << key;
    }
}

TEST(MemoryTotal, OneLineOfTheTextSummaryOnceAPassHasEnded) {
  cli::RunSummary summary = Summary(4.0, {}, 0);
  summary.memory = {Tester(0, 2, 0.5, 2, 0.5, 10.0, 11.0), Tester(1, 2, 0.5, 2, 0.5, 10.5, 11.5)};
  int found = 0;
  for (const std::string& line : cli::SummaryLines(summary))
    if (line.rfind("Memory total: ", 0) == 0) {
      ++found;
      EXPECT_EQ(line, "Memory total: 5.33 GB/s over 1.5 sec of passes");
    }
  EXPECT_EQ(found, 1);
  summary.memory = {Tester(0, 0, 0, 0, 0, 0, 0)};
  for (const std::string& line : cli::SummaryLines(summary)) EXPECT_NE(line.rfind("Memory total", 0), 0u) << line;
}

}  // namespace
}  // namespace cli_report_test
