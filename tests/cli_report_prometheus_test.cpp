// The metrics file against the real tools of a fleet's monitoring: Debian's
// promtool checks it, and node_exporter's textfile collector serves it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cli/report/report_sinks.h"
#include "cli_report_events.h"

namespace cli_report_test {
namespace {

// Checks the metrics file by writing one from synthetic run events and handing it to the installed
// tools. The promtool test feeds the file to the tool's standard input and wants exit status 0
// with no output, both mid-run and after the summary. The node_exporter test starts a real
// exporter on a loopback port over the scratch folder, polls it over HTTP and looks for the series
// in the response. A tool not found on PATH skips its test.
std::string Which(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t begin = 0;
  // The last entry sets end to the size, so begin passes it and the loop stops: "/a:/b" has size 5
  // and begin goes 0, 3, 6.
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(begin, end - begin) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    begin = end + 1;
  }
  return "";
}

// Runs `argv` with `input` on its standard input; its exit status and what
// it wrote to its standard output and error.
int RunTool(const std::vector<std::string>& argv, const std::string& inputPath, std::string* output) {
  int pipeOut[2];
  if (::pipe(pipeOut) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Standard output and error share one pipe, so the caller sees complaints from either in one
    // string.
    const int in = ::open(inputPath.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(pipeOut[1], 1);
    ::dup2(pipeOut[1], 2);
    ::close(pipeOut[0]);
    // The pointers borrow from argv, which must live until execv; execv needs the closing null.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeOut[1]);
  // Reading to the end comes before waitpid: a child blocked on a full pipe would never exit. The
  // end arrives only because the parent closed its own write end.
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeOut[0], buffer, sizeof buffer)) > 0) output->append(buffer, n);
  ::close(pipeOut[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 127 means the exec failed, -1 that the tool ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back.
  addr.sin_port = 0;
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(s);
  return ntohs(addr.sin_port);
}

// GET /metrics from 127.0.0.1:port; the whole response, "" when nobody answers.
std::string Scrape(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string response;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // With HTTP/1.0 the server closes the connection after its response, which ends the read loop.
    const std::string request =
        "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: text/plain\r\n\r\n";
    if (::write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      ssize_t n;
      while ((n = ::read(s, buffer, sizeof buffer)) > 0) response.append(buffer, n);
    }
  }
  ::close(s);
  return response;
}

class PrometheusToolsTest : public ScratchFolder {
 protected:
  // A metrics file of a run with every kind of series, mid-run or ended.
  std::filesystem::path WriteMetrics(bool ended) {
    // The textfile collector reads only files ending in .prom.
    const auto path = Path("quorlin.prom");
    std::string error;
    auto sink = cli::NewMetricsFileSink(path.string(), 5.0, &error);
    EXPECT_NE(sink, nullptr) << error;
    // The quote and the backslash in the drive name make the sink escape a label value.
    sink->OnStart(Start(2, true, {"vda", "odd\"name\\x"}));
    sink->OnUpdate(MemoryUpdate(1.0, Memory(0, 3)));
    sink->OnUpdate(CpuUpdate(1.0, kCpuPhaseBusy));
    // Its SMART watched, with counters and a rise.
    cli::LoadUpdate disk = DiskUpdate(1.0, Disk(1, "odd\"name\\x", 2));
    disk.disk.smartDevice = "/dev/sdb";
    // One counter rises from 0 to 8, the other stays at 1.
    disk.disk.smartFirst = {{"ata_5", 0}, {"ata_197", 1}};
    disk.disk.smartLast = {{"ata_5", 8}, {"ata_197", 1}};
    disk.disk.smartErrors = 1;
    sink->OnUpdate(disk);
    sink->OnError(MemoryError(1.5, 0, {Page(0, 0x5000, true)}, 1));
    sink->OnTick(At(5.0));
    if (ended) sink->OnSummary(Summary(6.0, {Page(0, 0x5000, true)}, 1));
    return path;
  }
};

TEST_F(PrometheusToolsTest, PromtoolFindsNothingToComplainAbout) {
  const std::string promtool = Which("promtool");
  if (promtool.empty()) GTEST_SKIP() << "promtool is missing (Debian package prometheus)";
  for (const bool ended : {false, true}) {
    const auto path = WriteMetrics(ended);
    // Fresh for each pass, since RunTool appends.
    std::string output;
    EXPECT_EQ(RunTool({promtool, "check", "metrics"}, path.string(), &output), 0) << output;
    EXPECT_EQ(output, "") << "lint problems, ended=" << ended;
  }
}

TEST_F(PrometheusToolsTest, NodeExporterServesTheQuorlinSeries) {
  const std::string exporter = Which("prometheus-node-exporter");
  if (exporter.empty())
    GTEST_SKIP() << "prometheus-node-exporter is missing (Debian package of that name)";
  WriteMetrics(false);
  const int port = FreePort();
  const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
  const std::string folder = "--collector.textfile.directory=" + m_dir.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(exporter.c_str(), exporter.c_str(), "--collector.disable-defaults",
            "--collector.textfile", folder.c_str(), listen.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string response;
  // Sleeps before each try, up to 100 times 50 ms, while the exporter starts.
  for (int i = 0; i < 100 && response.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    response = Scrape(port);
  }
  ::kill(pid, SIGTERM);
  // The exporter is stopped and reaped before the assertions, so a failing one leaves no process
  // behind.
  int status = 0;
  ::waitpid(pid, &status, 0);

  ASSERT_NE(response, "") << "node_exporter did not answer on port " << port;
  // Indexes are served counted from 1: memory 0 is tester 1, disk 1 is slot 2.
  for (const char* series : {
           "quorlin_up 1",
           "quorlin_memory_compare_passes_total{tester=\"1\"} 3",
           "quorlin_memory_bad_pages_total{pattern=\"page\",tester=\"1\"} 1",
           "quorlin_cpu_phase 1",
           "quorlin_disk_read_errors_total{drive=\"odd\\\"name\\\\x\",slot=\"2\"} 2",
           "# TYPE quorlin_disk_read_bytes_total counter",
       })
    EXPECT_NE(response.find(series), std::string::npos) << series << "\n" << response;
  // The collector's own verdict that it could read the file; the leading newline keeps the match
  // at a line's start.
  EXPECT_NE(response.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << response;
}

}  // namespace
}  // namespace cli_report_test
