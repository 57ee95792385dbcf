#include "platform/drive_names.h"

#include "platform/win32/win32.h"

namespace platform {

bool ResolveDriveName(const std::string& text, std::string* drive) {
  std::string rest = text;
  // "\\.\C:" and "//./C:": the device path of the volume.
  if (rest.size() >= 4 && (rest[0] == '\\' || rest[0] == '/') && (rest[1] == '\\' || rest[1] == '/') &&
      rest[2] == '.' && (rest[3] == '\\' || rest[3] == '/'))
    rest = rest.substr(4);
  if (rest.empty()) return false;
  char letter = rest[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return false;
  const std::string after = rest.substr(1);
  if (!(after.empty() || after == ":" || after == ":\\" || after == ":/")) return false;
  // A letter with no volume behind it is no drive here.
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', 0};
  const UINT type = GetDriveTypeW(root);
  if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) return false;
  *drive = std::string{letter, ':'};
  return true;
}

}  // namespace platform
