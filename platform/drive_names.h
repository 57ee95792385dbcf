// A drive as a person names it on a command line, made the item of
// ListDrives (platform/drives.h) that it means.
#pragma once
#include <string>

namespace platform {

// The item of ListDrives that `text` names, into `*drive`. Linux: the item
// itself ("sda", "cciss/c0d0"), its node ("/dev/sda"), or any other path,
// absolute or relative, that resolves to the node (a link such as
// /dev/disk/by-id/...). Windows: the
// letter in any case, with or without its colon, a root ("C:\") or the device
// path ("\\.\C:"), given as "C:". False, `*drive` untouched, when the text
// names no drive that is there now (Windows: a letter with no volume).
bool ResolveDriveName(const std::string& text, std::string* drive);

}  // namespace platform
