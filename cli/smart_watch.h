// SmartWatch: smartctl run for each disk under test at the start, every
// interval and once at the end, each disk on a thread of its own, so that
// neither the runner's loop nor the loads ever wait on smartctl (a disk's
// SMART commands can take seconds, and a sick one may not answer). Each
// outcome is queued and a notice posted; the runner takes them on its
// thread.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/smart.h"
#include "framework/wnd.h"

namespace cli {

inline constexpr char kSmartctl[] = "smartctl";
// smartctl's JSON of a disk is some kB; an NVMe error log or a SCSI one
// can make it more.
inline constexpr std::size_t kSmartOutputLimit = 4u << 20;

// What one run of smartctl for a disk gave.
struct SmartOutcome {
  enum class Kind {
    kReading,      // `reading` is what it printed, counters or not
    kNoSmartctl,   // not on PATH (or could not be started): `text` says
    kTimedOut,     // killed at the time limit
  };
  int slot = 0;
  Kind kind = Kind::kReading;
  bool atEnd = false;  // the reading at the end of the run
  SmartReading reading;
  std::string text;
};

struct SmartDisk {
  int slot = 0;
  std::string device;  // what smartctl is given: "/dev/sda", "/dev/pd1"
};

class SmartWatch {
 public:
  // Outcomes go to `notify` as `message` with the slot in lParam.
  SmartWatch(std::vector<SmartDisk> disks, double intervalSeconds, double timeLimitSeconds, CWnd* notify,
             UINT message);
  ~SmartWatch();
  SmartWatch(const SmartWatch&) = delete;
  SmartWatch& operator=(const SmartWatch&) = delete;

  // Each disk's thread starts with its first reading.
  void Start();
  // The outcomes since the last call, in the order they came.
  std::vector<SmartOutcome> Take();
  // Ends the watch: a reading under way is cut short and dropped, the
  // threads end, then every disk but those of the slots in `skip` is read
  // once more, all at once, each within `timeLimitSeconds`. Returns when
  // those are in (Take has them).
  void Finish(double timeLimitSeconds, const std::vector<int>& skip);

 private:
  void Watch(std::size_t i);
  SmartOutcome Read(const SmartDisk& disk, double timeLimitSeconds, const std::atomic<bool>* cancel) const;
  void Deliver(SmartOutcome outcome);

  const std::vector<SmartDisk> m_disks;
  const double m_interval;
  const double m_timeLimit;
  CWnd* const m_pNotify;
  const UINT m_message;
  std::vector<std::thread> m_threads;
  std::atomic<bool> m_finishing{false};
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<SmartOutcome> m_outcomes;
};

}  // namespace cli
