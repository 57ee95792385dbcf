// The drives a disk slot can be pointed at, and which of them are fixed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The drive list's items, in list order. Windows: the 26 texts "A:" to "Z:",
// whether or not a volume is behind a letter. Linux: the kernel name of every
// block device in /sys/class/block ("sda", "sda1", "nvme0n1", "loop0", ...),
// sorted by name; empty when sysfs cannot be read.
std::vector<std::wstring> ListDrives();

// Whether the item `drive` of ListDrives is a fixed drive, one the dialog
// preselects. Windows: GetDriveTypeW of the root "X:\" is DRIVE_FIXED. Linux: a
// whole disk (no partition), not removable, and not a loop, ram, zram or
// optical (sr) device. False for any other text.
bool IsFixedDrive(const std::wstring& drive);

// Size in bytes of the device behind the item `drive` of ListDrives, for the
// dropped list to show. Linux: the sysfs size (512-byte units) of the block
// device. Windows: not known without opening the volume, so false. False for
// any text that is not a drive of ours.
bool GetDriveSize(const std::wstring& drive, std::uint64_t* bytes);

}  // namespace platform
