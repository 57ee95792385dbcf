#include "platform/drive_names.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "platform/drives.h"

namespace platform {
namespace {

bool IsListed(const std::string& name) {
  const std::wstring wide(name.begin(), name.end());
  const std::vector<std::wstring> drives = ListDrives();
  return std::find(drives.begin(), drives.end(), wide) != drives.end();
}

}  // namespace

bool ResolveDriveName(const std::string& text, std::string* drive) {
  if (text.empty()) return false;
  if (IsListed(text)) {
    *drive = text;
    return true;
  }
  // Any other text is a path: every link on the way followed, so that a
  // by-id, by-path or by-uuid name comes to the node itself; only a node
  // under /dev is a drive's.
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(text.c_str(), nullptr), &::free);
  if (!real) return false;
  const std::string path = real.get();
  constexpr char kDev[] = "/dev/";
  if (path.rfind(kDev, 0) != 0) return false;
  const std::string name = path.substr(sizeof kDev - 1);
  if (!IsListed(name)) return false;
  *drive = name;
  return true;
}

}  // namespace platform
