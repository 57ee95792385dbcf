// Keeping the system from going to sleep while the program runs.
#pragma once

namespace platform {

// required true: the system must not sleep until called again with false or
// the process ends. Windows: SetThreadExecutionState(ES_CONTINUOUS
// [| ES_SYSTEM_REQUIRED]); Linux: a systemd-logind "sleep" inhibitor lock held
// over D-Bus (nothing where there is no logind). The display may still turn
// off. Returns whether the request was taken; callers may ignore it.
bool SetSystemAwake(bool required);

}  // namespace platform
