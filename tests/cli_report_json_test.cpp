// JSON Lines and the log file, fed a scripted run and read back with a JSON
// parser.
#include <nlohmann/json.hpp>

#include "cli/report/report_json.h"
#include "cli/report/report_sinks.h"
#include "cli/report/report_text.h"
#include "cli_report_events.h"

#ifdef __linux__
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "support/small_tmpfs.h"

// fsync counted on its way to the C library's: a line the log file must keep
// through a machine's crash is one followed by a sync.
namespace cli_report_test {
std::atomic<int> g_syncs{0};
}  // namespace cli_report_test

extern "C" int fsync(int fd) {
  ++cli_report_test::g_syncs;
  using Fsync = int (*)(int);
  static const Fsync real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  return real ? real(fd) : -1;
}
#endif

namespace cli_report_test {
namespace {

using nlohmann::json;

json Parse(const std::string& line) {
  json object = json::parse(line, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(object.is_discarded()) << line;
  return object;
}

std::vector<json> ParseLines(const std::string& text) {
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "every object ends its line";
  std::vector<json> objects;
  for (const std::string& line : Lines(text)) objects.push_back(Parse(line));
  return objects;
}

// The scripted run: start, one update per load, a memory error with a page
// that has a physical address and one that has none, a disk error, summary.
void Script(cli::ReportSink& sink) {
  sink.OnStart(Start());
  sink.OnUpdate(MemoryUpdate(1.0, Memory(0, 3)));
  sink.OnUpdate(CpuUpdate(1.5, kCpuPhaseBusy));
  sink.OnUpdate(DiskUpdate(2.0, Disk(0, "vda", 2)));
  sink.OnError(MemoryError(2.5, 0, {Page(0, 0x5000, true), Page(0, 0x9000, false)}, 2));
  sink.OnError(DiskError(3.0, 0, "vda", 2, 2));
  sink.OnSummary(Summary(4.0, {Page(0, 0x5000, true), Page(0, 0x9000, false)}, 1));
}

struct Field {
  int line;
  const char* key;
  json expected;
};

// What each object of the script must carry, with units in the names.
const Field kFields[] = {
    {0, "type", "start"},
    {0, "version", "0.0.5.0"},
    {0, "duration_s", 90.0},
    {0, "wall_time", "2026-12-24T14:05:01.123Z"},
    {0, "wall_time_unix_ms", kStartWallMs},
    {0, "monotonic_s", 0.0},
    {1, "type", "memory"},
    {1, "tester", 1},
    {1, "size_mib", 16},
    {1, "state", 1},
    {1, "copy_time_s", 0.0025},
    {1, "copy_gib_per_s", 12.34},
    {1, "compare_time_s", 0.005},
    {1, "compare_gib_per_s", 6.25},
    {1, "compare_passes", 3},
    {1, "errors", 0},
    {1, "last_compare_unix_s", kStartWallMs / 1000 + 2},
    {1, "monotonic_s", 1.0},
    {1, "wall_time", "2026-12-24T14:05:02.123Z"},
    {2, "type", "cpu"},
    {2, "threads", 4},
    {2, "busy_ms", 5000},
    {2, "idle_ms", 5000},
    {2, "phase", "busy"},
    {3, "type", "disk"},
    {3, "slot", 1},
    {3, "drive", "vda"},
    {3, "bytes_read", 257949696},
    {3, "read_time_s", 0.5},
    {3, "mib_per_s", 492.0},
    {3, "errors", 2},
    {4, "type", "error"},
    {4, "load", "memory"},
    {4, "index", 1},
    {4, "tester", 1},
    {4, "drive", nullptr},
    {4, "new_errors", 2},
    {4, "errors", 2},
    {5, "type", "error"},
    {5, "load", "disk"},
    {5, "drive", "vda"},
    {5, "index", 1},
    {5, "slot", 1},
    {5, "new_errors", 2},
    {5, "pages", json::array()},
    {6, "type", "summary"},
    {6, "reason", "signal"},
    {6, "exit_status", 1},
    {6, "verdict", "fail"},
    {6, "elapsed_s", 4.0},
    {6, "memmap", json::array({"memmap=4K$0x1239000"})},
};

class JsonLinesTest : public ScratchFolder {
 protected:
  // The script written through a JSON Lines sink to a file, read back.
  std::vector<json> ScriptedObjects() {
    const auto path = Path("out.jsonl");
    std::FILE* out = std::fopen(path.string().c_str(), "wb");
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    Script(*cli::NewJsonLinesSink(out));
    std::fclose(out);
    return ParseLines(ReadAll(path));
  }
};

TEST_F(JsonLinesTest, EveryObjectCarriesItsFieldsWithTheirUnits) {
  const std::vector<json> objects = ScriptedObjects();
  ASSERT_EQ(objects.size(), 7u);
  for (const Field& f : kFields) {
    SCOPED_TRACE(std::to_string(f.line) + " " + f.key);
    ASSERT_TRUE(objects[f.line].contains(f.key)) << objects[f.line].dump();
    EXPECT_EQ(objects[f.line][f.key], f.expected);
  }
  for (const json& object : objects) {
    for (const char* key : {"type", "monotonic_s", "wall_time", "wall_time_unix_ms"})
      EXPECT_TRUE(object.contains(key)) << key << " in " << object.dump();
  }
  // One numbering: testers and slots from 1, and no "instance" left anywhere.
  for (const json& object : objects)
    EXPECT_EQ(object.dump().find("\"instance\""), std::string::npos) << object.dump();
  EXPECT_EQ(objects[0]["memory"][0]["tester"], 1);
  EXPECT_EQ(objects[0]["disks"][0]["slot"], 1);
  EXPECT_EQ(objects[4]["pages"][0]["tester"], 1);
  EXPECT_EQ(objects[6]["bad_pages"][0]["tester"], 1);
  EXPECT_EQ(objects[6]["memory"][0]["tester"], 1);
  EXPECT_EQ(objects[6]["disks"][0]["slot"], 1);
}

// The summary's verdict beside its reason and status: what the run proves.
TEST(JsonSummary, TheVerdictIsNamedBesideTheReasonAndStatus) {
  const struct {
    cli::Verdict verdict;
    int status;
    const char* name;
  } cases[] = {{cli::Verdict::kPass, 0, "pass"},
               {cli::Verdict::kFail, 1, "fail"},
               {cli::Verdict::kRefused, 2, "refused"},
               {cli::Verdict::kIncomplete, 3, "incomplete"}};
  for (const auto& c : cases) {
    cli::RunSummary summary = Summary(4.0, {}, c.status);
    summary.verdict = c.verdict;
    const json s = json::parse(cli::JsonLine(cli::SummaryJson(summary)));
    EXPECT_EQ(s["verdict"], c.name);
    EXPECT_EQ(s["exit_status"], c.status);
    EXPECT_EQ(s["reason"], "signal");
  }
}

TEST_F(JsonLinesTest, BadPagesGiveAddressesAndKernelParametersWhereKnown) {
  const std::vector<json> objects = ScriptedObjects();
  ASSERT_EQ(objects.size(), 7u);

  for (const json& pages : {objects[4]["pages"], objects[6]["bad_pages"]}) {
    ASSERT_EQ(pages.size(), 2u) << pages.dump();
    EXPECT_EQ(pages[0]["offset"], 0x5000);
    EXPECT_EQ(pages[0]["virtual_address"], "0x7f0000005000");
    EXPECT_EQ(pages[0]["physical_address"], "0x1239000");
    EXPECT_EQ(pages[1]["offset"], 0x9000);
    EXPECT_EQ(pages[1]["virtual_address"], "0x7f0000009000");
    EXPECT_TRUE(pages[1]["physical_address"].is_null());
  }
  // The per-load arrays of the summary have the updates' fields.
  EXPECT_EQ(objects[6]["memory"][0]["compare_passes"], 3);
  EXPECT_EQ(objects[6]["memory"][0]["errors"], 2);
  EXPECT_EQ(objects[6]["cpu"]["phase"], "idle");
  EXPECT_EQ(objects[6]["disks"][0]["bytes_read"], 257949696);
}

TEST_F(JsonLinesTest, EachLineIsFlushedAsItIsWritten) {
  const auto path = Path("out.jsonl");
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  auto sink = cli::NewJsonLinesSink(out);
  sink->OnStart(Start());
  sink->OnUpdate(MemoryUpdate(1.0, Memory(0, 3)));
  // Read while the stream is still open: the lines must have left its buffer.
  const std::vector<json> objects = ParseLines(ReadAll(path));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[1]["type"], "memory");
  sink.reset();
  std::fclose(out);
}

TEST_F(JsonLinesTest, ADriveNameThatIsNotUtf8StillGivesValidJson) {
  const auto path = Path("out.jsonl");
  std::FILE* out = std::fopen(path.string().c_str(), "wb");
  ASSERT_NE(out, nullptr);
  auto sink = cli::NewJsonLinesSink(out);
  sink->OnUpdate(DiskUpdate(1.0, Disk(0, "sd\xff\"x")));
  std::fclose(out);
  const std::vector<json> objects = ParseLines(ReadAll(path));
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["drive"], "sd\xEF\xBF\xBD\"x");
}

// The summary lists what each output file could not keep; none, an empty
// list.
TEST(JsonSummary, OutputsLostAreListedWithTheirPathsAndReasons) {
  cli::RunSummary summary = Summary(4.0, {}, 2);
  EXPECT_EQ(cli::SummaryJson(summary)["outputs_lost"], json::array());
  summary.outputLosses = {{"log", "/x/run.log", 3, false, "cannot write /x/run.log: No space left on device"},
                          {"metrics", "/x/q.prom", 0, true, "cannot write /x/q.prom: No space left on device"}};
  const json lost = json::parse(cli::SummaryJson(summary).dump())["outputs_lost"];
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0], json({{"output", "log"},
                           {"path", "/x/run.log"},
                           {"lines_lost", 3},
                           {"never_written", false},
                           {"reason", "cannot write /x/run.log: No space left on device"}}));
  EXPECT_EQ(lost[1]["output"], "metrics");
  EXPECT_EQ(lost[1]["never_written"], true);
}

