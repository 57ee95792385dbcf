// What a program started as a service tells the service manager that
// started it, and whether its output goes to the system journal.
// Linux: systemd's notification socket (NOTIFY_SOCKET, through libsystemd's
// sd_notify) and JOURNAL_STREAM. Windows: no such manager; nothing is sent.
#pragma once
#include <cstdio>
#include <string>

namespace platform {

// Whether a service manager asked for notifications (NOTIFY_SOCKET is set
// and the build can send them).
bool ServiceManagerListening();

// Sends `state`, newline-separated assignments ("READY=1",
// "STATUS=one line", "STOPPING=1"), in one datagram. False where nothing
// listens or the send failed; one socket and one send, no wait.
bool NotifyServiceManager(const std::string& state);

// Whether `stream` is the journal's stream: its file's device and inode are
// the "DEVICE:INODE" of JOURNAL_STREAM (so a stream the service redirected
// elsewhere is not). Always false on Windows.
bool IsJournalStream(std::FILE* stream);

}  // namespace platform
