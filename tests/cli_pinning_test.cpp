// quorlin-cli's memory testers on their processors: each tester's thread is
// pinned to the processor the JSON gives it, a core each spread over the
// nodes as the placement says, and runs there; with pinning off none is.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engines/memory_placement.h"
#include "platform/processor_topology.h"
#include "support/cli_process.h"
#include "support/json_lines.h"

namespace {

// A thread of `pid` whose affinity is a single processor: that processor,
// and the one /proc says it last ran on (field 39 of its stat).
struct PinnedThread {
  int tid = 0;
  int allowed = -1;
  int ranOn = -1;
};

std::vector<PinnedThread> PinnedThreadsOf(pid_t pid) {
  std::vector<PinnedThread> pinned;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return pinned;
  while (const dirent* entry = ::readdir(dir)) {
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(tid, sizeof set, &set) != 0 || CPU_COUNT(&set) != 1) continue;
    PinnedThread t;
    t.tid = tid;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) t.allowed = cpu;
    std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis, the state being field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int n = 3; n <= 39 && fields >> field; ++n)
      if (n == 39) t.ranOn = std::atoi(field.c_str());
    pinned.push_back(t);
  }
  ::closedir(dir);
  return pinned;
}

struct PinnedRun {
  std::vector<PinnedThread> threads;  // seen mid-run
  std::vector<nlohmann::json> objects;
  CliResult result;
};

PinnedRun RunThreeTesters(const std::vector<std::string>& extra) {
  PinnedRun run;
  std::vector<std::string> args = {"--memory", "48", "--memory-instances", "3", "--memory-patterns",
                                   "page", "--duration", "3s", "--json", "--json-interval", "0.2"};
  args.insert(args.end(), extra.begin(), extra.end());
  CliProcess p;
  if (!p.Start(QUORLIN_CLI, args)) return run;
  // Once every tester has published a finished compare its thread has run
  // its passes where it is.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::vector<nlohmann::json> so;
    std::string why;
    ParseJsonLines(p.OutSoFar(), &so, &why);
    std::set<int> compared;
    for (const auto& m : OfType(so, "memory"))
      if (m.value("compare_passes", 0) > 0) compared.insert(m.value("tester", 0));
    if (compared.size() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.threads = PinnedThreadsOf(p.pid());
  run.result = p.Finish(30);
  std::string why;
  EXPECT_TRUE(ParseJsonLines(run.result.out, &run.objects, &why)) << why;
  return run;
}

TEST(CliPinning, EachTesterRunsOnTheProcessorItsJsonNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: locks beyond RLIMIT_MEMLOCK";
  std::vector<platform::ProcessorPlace> usable;
  ASSERT_TRUE(platform::GetProcessorTopology(&usable));
  const std::vector<platform::ProcessorPlace> places = PlaceMemoryTesters(3, usable);
  const PinnedRun run = RunThreeTesters({});
  ASSERT_TRUE(run.result.exited);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  const auto starts = OfType(run.objects, "start");
  ASSERT_EQ(starts.size(), 1u);
  const nlohmann::json& summary = run.objects.back();
  ASSERT_EQ(summary.value("type", ""), "summary");
  std::multiset<int> named;
  for (const nlohmann::json* at : {&starts[0], &summary}) {
    ASSERT_EQ((*at)["memory"].size(), 3u) << at->dump();
    for (std::size_t i = 0; i < 3; ++i) {
      const nlohmann::json& m = (*at)["memory"][i];
      ASSERT_TRUE(m["cpu"].is_number()) << m.dump();
      EXPECT_EQ(m["cpu"].get<int>(), places[i].cpu) << m.dump();
      EXPECT_EQ(m["numa_node"].get<int>(), places[i].node) << m.dump();
      if (at == &summary) named.insert(m["cpu"].get<int>());
    }
  }
  // The testers' threads, and no other, have a single processor each: the
  // one named, where /proc saw them run.
  std::multiset<int> seen;
  for (const PinnedThread& t : run.threads) {
    seen.insert(t.allowed);
    EXPECT_EQ(t.ranOn, t.allowed) << "thread " << t.tid;
  }
  EXPECT_EQ(seen, named);
  // Three testers on three cores where the machine has three.
  std::set<int> cores, cpus;
  for (const platform::ProcessorPlace& p : usable) cores.insert(p.core);
  for (const platform::ProcessorPlace& p : places) cpus.insert(p.cpu);
  EXPECT_EQ(cpus.size(), std::min<std::size_t>(3, usable.size()));
  if (cores.size() >= 3) {
    std::set<int> used;
    for (const platform::ProcessorPlace& p : places) used.insert(p.core);
    EXPECT_EQ(used.size(), 3u);
  }
}

TEST(CliPinning, PinningOffLeavesTheThreadsWhereTheSystemPutsThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: locks beyond RLIMIT_MEMLOCK";
  const PinnedRun run = RunThreeTesters({"--memory-pinning", "off"});
  ASSERT_TRUE(run.result.exited);
  ASSERT_EQ(run.result.status, 0) << run.result.err;
  EXPECT_TRUE(run.threads.empty()) << run.threads.size() << " threads pinned";
  const nlohmann::json& summary = run.objects.back();
  ASSERT_EQ(summary["memory"].size(), 3u);
  for (const auto& m : summary["memory"]) EXPECT_TRUE(m["cpu"].is_null()) << m.dump();
}

}  // namespace