// Each instance's failing bits: the OR of its pages' bits and, per bit, the
// pages it differed in; the other instance's pages count for it alone.
TEST(JsonSummary, FailingBitsAreEachInstancesOwn) {
  const auto page = [](int instance, std::int64_t offset, std::uint64_t expected, std::uint64_t actual) {
    cli::BadPage p;
    p.instance = instance;
    p.offset = offset;
    p.pattern = MemoryPattern::kInversions;
    p.firstBadOffset = offset + 64;
    p.expected = expected;
    p.actual = actual;
    return p;
  };
  cli::RunSummary summary = Summary(4.0,
                                    {page(0, 4096, 0x5555, 0x5557), page(0, 8192, 0xff, 0x7f),
                                     page(1, 0, 0, 1ull << 63), page(0, 12288, 0x10, 0x12)},
                                    1);
  summary.memory.push_back(Memory(1, 3, 1));
  const json s = json::parse(cli::SummaryJson(summary).dump());
  EXPECT_EQ(s["memory"][0]["failing_bits"], "0x0000000000000082");
  EXPECT_EQ(s["memory"][1]["failing_bits"], "0x8000000000000000");
  std::vector<int> bits0(64, 0), bits1(64, 0);
  bits0[1] = 2;
  bits0[7] = 1;
  bits1[63] = 1;
  EXPECT_EQ(s["memory"][0]["bit_errors"], json(bits0));
  EXPECT_EQ(s["memory"][1]["bit_errors"], json(bits1));
  EXPECT_EQ(s["bad_pages"][1]["pattern"], "inversions");
  EXPECT_EQ(s["bad_pages"][1]["first_bad_offset"], 8192 + 64);
  EXPECT_EQ(s["bad_pages"][1]["expected"], "0x00000000000000ff");
  EXPECT_EQ(s["bad_pages"][1]["actual"], "0x000000000000007f");
  EXPECT_EQ(s["bad_pages"][1]["bits"], "0x0000000000000080");
}

