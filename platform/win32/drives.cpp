#include "platform/drives.h"

#include "platform/win32/win32.h"

namespace platform {

std::vector<std::wstring> ListDrives() {
  std::vector<std::wstring> drives;
  drives.reserve(26);
  for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) drives.push_back({letter, L':'});
  return drives;
}

bool IsFixedDrive(const std::wstring& drive) {
  if (drive.size() != 2 || drive[0] < L'A' || drive[0] > L'Z' || drive[1] != L':') return false;
  const wchar_t root[] = {drive[0], L':', L'\\', 0};
  return GetDriveTypeW(root) == DRIVE_FIXED;
}

bool GetDriveSize(const std::wstring& /*drive*/, std::uint64_t* /*bytes*/) { return false; }

}  // namespace platform
