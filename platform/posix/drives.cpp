#include "platform/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

constexpr char kSysBlock[] = "/sys/class/block/";

// Kernel names are ASCII; anything else is no drive of ours.
bool ToKernelName(const std::wstring& drive, std::string* name) {
  name->clear();
  for (wchar_t c : drive) {
    if (c <= 0x20 || c >= 0x7F) return false;
    name->push_back(static_cast<char>(c));
  }
  return !name->empty() && name->find('/') == std::string::npos &&
         name->find("..") == std::string::npos;
}

// First byte of a small sysfs attribute file, or 0 when it cannot be read.
char FirstByteOf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char c = 0;
  if (::read(fd, &c, 1) != 1) c = 0;
  ::close(fd);
  return c;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

std::vector<std::wstring> ListDrives() {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(kSysBlock)) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::wstring> drives;
  drives.reserve(names.size());
  for (const std::string& n : names) drives.emplace_back(n.begin(), n.end());
  return drives;
}

bool IsFixedDrive(const std::wstring& drive) {
  std::string name;
  if (!ToKernelName(drive, &name)) return false;
  // Virtual and optical devices are never preselected for a stress run.
  for (const char* prefix : {"loop", "ram", "zram", "sr"})
    if (StartsWith(name, prefix)) return false;
  const std::string base = kSysBlock + name;
  if (::access(base.c_str(), F_OK) != 0) return false;
  // A partition has a "partition" attribute; a whole disk does not.
  if (::access((base + "/partition").c_str(), F_OK) == 0) return false;
  return FirstByteOf(base + "/removable") == '0';
}

bool GetDriveSize(const std::wstring& drive, std::uint64_t* bytes) {
  std::string name;
  if (!ToKernelName(drive, &name)) return false;
  // sysfs gives the size in 512-byte units whatever the sector size.
  const std::string path = kSysBlock + name + "/size";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  char* end = nullptr;
  const unsigned long long sectors = std::strtoull(text, &end, 10);
  if (end == text) return false;
  *bytes = static_cast<std::uint64_t>(sectors) * 512u;
  return true;
}

}  // namespace platform
