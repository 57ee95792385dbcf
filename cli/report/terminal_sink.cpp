// The status block on a terminal: the rows of every load and the error
// summary line, redrawn in place a few times a second at most; error lines
// scroll above it; the summary takes its place at the end.
//
// Every row is cut to one character less than the terminal's width, at a
// field boundary and never through the error count, so each row is one line
// on the screen and the cursor never waits in the last column. Line wrapping
// is off only inside each single write of the block, so a run that dies
// leaves the terminal as it was.
#include <functional>

#include "cli/report/report_sinks.h"
#include "cli/report/report_text.h"
#include "cli/report/status_rows.h"

namespace cli {
namespace {

// Seconds between two redraws of the block.
constexpr double kRedrawInterval = 0.25;

class TerminalSink : public ReportSink {
 public:
  TerminalSink(std::FILE* out, std::function<int()> columns, bool colour, std::function<int()> lines)
      : m_out(out), m_columns(std::move(columns)), m_lines(std::move(lines)), m_colour(colour) {}

  void OnStart(const RunStart& start) override {
    m_rows.Start(start);
    m_width = Columns();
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

  void OnLockProgress(const LockProgress& progress) override {
    m_rows.Lock(progress);
    // The first word of a lock at once, then as the redraws come.
    if (progress.lockedMegabytes == 0) {
      Draw(progress.at, "");
    } else {
      m_dirty = true;
      DrawWhenDue(progress.at);
    }
  }

  // The elapsed and remaining time move every second.
  void OnTick(const Timestamp& now) override {
    m_dirty = true;
    DrawWhenDue(now);
  }

  void OnSummary(const RunSummary& summary) override {
    std::string text = Erase(Columns());
    for (const std::string& line : SummaryLines(summary)) text += line + "\n";
    m_drawn.clear();
    Write(text);
  }

 private:
  int Columns() const { return m_columns ? m_columns() : 0; }

  void DrawWhenDue(const Timestamp& now) {
    // A resize is drawn at once: the old block no longer fits.
    if (Columns() != m_width || (m_dirty && now.monotonicSeconds - m_lastDraw >= kRedrawInterval))
      Draw(now, "");
  }

  // Lines the rows drawn last take now at `columns`: a terminal made
  // narrower re-wraps the lines that no longer fit (most do), so the block
  // may stand on more lines than it has rows.
  std::size_t DrawnHeight(int columns) const {
    std::size_t lines = 0;
    for (const std::string& row : m_drawn) {
      const std::size_t width = DisplayWidth(row);
      lines += columns > 0 && width > static_cast<std::size_t>(columns)
                   ? (width + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns)
                   : 1;
    }
    return lines;
  }

  // Back to the block's first line, and everything from there down cleared.
  std::string Erase(int columns) const {
    const std::size_t height = DrawnHeight(columns);
    if (height == 0) return "";
    return "\x1b[" + std::to_string(height) + "A\r\x1b[J";
  }

  // Redraws the block in one write. `line`, if any, is written in the old
  // block's place and stays above the new one.
  void Draw(const Timestamp& now, const std::string& line) {
    const int columns = Columns();
    const bool resized = columns != m_width;
    std::string text;
    if (!line.empty() || resized) {
      text = Erase(columns);
      if (!line.empty()) text += line + "\n";
    } else if (!m_drawn.empty()) {
      text = "\x1b[" + std::to_string(m_drawn.size()) + "A";
    }
    text += "\x1b[?7l";
    const std::size_t limit = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    // A line to spare, so the block never scrolls its own first row away.
    const int height = m_lines ? m_lines() : 0;
    const std::vector<std::string> rows =
        m_rows.Block(now, limit, height > 1 ? static_cast<std::size_t>(height - 1) : 0);
    // Nothing that shows has changed: nothing to draw.
    if (line.empty() && !resized && rows == m_drawn) {
      m_dirty = false;
      return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // With errors the verdict stands on red, as in the dialog.
      const bool red = m_colour && i + 1 == rows.size() && m_rows.Errors() > 0;
      text += "\r\x1b[2K" + (red ? "\x1b[97;41m" + rows[i] + "\x1b[0m" : rows[i]) + "\n";
    }
    if (rows.size() < m_drawn.size() && line.empty() && !resized) text += "\x1b[J";
    text += "\x1b[?7h";
    m_drawn = rows;
    m_width = columns;
    m_lastDraw = now.monotonicSeconds;
    m_dirty = false;
    Write(text);
  }

  void Write(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), m_out);
    std::fflush(m_out);
  }

  std::FILE* m_out;
  std::function<int()> m_columns;
  std::function<int()> m_lines;
  bool m_colour;
  StatusRows m_rows;
  std::vector<std::string> m_drawn;  // the rows on the screen, as drawn
  int m_width = 0;                   // the columns they were drawn for
  double m_lastDraw = 0.0;
  bool m_dirty = false;
};

}  // namespace

std::unique_ptr<ReportSink> NewTerminalSink(std::FILE* out) {
  return std::make_unique<TerminalSink>(out, nullptr, false, nullptr);
}

std::unique_ptr<ReportSink> NewTerminalSink(std::FILE* out, std::function<int()> columns, bool colour,
                                            std::function<int()> lines) {
  return std::make_unique<TerminalSink>(out, std::move(columns), colour, std::move(lines));
}

}  // namespace cli
