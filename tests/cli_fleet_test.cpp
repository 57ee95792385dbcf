// A fleet burn-in on one machine with real servers: every node its own
// loopback address with its own node_exporter and quorlin-cli run, one real
// Prometheus scraping them all and evaluating the shipped rules. One node
// reads a failing disk, one is killed, one ends; the alerts name each of
// them alone. QUORLIN_FLEET_NODES=N runs N nodes (3 by default, at least 3);
// the test prints the series per node and the scrape durations.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "support/badfs_mount.h"
#include "support/cli_process.h"
#include "support/loop_device.h"
#include "support/loopback_servers.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1 << 20;
constexpr double kEvaluationSeconds = 1.0;
// The stale alert waits 30 s and then 1 min (promtool's unit tests prove
// both); the fleet test loads the rules with these shorter, so a killed run
// is seen in seconds. They stay above the 5 s between rewrites of a live
// run's file, so a live run on a loaded machine is never taken for stale.
constexpr const char* kStaleSeconds = "10";
constexpr const char* kStaleFor = "1s";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of the first sample of `name` in a metrics text; -1 when none.
double SampleOf(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + " ", 0) == 0 || line.rfind(name + "{", 0) == 0)
      return std::stod(line.substr(line.rfind(' ') + 1));
  return -1.0;
}

// Prometheus' RFC 3339 time ("2026-12-26T03:40:01.123456789Z") in seconds
// since the epoch; 0 when it is none.
double Rfc3339Seconds(const std::string& text) {
  tm parts{};
  const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (rest == nullptr) return 0.0;
  double seconds = static_cast<double>(::timegm(&parts));
  if (*rest == '.') seconds += std::stod(std::string("0") + rest);
  return seconds;
}

// The shipped rules with the stale alert's wait and `for:` shortened, every
// other rule as shipped; "" when the shipped rule no longer reads as
// expected.
std::string RulesWithAShortStaleWait(const std::string& shipped) {
  std::string rules = shipped;
  const std::string threshold = "quorlin_last_update_timestamp_seconds > 30)";
  const std::size_t at = rules.find(threshold);
  if (at == std::string::npos) return "";
  rules.replace(at + threshold.size() - 3, 2, kStaleSeconds);
  const std::size_t forAt = rules.find("for: 1m", at);
  if (forAt == std::string::npos) return "";
  rules.replace(forAt, 7, std::string("for: ") + kStaleFor);
  return rules;
}

enum class Role { kBadDisk, kKilled, kEnds, kRuns };

const char* RoleName(Role role) {
  switch (role) {
    case Role::kBadDisk: return "bad disk";
    case Role::kKilled: return "killed";
    case Role::kEnds: return "ends";
    case Role::kRuns: return "runs";
  }
  return "";
}

struct Node {
  Role role = Role::kRuns;
  std::string address;  // 127.0.0.N
  int port = 0;         // its node_exporter's
  std::string metrics;  // its run's --metrics file
  std::unique_ptr<LoopbackServer> exporter;
  CliProcess run;
  std::string instance() const { return address + ":" + std::to_string(port); }
};

struct Alert {
  std::string name, instance, state;
  double activeAt = 0.0;
};

// Every alert Prometheus has, pending or firing; false when it did not
// answer.
bool Alerts(int port, std::vector<Alert>* alerts) {
  const nlohmann::json answer = nlohmann::json::parse(HttpGet("127.0.0.1", port, "/api/v1/alerts"), nullptr, false);
  if (answer.is_discarded() || answer.value("status", "") != "success") return false;
  alerts->clear();
  for (const auto& a : answer["data"]["alerts"])
    alerts->push_back({a["labels"].value("alertname", ""), a["labels"].value("instance", ""), a.value("state", ""),
                       Rfc3339Seconds(a.value("activeAt", ""))});
  return true;
}

// The result vector of an instant query; empty when none.
nlohmann::json Query(int port, const std::string& promql) {
  const nlohmann::json answer =
      nlohmann::json::parse(HttpGet("127.0.0.1", port, "/api/v1/query?query=" + UrlEncoded(promql)), nullptr, false);
  if (answer.is_discarded() || answer.value("status", "") != "success") return nlohmann::json::array();
  return answer["data"]["result"];
}

int FleetNodes() {
  const char* text = std::getenv("QUORLIN_FLEET_NODES");
  const int n = text == nullptr ? 3 : std::atoi(text);
  return n < 3 ? 3 : n;
}

#define SKIP_WITHOUT(variable, tool, package)  \
  const std::string variable = run_tool::Which(tool); \
  if (variable.empty()) GTEST_SKIP() << tool " is missing (Debian package " package ")"

