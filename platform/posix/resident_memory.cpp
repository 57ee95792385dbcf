/*
 * Reduces the texts of /proc and the cgroup files to one number of bytes that can still become
 * resident. ResidentHeadroom starts from MemAvailable, has MemoryCgroupDirectories match the
 * process's cgroup paths to mounts, and lowers the number by what CgroupHeadroom finds in each
 * directory. Only a missing MemAvailable fails the whole; cgroup figures that cannot be had are
 * skipped. The line and field helpers return views into the caller's text, which must outlive
 * them. LockFits then judges a lock against such a number.
 */
#include "platform/posix/resident_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace platform::posix {
namespace {

// The lines of a text, without their line ends.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // The last line may lack its line end. Going on would make end + 1 wrap to 0, remove nothing
    // and loop for ever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t end = text.find(separator);
    // Empty parts are kept, so field positions stay true: "a,,b" gives three parts, and an empty
    // text gives one empty part.
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// A decimal count with nothing after it but white space.
bool ParseCount(std::string_view text, std::uint64_t* value) {
  text = Trim(text);
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v * 10 + digit cannot wrap. With v at 1844674407370955161 a
    // next digit of 5 just reaches UINT64_MAX and passes, while 6 lowers the quotient by one and
    // is refused.
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// The value of the line "key value" of a memory.stat text.
bool StatValue(std::string_view stat, std::string_view key, std::uint64_t* value) {
  for (std::string_view line : Lines(stat)) {
    // The space must follow the key at once, so a longer name that merely begins with it does not
    // match. The size test comes first because it makes line[key.size()] a valid index.
    if (line.size() > key.size() && line.substr(0, key.size()) == key &&
        line[key.size()] == ' ')
      return ParseCount(line.substr(key.size() + 1), value);
  }
  return false;
}

// Mount points in mountinfo spell space, tab, newline and backslash as octal
// escapes ("\040").
std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
      // A first digit of at most 3 keeps the value within one byte. "\040" gives 0 * 64 + 4 * 8 +
      // 0 = 32, a space; a backslash without three such digits is copied as it stands.
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool HasItem(std::string_view list, std::string_view item) {
  for (std::string_view part : Split(list, ','))
    if (part == item) return true;
  return false;
}

struct CgroupMount {
  std::string root;         // the cgroup the mount shows at its top
  std::string mount_point;  // where it is mounted
};

// The first mount of the v1 memory hierarchy (v2 false) or of the v2
// hierarchy (v2 true) that shows `path`.
bool FindMount(std::string_view mountinfo, bool v2, const std::string& path, CgroupMount* mount) {
  for (std::string_view line : Lines(mountinfo)) {
    // The number of optional fields before " - " varies, so fields are counted from the line's
    // start and again from behind the dash, not straight through.
    const std::size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const std::vector<std::string_view> head = Split(line.substr(0, dash), ' ');
    const std::vector<std::string_view> tail = Split(line.substr(dash + 3), ' ');
    if (head.size() < 5 || tail.size() < 3) continue;
    const bool match = v2 ? tail[0] == "cgroup2" : tail[0] == "cgroup" && HasItem(tail[2], "memory");
    if (!match) continue;
    std::string root = Unescape(head[3]);
    if (root.size() > 1 && root.back() == '/') root.pop_back();
    // The "/" after the root is required so that a mount of "/a" shows "/a/b" but not "/ab".
    const bool shows = root == "/" || path == root ||
                       (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                        path[root.size()] == '/');
    if (!shows) continue;
    mount->root = root;
    mount->mount_point = Unescape(head[4]);
    return true;
  }
  return false;
}

// The cgroup path of the process in the v1 memory hierarchy (v2 false) or in
// the v2 hierarchy (v2 true), from /proc/self/cgroup.
bool ProcessCgroup(std::string_view proc_cgroup, bool v2, std::string* path) {
  for (std::string_view line : Lines(proc_cgroup)) {
    // Only the first two colons separate fields; the path may hold more. "0::/x" gives id "0", no
    // controllers and path "/x", which is the v2 form.
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const bool match = v2 ? id == "0" && controllers.empty() : HasItem(controllers, "memory");
    if (!match) continue;
    *path = std::string(line.substr(second + 1));
    return !path->empty() && path->front() == '/';
  }
  return false;
}

// A limit file's value: a count, or "max" (v2) for none.
bool ReadLimit(const std::string& path, bool* limited, std::uint64_t* value) {
  std::string text;
  if (!ReadSmallFile(path, &text)) return false;
  if (Trim(text) == "max") {
    *limited = false;
    return true;
  }
  *limited = ParseCount(text, value);
  // An unreadable or malformed file also ends with *limited false, so callers must test the result
  // and *limited together.
  return *limited;
}

bool ReadCount(const std::string& path, std::uint64_t* value) {
  std::string text;
  return ReadSmallFile(path, &text) && ParseCount(text, value);
}

// limit - (usage - reclaimable), never below 0.
std::uint64_t Room(std::uint64_t limit, std::uint64_t usage, std::uint64_t reclaimable) {
  // The min keeps the subtraction from wrapping when the reclaimable figure, read separately,
  // exceeds the usage. Limit 1000, usage 700 and reclaimable 200 hold 500 and leave 500.
  const std::uint64_t held = usage - std::min(usage, reclaimable);
  return limit > held ? limit - held : 0;
}

}  // namespace

bool ReadSmallFile(const std::string& path, std::string* text, std::size_t limit) {
  text->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text->append(buffer, static_cast<std::size_t>(n));
      // Stopping here still counts as success with a cut text, which can pass `limit` by up to one
      // buffer.
      if (text->size() > limit) break;
      continue;
    }
    ok = n == 0;
    break;
  }
  ::close(fd);
  return ok;
}

