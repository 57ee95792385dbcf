/*
 * Forwards each question to one platform function and returns its answer unchanged, failures
 * included; with no state held here, a derived class can override one question and leave the
 * others to the platform.
 */
#include "ui/system_facts.h"

#include "platform/drives.h"
#include "platform/memory_info.h"
#include "platform/power.h"
#include "platform/processors.h"

bool SystemFacts::AvailablePhysicalMemory(std::uint64_t* pages, std::uint64_t* pageSize) {
  return platform::GetAvailablePhysicalMemory(pages, pageSize);
}

bool SystemFacts::ProcessorCount(int* count) { return platform::GetSystemProcessorCount(count); }

std::vector<std::wstring> SystemFacts::ListDrives() { return platform::ListDrives(); }

bool SystemFacts::IsFixedDrive(const std::wstring& drive) { return platform::IsFixedDrive(drive); }

bool SystemFacts::DriveSize(const std::wstring& drive, std::uint64_t* bytes) {
  return platform::GetDriveSize(drive, bytes);
}

// The dialog's check box handler ignores this result, so a refusal goes unshown.
bool SystemFacts::SetSystemAwake(bool required) { return platform::SetSystemAwake(required); }