// A disk's figures carry its latency classes (reads under each bound, not
// cumulated), the sum of its read times and its slow reads; a slow read
// comes as a warning with its offset, bytes and time; the summary lists
// them and says whether they fail the run.
TEST(JsonSlowReads, ClassesWarningsAndTheSummarysList) {
  cli::DiskFigures d = Disk(0, "vda");
  const std::int64_t classes[kDiskLatencyClasses] = {120, 7, 0, 3, 2, 1};
  for (int c = 0; c < kDiskLatencyClasses; ++c) d.status.m_nLatencyCounts[c] = classes[c];
  d.status.m_dLatencySeconds = 2.75;
  d.status.m_nSlowReads = 2;
  const json update = json::parse(cli::UpdateJson(DiskUpdate(2.0, d)).dump());
  EXPECT_EQ(update["latency_ms_classes"],
            json({{"5", 120}, {"20", 7}, {"50", 0}, {"150", 3}, {"500", 2}, {"inf", 1}}));
  EXPECT_EQ(update["timed_read_s"], 2.75);
  EXPECT_EQ(update["slow_read_count"], 2);

  cli::SlowReadWarning w;
  w.at = At(2.5);
  w.index = 0;
  w.drive = "vda";
  w.read = DiskSlowRead{3 * 1048576, 1048576, true, 612.3456789};
  w.totalSlowReads = 2;
  w.slowReadMs = 500;
  w.failsRun = true;
  const json warning = json::parse(cli::WarningJson(w).dump());
  EXPECT_EQ(warning, json({{"type", "warning"},
                           {"monotonic_s", 2.5},
                           {"elapsed_s", 2.5},
                           {"wall_time", "2026-12-24T14:05:03.623Z"},
                           {"wall_time_unix_ms", kStartWallMs + 2500},
                           {"warning", "slow_read"},
                           {"load", "disk"},
                           {"index", 1},
                           {"slot", 1},
                           {"drive", "vda"},
                           {"offset", 3 * 1048576},
                           {"bytes", 1048576},
                           {"ms", 612.346},
                           {"failed", true},
                           {"slow_reads", 2},
                           {"slow_read_ms", 500},
                           {"fails_run", true}}));

  cli::RunSummary summary = Summary(4.0, {}, 1);
  summary.disks[0] = d;
  summary.disks[0].slowReads = {w.read, DiskSlowRead{0, 4096, false, 700.0}};
  summary.failOnSlow = true;
  summary.slowReadsFailed = true;
  const json s = json::parse(cli::SummaryJson(summary).dump());
  EXPECT_EQ(s["disks"][0]["slow_read_count"], 2);
  EXPECT_EQ(s["disks"][0]["slow_reads"],
            json::parse(R"([{"offset":3145728,"bytes":1048576,"ms":612.346,"failed":true},
                            {"offset":0,"bytes":4096,"ms":700.0,"failed":false}])"));
  EXPECT_EQ(s["slow_read_ms"], 500);
  EXPECT_EQ(s["fail_on_slow"], true);
  EXPECT_EQ(s["slow_reads_failed"], true);
  const json start = json::parse(cli::StartJson(Start()).dump());
  EXPECT_EQ(start["slow_read_ms"], 500);
  EXPECT_EQ(start["fail_on_slow"], false);
  EXPECT_EQ(start["disks"][0]["latency_ms_classes"]["inf"], 0);
}

