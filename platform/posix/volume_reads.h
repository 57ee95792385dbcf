// The io_uring reads of a block device, for volume.cpp.
#pragma once
#include <memory>

#include "platform/volume.h"

namespace platform {

// Reads in flight on a duplicate of `fd` (O_DIRECT): an io_uring of `depth`
// reads plus one poll of `wake` and one cancel. Null when the system refuses.
std::unique_ptr<VolumeReads> OpenUringReads(int fd, std::int32_t depth, Handle wake);

}  // namespace platform
