// The files shipped in deploy/ against the real tools (promtool,
// systemd-analyze), and quorlin-cli as systemd and a fleet's monitoring see a
// real run of it: its notices on a socket of the test's own, its journal
// priorities, its metrics file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "cli/options.h"
#include "cli/report/report_sinks.h"
#include "platform/service_manager.h"
#include "support/present_drive.h"
#include "support/cli_process.h"
#include "support/loopback_servers.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

const std::string kDeploy = QUORLIN_DEPLOY;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The words of `text` split at spaces and tabs, as systemd splits an
// unbraced $VARIABLE of ExecStart=.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

#define SKIP_WITHOUT(variable, tool, package)  \
  const std::string variable = run_tool::Which(tool); \
  if (variable.empty()) GTEST_SKIP() << tool " is missing (Debian package " package ")"

TEST(AlertRules, PromtoolChecksThemAndTheirUnitTestsPass) {
  SKIP_WITHOUT(promtoolPath, "promtool", "prometheus");
  const std::string folder = kDeploy + "/prometheus";
  std::string output;
  EXPECT_EQ(run_tool::Run({promtoolPath, "check", "rules", "quorlin-rules.yml"}, &output, folder), 0) << output;
  EXPECT_NE(output.find("SUCCESS: 7 rules found"), std::string::npos) << output;
  output.clear();
  EXPECT_EQ(run_tool::Run({promtoolPath, "test", "rules", "quorlin-rules.test.yml"}, &output, folder), 0)
      << output;
  EXPECT_NE(output.find("SUCCESS"), std::string::npos) << output;
}

// The scrape configuration example is one Prometheus loads, with the rules.
TEST(ScrapeConfig, PromtoolChecksItAndItsRules) {
  SKIP_WITHOUT(promtoolPath, "promtool", "prometheus");
  std::string output;
  EXPECT_EQ(run_tool::Run({promtoolPath, "check", "config", "prometheus.yml"}, &output, kDeploy + "/prometheus"), 0)
      << output;
  EXPECT_NE(output.find("SUCCESS: 1 rule files found"), std::string::npos) << output;
  EXPECT_NE(output.find("SUCCESS: 7 rules found"), std::string::npos) << output;
}

