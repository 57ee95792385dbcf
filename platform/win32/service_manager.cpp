// No service manager listens for these notices on Windows, and there is no
// journal stream: a service's events would go to the event log, which this
// program does not write.
#include "platform/service_manager.h"

namespace platform {

bool ServiceManagerListening() { return false; }

bool NotifyServiceManager(const std::string& /*state*/) { return false; }

bool IsJournalStream(std::FILE* /*stream*/) { return false; }

}  // namespace platform
