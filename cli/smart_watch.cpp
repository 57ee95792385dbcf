/*
 * Runs smartctl on one thread per disk and hands the outcomes to the owner through a queue guarded
 * by m_mutex. Each thread repeats a reading, its delivery and a wait until the next is due. Start
 * comes first, Take collects at any time, and Finish joins the threads before it makes the last
 * readings, which a final Take picks up. m_finishing is never cleared, so an object serves for one
 * watch.
 */
#include "cli/smart_watch.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/process.h"

namespace cli {
namespace {

std::uint32_t Milliseconds(double seconds) {
  const double ms = seconds * 1000.0;
  // Clamped before the cast, since converting a double beyond the target's range is undefined:
  // 0.25 s gives 250, a negative time 0, and 5000000 s the maximum.
  return ms >= 4294967295.0 ? 4294967295u : ms <= 0.0 ? 0u : static_cast<std::uint32_t>(ms);
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

SmartWatch::SmartWatch(std::vector<SmartDisk> disks, double intervalSeconds, double timeLimitSeconds,
                       CWnd* notify, UINT message)
    : m_disks(std::move(disks)),
      m_interval(intervalSeconds),
      m_timeLimit(timeLimitSeconds),
      m_pNotify(notify),
      m_message(message) {}

SmartWatch::~SmartWatch() {
  m_finishing.store(true);
  m_wake.notify_all();
  for (std::thread& t : m_threads)
    if (t.joinable()) t.join();
}

void SmartWatch::Start() {
  for (std::size_t i = 0; i < m_disks.size(); ++i) m_threads.emplace_back([this, i] { Watch(i); });
}

std::vector<SmartOutcome> SmartWatch::Take() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::exchange(m_outcomes, {});
}

void SmartWatch::Finish(double timeLimitSeconds, const std::vector<int>& skip) {
  m_finishing.store(true);
  m_wake.notify_all();
  for (std::thread& t : m_threads)
    if (t.joinable()) t.join();
  m_threads.clear();
  std::vector<std::thread> last;
  for (const SmartDisk& disk : m_disks) {
    bool skipped = false;
    for (const int slot : skip) skipped = skipped || slot == disk.slot;
    if (skipped) continue;
    last.emplace_back([this, &disk, timeLimitSeconds] {
      // m_finishing is already set here, so passing it as the cancel flag would cut this reading
      // short; null leaves the time limit to bound it.
      SmartOutcome outcome = Read(disk, timeLimitSeconds, nullptr);
      outcome.atEnd = true;
      Deliver(std::move(outcome));
    });
  }
  for (std::thread& t : last) t.join();
}

void SmartWatch::Watch(std::size_t i) {
  const SmartDisk& disk = m_disks[i];
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(m_interval));
  for (;;) {
    // Taken before the reading, so the interval runs from start to start: with 60 s and a reading
    // of 5 s the wait is 55 s. A reading longer than the interval is followed by the next without
    // a pause.
    const auto due = std::chrono::steady_clock::now() + interval;
    SmartOutcome outcome = Read(disk, m_timeLimit, &m_finishing);
    // Cut short by the end: the reading at the end takes its place.
    if (m_finishing.load()) return;
    // smartctl missing now is missing at the next look too.
    const bool again = outcome.kind != SmartOutcome::Kind::kNoSmartctl;
    Deliver(std::move(outcome));
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!again) {
      m_wake.wait(lock, [this] { return m_finishing.load(); });
      return;
    }
    if (m_wake.wait_until(lock, due, [this] { return m_finishing.load(); })) return;
  }
}

SmartOutcome SmartWatch::Read(const SmartDisk& disk, double timeLimitSeconds,
                              const std::atomic<bool>* cancel) const {
  SmartOutcome outcome;
  outcome.slot = disk.slot;
  const platform::ProgramResult run = platform::RunProgram(
      kSmartctl, {"--json", "-a", disk.device}, kSmartOutputLimit, Milliseconds(timeLimitSeconds), cancel);
  // Both causes share one kind, which makes Watch stop its interval readings for the disk; a
  // timeout does not, and is tried again when next due.
  if (!run.started) {
    outcome.kind = SmartOutcome::Kind::kNoSmartctl;
    outcome.text = run.found ? "smartctl could not be started: " + run.error
                             : std::string("no smartctl on PATH: SMART not watched");
    return outcome;
  }
  if (run.timedOut) {
    outcome.kind = SmartOutcome::Kind::kTimedOut;
    outcome.text = "smartctl " + disk.device + " gave no answer within " + SecondsText(timeLimitSeconds) +
                   " s and was ended";
    return outcome;
  }
  outcome.reading = ParseSmartctlJson(run.output, run.exited ? run.exitStatus : -1);
  return outcome;
}

void SmartWatch::Deliver(SmartOutcome outcome) {
  const int slot = outcome.slot;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcomes.push_back(std::move(outcome));
  }
  // Posted after the outcome is queued, so a receiver that calls Take finds it. One Take may empty
  // several outcomes, so a later notice can find none.
  m_pNotify->PostMessage(m_message, 0, slot);
}

}  // namespace cli
