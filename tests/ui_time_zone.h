// A time zone put in force for a test, so clock texts can be checked
// against known local times on any machine.
#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

// Puts a time zone in force for the life of the object, then the one before.
class TimeZoneInForce {
 public:
  // `rule`: a zone as a TZ rule ("JST-9": name, then hours west of UTC), which
  // both C runtimes read without a zone database.
  explicit TimeZoneInForce(const char* rule) {
    const char* before = std::getenv("TZ");
    m_hadZone = before != nullptr;
    if (before) m_before = before;
#ifdef _WIN32
    _putenv_s("TZ", rule);
    _tzset();
#else
    setenv("TZ", rule, 1);
    tzset();
#endif
  }
  ~TimeZoneInForce() {
#ifdef _WIN32
    _putenv_s("TZ", m_hadZone ? m_before.c_str() : "");
    _tzset();
#else
    if (m_hadZone)
      setenv("TZ", m_before.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
#endif
  }
  TimeZoneInForce(const TimeZoneInForce&) = delete;
  TimeZoneInForce& operator=(const TimeZoneInForce&) = delete;

 private:
  bool m_hadZone = false;
  std::string m_before;
};
