// Linux: the EDAC counters under /sys/devices/system/edac/mc and the
// kernel's log records from /dev/kmsg.
#include "platform/machine_reports.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr char kEdacControllers[] = "/sys/devices/system/edac/mc";
constexpr char kKernelLog[] = "/dev/kmsg";
// A record of /dev/kmsg is at most about 8 KiB with its dictionary; a
// smaller buffer makes read fail with EINVAL.
constexpr std::size_t kRecordBuffer = 16384;

// The first line of a small sysfs file, without its line feed.
bool ReadLine(const std::string& path, std::string* text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char buffer[256];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return false;
  text->assign(buffer, static_cast<std::size_t>(n));
  const std::size_t end = text->find('\n');
  if (end != std::string::npos) text->erase(end);
  while (!text->empty() && text->back() == ' ') text->pop_back();
  return true;
}

bool ReadCount(const std::string& path, std::uint64_t* value) {
  std::string text;
  if (!ReadLine(path, &text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  *value = v;
  return true;
}

// The entries of `dir` named `prefix` and a number, in the number's order.
std::vector<std::pair<long, std::string>> Numbered(const std::string& dir, const char* prefix) {
  std::vector<std::pair<long, std::string>> found;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  const std::size_t length = std::strlen(prefix);
  while (const dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, prefix, length) != 0) continue;
    const char* digits = e->d_name + length;
    if (*digits < '0' || *digits > '9') continue;
    char* end = nullptr;
    const long n = std::strtol(digits, &end, 10);
    if (*end != '\0') continue;
    found.emplace_back(n, e->d_name);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

void ReadController(const std::string& dir, const std::string& name,
                    std::vector<MemoryControllerCount>* counts) {
  MemoryControllerCount totals;
  totals.controller = name;
  totals.hasCorrected = ReadCount(dir + "/ce_count", &totals.corrected);
  totals.hasUncorrected = ReadCount(dir + "/ue_count", &totals.uncorrected);
  counts->push_back(totals);

  // The DIMM layout where the driver gives it; the older chip-select rows
  // only where it does not (newer kernels give both for the same memory).
  const auto dimms = Numbered(dir, "dimm");
  for (const auto& [n, dimm] : dimms) {
    MemoryControllerCount c;
    c.controller = name;
    c.location = dimm;
    const std::string base = dir + "/" + dimm + "/";
    ReadLine(base + "dimm_label", &c.label);
    c.hasCorrected = ReadCount(base + "dimm_ce_count", &c.corrected);
    c.hasUncorrected = ReadCount(base + "dimm_ue_count", &c.uncorrected);
    if (c.hasCorrected || c.hasUncorrected) counts->push_back(c);
  }
  if (!dimms.empty()) return;
  for (const auto& [n, row] : Numbered(dir, "csrow")) {
    const std::string base = dir + "/" + row + "/";
    std::string labels;
    for (int ch = 0; ch < 16; ++ch) {
      const std::string prefix = base + "ch" + std::to_string(ch) + "_";
      MemoryControllerCount c;
      c.controller = name;
      c.location = row + "/ch" + std::to_string(ch);
      c.hasCorrected = ReadCount(prefix + "ce_count", &c.corrected);
      if (!c.hasCorrected) break;
      ReadLine(prefix + "dimm_label", &c.label);
      if (!c.label.empty()) labels += (labels.empty() ? "" : " ") + c.label;
      counts->push_back(c);
    }
    // Uncorrected errors are counted for the row: any of its channels.
    MemoryControllerCount r;
    r.controller = name;
    r.location = row;
    r.label = labels;
    r.hasUncorrected = ReadCount(base + "ue_count", &r.uncorrected);
    if (r.hasUncorrected) counts->push_back(r);
  }
}

}  // namespace

bool ReadMemoryControllerCountsAt(const std::string& root, std::vector<MemoryControllerCount>* counts,
                                  std::string* why) {
  counts->clear();
  for (const auto& [n, mc] : Numbered(root, "mc")) ReadController(root + "/" + mc, mc, counts);
  if (counts->empty()) {
    *why = "no memory controller counters (" + root + " has no controller)";
    return false;
  }
  return true;
}

bool ReadMemoryControllerCounts(std::vector<MemoryControllerCount>* counts, std::string* why) {
  return ReadMemoryControllerCountsAt(kEdacControllers, counts, why);
}

struct MachineLog::State {
  int fd = -1;
  std::vector<char> buffer;
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

MachineLog::MachineLog() = default;
MachineLog::~MachineLog() = default;
MachineLog::MachineLog(MachineLog&&) noexcept = default;
MachineLog& MachineLog::operator=(MachineLog&&) noexcept = default;

const char* MachineLog::Source() const { return "kmsg"; }

bool MachineLog::Open(std::string* why) { return OpenAt(kKernelLog, why); }

bool MachineLog::OpenAt(const std::string& where, std::string* why) {
  m_state.reset();
  auto state = std::make_unique<State>();
  state->fd = ::open(where.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (state->fd < 0) {
    *why = where + ": " + std::strerror(errno);
    return false;
  }
  // Only the kernel's log device gives records; a file or anything else put
  // at its path would be taken as lines of the kernel.
  struct stat st;
  if (::fstat(state->fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    *why = where + ": not the kernel's log device";
    return false;
  }
  if (::lseek(state->fd, 0, SEEK_END) < 0) {
    *why = where + ": " + std::strerror(errno);
    return false;
  }
  state->buffer.resize(kRecordBuffer);
  m_state = std::move(state);
  return true;
}

// A record: "PRIORITY,SEQUENCE,MICROSECONDS,FLAGS[,...];TEXT\n" and
// dictionary lines that start with a space. The priority is facility * 8 +
// level; facility 0 is the kernel's own, what a program writes into the
// log gets a facility of its own (the user's when it names none).
void MachineLog::ReadNew(std::vector<MachineLogRecord>* records, std::size_t most, std::uint64_t* lost) {
  if (!m_state) return;
  for (std::size_t taken = 0; taken < most;) {
    const ssize_t n = ::read(m_state->fd, m_state->buffer.data(), m_state->buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Overwritten before it was read: the next read gives the oldest kept.
      if (errno == EPIPE) {
        ++*lost;
        continue;
      }
      return;  // EAGAIN: nothing more now
    }
    if (n == 0) return;
    const std::string record(m_state->buffer.data(), static_cast<std::size_t>(n));
    const std::size_t semicolon = record.find(';');
    if (semicolon == std::string::npos) continue;
    MachineLogRecord r;
    char* end = nullptr;
    const long priority = std::strtol(record.c_str(), &end, 10);
    if (end == record.c_str() || *end != ',') continue;
    r.fromKernel = (priority >> 3) == 0;
    r.level = static_cast<int>(priority & 7);
    const std::size_t lineEnd = record.find('\n', semicolon + 1);
    r.text = record.substr(semicolon + 1, lineEnd == std::string::npos ? std::string::npos
                                                                        : lineEnd - semicolon - 1);
    records->push_back(std::move(r));
    ++taken;
  }
}

}  // namespace platform
