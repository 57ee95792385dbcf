// Getting the rights the testers need at program start. Windows asks for them
// before the program starts (its manifest requires administrator rights).
// Linux: a raw read of a block device and a large locked block need root.
#pragma once

enum class StartupRights {
  kContinue,   // open the dialog in this process (with or without the rights)
  kRestarted,  // a copy of the program with the rights has run; end this one
};

// Linux, not root: runs the program again through pkexec (keeping the display
// variables so its window opens) and waits for it; when pkexec is missing or
// the user refuses, a message box says how to start with root and the dialog
// opens anyway. QUORLIN_NO_ELEVATE=1 in the environment skips the restart
// (set for the restarted copy and for tests). Windows: kContinue.
StartupRights EnsureAdministratorRights();
