// A scripted headless run for the outputs' tests: its events with known
// figures, a scratch folder, and reading a file back whole.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/report/run_report.h"

namespace cli_report_test {

// 2026-12-24T14:05:01.123Z
constexpr std::int64_t kStartWallMs = 1798121101123;

// Moves both clocks together: seconds since the start, and the wall time that far after
// kStartWallMs. Adding 0.5 before the cast rounds to the nearest millisecond for times of zero or
// more, so a product just below a whole number doesn't lose one; 2.5 s adds 2500.
inline cli::Timestamp At(double seconds) {
  return {seconds, kStartWallMs + static_cast<std::int64_t>(seconds * 1000.0 + 0.5)};
}

// Figures of a 16 MB tester. Without passes the times and speeds stay at their defaults, as before
// a first compare.
inline cli::MemoryFigures Memory(int instance, std::int64_t passes = 0, std::int64_t errors = 0) {
  cli::MemoryFigures m;
  m.instance = instance;
  m.sizeMegabytes = 16;
  m.status.m_nState = 1;
  if (passes > 0) {
    // In whole seconds, unlike the start's milliseconds: the division drops the 123 ms, and the
    // compare falls two seconds later.
    m.status.m_nLastCompareTime = kStartWallMs / 1000 + 2;
    m.status.m_dCopyTime = 0.0025;
    m.status.m_dCopySpeed = 12.34;
    m.status.m_dCompareTime = 0.005;
    m.status.m_dCompareSpeed = 6.25;
  }
  m.status.m_nCompareCount = passes;
  m.status.m_nErrorCount = errors;
  return m;
}

// Busy and idle time are equal, so only the phase tells one call's figures from another's.
inline cli::CpuFigures Cpu(std::int32_t phase) {
  cli::CpuFigures c;
  c.threads = 4;
  c.busyMilliseconds = 5000;
  c.idleMilliseconds = 5000;
  c.phase = phase;
  return c;
}

// 246 MiB in 0.5 s: "492.00 MB/s", "0.24 GB Read".
inline cli::DiskFigures Disk(int slot, const std::string& drive, std::int64_t errors = 0,
                             std::int64_t bytes = 257949696, double seconds = 0.5) {
  cli::DiskFigures d;
  d.slot = slot;
  d.drive = drive;
  d.status.m_nBytesRead = bytes;
  d.status.m_dReadTime = seconds;
  d.status.m_nErrorCount = errors;
  return d;
}

// Instances and slots are numbered from 0 in the order given; the outputs show them from 1.
inline cli::RunStart Start(int memoryInstances = 1, bool cpu = true,
                           std::vector<std::string> drives = {"vda"}) {
  cli::RunStart s;
  s.at = At(0.0);
  s.version = "0.0.5.0";
  s.durationSeconds = 90.0;
  for (int i = 0; i < memoryInstances; ++i) s.memory.push_back(Memory(i));
  s.cpuRunning = cpu;
  s.cpu = Cpu(0);
  // Zero bytes and zero seconds: no disk has read anything yet at the start.
  for (std::size_t i = 0; i < drives.size(); ++i)
    s.disks.push_back(Disk(static_cast<int>(i), drives[i], 0, 0, 0.0));
  return s;
}

// An update of a load of `kind` at `t` seconds, its figures left to fill.
inline cli::LoadUpdate UpdateAt(double t, cli::LoadKind kind) {
  cli::LoadUpdate u;
  u.at = At(t);
  u.kind = kind;
  return u;
}

// Fills only the figures that belong to the kind; those of the other loads keep their defaults.
inline cli::LoadUpdate MemoryUpdate(double t, const cli::MemoryFigures& m) {
  cli::LoadUpdate u = UpdateAt(t, cli::LoadKind::kMemory);
  u.memory = m;
  return u;
}

inline cli::LoadUpdate CpuUpdate(double t, std::int32_t phase) {
  cli::LoadUpdate u = UpdateAt(t, cli::LoadKind::kCpu);
  u.cpu = Cpu(phase);
  return u;
}

inline cli::LoadUpdate DiskUpdate(double t, const cli::DiskFigures& d) {
  cli::LoadUpdate u = UpdateAt(t, cli::LoadKind::kDisk);
  u.disk = d;
  return u;
}

// Page at offset 0x5000 of a block at 0x7f0000000000; with a physical
// address 0x1234000 or without one.
inline cli::BadPage Page(int instance, std::int64_t offset, bool physical) {
  cli::BadPage p;
  p.instance = instance;
  p.offset = offset;
  // Offset 0x5000 gives 0x7f0000005000 here and, where known, the physical address 0x1239000.
  // Without one the address is 0, and the flag beside it is what says so.
  p.virtualAddress = 0x7f0000000000ull + static_cast<std::uint64_t>(offset);
  p.hasPhysicalAddress = physical;
  p.physicalAddress = physical ? 0x1234000ull + static_cast<std::uint64_t>(offset) : 0;
  return p;
}

// Errors of the load of `kind` numbered `index`: `newErrors` found at `t`
// seconds, `total` in all.
inline cli::ErrorEvent ErrorAt(double t, cli::LoadKind kind, int index, std::int64_t newErrors,
                               std::int64_t total) {
  cli::ErrorEvent e;
  e.at = At(t);
  e.kind = kind;
  e.index = index;
  e.newErrors = newErrors;
  e.totalErrors = total;
  return e;
}

// The number of new errors is the number of pages, while the total is the caller's, as earlier
// events may have added to it. The count is taken before the pages are moved away.
inline cli::ErrorEvent MemoryError(double t, int instance, std::vector<cli::BadPage> pages,
                                   std::int64_t total) {
  cli::ErrorEvent e = ErrorAt(t, cli::LoadKind::kMemory, instance,
                              static_cast<std::int64_t>(pages.size()), total);
  e.newPages = std::move(pages);
  return e;
}

// The page list stays empty, as pages belong to memory errors.
inline cli::ErrorEvent DiskError(double t, int slot, const std::string& drive,
                                 std::int64_t newErrors, std::int64_t total) {
  cli::ErrorEvent e = ErrorAt(t, cli::LoadKind::kDisk, slot, newErrors, total);
  e.drive = drive;
  return e;
}

// A run ended by a signal, with one memory instance, the CPU load and one disk. A test that needs
// other loads or another reason changes the returned value.
inline cli::RunSummary Summary(double t, std::vector<cli::BadPage> pages, int exitStatus) {
  cli::RunSummary s;
  s.at = At(t);
  s.reason = cli::EndReason::kSignal;
  s.exitStatus = exitStatus;
  // Status 1 gives a fail and 3 an incomplete run; all else, 2 included, gives a pass, so a test
  // of a refused run sets the verdict itself.
  s.verdict = exitStatus == 1   ? cli::Verdict::kFail
              : exitStatus == 3 ? cli::Verdict::kIncomplete
                                : cli::Verdict::kPass;
  // Reads the page count, so it must stay ahead of the move into badPages below.
  s.memory.push_back(Memory(0, 3, static_cast<std::int64_t>(pages.size())));
  s.cpuRan = true;
  s.cpu = Cpu(2);
  s.disks.push_back(Disk(0, "vda"));
  s.badPages = std::move(pages);
  return s;
}

// Binary mode keeps line ends as they were written. A file that can't be opened reads as empty, so
// a test that cares must check that it exists.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at each newline and leaves it out. A newline at the very end adds no empty line, an empty
// line in the middle is kept, and a last line cut short is returned as it is: "a\n\nb" gives "a",
// "" and "b".
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder : public ::testing::Test {
 protected:
  // The folder is named after the suite and the test, so different tests don't share one. A
  // fixture that overrides this must call it first, since Path needs m_dir.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_dir = std::filesystem::temp_directory_path() /
            (std::string("quorlin_report_") + info->test_suite_name() + "_" + info->name());
    std::error_code ec;
    // Clears what an interrupted run may have left. Failure is ignored here, but creating the
    // folder next throws if it can't be done.
    std::filesystem::remove_all(m_dir, ec);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  // Only joins the name to the folder; nothing is created.
  std::filesystem::path Path(const std::string& name) const { return m_dir / name; }
  std::filesystem::path m_dir;
};

}  // namespace cli_report_test