// The unit in a root of its own beside the host's units, with quorlin-cli
// where ExecStart= looks for it: systemd-analyze finds nothing to say. It
// warns rather than fails on an unknown key or a bad value, so any output
// is a failure. Man pages are checked where they are installed, not here.
TEST(SystemdUnit, SystemdAnalyzeVerifiesIt) {
  SKIP_WITHOUT(systemdAnalyze, "systemd-analyze", "systemd");
  std::string units;
  for (const char* dir : {"/usr/lib/systemd/system", "/lib/systemd/system"})
    if (std::filesystem::exists(std::string(dir) + "/sysinit.target")) {
      units = dir;
      break;
    }
  if (units.empty()) GTEST_SKIP() << "no systemd units on this machine to verify against";
  TempDir root;
  namespace fs = std::filesystem;
  fs::create_directories(root.File("usr/lib/systemd"));
  fs::copy(units, root.File("usr/lib/systemd/system"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::create_directories(root.File("etc/systemd/system"));
  fs::create_directories(root.File("etc/default"));
  fs::create_directories(root.File("usr/local/bin"));
  fs::copy_file(kDeploy + "/systemd/quorlin-burnin.service", root.File("etc/systemd/system/quorlin-burnin.service"));
  fs::copy_file(kDeploy + "/systemd/quorlin-burnin.default", root.File("etc/default/quorlin-burnin"));
  fs::copy_file(QUORLIN_CLI, root.File("usr/local/bin/quorlin-cli"));
  std::string output;
  const int status = run_tool::Run({systemdAnalyze, "verify", "--man=no", "--root=" + root.path(),
                                    "/etc/systemd/system/quorlin-burnin.service"},
                                   &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");
}

// Installed by cmake --install under a prefix of its own, the unit starts the
// quorlin-cli installed with it, and verifies on this machine as it is.
TEST(SystemdUnit, TheInstalledUnitStartsTheInstalledProgram) {
  SKIP_WITHOUT(systemdAnalyze, "systemd-analyze", "systemd");
  if (!std::filesystem::exists("/usr/lib/systemd/system/sysinit.target") &&
      !std::filesystem::exists("/lib/systemd/system/sysinit.target"))
    GTEST_SKIP() << "no systemd units on this machine to verify against";
  TempDir prefix;
  std::string output;
  ASSERT_EQ(run_tool::Run({QUORLIN_CMAKE, "--install", QUORLIN_BUILD_DIR, "--prefix", prefix.path()}, &output), 0)
      << output;
  const std::string unit = prefix.File("lib/systemd/system/quorlin-burnin.service");
  bool execStart = false;
  for (const std::string& line : Lines(ReadFile(unit)))
    if (line.rfind("ExecStart=", 0) == 0) execStart = line.rfind("ExecStart=" + prefix.File("bin/quorlin-cli "), 0) == 0;
  EXPECT_TRUE(execStart) << ReadFile(unit);
  for (const char* file : {"README.md", "quorlin-burnin.default", "prometheus.yml", "quorlin-rules.yml",
                           "quorlin-rules.test.yml"})
    EXPECT_TRUE(std::filesystem::exists(prefix.File(std::string("share/doc/Quorlin/deploy/") + file))) << file;
  output.clear();
  EXPECT_EQ(run_tool::Run({systemdAnalyze, "verify", "--man=no", unit}, &output), 0) << output;
  EXPECT_EQ(output, "");
}

// What the unit must hold for a burn-in: its three sections, systemd told
// when the run is on, the right to lock and no lock limit, raw reads of the
// disks (so no PrivateDevices=), its options from the environment file.
TEST(SystemdUnit, HoldsWhatABurnInNeeds) {
  const std::vector<std::string> lines = Lines(ReadFile(kDeploy + "/systemd/quorlin-burnin.service"));
  const auto has = [&lines](const std::string& wanted) {
    for (const std::string& line : lines)
      if (line == wanted) return true;
    return false;
  };
  for (const char* wanted :
       {"[Unit]", "[Service]", "[Install]", "Type=notify", "NotifyAccess=main", "LimitMEMLOCK=infinity",
        "DevicePolicy=closed", "DeviceAllow=block-* r", "EnvironmentFile=-/etc/default/quorlin-burnin",
        "SuccessExitStatus=3", "WantedBy=multi-user.target", "KillMode=mixed"})
    EXPECT_TRUE(has(wanted)) << wanted;
  bool lockRight = false;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind("PrivateDevices=", 0), std::string::npos) << "would hide the disks: " << line;
    EXPECT_EQ(line.rfind("SuccessExitStatus=", 0) == 0 && line.find('1') != std::string::npos, false)
        << "a run with errors must leave the unit failed: " << line;
    if (line.rfind("AmbientCapabilities=", 0) == 0) lockRight = line.find("CAP_IPC_LOCK") != std::string::npos;
  }
  EXPECT_TRUE(lockRight);
}

// The options the unit runs with, its own and those of the shipped


// environment file, are a run for quorlin-cli, not bad usage.
TEST(SystemdUnit, ItsOptionsAreARun) {
  std::string unitOptions, fileOptions, execStart;
  for (const std::string& line : Lines(ReadFile(kDeploy + "/systemd/quorlin-burnin.service"))) {
    const std::string prefix = "Environment=\"QUORLIN_OPTIONS=";
    if (line.rfind(prefix, 0) == 0) unitOptions = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    if (line.rfind("ExecStart=", 0) == 0) execStart = line.substr(10);
  }
  for (const std::string& line : Lines(ReadFile(kDeploy + "/systemd/quorlin-burnin.default")))
    if (line.rfind("QUORLIN_OPTIONS=", 0) == 0) fileOptions = line.substr(16);
  ASSERT_FALSE(unitOptions.empty());
  ASSERT_FALSE(fileOptions.empty());
  std::vector<std::string> command = Words(execStart);
  ASSERT_FALSE(command.empty());
  ASSERT_EQ(command.back(), "$QUORLIN_OPTIONS");
  command.pop_back();
  for (std::string& word : command)  // %L: the logs' root of a system unit
    if (word.rfind("%L/", 0) == 0) word = "/var/log" + word.substr(2);
  for (const std::string& options : {unitOptions, fileOptions}) {
    std::vector<std::string> args = command;
    // The example's disks stand for this machine's: a drive it has.
    const std::string drive = PresentDrive();
    bool diskNext = false;
    for (const std::string& w : Words(options)) {
      if (diskNext && drive.empty()) {
        args.pop_back();  // no drive here: the run without its disks
      } else {
        args.push_back(diskNext ? drive : w);
      }
      diskNext = w == "--disk";
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    cli::RunOptions o;
    const cli::ParseResult r = cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), &o);
    EXPECT_TRUE(r.run) << options << ": " << r.err;
    EXPECT_TRUE(o.memory.enabled && o.memory.autoSize) << options;
    EXPECT_GT(o.durationSeconds, 0.0) << "a burn-in that ends: " << options;
    EXPECT_EQ(o.logPath, "/var/log/quorlin/burnin.jsonl");
  }
}

