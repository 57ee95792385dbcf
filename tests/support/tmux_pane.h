// A program run in a tmux pane of a chosen size on a server of the test's
// own, and what a person sees there, read back with capture-pane.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

class TmuxPane {
 public:
  TmuxPane() : socket_("quorlin-test-" + std::to_string(::getpid()) + "-" + std::to_string(++Count())) {}
  ~TmuxPane() { Tmux("kill-server"); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  static bool Available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

  // Runs `command` (a shell command line) in a new pane of `columns` x `rows`.
  bool Start(const std::string& command, int columns, int rows) {
    return Tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
                Quoted(command)) == 0;
  }
  bool Resize(int columns, int rows) {
    return Tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows)) == 0;
  }
  // The pane's lines as shown, trailing blanks dropped.
  std::vector<std::string> Screen() {
    std::vector<std::string> lines;
    std::string text = Output("capture-pane -p");
    std::size_t begin = 0;
    while (begin < text.size()) {
      std::size_t end = text.find('\n', begin);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(begin, end - begin);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      lines.push_back(line);
      begin = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  // The pane as shown, with its colours as escape sequences.
  std::string ScreenWithColours() { return Output("capture-pane -e -p"); }
  // Whether the pane wraps lines at its right edge ("1"), as tmux holds it.
  std::string WrapFlag() {
    std::string flag = Output("display-message -p '#{wrap_flag}'");
    while (!flag.empty() && (flag.back() == '\n' || flag.back() == ' ')) flag.pop_back();
    return flag;
  }
  // Waits up to `seconds` for a line of the screen that holds `text`.
  bool WaitFor(const std::string& text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      for (const std::string& line : Screen())
        if (line.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  static int& Count() {
    static int n = 0;
    return n;
  }
  static std::string Quoted(const std::string& text) {
    std::string q = "'";
    for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  int Tmux(const std::string& args) {
    return std::system(("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  std::string Output(const std::string& args) {
    std::string text;
    if (FILE* p = ::popen(("tmux -L " + socket_ + " " + args + " 2>/dev/null").c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
      ::pclose(p);
    }
    return text;
  }
  std::string socket_;
};
