// The run's figures in the text exposition format, for a textfile collector:
// the file is replaced whole, never rewritten in place, so a scrape reads
// either the previous figures or the new ones.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "cli/report/journal_lines.h"
#include "cli/report/report_sinks.h"
#include "cli/report/report_text.h"
#include "cli/report/utf8.h"
#include "platform/files.h"

namespace cli {
namespace {

constexpr double kMebibyte = 1048576.0;
constexpr double kGibibyte = 1073741824.0;

// Gives the shortest decimal text that reads back as the same double, with a point whatever the
// locale. Such a text takes at most 24 characters, so 32 are enough. NaN and the infinities are
// handled first because the exposition format spells them its own way.
std::string Number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// For counts, which would lose exactness above 2^53 as a double. A plain int fits both overloads
// equally well and does not compile, which is why callers turn theirs into std::int64_t first.
std::string Number(std::int64_t value) { return std::to_string(value); }

// A label value with backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Opens a metric family. Call it once for a name, directly before all samples of that name, since
// the format wants a family's lines in one group. The help text goes in unescaped, so it must hold
// no line feed or backslash.
void Family(std::string& text, const char* name, const char* type, const char* help) {
  text += std::string("# HELP ") + name + " " + help + "\n";
  text += std::string("# TYPE ") + name + " " + type + "\n";
}

// The numbers of the text and the JSON, 1-based: tester 1..N, disk slot 1..5.
std::string TesterLabel(int instance) { return "tester=\"" + std::to_string(instance + 1) + "\""; }
std::string SlotLabel(int slot) { return "slot=\"" + std::to_string(slot + 1) + "\""; }

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF.
bool IsUtf8(const std::string& text) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8CharAt(text, i, &code);
    // Zero marks an ill-formed character. Returning here also keeps the loop from standing still,
    // as i would not move on.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool IsLabelStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsLabelChar(char c) { return IsLabelStart(c) || (c >= '0' && c <= '9'); }

}  // namespace

// Tells whether a label of the command line can be added to every series. The checks run in order
// and the first that fails puts its reason in `why`; on success `why` is left as it was.
bool CheckMetricsLabel(const std::string& name, const std::string& value, std::string* why) {
  if (name.empty() || !IsLabelStart(name[0]) ||
      !std::all_of(name.begin(), name.end(), IsLabelChar)) {
    *why = "a label name is a letter or _ followed by letters, digits or _";
    return false;
  }
  // The character check above lets these through, since _ is a valid first character: __x is
  // refused only here.
  if (name.rfind("__", 0) == 0) {
    *why = "names beginning with __ are Prometheus's own";
    return false;
  }
  // The given labels are appended to those a series already has, and a label name may stand only
  // once in a series. A new label name in Text therefore has to be refused here as well.
  for (const char* own : kMetricsOwnLabels) {
    if (name == own) {
      *why = "quorlin-cli's series use that label themselves";
      return false;
    }
  }
  for (const char* target : {"instance", "job"}) {
    if (name == target) {
      *why = "Prometheus sets that label on every series it scrapes";
      return false;
    }
  }
  for (const char* special : {"le", "quantile"}) {
    if (name == special) {
      *why = "Prometheus reads that label as a histogram's or summary's";
      return false;
    }
  }
  if (value.empty()) {
    *why = "the value is empty (Prometheus drops a label with an empty value)";
    return false;
  }
  if (!IsUtf8(value)) {
    *why = "the value is not UTF-8";
    return false;
  }
  return true;
}

namespace {

// Appends one line of the form name{labels,extra} value. `labels` and `extra` are finished lists
// without braces, either of which may be empty: slot="1" and host="a" give {slot="1",host="a"},
// and with both empty the braces go too, as does the comma when one is missing.
void Sample(std::string& text, const char* name, const std::string& labels,
            const std::string& value, const std::string& extra) {
  text += name;
  if (!labels.empty() || !extra.empty()) {
    text += "{" + labels;
    if (!labels.empty() && !extra.empty()) text += ",";
    text += extra + "}";
  }
  text += " " + value + "\n";
}

// Holds the newest figures of the run and renders the whole file from them at each rewrite. Events
// only change the members; Text turns the members into the exposition format and Rewrite puts that
// text in place. OnStart has to come first, as updates, errors and ticks write nothing before it.
// OnSummary makes the last rewrite, after which those events no longer touch the file.
class MetricsFileSink : public ReportSink {
 public:
  MetricsFileSink(std::string path, const MetricsFileOptions& options)
      : m_path(std::move(path)),
        m_interval(options.intervalSeconds),
        m_beforeRename(options.beforeRename),
        m_problems(options.problems) {
    // Joined once here, since the labels stay the same for the whole run: host=a and rack=b become
    // host="a",rack="b". Only the values are escaped; the names go in as given and must already
    // satisfy CheckMetricsLabel.
    for (const auto& [name, value] : options.labels) {
      if (!m_extra.empty()) m_extra += ",";
      m_extra += name + "=\"" + LabelValue(value) + "\"";
    }
  }