TEST(JsonTimes, WallTimeIsIsoUtcWithMilliseconds) {
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {1709210096789, "2024-02-29T12:34:56.789Z"},
      {kStartWallMs, "2026-12-24T14:05:01.123Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::IsoUtcTime(c.ms), c.text) << c.ms;
}

class LogFileTest : public ScratchFolder {};

TEST_F(LogFileTest, KeepsEveryLineWrittenBeforeACrash) {
  const auto path = Path("run.log");
  { std::ofstream(path) << "{\"type\":\"earlier run\"}\n"; }
  std::string error;
  auto sink = cli::NewLogFileSink(path.string(), &error);
  ASSERT_NE(sink, nullptr) << error;

  sink->OnStart(Start());
  sink->OnUpdate(MemoryUpdate(1.0, Memory(0, 3)));
  // The process could die here: what it wrote is already the file's.
  EXPECT_EQ(Lines(ReadAll(path)).size(), 3u);
  sink->OnError(MemoryError(2.5, 0, {Page(0, 0x5000, true)}, 1));

  // Read with the sink still open, as after a crash.
  const std::vector<json> objects = ParseLines(ReadAll(path));
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[0]["type"], "earlier run") << "appended, not replaced";
  EXPECT_EQ(objects[1]["type"], "start");
  EXPECT_EQ(objects[2]["type"], "memory");
  EXPECT_EQ(objects[3]["type"], "error");
  EXPECT_EQ(objects[3]["pages"][0]["physical_address"], "0x1239000");

  sink->OnSummary(Summary(4.0, {Page(0, 0x5000, true)}, 1));
  const std::vector<json> all = ParseLines(ReadAll(path));
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[4]["type"], "summary");
  EXPECT_EQ(all[4]["memmap"], json::array({"memmap=4K$0x1239000"}));
}

