// A drive of this machine that quorlin-cli's --disk takes, for tests whose
// options name one (a run's options are refused when a --disk is no drive).
#pragma once
#include <string>

#include "platform/drive_names.h"
#include "platform/drives.h"

// The first drive of the list that --disk takes here, "" where none is.
inline std::string PresentDrive() {
  for (const std::wstring& item : platform::ListDrives()) {
    std::string name(item.begin(), item.end()), drive;
    if (platform::ResolveDriveName(name, &drive)) return drive;
  }
  return std::string();
}
