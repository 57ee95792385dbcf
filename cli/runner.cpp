#include "cli/runner.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/console.h"
#include "platform/virtual_memory.h"

namespace cli {
namespace {

constexpr std::uint32_t kTickMs = 1000;
constexpr double kCpuCountsEverySeconds = 10.0;
// As for an output file refused at the start.
constexpr int kExitOutputNeverWritten = 2;

// The longest duration taken, added to any start the clock gives within its
// first half, still fits the clock's count.
static_assert(std::chrono::duration<double>(kMaxDurationSeconds) <
              std::chrono::steady_clock::duration::max() / 2);

// The event of the errors a load found since it had `before`.
ErrorEvent NewErrors(const Timestamp& at, LoadKind kind, int index, std::int64_t before,
                     std::int64_t total) {
  ErrorEvent error;
  error.at = at;
  error.kind = kind;
  error.index = index;
  error.newErrors = total - before;
  error.totalErrors = total;
  return error;
}

}  // namespace

template <typename Status>
bool Runner::Watch<Status>::Renew(const Status& status, std::int64_t* before) {
  if (seen && std::memcmp(&status, &last, sizeof status) == 0) return false;
  *before = seen ? last.m_nErrorCount : 0;
  last = status;
  seen = true;
  return true;
}

Runner::Runner(const RunOptions& options, LoadSet* loads, CNoticeQueueWnd* window,
               std::vector<std::unique_ptr<ReportSink>> sinks)
    : m_options(options), m_pLoads(loads), m_pWindow(window), m_sinks(std::move(sinks)) {
  m_start = std::chrono::steady_clock::now();
}

void Runner::WriteStart(const RunStart& start) {
  m_startWritten = true;
  for (auto& sink : m_sinks) sink->OnStart(start);
}

bool Runner::KeepLocking(int instances, std::int32_t sizeMegabytes) {
  if (!m_startWritten) {
    // No load has started yet: the start as the options and the memory
    // being locked make it; a load refused later ends it with EndRefused.
    RunStart start = MakeStart();
    start.memory.clear();
    for (int i = 0; i < instances; ++i) {
      MemoryFigures f;
      f.instance = i;
      f.sizeMegabytes = sizeMegabytes;
      start.memory.push_back(f);
    }
    start.cpuRunning = m_options.cpu.enabled;
    if (start.cpuRunning) start.cpu = CpuSettings();
    start.disks.clear();
    for (std::size_t slot = 0; slot < m_options.disks.size() && slot < kMaxDisks; ++slot) {
      DiskFigures d;
      d.slot = static_cast<int>(slot);
      d.drive = m_options.disks[slot];
      start.disks.push_back(d);
    }
    WriteStart(start);
  }
  return !platform::WaitForStopRequest(0);
}

void Runner::EndRefused() {
  if (!m_startWritten) return;
  RunSummary summary;
  summary.at = Now();
  summary.reason = EndReason::kRefused;
  summary.exitStatus = 2;
  for (auto& sink : m_sinks) sink->OnSummary(summary);
}

Timestamp Runner::Now() const {
  Timestamp t;
  t.monotonicSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  t.wallMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return t;
}

MemoryFigures Runner::FiguresOfMemory(std::size_t i) const {
  MemoryFigures f;
  f.instance = m_pLoads->Memory()[i].instance;
  f.sizeMegabytes = m_pLoads->Memory()[i].sizeMegabytes;
  f.status = m_memory[i].last;
  const CMemoryTester& tester = *m_pLoads->Memory()[i].tester;
  f.patterns = tester.Patterns();
  for (const MemoryPattern p : f.patterns) f.patternErrors[static_cast<int>(p)] = tester.PatternErrors(p);
  return f;
}

std::vector<MemoryFigures> Runner::FiguresOfAllMemory() const {
  std::vector<MemoryFigures> all;
  for (std::size_t i = 0; i < m_memory.size(); ++i) all.push_back(FiguresOfMemory(i));
  return all;
}

DiskFigures Runner::FiguresOfDisk(int slot) const {
  DiskFigures d;
  d.slot = slot;
  d.drive = m_pLoads->DiskName(slot);
  d.status = m_disks[slot].last;
  d.readUnderWay = m_pLoads->Disk(slot)->ReadStillUnderWay();
  return d;
}

std::vector<DiskFigures> Runner::FiguresOfAllDisks() const {
  std::vector<DiskFigures> all;
  for (int slot = 0; slot < kMaxDisks; ++slot)
    if (m_pLoads->Disk(slot)) all.push_back(FiguresOfDisk(slot));
  return all;
}

CpuFigures Runner::CpuSettings() const {
  CpuFigures cpu;
  cpu.threads = m_options.cpu.threads;
  cpu.busyMilliseconds = SecondsToMilliseconds(m_options.cpu.busySeconds);
  cpu.idleMilliseconds = SecondsToMilliseconds(m_options.cpu.idleSeconds);
  cpu.priority = m_options.cpu.priority;
  cpu.phase = m_cpuPhase;
  cpu.checked = true;
  cpu.method = m_options.cpu.method == CpuMethod::kFma ? "fma" : "series";
  cpu.kernel = m_options.cpu.method == CpuMethod::kSeries ? "series"
               : CpuHasAvx2Fma()                          ? "avx2-fma"
                                                          : "sse2";
  const CCPUTester* tester = m_pLoads ? m_pLoads->Cpu() : nullptr;
  if (tester && tester->Checked()) {
    cpu.errors = tester->CpuErrorCount();
    for (std::size_t i = 0; i < tester->Processors().size(); ++i) {
      const CpuCount count{tester->Processors()[i], tester->VerifiedOn(i), tester->ErrorsOn(i)};
      cpu.verifiedResults += count.verified;
      cpu.perCpu.push_back(count);
    }
  }
  return cpu;
}

RunStart Runner::MakeStart() const {
  RunStart start;
  start.at = Now();
  start.version = kVersion;
  start.durationSeconds = m_options.durationSeconds;
  start.stopOnError = m_options.stopOnError;
  start.memory = FiguresOfAllMemory();
  start.cpuRunning = m_pLoads->Cpu() != nullptr;
  if (start.cpuRunning) start.cpu = CpuSettings();
  start.disks = FiguresOfAllDisks();
  return start;
}

void Runner::Emit(const LoadUpdate& update) {
  for (auto& sink : m_sinks) sink->OnUpdate(update);
}

void Runner::Emit(const ErrorEvent& error) {
  m_errorSeen = true;
  for (auto& sink : m_sinks) sink->OnError(error);
}

void Runner::Emit(const RunNote& note) {
  for (auto& sink : m_sinks) sink->OnNote(note);
}

void Runner::SweepMemory(bool blocksLocked) {
  for (std::size_t i = 0; i < m_memory.size(); ++i) {
    MemoryWatch& w = m_memory[i];
    CMemoryTester& tester = *m_pLoads->Memory()[i].tester;
    const MemoryTestStatus status = tester.Take();
    std::int64_t before = 0;
    if (!w.Renew(status, &before)) continue;
    LoadUpdate update;
    update.at = Now();
    update.kind = LoadKind::kMemory;
    update.memory = FiguresOfMemory(i);
    Emit(update);
    if (status.m_nErrorCount <= before) continue;

    ErrorEvent error = NewErrors(update.at, LoadKind::kMemory, m_pLoads->Memory()[i].instance,
                                 before, status.m_nErrorCount);
    const std::vector<BadPageEntry> offsets = tester.BadPages();
    for (std::size_t p = w.pagesReported; p < offsets.size(); ++p) {
      BadPage page;
      page.instance = error.index;
      page.offset = offsets[p].offset;
      page.pattern = static_cast<MemoryPattern>(offsets[p].pattern);
      page.firstBadOffset = offsets[p].firstBadOffset;
      page.expected = offsets[p].expected;
      page.actual = offsets[p].actual;
      page.virtualAddress = reinterpret_cast<std::uintptr_t>(w.block) + static_cast<std::uint64_t>(page.offset);
      // Only a locked block has a physical address to give.
      if (blocksLocked && w.block)
        page.hasPhysicalAddress = platform::PhysicalAddressOf(w.block + page.offset, &page.physicalAddress);
      error.newPages.push_back(page);
      m_badPages.push_back(page);
    }
    w.pagesReported = offsets.size() > w.pagesReported ? offsets.size() : w.pagesReported;
    Emit(error);
  }
}

void Runner::SweepCpu() {
  CCPUTester* cpu = m_pLoads->Cpu();
  if (!cpu) return;
  // Called on the engine's notices and on every tick: the check's counts
  // move without a phase change.
  const CpuTestStatus status = cpu->TakeStatus();
  const bool newPhase = status.nPhase != 0 && status.nPhase != m_cpuPhase;
  if (newPhase) m_cpuPhase = status.nPhase;
  LoadUpdate update;
  update.at = Now();
  update.kind = LoadKind::kCpu;
  update.cpu = CpuSettings();
  // New verified counts alone go out at a slow pace; a phase or an error at once.
  const bool countsDue = update.cpu.verifiedResults != m_cpuVerified &&
                         update.at.monotonicSeconds - m_cpuUpdateAt >= kCpuCountsEverySeconds;
  if (!newPhase && !countsDue && update.cpu.errors == m_cpuErrors) return;
  m_cpuUpdateAt = update.at.monotonicSeconds;
  const std::uint64_t before = m_cpuErrors;
  m_cpuVerified = update.cpu.verifiedResults;
  m_cpuErrors = update.cpu.errors;
  Emit(update);
  if (update.cpu.errors <= before) return;

  ErrorEvent error = NewErrors(update.at, LoadKind::kCpu, 0, static_cast<std::int64_t>(before),
                               static_cast<std::int64_t>(update.cpu.errors));
  error.newCpuErrors = cpu->ErrorsFrom(m_cpuErrorsReported);
  m_cpuErrorsReported += error.newCpuErrors.size();
  m_cpuErrorList.insert(m_cpuErrorList.end(), error.newCpuErrors.begin(), error.newCpuErrors.end());
  Emit(error);
}

void Runner::SweepDisk(int slot) {
  CDiskTester* disk = m_pLoads->Disk(slot);
  if (!disk) return;
  const DiskTestStatus status = disk->Take();
  std::int64_t before = 0;
  if (!m_disks[slot].Renew(status, &before)) return;
  LoadUpdate update;
  update.at = Now();
  update.kind = LoadKind::kDisk;
  update.disk = FiguresOfDisk(slot);
  Emit(update);
  if (status.m_nErrorCount <= before) return;
  ErrorEvent error = NewErrors(update.at, LoadKind::kDisk, slot, before, status.m_nErrorCount);
  error.drive = update.disk.drive;
  Emit(error);
}

void Runner::Handle(const Notice& notice) {
  if (notice.message == kStopRequestMessage) {
    m_stopRequested = true;
    return;
  }
  // Stopped notices come only from the stop at the end: nothing to show.
  if (notice.wParam != kUpdateNotice) return;
  switch (notice.message) {
    case WM_MEMORY_TEST_UPDATE:
      // Every instance posts the same notice: look at them all.
      SweepMemory(true);
      break;
    case WM_CPU_TEST_UPDATE:
      SweepCpu();
      break;
    case WM_DISK_TEST_UPDATE:
      if (notice.lParam >= 0 && notice.lParam < kMaxDisks) SweepDisk(static_cast<int>(notice.lParam));
      break;
    default:
      break;
  }
}

RunSummary Runner::MakeSummary(EndReason reason) const {
  RunSummary summary;
  summary.at = Now();
  summary.reason = reason;
  summary.memory = FiguresOfAllMemory();
  summary.cpuRan = m_pLoads->Cpu() != nullptr;
  if (summary.cpuRan) summary.cpu = CpuSettings();
  summary.disks = FiguresOfAllDisks();
  bool errors = false;
  for (const MemoryFigures& m : summary.memory) errors = errors || m.status.m_nErrorCount > 0;
  for (const DiskFigures& d : summary.disks) errors = errors || d.status.m_nErrorCount > 0;
  errors = errors || (summary.cpuRan && summary.cpu.errors > 0);
  summary.badPages = m_badPages;
  summary.cpuErrors = m_cpuErrorList;
  summary.exitStatus = errors ? 1 : 0;
  return summary;
}

int Runner::Run() {
  m_memory.resize(m_pLoads->Memory().size());
  for (std::size_t i = 0; i < m_memory.size(); ++i)
    m_memory[i].block = static_cast<const unsigned char*>(m_pLoads->Memory()[i].tester->Block());
  if (!m_startWritten) WriteStart(MakeStart());
  // The duration counts from here, once the loads are on, however long the
  // locks took.
  const auto loadsOn = std::chrono::steady_clock::now();
  {
    const Timestamp at = Now();
    for (auto& sink : m_sinks) sink->OnLoadsOn(at);
  }

  // Signals reach the platform's stop request; this thread turns one into a
  // notice, so the queue is the one thing the runner waits on.
  std::atomic<bool> finished{false};
  std::thread watcher([this, &finished] {
    while (!finished.load()) {
      if (platform::WaitForStopRequest(200)) {
        m_pWindow->PostMessage(kStopRequestMessage);
        return;
      }
    }
  });

  EndReason reason = EndReason::kSignal;
  auto lastTick = std::chrono::steady_clock::now();
  const double durationSeconds =
      m_options.durationSeconds < kMaxDurationSeconds ? m_options.durationSeconds : kMaxDurationSeconds;
  const auto deadline =
      loadsOn + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(durationSeconds));
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    auto wait = lastTick + std::chrono::milliseconds(kTickMs) - now;
    if (m_options.durationSeconds > 0.0 && deadline - now < wait) wait = deadline - now;
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    Notice notice;
    if (m_pWindow->Wait(waitMs > 0 ? static_cast<std::uint32_t>(waitMs) : 0, &notice)) Handle(notice);