#ifdef __linux__
// The start, each error and the summary are on the disk before the sink goes
// on; the updates in between need not be.
TEST_F(LogFileTest, TheStartEveryErrorAndTheSummaryAreSynced) {
  std::string error;
  auto sink = cli::NewLogFileSink(Path("run.log").string(), &error);
  ASSERT_NE(sink, nullptr) << error;
  int before = g_syncs.load();
  sink->OnStart(Start());
  EXPECT_GE(g_syncs.load(), before + 1) << "the start";
  before = g_syncs.load();
  sink->OnUpdate(MemoryUpdate(1.0, Memory(0, 3)));
  sink->OnError(MemoryError(2.5, 0, {Page(0, 0x5000, true)}, 1));
  EXPECT_GE(g_syncs.load(), before + 1) << "a memory error";
  before = g_syncs.load();
  sink->OnError(DiskError(3.0, 0, "vda", 2, 2));
  EXPECT_GE(g_syncs.load(), before + 1) << "a disk error";
  before = g_syncs.load();
  sink->OnSummary(Summary(4.0, {Page(0, 0x5000, true)}, 1));
  EXPECT_GE(g_syncs.load(), before + 1) << "the summary";
}
#endif

TEST_F(LogFileTest, AFileThatCannotBeOpenedGivesNoSinkAndTheReason) {
  std::string error;
  auto sink = cli::NewLogFileSink(Path("missing").string() + "/run.log", &error);
  EXPECT_EQ(sink, nullptr);
  EXPECT_NE(error.find("run.log"), std::string::npos) << error;
}

// A log whose last line was cut short (a full disk at an earlier run's
// end) gets that line ended first: the new lines stay lines of their own.
TEST_F(LogFileTest, ALineLeftCutShortIsEndedBeforeTheNewLines) {
  const auto path = Path("run.log");
  { std::ofstream(path, std::ios::binary) << "{\"type\":\"earlier\"}\n{\"type\":\"summ"; }
  std::string error;
  auto sink = cli::NewLogFileSink(path.string(), &error);
  ASSERT_NE(sink, nullptr) << error;
  sink->OnStart(Start());
  sink->OnSummary(Summary(4.0, {}, 0));
  const std::vector<std::string> lines = Lines(ReadAll(path));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "{\"type\":\"summ");
  EXPECT_EQ(Parse(lines[2])["type"], "start");
  EXPECT_EQ(Parse(lines[3])["type"], "summary");
}

// What a sink wrote to its problems stream, one string per line.
std::vector<std::string> ProblemLines(std::FILE* problems) {
  std::fflush(problems);
  std::rewind(problems);
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, problems)) text += buffer;
  std::fseek(problems, 0, SEEK_END);
  return Lines(text);
}

// Deleted under the run (a rotation that removes the file, a slip of the
// hand): the next line makes a new file at the path, and says so once.
TEST_F(LogFileTest, AFileDeletedMidRunIsMadeAnewAtItsPath) {
  const auto path = Path("run.log");
  std::FILE* problems = std::tmpfile();
  ASSERT_NE(problems, nullptr);
  std::string error;
  auto sink = cli::NewLogFileSink(path.string(), &error, problems);
  ASSERT_NE(sink, nullptr) << error;
  sink->OnStart(Start());
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (ec) GTEST_SKIP() << "an open file cannot be deleted here: " << ec.message();
  if (std::filesystem::exists(path))
    GTEST_SKIP() << "this system keeps a deleted file's name while the file is open";
  sink->OnTick(At(1.0));
  sink->OnUpdate(MemoryUpdate(1.5, Memory(0, 3)));
  sink->OnSummary(Summary(4.0, {}, 0));
  const std::vector<json> objects = ParseLines(ReadAll(path));
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["type"], "memory");
  EXPECT_EQ(objects[1]["type"], "summary");
  EXPECT_EQ(objects[1]["outputs_lost"], json::array());
  const std::vector<std::string> lines = ProblemLines(problems);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(path.string()), std::string::npos) << lines[0];
  std::vector<cli::OutputLoss> losses;
  sink->NoteLoss(&losses);
  EXPECT_TRUE(losses.empty());
  std::fclose(problems);
}