  // Whether the file may be replaced (nothing there, or a regular file: a
  // FIFO, a device, a folder or a link is refused) and whether a file can be
  // made beside it.
  bool Probe(std::string* error) {
    if (!platform::CheckReplaceable(m_path, error)) return false;
    // The probe is neither written nor renamed, so figures left by an earlier run stay in place
    // until OnStart.
    platform::ReplacementFile probe;
    return probe.Create(m_path, error);
  }

  // Takes the first figures and writes the file at once, without waiting for the interval. This
  // first Rewrite also sets m_written, which lets the later events rewrite.
  void OnStart(const RunStart& start) override {
    m_startSeconds = static_cast<double>(start.at.wallMilliseconds) / 1000.0;
    for (const MemoryFigures& memory : start.memory) m_memory[memory.instance] = {memory, 0};
    m_cpuRunning = start.cpuRunning;
    m_cpu = start.cpu;
    for (const DiskFigures& disk : start.disks) m_disks[disk.slot] = disk;
    m_edac = start.edacCounts;
    m_machineWatched = start.machineWatched;
    Rewrite(start.at);
  }

  void OnUpdate(const LoadUpdate& update) override {
    switch (update.kind) {
      case LoadKind::kMemory:
        // Only the figures are replaced. The error total beside them comes from the error events
        // and must outlive an update that does not count those errors yet.
        m_memory[update.memory.instance].figures = update.memory;
        break;
      case LoadKind::kCpu:
        m_cpu = update.cpu;
        break;
      case LoadKind::kDisk:
        m_disks[update.disk.slot] = update.disk;
        break;
      // Nothing is taken from a machine update: the machine's counts come in through OnError and
      // OnSummary.
      case LoadKind::kMachine:
        break;
    }
    RewriteWhenDue(update.at);
  }

  // Folds an error's totals into the figures, so that a rewrite before the next update already
  // shows them. The larger value is kept each time: a total of 4 arriving after 5 leaves 5, as a
  // counter that falls looks like a restart to Prometheus.
  void OnError(const ErrorEvent& error) override {
    // A CPU error's counts come with the cpu update before it.
    if (error.kind == LoadKind::kCpu) {
      RewriteWhenDue(error.at);
      return;
    }
    if (error.kind == LoadKind::kMachine) {
      m_machineErrors = std::max(m_machineErrors, error.totalErrors);
      // A report from edac carries the counter's new reading, not the rise, so it replaces the row
      // with the same controller and location. A pair that is not among the rows held is passed
      // over.
      for (const MachineReport& r : error.machineReports) {
        if (r.source != "edac") continue;
        for (EdacCount& c : m_edac)
          if (c.controller == r.count.controller && c.location == r.count.location) c = r.count;
      }
    } else if (error.kind == LoadKind::kMemory) {
      Memory& memory = m_memory[error.index];
      // The lookup above makes an entry when the tester has none yet, and that entry has to be
      // given its number.
      memory.figures.instance = error.index;
      memory.errors = std::max(memory.errors, error.totalErrors);
    } else if (error.kind == LoadKind::kDisk) {
      DiskFigures& disk = m_disks[error.index];
      disk.slot = error.index;
      disk.drive = error.drive;
      disk.status.m_nErrorCount = std::max(disk.status.m_nErrorCount, error.totalErrors);
      disk.smartErrors = std::max(disk.smartErrors, error.smartErrors);
    }
    RewriteWhenDue(error.at);
  }

