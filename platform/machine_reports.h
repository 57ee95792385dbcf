// What the machine reports of its own faults beside any test: the memory
// controllers' error counters (Linux EDAC; Windows has none to read) and the
// system's log of hardware faults (the kernel's log on Linux, the
// WHEA-Logger events of the System event log on Windows). Counts are errors
// since the driver loaded; nothing here blocks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One set of counters of a memory controller. `location` "" is the
// controller's own totals; otherwise a DIMM ("dimm0"), a channel of a chip-select row
// ("csrow0/ch1": corrected only) or the row itself ("csrow0": uncorrected
// only, which the older layout counts per row).
struct MemoryControllerCount {
  std::string controller;  // "mc0"
  std::string location;
  std::string label;       // the DIMM's label as the firmware names it; may be empty
  bool hasCorrected = false;
  bool hasUncorrected = false;
  std::uint64_t corrected = 0;
  std::uint64_t uncorrected = 0;
};

// Reads every memory controller's counters, controllers in order, each one's
// totals first. False, with why in `why`, when the system has none (no EDAC
// driver loaded, or no such source on this OS).
bool ReadMemoryControllerCounts(std::vector<MemoryControllerCount>* counts, std::string* why);
// The same from the folder of controllers at `root` (Linux: a tree laid out as
// /sys/devices/system/edac/mc; for tests).
bool ReadMemoryControllerCountsAt(const std::string& root, std::vector<MemoryControllerCount>* counts,
                                  std::string* why);

// One record of the log of hardware faults.
struct MachineLogRecord {
  std::string text;         // one line, without a line feed
  bool fromKernel = false;  // written by the kernel / the WHEA logger itself, not by a program
  int level = 6;            // syslog level (0 emergency .. 7 debug); WHEA: the event's level
};

// The log of hardware faults, read from where it stood at Open: only records
// written after it. One owner of the OS handle.
class MachineLog {
 public:
  MachineLog();
  ~MachineLog();
  MachineLog(const MachineLog&) = delete;
  MachineLog& operator=(const MachineLog&) = delete;
  MachineLog(MachineLog&&) noexcept;
  MachineLog& operator=(MachineLog&&) noexcept;

  // Opens the system's log at its end. False, with the source and the
  // system's reason in `why`, when it cannot be read (no permission, no log).
  bool Open(std::string* why);
  // The same for another log: a device path on Linux ("/dev/kmsg"), an event
  // log channel on Windows ("System"); for tests.
  bool OpenAt(const std::string& where, std::string* why);
  // "kmsg" or "whea".
  const char* Source() const;
  // Appends the records written since the last call, at most `most` of
  // them; records the log overwrote before they were read are counted in
  // `*lost`. Never waits.
  void ReadNew(std::vector<MachineLogRecord>* records, std::size_t most, std::uint64_t* lost);

  struct State;

 private:
  std::unique_ptr<State> m_state;
};

}  // namespace platform
