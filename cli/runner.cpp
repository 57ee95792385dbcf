#include "cli/runner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/console.h"
#include "platform/drives.h"
#include "platform/virtual_memory.h"

namespace cli {
namespace {

constexpr std::uint32_t kTickMs = 1000;
// With --stop-on-error, the longest the stop waits for the disks' failed
// reads to be narrowed to their bad sectors, and how often it looks.
constexpr auto kNarrowBeforeStop = std::chrono::seconds(10);
constexpr auto kNarrowLookEvery = std::chrono::milliseconds(20);
constexpr double kCpuCountsEverySeconds = 10.0;
// The memory controllers' counters are a few small files: read this often.
constexpr auto kMachineCountersEvery = std::chrono::seconds(2);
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
    : Runner(options, loads, window, std::move(sinks), MachineWatch()) {}

Runner::Runner(const RunOptions& options, LoadSet* loads, CNoticeQueueWnd* window,
               std::vector<std::unique_ptr<ReportSink>> sinks, MachineWatch machine)
    : m_options(options),
      m_pLoads(loads),
      m_pWindow(window),
      m_sinks(std::move(sinks)),
      m_machine(std::move(machine)) {
  m_start = std::chrono::steady_clock::now();
}

void Runner::WriteStart(RunStart start) {
  m_startWritten = true;
  // The machine's counters as the run finds them, and its log from here.
  std::vector<RunNote> notes;
  std::vector<std::string> disks;
  for (std::size_t slot = 0; slot < m_options.disks.size() && slot < kMaxDisks; ++slot)
    disks.push_back(m_options.disks[slot]);
  m_machine.Begin(start.at, disks, &notes);
  start.edacCounts = m_machine.Counts();
  start.machineWatched = true;
  for (auto& sink : m_sinks) sink->OnStart(start);
  for (const RunNote& note : notes) Emit(note);
}

void Runner::SweepMachine(bool readCounters) {
  std::vector<ErrorEvent> errors;
  std::vector<RunNote> notes;
  m_machine.Poll(Now(), readCounters, &errors, &notes);
  for (const RunNote& note : notes) Emit(note);
  for (const ErrorEvent& error : errors) Emit(error);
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
      const auto& places = m_pLoads->MemoryPlaces();
      if (static_cast<std::size_t>(i) < places.size() && places[static_cast<std::size_t>(i)].cpu >= 0) {
        f.cpu = places[static_cast<std::size_t>(i)].cpu;
        f.node = places[static_cast<std::size_t>(i)].node;
      }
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

void Runner::Locking(int instance, std::size_t lockedBytes, std::size_t blockBytes) {
  if (static_cast<std::int64_t>(blockBytes >> 20) <= kLockProgressAboveMegabytes) return;
  LockProgress progress;
  progress.at = Now();
  progress.instance = instance;
  progress.lockedMegabytes = static_cast<std::int64_t>(lockedBytes >> 20);
  progress.sizeMegabytes = static_cast<std::int64_t>(blockBytes >> 20);
  for (auto& sink : m_sinks) sink->OnLockProgress(progress);
}

void Runner::EndRefused() {
  if (!m_startWritten) return;
  RunSummary summary;
  summary.at = Now();
  summary.reason = EndReason::kRefused;
  summary.verdict = Verdict::kRefused;
  summary.exitStatus = kExitRefused;
  for (auto& sink : m_sinks) sink->OnSummary(summary);
}

Timestamp Runner::Now() const {
  Timestamp t;
  t.monotonicSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  t.wallMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  if (m_loadsOn && m_options.durationSeconds > 0.0) {
    const double on = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_loadsOnAt).count();
    t.remainingSeconds = m_options.durationSeconds > on ? m_options.durationSeconds - on : 0.0;
  }
  if (m_loadsOn && m_options.diskPasses > 0) {
    const double passes = DiskPassesSeconds(t.monotonicSeconds);
    if (passes >= 0.0 && (t.remainingSeconds < 0.0 || passes < t.remainingSeconds)) t.remainingSeconds = passes;
  }
  return t;
}

MemoryFigures Runner::FiguresOfMemory(std::size_t i) const {
  MemoryFigures f;
  f.instance = m_pLoads->Memory()[i].instance;
  f.sizeMegabytes = m_pLoads->Memory()[i].sizeMegabytes;
  f.status = m_memory[i].last;
  const CMemoryTester& tester = *m_pLoads->Memory()[i].tester;
  f.cpu = tester.Processor();
  f.node = tester.Node();
  f.pageBytes = static_cast<std::int64_t>(tester.PageBytes());
  f.patterns = tester.Patterns();
  for (const MemoryPattern p : f.patterns) {
    f.patternErrors[static_cast<int>(p)] = tester.PatternErrors(p);
    f.patternPasses[static_cast<int>(p)] = tester.PatternPasses(p);
  }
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
  d.deviceBytes = m_pLoads->Disk(slot)->DeviceBytes();
  // The pass's end at the pace it has gone since it was first seen.
  const DiskPass& pass = m_diskPasses[slot];
  const Timestamp now = Now();
  const std::int64_t gone = d.status.m_nPassBytes - pass.bytes;
  const double spent = now.monotonicSeconds - pass.at;
  if (pass.passesDone == d.status.m_nPassesDone && gone > 0 && spent > 0.5 && d.deviceBytes > 0) {
    const double left =
        static_cast<double>(d.deviceBytes - d.status.m_nPassBytes) * spent / static_cast<double>(gone);
    d.passEndWallMilliseconds = now.wallMilliseconds + static_cast<std::int64_t>(left * 1000.0);
  }
  const SmartState& smart = m_smart[slot];
  d.smartDevice = smart.device;
  d.smartFirst = smart.first;
  d.smartLast = smart.last;
  d.smartErrors = smart.errors;
  return d;
}

void Runner::TellSlowReads(int slot, const DiskTestStatus& status, const Timestamp& at) {
  DiskWatch& w = m_disks[slot];
  if (status.m_nSlowReads <= w.slowReported) return;
  std::vector<DiskSlowRead> reads;
  m_pLoads->Disk(slot)->SlowReadsFrom(w.slowReported, &reads);
  for (const DiskSlowRead& read : reads) {
    // Only those the snapshot counts: a reader left in a read at the stop
    // may keep one more that the run's figures never count.
    if (w.slowReported >= status.m_nSlowReads) break;
    ++w.slowReported;
    SlowReadWarning warning;
    warning.at = at;
    warning.index = slot;
    warning.drive = m_pLoads->DiskName(slot);
    warning.read = read;
    warning.totalSlowReads = w.slowReported;
    warning.slowReadMs = m_options.slowReadMs;
    warning.failsRun = m_options.failOnSlow;
    Emit(warning);
  }
  if (!w.listFullNoted && status.m_nSlowReads > CDiskTester::kSlowReadsKept) {
    w.listFullNoted = true;
    RunNote note;
    note.at = at;
    note.source = "slow-reads";
    note.kind = LoadKind::kDisk;
    note.index = slot;
    note.drive = m_pLoads->DiskName(slot);
    note.text = "more than " + std::to_string(CDiskTester::kSlowReadsKept) +
                " slow reads: the later ones are counted, not listed";
    Emit(note);
  }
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
  start.diskPasses = m_options.diskPasses;
  start.memory = FiguresOfAllMemory();
  start.cpuRunning = m_pLoads->Cpu() != nullptr;
  if (start.cpuRunning) start.cpu = CpuSettings();
  start.disks = FiguresOfAllDisks();
  start.slowReadMs = m_options.slowReadMs;
  start.failOnSlow = m_options.failOnSlow;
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

void Runner::Emit(const SlowReadWarning& warning) {
  m_slowReadSeen = true;
  for (auto& sink : m_sinks) sink->OnWarning(warning);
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
    update.memoryTotal =
        MemoryTotalOver(m_memory, [](const MemoryWatch& m) -> const MemoryTestStatus& { return m.last; });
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
  const bool renewed = m_disks[slot].Renew(status, &before);
  // Bad sectors found since the last sweep: only bytes new to the run.
  std::vector<ByteRange>& toTell = m_rangesToTell[slot];
  for (const ByteRange& r : disk->TakeBadRanges()) m_badRanges[slot].Add(r, &toTell);
  if (renewed) {
    DiskPass& pass = m_diskPasses[slot];
    if (pass.passesDone != status.m_nPassesDone)
      pass = {status.m_nPassesDone, Now().monotonicSeconds, status.m_nPassBytes};
  }
  LoadUpdate update;
  update.at = Now();
  if (renewed) {
    update.kind = LoadKind::kDisk;
    update.disk = FiguresOfDisk(slot);
    Emit(update);
    TellSlowReads(slot, status, update.at);
  }
  const std::int64_t total = m_disks[slot].last.m_nErrorCount;
  const bool newErrors = renewed && status.m_nErrorCount > before;
  // Ranges go out with the failed reads they belong to, or after them.
  const bool newRanges = !toTell.empty() && total > 0;
  if (!newErrors && !newRanges) return;
  ErrorEvent error = NewErrors(update.at, LoadKind::kDisk, slot, newErrors ? before : total, total);
  error.drive = m_pLoads->DiskName(slot);
  error.badRanges = MergeByteRanges(toTell);
  toTell.clear();
  Emit(error);
  // Once a disk: its failed reads came faster than they could be narrowed.
  if (!m_toldReportedWhole[slot] && disk->ChunksReportedWhole() > 0) {
    m_toldReportedWhole[slot] = true;
    RunNote note;
    note.at = update.at;
    note.source = "narrowing";
    note.kind = LoadKind::kDisk;
    note.index = slot;
    note.drive = error.drive;
    note.text = "reads fail faster than they can be narrowed: a failed 1 MiB read that finds "
                "the queue full is reported as one whole bad range";
    Emit(note);
  }
}

bool Runner::NarrowedBeforeStop(std::chrono::steady_clock::time_point now) {
  // The reads that failed up to the first error are narrowed first, so that
  // the stop still tells their bad sectors; a narrowing that does not end
  // holds the stop back only so long.
  if (!m_narrowingBeforeStop) {
    m_narrowingBeforeStop = true;
    m_errorSeenAt = now;
    for (int slot = 0; slot < kMaxDisks; ++slot)
      if (const CDiskTester* disk = m_pLoads->Disk(slot)) m_chunksToNarrow[slot] = disk->ChunksQueued();
  }
  if (now - m_errorSeenAt >= kNarrowBeforeStop) return true;
  for (int slot = 0; slot < kMaxDisks; ++slot) {
    const CDiskTester* disk = m_pLoads->Disk(slot);
    if (disk && disk->ChunksNarrowed() < m_chunksToNarrow[slot]) return false;
  }
  return true;
}

void Runner::StartSmart() {
  std::vector<SmartDisk> disks;
  for (int slot = 0; slot < kMaxDisks; ++slot) {
    if (!m_pLoads->Disk(slot)) continue;
    const std::string& drive = m_pLoads->DiskName(slot);
    std::string device, error;
    if (!platform::GetSmartDevice(std::wstring(drive.begin(), drive.end()), &device, &error)) {
      NoteSmart(slot, "no SMART: " + error);
      continue;
    }
    m_smart[slot].device = device;
    disks.push_back({slot, device});
  }
  if (disks.empty()) return;
  m_pSmartWatch = std::make_unique<SmartWatch>(std::move(disks), m_options.smartIntervalSeconds,
                                               m_options.smartTimeoutSeconds, m_pWindow, kSmartReadingMessage);
  m_pSmartWatch->Start();
}

// Each text once per disk: a device without SMART, or a smartctl that is
// missing or hangs, is told once and the run goes on.
void Runner::NoteSmart(int slot, const std::string& text) {
  std::vector<std::string>& noted = m_smart[slot].noted;
  for (const std::string& n : noted)
    if (n == text) return;
  noted.push_back(text);
  RunNote note;
  note.at = Now();
  note.source = "smart";
  note.kind = LoadKind::kDisk;
  note.index = slot;
  note.drive = m_pLoads->DiskName(slot);
  note.text = text;
  Emit(note);
}

void Runner::SweepSmart() {
  if (!m_pSmartWatch) return;
  for (const SmartOutcome& outcome : m_pSmartWatch->Take()) {
    const int slot = outcome.slot;
    if (slot < 0 || slot >= kMaxDisks || !m_pLoads->Disk(slot)) continue;
    SmartState& smart = m_smart[slot];
    smart.lastTimedOut = outcome.kind == SmartOutcome::Kind::kTimedOut;
    if (outcome.kind != SmartOutcome::Kind::kReading) {
      NoteSmart(slot, outcome.text);
      continue;
    }
    const SmartReading& reading = outcome.reading;
    if (!reading.available) {
      // smartctl's words often begin with the device already.
      const std::string prefix = smart.device + ": ";
      const std::string problem =
          reading.problem.rfind(prefix, 0) == 0 ? reading.problem.substr(prefix.size()) : reading.problem;
      NoteSmart(slot, "no SMART: smartctl " + prefix + problem);
      continue;
    }
    if (reading.assessedFailing)
      NoteSmart(slot, "smartctl: the SMART overall-health self-assessment of " + smart.device + " has failed");
    // Against each counter's newest value: one that a reading left out is
    // compared when it comes back.
    const std::vector<SmartChange> changes = SmartIncreases(smart.last, reading.values);
    for (const SmartValue& v : reading.values) {
      bool known = false;
      for (SmartValue& last : smart.last)
        if (last.key == v.key) {
          last.value = v.value;
          known = true;
        }
      if (!known) {
        smart.last.push_back(v);
        smart.first.push_back(v);
      }
    }
    smart.read = true;
    LoadUpdate update;
    update.at = Now();
    update.kind = LoadKind::kDisk;
    smart.errors += static_cast<std::int64_t>(changes.size());
    update.disk = FiguresOfDisk(slot);
    Emit(update);
    if (changes.empty()) continue;
    const std::int64_t reads = m_disks[slot].seen ? m_disks[slot].last.m_nErrorCount : 0;
    ErrorEvent error = NewErrors(update.at, LoadKind::kDisk, slot, reads, reads);
    error.drive = update.disk.drive;
    error.smartChanges = changes;
    error.smartErrors = smart.errors;
    Emit(error);
  }
}

void Runner::Handle(const Notice& notice) {
  if (notice.message == kStopRequestMessage) {
    m_stopRequested = true;
    return;
  }
  if (notice.message == kTerminalResizedMessage) {
    const Timestamp at = Now();
    for (auto& sink : m_sinks) sink->OnTick(at);
    return;
  }
  if (notice.message == kSmartReadingMessage) {
    SweepSmart();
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

double Runner::DiskPassesSeconds(double now) const {
  double longest = 0.0;
  for (int slot = 0; slot < kMaxDisks; ++slot) {
    const CDiskTester* disk = m_pLoads->Disk(slot);
    if (!disk) continue;
    const DiskTestStatus& s = m_disks[slot].last;
    const DiskPass& pass = m_diskPasses[slot];
    const std::int64_t gone = s.m_nPassBytes - pass.bytes;
    const double spent = now - pass.at;
    if (!m_disks[slot].seen || pass.passesDone != s.m_nPassesDone || gone <= 0 || spent <= 0.5) return -1.0;
    const double left = static_cast<double>((m_options.diskPasses - s.m_nPassesDone) * disk->DeviceBytes() -
                                            s.m_nPassBytes);
    longest = std::max(longest, left > 0.0 ? left * spent / static_cast<double>(gone) : 0.0);
  }
  return longest;
}

bool Runner::DiskPassesDone() const {
  bool any = false;
  for (int slot = 0; slot < kMaxDisks; ++slot) {
    if (!m_pLoads->Disk(slot)) continue;
    if (!m_disks[slot].seen || m_disks[slot].last.m_nPassesDone < m_options.diskPasses) return false;
    any = true;
  }
  return any;
}

RunSummary Runner::MakeSummary(EndReason reason) const {
  RunSummary summary;
  summary.at = Now();
  summary.reason = reason;
  summary.memory = FiguresOfAllMemory();
  summary.cpuRan = m_pLoads->Cpu() != nullptr;
  if (summary.cpuRan) summary.cpu = CpuSettings();
  summary.disks = FiguresOfAllDisks();
  for (DiskFigures& d : summary.disks) {
    d.badRanges = m_badRanges[d.slot].Ranges();
    d.chunksNotNarrowed = m_pLoads->Disk(d.slot)->ChunksReportedWhole();
  }
  // A pass cut short by the end has no end to expect.
  for (DiskFigures& d : summary.disks) d.passEndWallMilliseconds = 0;
  bool errors = false;
  for (const MemoryFigures& m : summary.memory) errors = errors || m.status.m_nErrorCount > 0;
  for (const DiskFigures& d : summary.disks)
    errors = errors || d.status.m_nErrorCount > 0 || d.smartErrors > 0;
  errors = errors || (summary.cpuRan && summary.cpu.errors > 0);
  summary.slowReadMs = m_options.slowReadMs;
  summary.failOnSlow = m_options.failOnSlow;
  for (DiskFigures& d : summary.disks) {
    // The first slow reads, as many as the disk's last figures count.
    std::vector<DiskSlowRead> reads;
    m_pLoads->Disk(d.slot)->SlowReadsFrom(0, &reads);
    if (static_cast<std::int64_t>(reads.size()) > d.status.m_nSlowReads)
      reads.resize(static_cast<std::size_t>(d.status.m_nSlowReads));
    d.slowReads = std::move(reads);
    if (m_options.failOnSlow && d.status.m_nSlowReads > 0) summary.slowReadsFailed = true;
  }
  errors = errors || summary.slowReadsFailed;
  summary.machine = m_machine.Figures();
  errors = errors || summary.machine.errors > 0;
  summary.badPages = m_badPages;
  summary.cpuErrors = m_cpuErrorList;
  summary.plannedEnd = m_options.plannedEnd;
  summary.plannedSeconds = m_options.durationSeconds;
  // Errors found stand whatever ended the run; no error found in a run cut
  // short before its planned end proves less than was asked.
  if (errors)
    summary.verdict = Verdict::kFail;
  else if (reason == EndReason::kSignal && m_options.plannedEnd)
    summary.verdict = Verdict::kIncomplete;
  else
    summary.verdict = Verdict::kPass;
  summary.exitStatus = summary.verdict == Verdict::kFail         ? kExitFail
                       : summary.verdict == Verdict::kIncomplete ? kExitIncomplete
                                                                 : kExitPass;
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
  m_loadsOnAt = loadsOn;
  m_loadsOn = true;
  if (m_options.smart) StartSmart();
  {
    const Timestamp at = Now();
    for (auto& sink : m_sinks) sink->OnLoadsOn(at);
  }

  // Signals reach the platform's stop request; this thread turns one into a
  // notice, so the queue is the one thing the runner waits on.
  std::atomic<bool> finished{false};
  // A resize of the terminal becomes a notice too, for a redraw at once.
  std::thread watcher([this, &finished] {
    std::uint32_t resizes = platform::TerminalResizes();
    while (!finished.load()) {
      if (platform::WaitForStopRequest(200)) {
        m_pWindow->PostMessage(kStopRequestMessage);
        return;
      }
      const std::uint32_t now = platform::TerminalResizes();
      if (now != resizes) {
        resizes = now;
        m_pWindow->PostMessage(kTerminalResizedMessage);
      }
    }
  });

  EndReason reason = EndReason::kSignal;
  auto lastTick = std::chrono::steady_clock::now();
  auto lastCounters = lastTick;
  const double durationSeconds =
      m_options.durationSeconds < kMaxDurationSeconds ? m_options.durationSeconds : kMaxDurationSeconds;
  const auto deadline =
      loadsOn + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(durationSeconds));
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    auto wait = lastTick + std::chrono::milliseconds(kTickMs) - now;
    if (m_options.durationSeconds > 0.0 && deadline - now < wait) wait = deadline - now;
    if (m_narrowingBeforeStop && kNarrowLookEvery < wait) wait = kNarrowLookEvery;
    const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    Notice notice;
    if (m_pWindow->Wait(waitMs > 0 ? static_cast<std::uint32_t>(waitMs) : 0, &notice)) Handle(notice);

    now = std::chrono::steady_clock::now();
    if (now - lastTick >= std::chrono::milliseconds(kTickMs)) {
      lastTick = now;
      SweepCpu();
      // The narrowers find ranges between the readers' publishes.
      for (int slot = 0; slot < kMaxDisks; ++slot) SweepDisk(slot);
      const bool countersDue = now - lastCounters >= kMachineCountersEvery - std::chrono::milliseconds(50);
      if (countersDue) lastCounters = now;
      SweepMachine(countersDue);
      const Timestamp at = Now();
      for (auto& sink : m_sinks) sink->OnTick(at);
    }
    if (m_stopRequested) {
      // A signal that comes as the duration ends finds it run to its end.
      const bool deadlinePassed = m_options.durationSeconds > 0.0 && now >= deadline;
      reason = deadlinePassed ? EndReason::kDuration : EndReason::kSignal;
      break;
    }
    // With --fail-on-slow a slow read is as much an error as a failed one.
    if (m_options.stopOnError && (m_errorSeen || (m_options.failOnSlow && m_slowReadSeen)) &&
        NarrowedBeforeStop(now)) {
      reason = EndReason::kStopOnError;
      break;
    }
    if (m_options.durationSeconds > 0.0 && now >= deadline) {
      reason = EndReason::kDuration;
      break;
    }
    if (m_options.diskPasses > 0 && DiskPassesDone()) {
      reason = EndReason::kDiskPasses;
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
  SweepMachine(true);

  finished.store(true);
  watcher.join();

  // The SMART reading at the end, after the loads have stopped, bounded.
  // Not of a disk that is not answering (its reader still in a read, or
  // smartctl not answering last time): it would hold the summary up for
  // nothing.
  if (m_pSmartWatch) {
    SweepSmart();
    std::vector<int> skip;
    for (int slot = 0; slot < kMaxDisks; ++slot) {
      if (!m_pLoads->Disk(slot) || m_smart[slot].device.empty()) continue;
      const bool stuck = m_pLoads->Disk(slot)->ReadStillUnderWay();
      if (!stuck && !m_smart[slot].lastTimedOut) continue;
      skip.push_back(slot);
      if (stuck && m_smart[slot].read)
        NoteSmart(slot, "SMART not read at the end: a read is still under way; the end values are the last reading's");
    }
    m_pSmartWatch->Finish(
        m_options.smartTimeoutSeconds < kSmartEndSeconds ? m_options.smartTimeoutSeconds : kSmartEndSeconds, skip);
    SweepSmart();
  }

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
