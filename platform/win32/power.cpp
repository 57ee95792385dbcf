/*
 * Sets or clears the calling thread's lasting request that the system stay awake.
 */
#include "platform/power.h"

#include "platform/win32/win32.h"

namespace platform {

bool SetSystemAwake(bool required) {
  const EXECUTION_STATE state = ES_CONTINUOUS | (required ? ES_SYSTEM_REQUIRED : 0);
  return ::SetThreadExecutionState(state) != 0;
}

}  // namespace platform
