// The eventfd behind an event or semaphore of sync.h, for the Linux services
// of this layer that wait on one beside their own descriptors.
#pragma once
#include "platform/sync.h"

namespace platform {

// The object's eventfd (readable while it is signalled); -1 for null. It
// stays owned by the object.
int EventFdOf(Handle object);

}  // namespace platform
