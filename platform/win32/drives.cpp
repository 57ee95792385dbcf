/*
 * Lists the possible drive letters, tells which name a fixed disk, and turns a drive name into the
 * "/dev/pdN" form of its physical disk. A physical drive's name is converted as text alone, while
 * a letter's volume has to be opened and asked which disk it lies on.
 */
#include "platform/drives.h"

#include "platform/win32/win32.h"

#include <winioctl.h>

#include <cwctype>

namespace platform {

// All 26 letters are listed whether or not a volume stands behind them.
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

bool GetSmartDevice(const std::wstring& drive, std::string* device, std::string* error) {
  // "PhysicalDriveN": the disk itself.
  constexpr wchar_t kPhysical[] = L"physicaldrive";
  constexpr std::size_t kPhysicalLength = sizeof kPhysical / sizeof kPhysical[0] - 1;
  if (drive.size() > kPhysicalLength) {
    bool physical = true;
    for (std::size_t i = 0; i < kPhysicalLength && physical; ++i)
      physical = std::towlower(drive[i]) == kPhysical[i];
    unsigned long number = 0;
    for (std::size_t i = kPhysicalLength; i < drive.size() && physical; ++i) {
      // At most six digits are taken, so `number` stays below 1,000,000 and cannot overflow.
      // "PhysicalDrive12" has 13 letters and then "12", which gives "/dev/pd12"; "PhysicalDrive1x"
      // falls through to the letter check and is refused there.
      physical = drive[i] >= L'0' && drive[i] <= L'9' && i - kPhysicalLength < 6;
      number = number * 10 + static_cast<unsigned long>(drive[i] - L'0');
    }
    if (physical) {
      *device = "/dev/pd" + std::to_string(number);
      return true;
    }
  }
  if (drive.size() != 2 || drive[0] < L'A' || drive[0] > L'Z' || drive[1] != L':') {
    *error = "not a drive letter";
    return false;
  }
  const std::wstring path = L"\\\\.\\" + drive;
  // No access asked: the ioctl needs none, and no read is made.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *error = "cannot open the volume (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  // Room for a volume over several disks; its first extent's disk is taken.
  union {
    VOLUME_DISK_EXTENTS extents;
    unsigned char bytes[sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT)];
  } out = {};
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(h, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, &out, sizeof out, &got, nullptr);
  // Taken before CloseHandle, which may overwrite the last error.
  const DWORD code = GetLastError();
  ::CloseHandle(h);
  // A query that succeeds but names no disk is reported as error 0, since `code` means nothing
  // then.
  if (!ok || out.extents.NumberOfDiskExtents == 0) {
    *error = "cannot tell the disk of the volume (error " + std::to_string(ok ? 0 : code) + ")";
    return false;
  }
  *device = "/dev/pd" + std::to_string(out.extents.Extents[0].DiskNumber);
  return true;
}

}  // namespace platform