    now = std::chrono::steady_clock::now();
    if (now - lastTick >= std::chrono::milliseconds(kTickMs)) {
      lastTick = now;
      SweepCpu();
      const Timestamp at = Now();
      for (auto& sink : m_sinks) sink->OnTick(at);
    }
    if (m_stopRequested) {
      reason = EndReason::kSignal;
      break;
    }
    if (m_options.stopOnError && m_errorSeen) {
      reason = EndReason::kStopOnError;
      break;
    }
    if (m_options.durationSeconds > 0.0 && now >= deadline) {
      reason = EndReason::kDuration;
      break;
    }
  }

  {
    const Timestamp at = Now();
    for (auto& sink : m_sinks) sink->OnStopping(at, reason);
  }

  // What the engines found up to now, while the blocks are still locked;
  // then the stop in the dialog's order; then what the last passes and reads
  // added meanwhile.
  SweepMemory(true);
  SweepCpu();
  for (int slot = 0; slot < kMaxDisks; ++slot) SweepDisk(slot);
  m_pLoads->StopAll();
  SweepMemory(false);
  SweepCpu();
  for (int slot = 0; slot < kMaxDisks; ++slot) SweepDisk(slot);

  finished.store(true);
  watcher.join();

  // The files first (standard output is the first output): each summary
  // tells what the outputs written before it could not keep, so the one on
  // standard output tells it all. An output that never could be written
  // makes the run's status 2; the verdict's figures stay as they are.
  RunSummary summary = MakeSummary(reason);
  for (auto sink = m_sinks.rbegin(); sink != m_sinks.rend(); ++sink) {
    (*sink)->OnSummary(summary);
    (*sink)->NoteLoss(&summary.outputLosses);
    for (const OutputLoss& loss : summary.outputLosses)
      if (loss.neverWritten) summary.exitStatus = kExitOutputNeverWritten;
  }
  return summary.exitStatus;
}

}  // namespace cli