  void OnTick(const Timestamp& now) override { RewriteWhenDue(now); }

  void OnSummary(const RunSummary& summary) override {
    for (const MemoryFigures& memory : summary.memory) m_memory[memory.instance].figures = memory;
    m_cpu = summary.cpu;
    for (const DiskFigures& disk : summary.disks) m_disks[disk.slot] = disk;
    // When the counters could not be read at the end, the rows from the start, as error events
    // have changed them since, remain.
    if (summary.machine.countersRead) m_edac = summary.machine.countsAtEnd;
    m_machineErrors = std::max(m_machineErrors, summary.machine.errors);
    // Set before the rewrite, because Text reads it: the last file must say quorlin_up 0 and show
    // the CPU stress as off. It also stops RewriteWhenDue for good.
    m_ended = true;
    m_kept = Rewrite(summary.at);
  }

  // The file is kept when its last rewrite, the one with the summary's
  // figures, reached it.
  void NoteLoss(std::vector<OutputLoss>* losses) const override {
    // m_kept starts out true and is settled by the summary's rewrite, so asking before OnSummary
    // reports no loss.
    if (m_kept) return;
    OutputLoss loss;
    loss.output = "metrics";
    loss.path = m_path;
    // Tells a file this run never managed to write from one that holds figures of this run, only
    // not the last ones.
    loss.neverWritten = !m_everWritten;
    loss.reason = m_lastFailure;
    losses->push_back(loss);
  }

 private:
  struct Memory {
    MemoryFigures figures;
    std::int64_t errors = 0;  // from the error events, which may run ahead of the figures
  };

  // Rewrites when the interval has passed since the last attempt. With an interval of 5 and an
  // attempt at 100.0, an event at 104.9 is skipped and one at 105.0 writes. The steady clock is
  // used so that setting the system's time neither holds rewrites back nor hurries them.
  void RewriteWhenDue(const Timestamp& now) {
    if (m_ended || !m_written) return;
    if (now.monotonicSeconds - m_lastWrite >= m_interval) Rewrite(now);
  }

  // A new file of a name of its own beside the file, renamed over it. A
  // failure is tried again at the next rewrite.
  bool Rewrite(const Timestamp& now) {
    // Both are noted before the attempt, so a failed one waits out the full interval too instead
    // of being repeated at every event.
    m_written = true;
    m_lastWrite = now.monotonicSeconds;
    std::string error;
    platform::ReplacementFile file;
    // The text is complete and synced under the other name before the rename; in the opposite
    // order a crash could leave the target's name on an empty or partial file.
    if (!file.Create(m_path, &error) || !file.WriteSynced(Text(now), &error)) return Fail(error);
    // Called with the new file's path while the target still has its previous content.
    if (m_beforeRename) m_beforeRename(file.path());
    if (!file.RenameOverTarget(&error)) return Fail(error);
    m_everWritten = true;
    m_failing = false;
    return true;
  }

