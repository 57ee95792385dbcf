// Lines for the system journal. Where a stream is the journal's (a service's
// standard output or error), each line begins with its syslog priority,
// "<3>" for an error and "<5>" for a note, which the journal keeps as the
// line's priority (and journalctl colours); elsewhere nothing is added.
#pragma once
#include <cstdio>
#include <string>

namespace cli {

enum class LinePriority { kError = 3, kNote = 5, kInfo = 6 };

// Whether `stream` is the journal's, asked once.
class JournalLines {
 public:
  explicit JournalLines(std::FILE* stream);
  bool on() const { return m_on; }
  // "<3>", "<5>" on the journal; "" elsewhere and for kInfo, the journal's
  // own priority for a line without one.
  std::string Prefix(LinePriority priority) const;

 private:
  bool m_on;
};

// `text` (one or more lines, each ending in a line feed) to `stream`, every
// line prefixed where `stream` is the journal's; then flushed.
void WriteLines(std::FILE* stream, LinePriority priority, const std::string& text);

}  // namespace cli
