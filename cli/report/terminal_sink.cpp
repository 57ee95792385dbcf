// The status block on a terminal: the rows of every load and the error
// summary line, redrawn in place a few times a second at most; error lines
// scroll above it; the summary takes its place at the end.
#include "cli/report/report_sinks.h"
#include "cli/report/report_text.h"
#include "cli/report/status_rows.h"

namespace cli {
namespace {

// Seconds between two redraws of the block.
constexpr double kRedrawInterval = 0.25;

class TerminalSink : public ReportSink {
 public:
  explicit TerminalSink(std::FILE* out) : m_out(out) {}
  ~TerminalSink() override {
    if (m_wrapOff) Write("\x1b[?7h");
  }

  void OnStart(const RunStart& start) override {
    m_rows.Start(start);
    // Rows longer than the terminal is wide are cut rather than wrapped, so
    // the block's height on the screen stays its number of rows.
    m_wrapOff = true;
    Write("\x1b[?7l");
    Draw(start.at, "");
  }

  void OnUpdate(const LoadUpdate& update) override {
    m_rows.Update(update);
    m_dirty = true;
    DrawWhenDue(update.at);
  }

  void OnError(const ErrorEvent& error) override {
    m_rows.Error(error);
    Draw(error.at, LocalClockTime(error.at.wallMilliseconds) + " " + ErrorLine(error));
  }

  // Above the block, as error lines are.
  void OnNote(const RunNote& note) override {
    Draw(note.at, LocalClockTime(note.at.wallMilliseconds) + " " + NoteLine(note));
  }

  void OnWarning(const SlowReadWarning& warning) override {
    Draw(warning.at, LocalClockTime(warning.at.wallMilliseconds) + " Warning: " + SlowReadLine(warning));
  }

  void OnTick(const Timestamp& now) override { DrawWhenDue(now); }

  void OnSummary(const RunSummary& summary) override {
    std::string text = Erase() + "\x1b[?7h";
    m_wrapOff = false;
    for (const std::string& line : SummaryLines(summary)) text += line + "\n";
    m_height = 0;
    Write(text);
  }

 private:
  void DrawWhenDue(const Timestamp& now) {
    if (m_dirty && now.monotonicSeconds - m_lastDraw >= kRedrawInterval) Draw(now, "");
  }

  // Back to the block's first row, and everything from there down cleared.
  std::string Erase() const {
    if (m_height == 0) return "";
    return "\x1b[" + std::to_string(m_height) + "A\r\x1b[J";
  }

  // Redraws the block in one write. `line`, if any, is written in the old
  // block's place and stays above the new one.
  void Draw(const Timestamp& now, const std::string& line) {
    std::string text;
    if (!line.empty()) {
      text = Erase() + line + "\n";
    } else if (m_height > 0) {
      text = "\x1b[" + std::to_string(m_height) + "A";
    }
    const std::vector<std::string> rows = m_rows.Block();
    for (const std::string& row : rows) text += "\r\x1b[2K" + row + "\n";
    if (rows.size() < m_height) text += "\x1b[J";
    m_height = rows.size();
    m_lastDraw = now.monotonicSeconds;
    m_dirty = false;
    Write(text);
  }

  void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fflush(m_out);
  }

  std::FILE* m_out;
  StatusRows m_rows;
  std::size_t m_height = 0;
  double m_lastDraw = 0.0;
  bool m_dirty = false;
  bool m_wrapOff = false;
};

}  // namespace

std::unique_ptr<ReportSink> NewTerminalSink(std::FILE* out) {
  return std::make_unique<TerminalSink>(out);
}

}  // namespace cli