  // One line on the problems stream for each spell of failures.
  bool Fail(const std::string& error) {
    m_lastFailure = error;
    // m_failing is cleared by the next rewrite that succeeds, so a later spell is reported again.
    // The reason is stored above on every failure, which gives NoteLoss the latest one.
    if (!m_failing && m_problems) {
      char interval[32];
      // %g drops needless zeros: 5.0 is shown as 5.
      std::snprintf(interval, sizeof interval, "%g", m_interval);
      WriteLines(m_problems, LinePriority::kError,
                 "quorlin-cli: metrics: " + error + " (tried again in " + interval + " s)\n");
    }
    m_failing = true;
    return false;
  }

  // One sample, with the labels of the command line after the series' own.
  void Sample(std::string& text, const char* name, const std::string& labels,
              const std::string& value) const {
    // The qualification is needed: inside the class the plain name finds this member, which takes
    // no `extra`.
    cli::Sample(text, name, labels, value, m_extra);
  }

  // Renders the complete file from the members and changes none of them. Families of loads that
  // have no figures are left out altogether rather than shown as zero.
  std::string Text(const Timestamp& now) const {
    std::string t;
    Family(t, "quorlin_up", "gauge",
           "1 while a quorlin-cli run is on, 0 once it has ended (a killed run leaves 1: see "
           "quorlin_last_update_timestamp_seconds).");
    Sample(t, "quorlin_up", "", m_ended ? "0" : "1");
    Family(t, "quorlin_run_start_time_seconds", "gauge",
           "When the run started, in seconds since 1970-01-01 UTC.");
    Sample(t, "quorlin_run_start_time_seconds", "", Number(m_startSeconds));
    // A run that stops rewriting (killed, hung, its machine down) leaves the
    // file as it was: this time stops moving.
    Family(t, "quorlin_last_update_timestamp_seconds", "gauge",
           "When this file was last written, in seconds since 1970-01-01 UTC.");
    Sample(t, "quorlin_last_update_timestamp_seconds", "",
           Number(static_cast<double>(now.wallMilliseconds) / 1000.0));

    if (!m_memory.empty()) {
      // Writes a whole family, the header and then one sample per tester, which keeps the samples
      // of a name together as Family requires.
      const auto each = [&](const char* name, const char* type, const char* help, auto value) {
        Family(t, name, type, help);
        for (const auto& [instance, memory] : m_memory)
          Sample(t, name, TesterLabel(instance), value(memory));
      };
      each("quorlin_memory_compare_passes_total", "counter", "Compare passes completed.",
           [](const Memory& m) { return Number(m.figures.status.m_nCompareCount); });
      {
        const char* name = "quorlin_memory_bad_pages_total";
        Family(t, name, "counter",
               "Pages found differing from their pattern, summed over the check passes, by pattern.");
        for (const auto& [instance, memory] : m_memory) {
          // Figures that name no patterns, such as those of an entry made by an error event, are
          // shown under the page pattern.
          const std::vector<MemoryPattern> patterns =
              memory.figures.patterns.empty() ? std::vector<MemoryPattern>{MemoryPattern::kPage}
                                              : memory.figures.patterns;
          for (const MemoryPattern p : patterns) {
            // Indexed by the pattern's enum value, not by its place in the tester's list.
            std::int64_t errors = memory.figures.patternErrors[static_cast<int>(p)];
            // One pattern has all the errors, also those an error event told
            // before the figures.
            if (patterns.size() == 1)
              errors = std::max({errors, memory.errors, memory.figures.status.m_nErrorCount});
            Sample(t, name, TesterLabel(instance) + ",pattern=\"" + MemoryPatternName(p) + "\"",
                   Number(errors));
          }
        }
      }
      each("quorlin_memory_copy_bytes_per_second", "gauge",
           "Average speed of the copy passes in bytes per second.",
           [](const Memory& m) { return Number(m.figures.status.m_dCopySpeed * kGibibyte); });
      each("quorlin_memory_compare_bytes_per_second", "gauge",
           "Average speed of the compare passes in bytes per second.",
           [](const Memory& m) { return Number(m.figures.status.m_dCompareSpeed * kGibibyte); });
      // The 64-bit factor makes the product 64-bit: 4096 MB are 4294967296 bytes, more than 32
      // bits hold.
      each("quorlin_memory_size_bytes", "gauge", "Size of the tested block in bytes.",
           [](const Memory& m) { return Number(m.figures.sizeMegabytes * std::int64_t{1048576}); });
      each("quorlin_memory_bytes_total", "counter",
           "Bytes of the completed passes, copy and compare.",
           [](const Memory& m) { return Number(PassBytesOf(m.figures.status)); });
      // The run's own figure, never a sum of the testers' speeds.
      Family(t, "quorlin_memory_run_bytes_per_second", "gauge",
             "Bytes of all testers' completed passes per second of the wall clock from the first pass's start "
             "to the latest pass's end.");
      // The lambda spells out its return type so that it hands back a reference to the status; a
      // deduced type would make it a copy.
      Sample(t, "quorlin_memory_run_bytes_per_second", "", Number(MemoryTotalOver(m_memory, [](const auto& entry) -> const MemoryTestStatus& {
               return entry.second.figures.status;
             }).GibPerSecond() * kGibibyte));
    }

    // The figures of the summary may still carry a phase and a thread count, so the end of the run
    // overrides them with 0. The counters per CPU below stay, as totals remain true afterwards.
    const bool cpuOn = m_cpuRunning && !m_ended;
    Family(t, "quorlin_cpu_phase", "gauge", "CPU stress phase: 0 off, 1 busy, 2 idle.");
    Sample(t, "quorlin_cpu_phase", "", Number(std::int64_t{cpuOn ? m_cpu.phase : 0}));
    Family(t, "quorlin_cpu_threads", "gauge", "Worker threads of the CPU stress, 0 when off.");
    Sample(t, "quorlin_cpu_threads", "", Number(std::int64_t{cpuOn ? m_cpu.threads : 0}));
    if (!m_cpu.perCpu.empty()) {
      const auto each = [&](const char* name, const char* help, auto value) {
        Family(t, name, "counter", help);
        for (const CpuCount& c : m_cpu.perCpu)
          Sample(t, name, "cpu=\"" + std::to_string(c.cpu) + "\"", Number(value(c)));
      };
      each("quorlin_cpu_verified_results_total",
           "Checked CPU results this logical CPU computed second and found the same.",
           [](const CpuCount& c) { return static_cast<std::int64_t>(c.verified); });
      each("quorlin_cpu_errors_total",
           "CPU errors naming this logical CPU: a result it computed that another CPU computed otherwise.",
           [](const CpuCount& c) { return static_cast<std::int64_t>(c.errors); });
    }

    if (!m_disks.empty()) {
      const auto each = [&](const char* name, const char* type, const char* help, auto value) {
        Family(t, name, type, help);
        for (const auto& [slot, disk] : m_disks)
          Sample(t, name, SlotLabel(slot) + ",drive=\"" + LabelValue(disk.drive) + "\"", value(disk));
      };
      each("quorlin_disk_read_bytes_total", "counter", "Bytes delivered by successful reads.",
           [](const DiskFigures& d) { return Number(d.status.m_nBytesRead); });
      each("quorlin_disk_read_errors_total", "counter",
           "Reads that failed or delivered fewer bytes than asked.",
           [](const DiskFigures& d) { return Number(d.status.m_nErrorCount); });
      each("quorlin_disk_read_bytes_per_second", "gauge",
           "Read speed over the time spent in successful reads, in bytes per second.",
           [](const DiskFigures& d) { return Number(DiskMebibytesPerSecond(d.status) * kMebibyte); });
      each("quorlin_disk_slow_reads_total", "counter",
           "Reads that took at least the slow-read limit, failed ones too.",
           [](const DiskFigures& d) { return Number(d.status.m_nSlowReads); });
      {
        // The latency classes, cumulated into the histogram's buckets.
        const char* name = "quorlin_disk_read_duration_seconds";
        Family(t, name, "histogram",
               "Time each read the device answered took, failed ones too, in seconds.");
        // Upper bounds in seconds of the latency classes, in the order of m_nLatencyCounts. They
        // have to match the limits by which the reads are classed, and an added class needs its
        // bound here, with +Inf staying last.
        static const char* const kLe[kDiskLatencyClasses] = {"0.005", "0.02", "0.05", "0.15", "0.5", "+Inf"};
        for (const auto& [slot, disk] : m_disks) {
          const std::string labels = SlotLabel(slot) + ",drive=\"" + LabelValue(disk.drive) + "\"";
          std::int64_t cumulative = 0;
          for (int c = 0; c < kDiskLatencyClasses; ++c) {
            // A bucket holds every read up to its bound, so the classes are summed on the way:
            // counts of 3, 2, 0, 1, 0, 0 are written as 3, 5, 5, 6, 6, 6.
            cumulative += disk.status.m_nLatencyCounts[c];
            Sample(t, (std::string(name) + "_bucket").c_str(),
                   labels + ",le=\"" + kLe[c] + "\"", Number(cumulative));
          }
          Sample(t, (std::string(name) + "_sum").c_str(), labels, Number(disk.status.m_dLatencySeconds));
          // After the loop the sum equals the +Inf bucket, which is what the format demands of the
          // count.
          Sample(t, (std::string(name) + "_count").c_str(), labels, Number(cumulative));
        }
      }
      // SMART only of the disks it watches (smartctl found a device).
      const auto labels = [](int slot, const DiskFigures& disk) {
        return SlotLabel(slot) + ",drive=\"" + LabelValue(disk.drive) + "\"";
      };
      // Found out beforehand so that no header is written without a sample. There are two flags
      // because a disk can have a SMART device and no reading yet.
      bool watched = false, anySmart = false;
      for (const auto& [slot, disk] : m_disks) {
        watched = watched || !disk.smartDevice.empty();
        anySmart = anySmart || !disk.smartLast.empty();
      }
      const char* errors = "quorlin_disk_smart_errors_total";
      if (watched) Family(t, errors, "counter", "Rises of a SMART failure counter between two readings of the disk.");
      for (const auto& [slot, disk] : m_disks)
        if (!disk.smartDevice.empty()) Sample(t, errors, labels(slot, disk), Number(disk.smartErrors));
      const char* name = "quorlin_disk_smart_value";
      if (anySmart)
        Family(t, name, "gauge", "A SMART failure counter of the disk at its newest reading (smartctl).");
      for (const auto& [slot, disk] : m_disks)
        for (const SmartValue& v : disk.smartLast)
          Sample(t, name,
                 SlotLabel(slot) + ",drive=\"" + LabelValue(disk.drive) +
                     "\",attribute=\"" + v.key + "\"",
                 std::to_string(v.value));
    }
    // Zero is written as well while the machine is watched, so that no errors can be told from not
    // watched, where the family is missing.
    if (m_machineWatched) {
      Family(t, "quorlin_machine_errors_total", "counter",
             "Errors the machine itself reported: rises of memory controller counters, hardware error lines of "
             "its log.");
      Sample(t, "quorlin_machine_errors_total", "", Number(m_machineErrors));
    }
    if (!m_edac.empty()) {
      // The accessor returns whether the row has this counter and its value, which lets one
      // function write both families.
      AddEdac(t, "quorlin_edac_corrected_errors_total",
              "Errors a memory controller corrected, by DIMM (dimm \"\": those it names no DIMM for).",
              [](const EdacCount& c) { return std::make_pair(c.hasCorrected, c.corrected); });
      AddEdac(t, "quorlin_edac_uncorrected_errors_total",
              "Errors a memory controller could not correct, by DIMM (dimm \"\": those it names no DIMM for).",
              [](const EdacCount& c) { return std::make_pair(c.hasUncorrected, c.uncorrected); });
    }
    return t;
  }