#ifdef __linux__
// A file system that fills up under the run: one line on the problems
// stream with the path and the reason; the lines wait, the one cut short
// included, and reach the file whole once there is room again; what never
// does is counted in the summary.
class LogOnAFullDiskTest : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::string why;
    if (!m_fs.Mount(Path("small").string(), 64 * 1024, &why)) GTEST_SKIP() << why;
    m_problems = std::tmpfile();
    ASSERT_NE(m_problems, nullptr);
  }
  void TearDown() override {
    if (m_problems) std::fclose(m_problems);
    m_fs.Unmount();
    LogFileTest::TearDown();
  }
  std::string LogPath() const { return m_fs.File("run.log"); }
  SmallTmpfs m_fs;
  std::FILE* m_problems = nullptr;
};

TEST_F(LogOnAFullDiskTest, FailedLinesAreToldOnceKeptAndWrittenWholeWhenThereIsRoom) {
  std::string error;
  auto sink = cli::NewLogFileSink(LogPath(), &error, m_problems);
  ASSERT_NE(sink, nullptr) << error;
  sink->OnStart(Start());
  ASSERT_TRUE(m_fs.Fill());
  // Beyond the room left in the log's last page.
  const int updates = 40;
  for (int i = 0; i < updates; ++i) sink->OnUpdate(MemoryUpdate(1.0 + i * 0.01, Memory(0, i)));
  sink->OnError(MemoryError(1.5, 0, {Page(0, 0x5000, true)}, 1));
  sink->OnTick(At(2.0));
  std::vector<std::string> problems = ProblemLines(m_problems);
  ASSERT_EQ(problems.size(), 1u) << "one line for the spell, not one per line";
  EXPECT_NE(problems[0].find(LogPath()), std::string::npos) << problems[0];
  EXPECT_NE(problems[0].find(std::strerror(ENOSPC)), std::string::npos) << problems[0];

  m_fs.Unfill();
  sink->OnTick(At(3.0));
  std::vector<json> objects = ParseLines(ReadAll(LogPath()));
  ASSERT_EQ(objects.size(), 1u + updates + 1) << "every line, the one cut short made whole";
  for (int i = 0; i < updates; ++i) EXPECT_EQ(objects[1 + i]["compare_passes"], i);
  EXPECT_EQ(objects.back()["type"], "error");

  // A new spell gets its own line; the summary that cannot be written is
  // the log's loss.
  ASSERT_TRUE(m_fs.Fill());
  for (int i = 0; i < updates; ++i) sink->OnUpdate(MemoryUpdate(4.0 + i * 0.01, Memory(0, i)));
  sink->OnSummary(Summary(5.0, {}, 0));
  EXPECT_EQ(ProblemLines(m_problems).size(), 2u);
  std::vector<cli::OutputLoss> losses;
  sink->NoteLoss(&losses);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].output, "log");
  EXPECT_EQ(losses[0].path, LogPath());
  EXPECT_FALSE(losses[0].neverWritten);
  EXPECT_GE(losses[0].linesLost, 1);
  EXPECT_LE(losses[0].linesLost, updates + 1);
  EXPECT_NE(losses[0].reason.find(std::strerror(ENOSPC)), std::string::npos) << losses[0].reason;
}

