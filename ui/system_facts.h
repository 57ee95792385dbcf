// What the dialog asks of the system while it opens and runs its panels: the
// free physical memory, the processor count, the drives, which of them are
// fixed and their sizes, and the power request. The dialog holds one of these; by default the
// platform layer answers, and a test may put in its own to give chosen facts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class SystemFacts {
 public:
  virtual ~SystemFacts() = default;
  // Free physical memory: `*pages` pages of `*pageSize` bytes. False when the
  // system does not say.
  virtual bool AvailablePhysicalMemory(std::uint64_t* pages, std::uint64_t* pageSize);
  // Processors of the system. False when the system does not say.
  virtual bool ProcessorCount(int* count);
  // The drive list's items in list order ("A:".."Z:" on Windows, block
  // device names on Linux).
  virtual std::vector<std::wstring> ListDrives();
  // Whether the item `drive` of ListDrives is a fixed drive.
  virtual bool IsFixedDrive(const std::wstring& drive);
  // Size in bytes of the device behind the item `drive` of ListDrives. False
  // when the system does not say without opening it (Windows).
  virtual bool DriveSize(const std::wstring& drive, std::uint64_t* bytes);
  // Keep the system from sleeping (true) or stop asking (false).
  virtual bool SetSystemAwake(bool required);
};