  // One family of the memory controllers' counters: each DIMM's count, and
  // what the controller counted beyond its DIMMs as dimm "".
  template <typename Counter>
  void AddEdac(std::string& t, const char* name, const char* help, Counter counter) const {
    Family(t, name, "counter", help);
    for (const EdacCount& totals : m_edac) {
      // A row without a location holds its controller's totals. Each such row gathers the DIMM
      // rows of the same controller, wherever they stand in the list.
      if (!totals.location.empty()) continue;
      std::uint64_t parts = 0;
      for (const EdacCount& c : m_edac) {
        const auto [has, value] = counter(c);
        if (c.controller != totals.controller || c.location.empty() || !has) continue;
        parts += value;
        Sample(t, name, "controller=\"" + LabelValue(c.controller) + "\",dimm=\"" + LabelValue(c.Dimm()) + "\"",
               Number(static_cast<std::int64_t>(value)));
      }
      const auto [has, value] = counter(totals);
      // Only the remainder is written, so that a sum over the dimm label gives the controller's
      // total: 7 in all with DIMMs at 3 and 2 leaves 2. The values are unsigned, and a DIMM sum
      // above the total would wrap round to a huge number, hence the 0.
      if (has)
        Sample(t, name, "controller=\"" + LabelValue(totals.controller) + "\",dimm=\"\"",
               Number(static_cast<std::int64_t>(value > parts ? value - parts : 0)));
    }
  }

