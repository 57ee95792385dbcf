// The Linux drive list over a directory laid out as /sys/class/block: one
// entry per block device, named by the kernel ("sda", "sda1", "loop0"), with a
// "/" of the /dev name spelt "!" ("cciss!c0d0" is /dev/cciss/c0d0). The
// functions of platform/drives.h call these with kSysClassBlock; tests hand
// them a directory of their own making.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr char kSysClassBlock[] = "/sys/class/block";

// The drive list items of `sysfs` (a directory path), as ListDrives.
std::vector<std::wstring> ListDrivesIn(const std::string& sysfs);
// As IsFixedDrive, over the entries of `sysfs`.
bool IsFixedDriveIn(const std::string& sysfs, const std::wstring& drive);
// As GetDriveSize, over the entries of `sysfs`; `*bytes` is set only on true.
bool GetDriveSizeIn(const std::string& sysfs, const std::wstring& drive, std::uint64_t* bytes);

// As GetSmartDevice, over the entries of `sysfs` (each a link to the
// device's folder, a partition's inside its disk's, as the kernel lays it out).
bool GetSmartDeviceIn(const std::string& sysfs, const std::wstring& drive, std::string* device,
                      std::string* error);

// The entry name in `sysfs` of the drive item `drive` ("cciss/c0d0" ->
// "cciss!c0d0"). False, `*entry` unspecified, when the text is not such an
// item: empty, not printable ASCII, holding "!" or "..", absolute, a path
// component that is empty or starts with ".", or no entry of `sysfs`.
bool SysfsEntryOf(const std::string& sysfs, const std::wstring& drive, std::string* entry);

}  // namespace platform
