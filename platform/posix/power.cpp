// The system stays awake while this process holds a systemd-logind "sleep"
// inhibitor: logind hands out a file descriptor over D-Bus and keeps the lock
// until the descriptor is closed.
#include "platform/power.h"

#include <unistd.h>

#include <mutex>

#if QUORLIN_HAVE_DBUS
#include <dbus/dbus.h>
#endif

namespace platform {
namespace {

// The inhibitor is held for the whole process, as the request it stands for
// is system-wide by nature: one function-local owner closes the descriptor at
// exit and serialises requests.
class SleepInhibitor {
 public:
  SleepInhibitor() = default;
  ~SleepInhibitor() { Release(); }
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  bool Set(bool required) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!required) {
      Release();
      return true;
    }
    if (fd_ < 0) fd_ = Acquire();
    return fd_ >= 0;
  }

 private:
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  static int Acquire() {
#if QUORLIN_HAVE_DBUS
    DBusError error;
    dbus_error_init(&error);
    // A private connection, closed again at once: nothing of libdbus stays
    // around between requests.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!bus) {
      dbus_error_free(&error);
      return -1;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    int fd = -1;
    DBusMessage* call =
        dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Inhibit");
    const char* what = "sleep";
    const char* who = "Quorlin";
    const char* why = "A stress test is running";
    const char* mode = "block";
    if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who,
                                         DBUS_TYPE_STRING, &why, DBUS_TYPE_STRING, &mode,
                                         DBUS_TYPE_INVALID)) {
      DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 5000, &error);
      if (reply) {
        int received = -1;
        if (dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &received,
                                  DBUS_TYPE_INVALID)) {
          fd = received;  // ours to close
        }
        dbus_message_unref(reply);
      }
    }
    if (call) dbus_message_unref(call);
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return fd;
#else
    return -1;
#endif
  }

  std::mutex mutex_;
  int fd_ = -1;
};

}  // namespace

bool SetSystemAwake(bool required) {
  static SleepInhibitor inhibitor;
  return inhibitor.Set(required);
}

}  // namespace platform