  const std::string m_path;
  const double m_interval;
  const MetricsBeforeRename m_beforeRename;
  std::FILE* const m_problems;
  std::string m_extra;  // name="value",... of --metrics-label
  double m_startSeconds = 0.0;
  // By tester instance, 0-based as in the events; the labels add 1. The map's order keeps the
  // series in the same sequence from one rewrite to the next.
  std::map<int, Memory> m_memory;
  bool m_cpuRunning = false;
  CpuFigures m_cpu;
  std::map<int, DiskFigures> m_disks;
  std::vector<EdacCount> m_edac;
  bool m_machineWatched = false;
  std::int64_t m_machineErrors = 0;
  // A rewrite has been tried, with or without success; m_everWritten below needs one that reached
  // the file.
  bool m_written = false;
  bool m_ended = false;
  double m_lastWrite = 0.0;
  bool m_everWritten = false;
  bool m_failing = false;
  bool m_kept = true;
  std::string m_lastFailure;
};

}  // namespace

// Returns null, with the reason in `error`, when the probe fails, so a path that cannot be used is
// known before the run starts. Nothing is written at the path until OnStart.
std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string& path,
                                               const MetricsFileOptions& options,
                                               std::string* error) {
  auto sink = std::make_unique<MetricsFileSink>(path, options);
  if (!sink->Probe(error)) return nullptr;
  return sink;
}

// The forms from here on take no labels, so their series carry only their own; all end in the one
// above and its probe.
std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string& path, double intervalSeconds,
                                               std::string* error, MetricsBeforeRename beforeRename,
                                               std::FILE* problems) {
  MetricsFileOptions options;
  options.intervalSeconds = intervalSeconds;
  options.beforeRename = std::move(beforeRename);
  options.problems = problems;
  return NewMetricsFileSink(path, options, error);
}

std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string& path, double intervalSeconds,
                                               std::string* error,
                                               MetricsBeforeRename beforeRename) {
  return NewMetricsFileSink(path, intervalSeconds, error, std::move(beforeRename), stderr);
}

std::unique_ptr<ReportSink> NewMetricsFileSink(const std::string& path, double intervalSeconds,
                                               std::string* error) {
  return NewMetricsFileSink(path, intervalSeconds, error, nullptr, stderr);
}

}  // namespace cli
