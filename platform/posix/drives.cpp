#include "platform/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/posix/sysfs_block.h"

namespace platform {
namespace {

// The drive item's text as a sysfs entry name: the kernel spells each "/" of
// a /dev name as "!". Only texts that are a relative path of plain
// components are taken, so no item can point outside /dev.
bool ToEntryName(const std::wstring& drive, std::string* name) {
  name->clear();
  if (drive.empty() || drive.front() == L'/' || drive.back() == L'/') return false;
  if (drive.find(L"..") != std::wstring::npos) return false;
  wchar_t previous = L'/';
  for (wchar_t c : drive) {
    if (c <= 0x20 || c >= 0x7F || c == L'!') return false;
    // No empty component ("a//b") and none starting with "." ("." or ".x").
    if (previous == L'/' && (c == L'/' || c == L'.')) return false;
    name->push_back(c == L'/' ? '!' : static_cast<char>(c));
    previous = c;
  }
  return true;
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

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The "size" attribute of the sysfs entry at `base`: 512-byte units whatever
// the sector size. False when it cannot be read as a number.
bool ReadSizeUnits(const std::string& base, unsigned long long* units) {
  const std::string path = base + "/size";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[32] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text) return false;
  *units = value;
  return true;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "loop" and a number: a loop device itself, not one of its partitions.
bool IsLoopDevice(const std::string& name) {
  if (!StartsWith(name, "loop") || name.size() == 4) return false;
  return std::all_of(name.begin() + 4, name.end(), IsDigit);
}

// Natural order: runs of digits compare as numbers, so "loop2" < "loop10" and
// "nvme0n1" < "nvme0n1p1" < "nvme0n1p2" < "nvme0n1p10"; the rest compares by
// character. Equal numbers spelt with more leading zeros come later.
bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && IsDigit(a[ie])) ++ie;
      while (je < b.size() && IsDigit(b[je])) ++je;
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      if (ie - is != je - js) return ie - is < je - js;
      const int digits = a.compare(is, ie - is, b, js, je - js);
      if (digits != 0) return digits < 0;
      if (ie - i != je - j) return ie - i < je - j;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

bool SysfsEntryOf(const std::string& sysfs, const std::wstring& drive, std::string* entry) {
  return ToEntryName(drive, entry) && Exists(sysfs + "/" + *entry);
}

std::vector<std::wstring> ListDrivesIn(const std::string& sysfs) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(sysfs.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string entryName = entry->d_name;
      // The item is the /dev name; one the other calls would refuse is left out.
      std::string name;
      for (char c : entryName) name.push_back(c == '!' ? '/' : c);
      std::string back;
      if (!ToEntryName(std::wstring(name.begin(), name.end()), &back)) continue;
      // An unbound loop device has no backing file and reads as 0 bytes.
      if (IsLoopDevice(entryName) && !Exists(sysfs + "/" + entryName + "/loop/backing_file"))
        continue;
      // Nor is there anything to read on a device of 0 bytes (an unused
      // zram, an empty card reader or optical drive); one whose size cannot
      // be read stays, as Start tells what is wrong with it.
      unsigned long long units = 0;
      if (ReadSizeUnits(sysfs + "/" + entryName, &units) && units == 0) continue;
      names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  std::vector<std::wstring> drives;
  drives.reserve(names.size());
  for (const std::string& n : names) drives.emplace_back(n.begin(), n.end());
  return drives;
}

bool IsFixedDriveIn(const std::string& sysfs, const std::wstring& drive) {
  std::string name;
  if (!SysfsEntryOf(sysfs, drive, &name)) return false;
  // Virtual and optical devices are never preselected for a stress run.
  for (const char* prefix : {"loop", "ram", "zram", "sr"})
    if (StartsWith(name, prefix)) return false;
  const std::string base = sysfs + "/" + name;
  // A partition has a "partition" attribute; a whole disk does not.
  if (Exists(base + "/partition")) return false;
  return FirstByteOf(base + "/removable") == '0';
}

bool GetDriveSizeIn(const std::string& sysfs, const std::wstring& drive, std::uint64_t* bytes) {
  std::string name;
  if (!SysfsEntryOf(sysfs, drive, &name)) return false;
  unsigned long long units = 0;
  if (!ReadSizeUnits(sysfs + "/" + name, &units)) return false;
  *bytes = static_cast<std::uint64_t>(units) * 512u;
  return true;
}

bool GetSmartDeviceIn(const std::string& sysfs, const std::wstring& drive, std::string* device,
                      std::string* error) {
  std::string name;
  if (!SysfsEntryOf(sysfs, drive, &name)) {
    *error = "not a block device of this system";
    return false;
  }
  const std::string base = sysfs + "/" + name;
  std::string disk = name;
  // A partition's folder sits in its disk's, whose name is the disk's entry.
  if (Exists(base + "/partition")) {
    char* real = ::realpath(base.c_str(), nullptr);
    if (!real) {
      *error = "cannot find the disk of partition " + name;
      return false;
    }
    std::string path = real;
    std::free(real);
    const std::size_t last = path.rfind('/');
    const std::size_t parent = last == std::string::npos || last == 0 ? std::string::npos : path.rfind('/', last - 1);
    if (parent == std::string::npos) {
      *error = "cannot find the disk of partition " + name;
      return false;
    }
    disk = path.substr(parent + 1, last - parent - 1);
    if (!Exists(sysfs + "/" + disk)) {
      *error = "cannot find the disk of partition " + name;
      return false;
    }
  }
  for (char& c : disk)
    if (c == '!') c = '/';
  *device = "/dev/" + disk;
  return true;
}

std::vector<std::wstring> ListDrives() { return ListDrivesIn(kSysClassBlock); }

bool IsFixedDrive(const std::wstring& drive) { return IsFixedDriveIn(kSysClassBlock, drive); }

bool GetDriveSize(const std::wstring& drive, std::uint64_t* bytes) {
  return GetDriveSizeIn(kSysClassBlock, drive, bytes);
}

bool GetSmartDevice(const std::wstring& drive, std::string* device, std::string* error) {
  return GetSmartDeviceIn(kSysClassBlock, drive, device, error);
}

}  // namespace platform
