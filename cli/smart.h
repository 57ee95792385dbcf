// A disk's SMART failure counters as smartctl's JSON (`smartctl --json -a`)
// gives them, and what rose between two readings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// How a rise shows: a count that grows, or a set of flags of which one that
// was clear is now set (NVMe critical_warning: its bits come and go).
enum class SmartRule { kCount, kNewBits };

// One failure counter: its key in our outputs, smartctl's name for it, where
// its value is (an ATA attribute's raw value by id, else a path of JSON
// members), and how a rise shows.
struct SmartCounterInfo {
  const char* key;
  const char* name;
  int ataId;          // 0: not an ATA attribute
  const char* path;   // members from the top, '/'-separated; ATA: none
  SmartRule rule;
};

inline constexpr SmartCounterInfo kSmartCounters[] = {
    {"ata_5", "Reallocated_Sector_Ct", 5, nullptr, SmartRule::kCount},
    {"ata_187", "Reported_Uncorrect", 187, nullptr, SmartRule::kCount},
    {"ata_188", "Command_Timeout", 188, nullptr, SmartRule::kCount},
    {"ata_196", "Reallocated_Event_Count", 196, nullptr, SmartRule::kCount},
    {"ata_197", "Current_Pending_Sector", 197, nullptr, SmartRule::kCount},
    {"ata_198", "Offline_Uncorrectable", 198, nullptr, SmartRule::kCount},
    {"ata_199", "UDMA_CRC_Error_Count", 199, nullptr, SmartRule::kCount},
    {"nvme_media_errors", "Media and Data Integrity Errors", 0,
     "nvme_smart_health_information_log/media_errors", SmartRule::kCount},
    {"nvme_num_err_log_entries", "Error Information Log Entries", 0,
     "nvme_smart_health_information_log/num_err_log_entries", SmartRule::kCount},
    {"nvme_critical_warning", "Critical Warning", 0, "nvme_smart_health_information_log/critical_warning",
     SmartRule::kNewBits},
    {"scsi_grown_defect_list", "Elements in grown defect list", 0, "scsi_grown_defect_list",
     SmartRule::kCount},
};

// The counter of `key`; null for none.
inline const SmartCounterInfo* FindSmartCounter(const std::string& key) {
  for (const SmartCounterInfo& c : kSmartCounters)
    if (key == c.key) return &c;
  return nullptr;
}

struct SmartValue {
  std::string key;  // a kSmartCounters key
  std::uint64_t value = 0;
};

// One reading. `available`: at least one failure counter was found; else
// `problem` says why not, in smartctl's words where it gave some.
struct SmartReading {
  bool available = false;
  std::vector<SmartValue> values;  // the counters found, in table order
  std::string problem;
  // smartctl's overall health assessment said the disk is failing.
  bool assessedFailing = false;
};

// Reads smartctl's output (`exitStatus` its exit status, a bit mask that
// says nothing alone: the output tells).
SmartReading ParseSmartctlJson(const std::string& text, int exitStatus);

// A failure counter that rose between two readings.
struct SmartChange {
  std::string attribute;  // key
  std::string name;       // smartctl's name
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

// The counters of `after` that rose since `before` by their rule. A counter
// missing from either reading, one that stayed or fell, is no change.
std::vector<SmartChange> SmartIncreases(const std::vector<SmartValue>& before,
                                        const std::vector<SmartValue>& after);

}  // namespace cli
