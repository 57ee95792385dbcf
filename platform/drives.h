// The drives a disk slot can be pointed at, and which of them are fixed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The drive list's items, in list order. Windows: the 26 texts "A:" to "Z:",
// whether or not a volume is behind a letter. Linux: every block device in
// /sys/class/block by its name under /dev ("sda", "sda1", "nvme0n1", "loop0",
// and "cciss/c0d0" for the entry "cciss!c0d0", whose node is
// /dev/cciss/c0d0), except loop devices with no backing file and devices
// whose sysfs size is 0 bytes (an unused zram, a drive with no medium); in
// natural order (numbers by value: "loop2" before "loop10",
// "nvme0n1" before "nvme0n1p1" before "nvme0n1p10"); empty when sysfs cannot
// be read.
std::vector<std::wstring> ListDrives();

// Whether the item `drive` of ListDrives is a fixed drive, one the dialog
// preselects. Windows: GetDriveTypeW of the root "X:\" is DRIVE_FIXED. Linux: a
// whole disk (no partition), not removable, and not a loop, ram, zram or
// optical (sr) device. False for any other text: on Linux one that is not an
// item as ListDrives spells it (an entry of /sys/class/block with "!" read as
// "/"), and any text holding "..", "!" or a leading "/".
bool IsFixedDrive(const std::wstring& drive);

// Size in bytes of the device behind the item `drive` of ListDrives, for the
// dropped list to show. Linux: the sysfs size (512-byte units) of the block
// device. Windows: not known without opening the volume, so false. False,
// `*bytes` untouched, for any text that is not a drive of ours (as for
// IsFixedDrive).
bool GetDriveSize(const std::wstring& drive, std::uint64_t* bytes);

// The device smartctl reads the SMART data of the item `drive` from: the
// disk under it, not the partition or volume. Linux: "/dev/" and the whole
// disk of a partition ("sda1" -> "/dev/sda", "nvme0n1p2" -> "/dev/nvme0n1"),
// the drive itself when it is a whole disk. Windows: "/dev/pdN", smartctl's
// name for PhysicalDriveN, of the disk that holds the volume's first extent
// (IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS), or of "PhysicalDriveN" itself.
// False, with the reason in `error`, for a text that is no drive of ours or
// a volume whose disk cannot be told.
bool GetSmartDevice(const std::wstring& drive, std::string* device, std::string* error);

}  // namespace platform