// The first node reads a failing disk, the second is killed, the third ends
// after 3 s, the others run on; each reads one short disk with a small block.
TEST(Fleet, TheBadNodeAloneAlertsTheKilledOneIsStaleTheEndedOneEnded) {
#ifndef QUORLIN_BADFS
  GTEST_SKIP() << "built without the badfs fixture (Debian package libfuse3-dev)";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: loop devices, FUSE, locked blocks";
  SKIP_WITHOUT(prometheus, "prometheus", "prometheus");
  SKIP_WITHOUT(exporter, "prometheus-node-exporter", "prometheus-node-exporter");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse";
  if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no /dev/loop-control";
  if (FreePortOn("127.0.0.2") == 0) GTEST_SKIP() << "cannot listen on 127.0.0.2";
  const int count = FleetNodes();
  const auto began = Clock::now();

  TempDir dir;
  std::string why;
  BadFsMount badfs;
  const std::int64_t length = 8 * kMiB;
  ASSERT_TRUE(badfs.Mount(QUORLIN_BADFS, dir.Dir("mnt"), length, std::to_string(2 * kMiB) + ":4096", &why)) << why;
  LoopDevice badDisk, goodDisk;
  ASSERT_TRUE(badDisk.Attach(badfs.disk(), &why)) << why;
  ASSERT_TRUE(goodDisk.AttachNewFile(dir.File("good.img"), length, &why)) << why;

  const std::string rules = RulesWithAShortStaleWait(ReadFile(QUORLIN_DEPLOY "/prometheus/quorlin-rules.yml"));
  ASSERT_FALSE(rules.empty()) << "the shipped stale rule changed: change the fleet test with it";
  ASSERT_TRUE(dir.Write("quorlin-rules.yml", rules));

  std::vector<std::unique_ptr<Node>> nodes;
  std::string targets;
  for (int i = 0; i < count; ++i) {
    auto node = std::make_unique<Node>();
    node->role = i == 0 ? Role::kBadDisk : i == 1 ? Role::kKilled : i == 2 ? Role::kEnds : Role::kRuns;
    node->address = "127.0." + std::to_string((i + 2) / 256) + "." + std::to_string((i + 2) % 256);
    node->port = FreePortOn(node->address);
    ASSERT_NE(node->port, 0) << node->address;
    const std::string textfiles = dir.Dir("node" + std::to_string(i));
    node->metrics = textfiles + "/quorlin.prom";
    node->exporter = std::make_unique<LoopbackServer>(
        std::vector<std::string>{exporter, "--collector.disable-defaults", "--collector.textfile",
                                 "--collector.textfile.directory=" + textfiles,
                                 "--web.listen-address=" + node->instance()},
        textfiles + ".log");
    const std::string disk = "/dev/" + (node->role == Role::kBadDisk ? badDisk.name() : goodDisk.name());
    ASSERT_TRUE(node->run.Start(QUORLIN_CLI, {"--memory", "2", "--wait", "1", "--disk", disk, "--no-smart",
                                              "--duration", node->role == Role::kEnds ? "3s" : "10m",
                                              "--metrics", node->metrics}));
    targets += (i == 0 ? "'" : ", '") + node->instance() + "'";
    nodes.push_back(std::move(node));
  }
  const int port = FreePortOn("127.0.0.1");
  ASSERT_TRUE(dir.Write("prometheus.yml", "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                          "rule_files:\n  - " + dir.File("quorlin-rules.yml") + "\n"
                                          "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                                          "      - targets: [" + targets + "]\n"));
  LoopbackServer server({prometheus, "--config.file=" + dir.File("prometheus.yml"),
                         "--storage.tsdb.path=" + dir.Dir("tsdb"), "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                        dir.File("prometheus.log"));
  const auto log = [&dir] { return "\nprometheus:\n" + ReadFile(dir.File("prometheus.log")); };

  // Every run on and scraped before the kill, so the killed one is a run
  // that stopped reporting, not one never seen.
  std::set<std::string> seen;
  for (const auto until = Clock::now() + 60s; Clock::now() < until && static_cast<int>(seen.size()) < count;) {
    std::this_thread::sleep_for(250ms);
    for (const auto& series : Query(port, "quorlin_up")) seen.insert(series["metric"].value("instance", ""));
  }
  ASSERT_EQ(static_cast<int>(seen.size()), count) << log();
  Node& bad = *nodes[0];
  Node& killed = *nodes[1];
  Node& ends = *nodes[2];
  killed.run.Signal(SIGKILL);

  const std::set<std::pair<std::string, std::string>> expected = {{"QuorlinDiskErrors", bad.instance()},
                                                                  {"QuorlinRunStale", killed.instance()},
                                                                  {"QuorlinRunEnded", ends.instance()}};
  std::set<std::string> unexpected;
  std::vector<Alert> alerts;
  double reportedAt = 0.0, alertAt = 0.0;
  std::set<std::pair<std::string, std::string>> firing;
  for (const auto until = Clock::now() + 90s; Clock::now() < until && firing != expected;) {
    std::this_thread::sleep_for(200ms);
    if (reportedAt == 0.0) {
      const std::string text = ReadFile(bad.metrics);
      if (SampleOf(text, "quorlin_disk_read_errors_total") > 0)
        reportedAt = SampleOf(text, "quorlin_last_update_timestamp_seconds");
    }
    if (!Alerts(port, &alerts)) continue;
    firing.clear();
    for (const Alert& a : alerts) {
      if (!expected.count({a.name, a.instance})) unexpected.insert(a.name + " " + a.state + " on " + a.instance);
      if (a.state == "firing") firing.insert({a.name, a.instance});
      if (a.name == "QuorlinDiskErrors" && a.instance == bad.instance()) alertAt = a.activeAt;
    }
  }
  // Still none other a few evaluations later.
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(1s);
    if (Alerts(port, &alerts))
      for (const Alert& a : alerts)
        if (!expected.count({a.name, a.instance})) unexpected.insert(a.name + " " + a.state + " on " + a.instance);
  }
  std::string all;
  for (const Alert& a : alerts) all += a.name + " " + a.state + " on " + a.instance + "\n";
  EXPECT_EQ(firing, expected) << all << log();
  EXPECT_TRUE(unexpected.empty()) << *unexpected.begin() << "\n" << all;
  ASSERT_GT(reportedAt, 0.0) << "the bad disk's errors never reached its metrics file:\n" << ReadFile(bad.metrics);
  ASSERT_GT(alertAt, 0.0) << all;
  std::printf("[ fleet    ] %d nodes: the disk error alert active %.2f s after the file reported it\n", count,
              alertAt - reportedAt);
  EXPECT_LE(alertAt - reportedAt, 3 * kEvaluationSeconds) << "within 3 evaluation intervals";

  // The dashboard's queries of deploy/README.md on this fleet: the failed
  // node and why, the ended one, every node's throughput.
  const nlohmann::json failed = Query(port,
      "label_replace(sum by (instance) (quorlin_memory_bad_pages_total) > 0, \"why\", \"memory\", \"\", \"\")"
      " or label_replace(sum by (instance) (quorlin_disk_read_errors_total) > 0, \"why\", \"disk\", \"\", \"\")"
      " or label_replace(sum by (instance) (quorlin_cpu_errors_total) > 0, \"why\", \"cpu\", \"\", \"\")"
      " or label_replace(sum by (instance) (quorlin_disk_smart_errors_total) > 0, \"why\", \"smart\", \"\", \"\")"
      " or label_replace(sum by (instance) (quorlin_machine_errors_total) > 0, \"why\", \"machine\", \"\", \"\")");
  ASSERT_EQ(failed.size(), 1u) << failed.dump();
  EXPECT_EQ(failed[0]["metric"].value("instance", ""), bad.instance()) << failed.dump();
  EXPECT_EQ(failed[0]["metric"].value("why", ""), "disk") << failed.dump();
  const nlohmann::json ended = Query(port, "quorlin_up == 0");
  ASSERT_EQ(ended.size(), 1u) << ended.dump();
  EXPECT_EQ(ended[0]["metric"].value("instance", ""), ends.instance());
  std::set<std::string> reading;
  for (const auto& s : Query(port, "sum by (instance) (quorlin_disk_read_bytes_total) > 0"))
    reading.insert(s["metric"].value("instance", ""));
  EXPECT_EQ(static_cast<int>(reading.size()), count);

  // What the fleet costs Prometheus: quorlin series per node, all series of
  // a node_exporter that serves the textfile alone, the scrape's duration.
  std::map<std::string, double> quorlinSeries, nodeSeries, scrapeSeconds;
  for (const auto& s : Query(port, "count by (instance) ({__name__=~\"quorlin_.+\"})"))
    quorlinSeries[s["metric"].value("instance", "")] = std::stod(s["value"][1].get<std::string>());
  for (const auto& s : Query(port, "scrape_samples_scraped"))
    nodeSeries[s["metric"].value("instance", "")] = std::stod(s["value"][1].get<std::string>());
  for (const auto& s : Query(port, "max_over_time(scrape_duration_seconds[1m])"))
    scrapeSeconds[s["metric"].value("instance", "")] = std::stod(s["value"][1].get<std::string>());
  double fewest = 1e9, most = 0.0, slowest = 0.0;
  for (const auto& node : nodes) {
    EXPECT_GT(quorlinSeries[node->instance()], 0.0) << node->instance();
    fewest = std::min(fewest, quorlinSeries[node->instance()]);
    most = std::max(most, quorlinSeries[node->instance()]);
    slowest = std::max(slowest, scrapeSeconds[node->instance()]);
    if (node->role == Role::kRuns && count > 4) continue;
    std::printf("[ fleet    ] %s (%s): %.0f quorlin series, %.0f samples a scrape, slowest scrape %.1f ms\n",
                node->instance().c_str(), RoleName(node->role), quorlinSeries[node->instance()],
                nodeSeries[node->instance()], 1000 * scrapeSeconds[node->instance()]);
  }
  std::printf("[ fleet    ] %d nodes: %.0f to %.0f quorlin series a node, slowest scrape %.1f ms\n", count, fewest, most,
              1000 * slowest);
  const CliResult r = ends.run.Finish(30);
  EXPECT_TRUE(r.exited && r.status == 0) << r.status << " " << r.err;
  std::printf("[ fleet    ] %d nodes in %.1f s\n", count,
              std::chrono::duration<double>(Clock::now() - began).count());
#endif
}

}  // namespace
