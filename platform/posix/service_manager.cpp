// sd_notify where the build has libsystemd; JOURNAL_STREAM compared with
// fstat of the stream's descriptor.
#include "platform/service_manager.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>

#ifdef QUORLIN_HAVE_LIBSYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace platform {

bool ServiceManagerListening() {
#ifdef QUORLIN_HAVE_LIBSYSTEMD
  const char* socket = std::getenv("NOTIFY_SOCKET");
  return socket && *socket;
#else
  return false;
#endif
}

bool NotifyServiceManager(const std::string& state) {
#ifdef QUORLIN_HAVE_LIBSYSTEMD
  // Keeps NOTIFY_SOCKET, so that every later call reaches the manager too.
  return sd_notify(0, state.c_str()) > 0;
#else
  (void)state;
  return false;
#endif
}

bool IsJournalStream(std::FILE* stream) {
  const char* text = std::getenv("JOURNAL_STREAM");
  if (!text || !stream) return false;
  const char* end = text;
  while (*end) ++end;
  unsigned long long device = 0, inode = 0;
  const auto first = std::from_chars(text, end, device);
  if (first.ec != std::errc() || first.ptr == end || *first.ptr != ':') return false;
  const auto second = std::from_chars(first.ptr + 1, end, inode);
  if (second.ec != std::errc() || second.ptr != end) return false;
  const int fd = ::fileno(stream);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace platform
