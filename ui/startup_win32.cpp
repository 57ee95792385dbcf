// Windows: the manifest's requireAdministrator has the system ask for consent
// before the program starts, so there is nothing left to do here.
#include "ui/startup.h"

StartupRights EnsureAdministratorRights() { return StartupRights::kContinue; }