// Deleted while a line is cut short in it (room made by removing the full
// log): the new file starts with a whole line, the cut one counted lost.
TEST_F(LogOnAFullDiskTest, ALogDeletedWhileALineIsCutShortStartsAnewWithWholeLines) {
  std::string error;
  auto sink = cli::NewLogFileSink(LogPath(), &error, m_problems);
  ASSERT_NE(sink, nullptr) << error;
  sink->OnStart(Start());
  // A note long enough to leave 100 bytes of the file's last 4 KiB page, so
  // that a full disk cuts the next line however long the lines are.
  cli::RunNote note;
  note.at = At(0.5);
  note.source = "test";
  const std::size_t bare = cli::JsonLine(cli::NoteJson(note)).size();
  const std::size_t written = ReadAll(LogPath()).size();
  note.text.assign((2 * 4096 - 100 - (written + bare) % 4096) % 4096, 'n');
  sink->OnNote(note);
  ASSERT_EQ(ReadAll(LogPath()).size() % 4096, 4096u - 100u);
  ASSERT_TRUE(m_fs.Fill());
  for (int i = 0; i < 40; ++i) sink->OnUpdate(MemoryUpdate(1.0 + i * 0.01, Memory(0, i)));
  const std::string cut = ReadAll(LogPath());
  ASSERT_NE(cut.back(), '\n') << "the fixture should have cut a line short";
  ASSERT_EQ(::unlink(LogPath().c_str()), 0);
  m_fs.Unfill();
  sink->OnTick(At(2.0));
  sink->OnSummary(Summary(3.0, {}, 0));
  const std::vector<json> objects = ParseLines(ReadAll(LogPath()));
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects.back()["type"], "summary");
  const std::int64_t before = static_cast<std::int64_t>(Lines(cut).size()) - 1;  // whole ones
  std::vector<cli::OutputLoss> losses;
  sink->NoteLoss(&losses);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].linesLost, 1);
  EXPECT_EQ(before + 1 + static_cast<std::int64_t>(objects.size()), 1 + 1 + 40 + 1);
}

// Lines wait up to a bound (1 MiB); beyond it they are counted as lost, and
// the ones that waited are written once there is room again.
TEST_F(LogOnAFullDiskTest, LinesBeyondTheBoundAreCountedTheOthersWrittenLater) {
  m_fs.Unmount();
  std::string why;
  ASSERT_TRUE(m_fs.Mount(Path("small").string(), 4 << 20, &why)) << why;
  ASSERT_TRUE(m_fs.Fill());
  std::string error;
  auto sink = cli::NewLogFileSink(LogPath(), &error, m_problems);
  ASSERT_NE(sink, nullptr) << error;
  sink->OnStart(Start());
  const cli::LoadUpdate update = MemoryUpdate(1.0, Memory(0, 5));
  const std::size_t lineBytes = cli::JsonLine(cli::UpdateJson(update)).size();
  const int updates = static_cast<int>((std::size_t{1} << 20) / lineBytes) + 100;
  for (int i = 0; i < updates; ++i) sink->OnUpdate(update);
  EXPECT_EQ(ProblemLines(m_problems).size(), 1u);
  m_fs.Unfill();
  sink->OnTick(At(2.0));
  sink->OnSummary(Summary(3.0, {}, 0));
  const std::vector<json> objects = ParseLines(ReadAll(LogPath()));
  std::vector<cli::OutputLoss> losses;
  sink->NoteLoss(&losses);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_FALSE(losses[0].neverWritten);
  EXPECT_GE(losses[0].linesLost, 100);
  EXPECT_LE(losses[0].linesLost, 110);
  EXPECT_EQ(static_cast<std::int64_t>(objects.size()) + losses[0].linesLost, updates + 2);
  EXPECT_EQ(objects.front()["type"], "start");
  EXPECT_EQ(objects.back()["type"], "summary");
  EXPECT_EQ(objects.back()["outputs_lost"][0]["lines_lost"], losses[0].linesLost);
}

// A log that never took a line says so, with every line counted.
TEST_F(LogOnAFullDiskTest, ALogThatNeverTookALineSaysSo) {
  ASSERT_TRUE(m_fs.Fill());
  std::string error;
  auto sink = cli::NewLogFileSink(LogPath(), &error, m_problems);
  ASSERT_NE(sink, nullptr) << error;
  sink->OnStart(Start());
  for (int i = 0; i < 3; ++i) sink->OnUpdate(MemoryUpdate(1.0 + i, Memory(0, i)));
  sink->OnTick(At(4.0));
  sink->OnSummary(Summary(5.0, {}, 0));
  EXPECT_EQ(ProblemLines(m_problems).size(), 1u);
  std::vector<cli::OutputLoss> losses;
  sink->NoteLoss(&losses);
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_TRUE(losses[0].neverWritten);
  EXPECT_EQ(losses[0].linesLost, 5) << "the start, every update and the summary";
  EXPECT_EQ(ReadAll(LogPath()), "");
}
#endif

}  // namespace
}  // namespace cli_report_test
