#include "platform/processors.h"

#include <unistd.h>

namespace platform {

bool GetSystemProcessorCount(int* count) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) return false;
  *count = static_cast<int>(online);
  return true;
}

}  // namespace platform
