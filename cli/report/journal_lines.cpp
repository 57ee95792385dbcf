/*
 * Puts the syslog priority in front of each line of a text bound for the journal, building the
 * result in one buffer so that it goes out with a single write and flush.
 */
#include "cli/report/journal_lines.h"

#include "platform/service_manager.h"

namespace cli {

JournalLines::JournalLines(std::FILE* stream) : m_on(platform::IsJournalStream(stream)) {}

std::string JournalLines::Prefix(LinePriority priority) const {
  if (!m_on || priority == LinePriority::kInfo) return std::string();
  return "<" + std::to_string(static_cast<int>(priority)) + ">";
}

void WriteLines(std::FILE* stream, LinePriority priority, const std::string& text) {
  if (!stream || text.empty()) return;
  const std::string prefix = JournalLines(stream).Prefix(priority);
  std::string out;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // A last line without a line feed still counts and gets its prefix.
    end = end == std::string::npos ? text.size() : end + 1;
    out += prefix;
    out.append(text, begin, end - begin);
    begin = end;
  }
  std::fwrite(out.data(), 1, out.size(), stream);
  std::fflush(stream);
}

}  // namespace cli
