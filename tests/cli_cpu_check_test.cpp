// quorlin-cli's checked CPU results: sound runs verify on every CPU the
// process may use and exit 0; a core made to compute wrongly (a preloaded
// sine, wrong on one logical CPU only) is a CPU error naming it and another
// CPU, in the error event, the summary and the metrics, and exit status 1.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/processors.h"
#include "support/cli_process.h"
#include "support/json_lines.h"
#include "support/temp_dir.h"

namespace {

// A file that cannot be opened gives an empty string, which the searches in the metrics text then
// report as a missing series.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct CheckedRun {
  CliResult result;
  std::vector<nlohmann::json> objects;
  std::string metrics;
};

// Runs quorlin-cli through a shell so that `preload` can put variable assignments before the
// command. With `exec` the program replaces the shell, so the exit status is its own. The caller
// owns `dir`, which keeps the metrics file in place until it has been read.
CheckedRun RunChecked(const std::string& method, const std::string& preload, const TempDir& dir) {
  CheckedRun run;
  const std::string metrics = dir.File("metrics.prom");
  // Four workers for 4 s: every CPU of a large machine verifies some
  // batches, even in a slow sanitizer build.
  const std::string command = preload + " exec " + QUORLIN_CLI + " --cpu 4 --cpu-priority normal" +
                              " --cpu-method " + method + " --duration 4s --json --metrics " + metrics;
  CliProcess p;
  // A failed start returns the run as it was constructed; the tests check `exited` before anything
  // else.
  if (!p.Start("/bin/sh", {"-c", command})) return run;
  run.result = p.Finish(60);
  std::string why;
  EXPECT_TRUE(ParseJsonLines(run.result.out, &run.objects, &why)) << why;
  run.metrics = ReadFile(metrics);
  return run;
}

TEST(CliCpuCheck, SoundRunsVerifyOnEveryUsableCpuAndExit0) {
  std::vector<int> usable;
  ASSERT_TRUE(platform::GetUsableProcessors(&usable));
  for (const char* method : {"series", "fma"}) {
    SCOPED_TRACE(method);
    TempDir dir;
    const CheckedRun run = RunChecked(method, "", dir);
    ASSERT_TRUE(run.result.exited);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_TRUE(OfType(run.objects, "error").empty());
    const auto cpuLines = OfType(run.objects, "cpu");
    ASSERT_FALSE(cpuLines.empty());
    EXPECT_EQ(cpuLines.back().value("method", ""), method);
    EXPECT_TRUE(cpuLines.back().contains("verified_results"));
    // The fallback is chosen to fail: a missing error count reads as 1 here, and a missing count
    // of verified results reads as 0 where more than 0 is expected.
    EXPECT_EQ(cpuLines.back().value("errors", std::uint64_t{1}), 0u);
    ASSERT_FALSE(run.objects.empty());
    const nlohmann::json& cpu = run.objects.back()["cpu"];
    ASSERT_TRUE(cpu.is_object()) << run.objects.back().dump();
    EXPECT_GT(cpu.value("verified_results", std::uint64_t{0}), 0u);
    EXPECT_EQ(cpu.value("errors", std::uint64_t{1}), 0u);
    // per_cpu must list exactly the usable CPUs in the same order, so entry i is compared with
    // usable[i]; with CPUs 0, 2 and 3 usable, entry 1 has to name CPU 2.
    ASSERT_EQ(cpu["per_cpu"].size(), usable.size());
    for (std::size_t i = 0; i < usable.size(); ++i) {
      EXPECT_EQ(cpu["per_cpu"][i].value("cpu", -1), usable[i]);
      EXPECT_GT(cpu["per_cpu"][i].value("verified_results", std::uint64_t{0}), 0u) << "cpu " << usable[i];
    }
    EXPECT_NE(run.metrics.find("quorlin_cpu_errors_total{cpu=\"" + std::to_string(usable[0]) + "\"} 0"),
              std::string::npos)
        << run.metrics;
  }
}

TEST(CliCpuCheck, ACoreThatComputesWronglyIsACpuErrorNamingItAndAnotherCpuAndExits1) {
  std::vector<int> usable;
  ASSERT_TRUE(platform::GetUsableProcessors(&usable));
  if (usable.size() < 2) GTEST_SKIP() << "needs two logical CPUs to tell one from the other";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's runtime must be the first library: no preloading";
#endif
  // Taken from the usable list, because the process may be kept off some CPUs: with 4 and 6
  // usable, the wrong one is 6.
  const int wrong = usable[1];
  TempDir dir;
  const CheckedRun run = RunChecked("series",
                             std::string("LD_PRELOAD=") + QUORLIN_WRONG_SIN +
                                 " QUORLIN_WRONG_CPU=" + std::to_string(wrong),
                             dir);
  ASSERT_TRUE(run.result.exited);
  EXPECT_EQ(run.result.status, 1) << run.result.err;
  const auto errors = OfType(run.objects, "error");
  ASSERT_FALSE(errors.empty());
  std::size_t named = 0;
  for (const nlohmann::json& e : errors) {
    EXPECT_EQ(e.value("load", ""), "cpu");
    for (const nlohmann::json& c : e["cpu_errors"]) {
      const int first = c.value("first_cpu", -1), second = c.value("second_cpu", -1);
      // Two differing results do not tell which CPU is at fault, so the wrong one may stand on
      // either side, but each pair must include it.
      EXPECT_TRUE(first == wrong || second == wrong) << c.dump();
      EXPECT_NE(first, second) << c.dump();
      EXPECT_NE(c.value("first_result", ""), c.value("second_result", "")) << c.dump();
      EXPECT_TRUE(c.contains("batch"));
      ++named;
    }
  }
  // Without this count, error events with empty cpu_errors lists would pass the loops above
  // unchecked.
  EXPECT_GT(named, 0u);
  const nlohmann::json& summary = run.objects.back();
  EXPECT_EQ(summary.value("exit_status", -1), 1);
  EXPECT_GT(summary["cpu"].value("errors", std::uint64_t{0}), 0u);
  EXPECT_FALSE(summary["cpu"]["cpu_errors"].empty());
  for (const nlohmann::json& c : summary["cpu"]["per_cpu"])
    if (c.value("cpu", -1) == wrong) {
      EXPECT_GT(c.value("errors", std::uint64_t{0}), 0u);
    }
  // Two searches are needed: this one rules out a count of 0, but would also pass if the series
  // were absent; the next one requires the series to be there, with any value. A line ending in "}
  // 3" satisfies both.
  EXPECT_EQ(run.metrics.find("quorlin_cpu_errors_total{cpu=\"" + std::to_string(wrong) + "\"} 0"),
            std::string::npos);
  EXPECT_NE(run.metrics.find("quorlin_cpu_errors_total{cpu=\"" + std::to_string(wrong) + "\"} "),
            std::string::npos)
      << run.metrics;
}

}  // namespace