bool ParseKibLine(std::string_view text, std::string_view key, std::uint64_t* bytes) {
  for (std::string_view line : Lines(text)) {
    // Only a prefix is compared, so the key should carry its colon, as "MemAvailable:" does, or a
    // longer name could match.
    if (line.substr(0, key.size()) != key) continue;
    std::string_view value = Trim(line.substr(key.size()));
    if (value.size() < 3 || value.substr(value.size() - 3) != " kB") return false;
    std::uint64_t kib = 0;
    // The bound on kib keeps the multiplication by 1024 from wrapping. "2048 kB" gives 2097152
    // bytes.
    if (!ParseCount(value.substr(0, value.size() - 3), &kib) || kib > UINT64_MAX / 1024)
      return false;
    *bytes = kib * 1024;
    return true;
  }
  return false;
}

bool ParseMemAvailable(std::string_view meminfo, std::uint64_t* bytes) {
  return ParseKibLine(meminfo, "MemAvailable:", bytes);
}

std::vector<CgroupDirectory> MemoryCgroupDirectories(std::string_view proc_cgroup,
                                                     std::string_view mountinfo,
                                                     const std::string& root) {
  std::vector<CgroupDirectory> directories;
  for (const bool v2 : {false, true}) {
    std::string path;
    CgroupMount mount;
    // The path must be known before a mount showing it can be sought. A hierarchy that lacks
    // either is skipped, and the other is still tried.
    if (!ProcessCgroup(proc_cgroup, v2, &path) || !FindMount(mountinfo, v2, path, &mount)) continue;
    // The part of the path below what the mount shows, one level at a time.
    std::string below = mount.root == "/" ? path : path.substr(mount.root.size());
    while (below.size() > 1 && below.back() == '/') below.pop_back();
    if (below == "/") below.clear();
    for (;;) {
      directories.push_back({root + mount.mount_point + below, v2});
      if (below.empty()) break;
      // `below` is empty or starts with "/", which ProcessCgroup and FindMount ensure, so rfind
      // finds a slash and the loop ends. With mount root "/" and path "/a/b" it takes the values
      // "/a/b", "/a" and "".
      below.resize(below.rfind('/'));
    }
  }
  return directories;
}

bool CgroupHeadroom(const CgroupDirectory& directory, std::uint64_t* bytes) {
  const std::string& dir = directory.path;
  std::string stat;
  // The result is not needed: without the file inactive_file stays 0, nothing counts as
  // reclaimable, and the room comes out smaller rather than larger.
  ReadSmallFile(dir + "/memory.stat", &stat);
  std::uint64_t inactive_file = 0;
  bool found = false;
  std::uint64_t room = UINT64_MAX;
  if (directory.v2) {
    StatValue(stat, "inactive_file", &inactive_file);
    std::uint64_t usage = 0;
    if (!ReadCount(dir + "/memory.current", &usage)) return false;
    // memory.high does not kill but throttles, and locked pages cannot be
    // reclaimed to get back below it: it bounds as much as memory.max.
    for (const char* name : {"/memory.max", "/memory.high"}) {
      bool limited = false;
      std::uint64_t limit = 0;
      if (ReadLimit(dir + name, &limited, &limit) && limited) {
        room = std::min(room, Room(limit, usage, inactive_file));
        found = true;
      }
    }
  } else {
    // total_ counts the cgroup's descendants too, as usage_in_bytes does.
    if (!StatValue(stat, "total_inactive_file", &inactive_file))
      StatValue(stat, "inactive_file", &inactive_file);
    // Each pair counts only if both files can be read, so a missing memsw pair leaves the plain
    // memory limit in force. v1 writes "no limit" as a very large number, which sets `found` but
    // yields a room too large to matter in the caller's minimum.
    for (const char* prefix : {"/memory.", "/memory.memsw."}) {
      std::uint64_t limit = 0;
      std::uint64_t usage = 0;
      if (ReadCount(dir + prefix + "limit_in_bytes", &limit) &&
          ReadCount(dir + prefix + "usage_in_bytes", &usage)) {
        room = std::min(room, Room(limit, usage, inactive_file));
        found = true;
      }
    }
  }
  if (found) *bytes = room;
  return found;
}

bool ResidentHeadroom(const std::string& root, std::uint64_t* bytes) {
  std::string meminfo;
  std::uint64_t available = 0;
  if (!ReadSmallFile(root + "/proc/meminfo", &meminfo) || !ParseMemAvailable(meminfo, &available))
    return false;
  std::string proc_cgroup;
  std::string mountinfo;
  // Without these two texts the answer is MemAvailable alone.
  if (ReadSmallFile(root + "/proc/self/cgroup", &proc_cgroup) &&
      ReadSmallFile(root + "/proc/self/mountinfo", &mountinfo)) {
    for (const CgroupDirectory& directory : MemoryCgroupDirectories(proc_cgroup, mountinfo, root)) {
      std::uint64_t room = 0;
      // A directory with no limit or no readable figures does not lower the result.
      if (CgroupHeadroom(directory, &room)) available = std::min(available, room);
    }
  }
  *bytes = available;
  return true;
}

std::uint64_t LockMargin(std::uint64_t bytes) { return (std::uint64_t{64} << 20) + bytes / 256; }

bool LockFits(std::uint64_t bytes, std::uint64_t headroom) {
  const std::uint64_t margin = LockMargin(bytes);
  // The first test keeps headroom - margin from wrapping, and subtracting there avoids an overflow
  // in bytes + margin. A lock of 1 GiB has a margin of 64 + 4 = 68 MiB, so it needs 1092 MiB of
  // headroom.
  return headroom >= margin && bytes <= headroom - margin;
}

}  // namespace platform::posix