// A datagram socket of the test's own as NOTIFY_SOCKET, read while the run
// goes on.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval wait{0, 100 * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  // Every datagram that has come, until none has for 0.1 s.
  void Drain(std::vector<std::string>* notices) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) notices->emplace_back(buffer, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

TEST(ServiceNotices, ARunTellsSystemdWhenItIsOnHowItGoesAndThatItStops) {
  TempDir dir;
  const std::string socketPath = dir.File("notify");
  NotifySocket socket(socketPath);
  ASSERT_TRUE(socket.ok()) << std::strerror(errno);
  {
    // Whether this build can send at all (built without libsystemd it cannot).
    ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    const bool listening = platform::ServiceManagerListening();
    ::unsetenv("NOTIFY_SOCKET");
    if (!listening) GTEST_SKIP() << "built without libsystemd (Debian package libsystemd-dev)";
  }
  CliProcess p;
  p.AddEnvironment("NOTIFY_SOCKET=" + socketPath);
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--cpu", "1", "--busy", "0.2", "--idle", "0.2", "--duration", "4s"}));
  std::vector<std::string> notices;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (notices.empty() || notices.back().rfind("STATUS=ended", 0) != 0) {
    socket.Drain(&notices);
    if (std::chrono::steady_clock::now() > until) break;
  }
  const CliResult r = p.Finish(30);
  socket.Drain(&notices);
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;

  std::string all;
  for (const std::string& n : notices) all += "[" + n + "]\n";
  ASSERT_GE(notices.size(), 4u) << all;
  EXPECT_EQ(notices.front().rfind("READY=1\nSTATUS=0s of 4s: 0 errors; CPU 1 thread", 0), 0u) << all;
  int ready = 0, stopping = 0, running = 0;
  for (const std::string& n : notices) {
    ready += n.find("READY=1") != std::string::npos;
    stopping += n.rfind("STOPPING=1\n", 0) == 0;
    running += n.rfind("STATUS=", 0) == 0 && n.find(" of 4s: ") != std::string::npos;
  }
  EXPECT_EQ(ready, 1) << all;
  EXPECT_EQ(stopping, 1) << all;
  // About one a second: three or four in a run of 4 s, never one per update.
  EXPECT_GE(running, 2) << all;
  EXPECT_LE(running, 6) << all;
  EXPECT_EQ(notices[notices.size() - 2], "STOPPING=1\nSTATUS=stopping (duration): 0 errors") << all;
  EXPECT_EQ(notices.back(), "STATUS=ended (duration): 0 Errors Detected.") << all;
}

TEST(JournalPriorities, StandardErrorLinesOnTheJournalCarryThem) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    int status;
    const char* line;  // the start of standard error, after the priority
  } cases[] = {
      {{"--memory", "12x"}, 64, "quorlin-cli: --memory: "},
      {{"--cpu", "1", "--metrics", dir.File("none/q.prom")}, 2, "quorlin-cli: metrics: "},
      {{"--cpu", "1", "--log", "/proc/self"}, 2, "quorlin-cli: log: "},
  };
  for (const auto& c : cases) {
    for (const bool journal : {true, false}) {
      CliProcess p;
      if (journal) p.SetJournalStream(2);
      ASSERT_TRUE(p.Start(QUORLIN_CLI, c.args));
      const CliResult r = p.Finish(30);
      ASSERT_TRUE(r.exited);
      EXPECT_EQ(r.status, c.status) << r.err;
      const std::string expected = std::string(journal ? "<3>" : "") + c.line;
      EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

// Standard output on the journal: the run's lines at the journal's own
// priority, the verdict of a clean run a notice; a JOURNAL_STREAM that is
// standard error's leaves standard output as it is.
TEST(JournalPriorities, TheVerdictOfACleanRunIsANoticeOnTheJournal) {
  for (const int stream : {1, 2}) {
    CliProcess p;
    p.SetJournalStream(stream);
    ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--cpu", "1", "--busy", "0.2", "--idle", "0.2", "--duration", "1s"}));
    const CliResult r = p.Finish(30);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_NE(lines.front()[0], '<') << lines.front();
    if (stream == 1) {
      EXPECT_EQ(lines.back().rfind("<5>", 0), 0u) << r.out;
      EXPECT_NE(lines.back().find("0 Errors Detected."), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find('<'), std::string::npos) << r.out;
    }
  }
}

// A real run's metrics file with two labels of its own: promtool finds
// nothing to complain about, every series carries the labels, and the time
// of its last rewrite lies within the run.
TEST(RealMetrics, AShortRunsFileIsCleanAndLabelled) {
  SKIP_WITHOUT(promtoolPath, "promtool", "prometheus");
  TempDir dir;
  const std::string metrics = dir.File("quorlin.prom");
  const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--cpu", "1", "--busy", "0.2", "--idle", "0.2", "--duration", "2s",
                                    "--metrics", metrics, "--metrics-label", "run=night1",
                                    "--metrics-label", "rack=b\"7"}));
  const CliResult r = p.Finish(30);
  const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string output;
  EXPECT_EQ(run_tool::Run({promtoolPath, "check", "metrics"}, &output, "", metrics), 0) << output;
  EXPECT_EQ(output, "");
  const std::string labels = "run=\"night1\",rack=\"b\\\"7\"";
  int samples = 0;
  double lastUpdate = 0.0;
  for (const std::string& line : Lines(ReadFile(metrics))) {
    if (line.empty() || line[0] == '#') continue;
    ++samples;
    EXPECT_NE(line.find(labels + "} "), std::string::npos) << line;
    const std::string name = "quorlin_last_update_timestamp_seconds{";
    if (line.rfind(name, 0) == 0) lastUpdate = std::stod(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_GE(samples, 6);
  EXPECT_NE(ReadFile(metrics).find("quorlin_up{" + labels + "} 0\n"), std::string::npos);
  EXPECT_GE(lastUpdate, before - 1.0);
  EXPECT_LE(lastUpdate, after + 1.0);
}

// The value of the sample of `name` (with any labels) in a metrics text;
// -1 when there is none.
double SampleOf(const std::string& text, const std::string& name) {
  for (const std::string& line : Lines(text))
    if (line.rfind(name + " ", 0) == 0 || line.rfind(name + "{", 0) == 0)
      return std::stod(line.substr(line.rfind(' ') + 1));
  return -1.0;
}

// kill -9 leaves the file as the last rewrite made it: quorlin_up stays 1,
// and only the time of the last rewrite, which moved every 5 s while the run
// was alive, stops moving; that is what the stale-run alert watches.
TEST(RealMetrics, AKilledRunsFileStopsMovingWithUpStill1) {
  TempDir dir;
  const std::string metrics = dir.File("quorlin.prom");
  CliProcess p;
  ASSERT_TRUE(p.Start(QUORLIN_CLI, {"--cpu", "1", "--busy", "0.2", "--idle", "0.2", "--metrics", metrics}));
  std::string text;
  for (int i = 0; i < 200 && SampleOf(text, "quorlin_up") != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = ReadFile(metrics);
  }
  ASSERT_EQ(SampleOf(text, "quorlin_up"), 1) << text;
  const double first = SampleOf(text, "quorlin_last_update_timestamp_seconds");
  double moved = first;
  for (int i = 0; i < 200 && moved == first; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    moved = SampleOf(ReadFile(metrics), "quorlin_last_update_timestamp_seconds");
  }
  EXPECT_GE(moved - first, 4.5) << "rewritten on its 5 s clock while the run is alive";
  p.Signal(SIGKILL);
  const CliResult r = p.Finish(10);
  EXPECT_EQ(r.signal, SIGKILL);
  const double killedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string left = ReadFile(metrics);
  EXPECT_EQ(SampleOf(left, "quorlin_up"), 1) << left;
  const double last = SampleOf(left, "quorlin_last_update_timestamp_seconds");
  EXPECT_GE(last, moved);
  EXPECT_LE(last, killedAt);
}

// What a real Prometheus makes of the files of two runs on one machine,
// served by node_exporter and scraped every second. Every series arrives
// with the target's own instance and job beside tester, slot and the run's
// labels (nothing renamed to exported_*), the two runs stay two series, and
// the rules load and fire for the run that ended.
TEST(RealPrometheus, TwoRunsOnOneMachineArriveApartWithTheirLabels) {
  SKIP_WITHOUT(prometheus, "prometheus", "prometheus");
  SKIP_WITHOUT(exporter, "prometheus-node-exporter", "prometheus-node-exporter");
  TempDir dir;
  const std::string textfiles = dir.Dir("textfiles");
  for (const char* run : {"a", "b"}) {
    cli::MetricsFileOptions options;
    options.labels = {{"run", run}};
    std::string error;
    auto sink = cli::NewMetricsFileSink(textfiles + "/quorlin-" + run + ".prom", options, &error);
    ASSERT_NE(sink, nullptr) << error;
    cli::RunStart start;
    start.at = {0.0, 1798121101123};
    cli::MemoryFigures memory;
    memory.sizeMegabytes = 16;
    start.memory.push_back(memory);
    cli::DiskFigures disk;
    disk.drive = "sda";
    start.disks.push_back(disk);
    sink->OnStart(start);
    if (std::string(run) == "b") {
      cli::RunSummary summary;
      summary.at = {2.0, 1798121103123};
      sink->OnSummary(summary);
    }
  }
  const std::string host = "127.0.0.1";
  const int exporterPort = FreePortOn(host), prometheusPort = FreePortOn(host);
  const std::string config = dir.File("prometheus.yml");
  ASSERT_TRUE(dir.Write("prometheus.yml",
                        "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                        "rule_files:\n  - " + kDeploy + "/prometheus/quorlin-rules.yml\n"
                        "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                        "      - targets: ['127.0.0.1:" + std::to_string(exporterPort) + "']\n"));
  LoopbackServer nodeExporter({exporter, "--collector.disable-defaults", "--collector.textfile",
                               "--collector.textfile.directory=" + textfiles,
                               "--web.listen-address=127.0.0.1:" + std::to_string(exporterPort)},
                              dir.File("node_exporter.log"));
  LoopbackServer server({prometheus, "--config.file=" + config, "--storage.tsdb.path=" + dir.Dir("tsdb"),
                         "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)},
                        dir.File("prometheus.log"));

  nlohmann::json up, pages, alerts;
  bool ended = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    up = nlohmann::json::parse(HttpGet(host, prometheusPort, "/api/v1/query?query=quorlin_up"), nullptr, false);
    alerts = nlohmann::json::parse(HttpGet(host, prometheusPort, "/api/v1/alerts"), nullptr, false);
    if (up.is_discarded() || alerts.is_discarded()) continue;
    ended = false;
    for (const auto& alert : alerts["data"]["alerts"])
      ended = ended || (alert["labels"].value("alertname", "") == "QuorlinRunEnded" &&
                        alert.value("state", "") == "firing" && alert["labels"].value("run", "") == "b");
    if (up["data"]["result"].size() == 2 && ended) break;
  }
  ASSERT_FALSE(up.is_discarded()) << ReadFile(dir.File("prometheus.log"));
  ASSERT_EQ(up["data"]["result"].size(), 2u) << up.dump() << ReadFile(dir.File("prometheus.log"));
  const std::string target = "127.0.0.1:" + std::to_string(exporterPort);
  std::set<std::string> runs;
  for (const auto& series : up["data"]["result"]) {
    const nlohmann::json& labels = series["metric"];
    EXPECT_EQ(labels.value("instance", ""), target) << labels.dump();
    EXPECT_EQ(labels.value("job", ""), "node") << labels.dump();
    for (const auto& [name, value] : labels.items())
      EXPECT_EQ(name.rfind("exported_", 0), std::string::npos) << labels.dump();
    runs.insert(labels.value("run", ""));
    EXPECT_EQ(series["value"][1], labels.value("run", "") == "a" ? "1" : "0") << series.dump();
  }
  EXPECT_EQ(runs, (std::set<std::string>{"a", "b"}));
  pages = nlohmann::json::parse(
      HttpGet(host, prometheusPort, "/api/v1/query?query=quorlin_disk_read_errors_total%7Brun%3D%22a%22%7D"), nullptr,
      false);
  ASSERT_FALSE(pages.is_discarded());
  ASSERT_EQ(pages["data"]["result"].size(), 1u) << pages.dump();
  EXPECT_EQ(pages["data"]["result"][0]["metric"].value("slot", ""), "1") << pages.dump();
  EXPECT_EQ(pages["data"]["result"][0]["metric"].value("drive", ""), "sda") << pages.dump();
  EXPECT_TRUE(ended) << alerts.dump();
}

}  // namespace
