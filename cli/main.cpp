// quorlin-cli: the memory test, the CPU stress and the disk read stress of
// the dialog, run from a command line until a duration ends or a stop is
// requested, with the verdict in the exit status.
#include <cstdio>
#include <string>

#include "cli/load_set.h"
#include "cli/notice_window.h"
#include "cli/options.h"
#include "cli/outputs.h"
#include "cli/report/journal_lines.h"
#include "cli/runner.h"
#include "framework/cstring.h"
#include "platform/console.h"

namespace {

// Exit status when a load cannot start or an output cannot be had.
constexpr int kExitCannotStart = 2;

int RunProgram(int argc, char** argv) {
  cli::RunOptions options;
  const cli::ParseResult parsed = cli::ParseOptions(argc, argv, &options);
  std::fputs(parsed.out.c_str(), stdout);
  // Under systemd each line of standard error carries its priority.
  cli::WriteLines(stderr, cli::LinePriority::kError, parsed.err);
  if (!parsed.run) return parsed.exitStatus;

  // Before any load starts, so that a signal from now on ends the run through
  // the engines' Stop rather than the process.
  if (!platform::InstallStopRequestHandler()) {
    cli::WriteLines(stderr, cli::LinePriority::kError, "quorlin-cli: cannot take over the stop signals\n");
    return kExitCannotStart;
  }

  std::vector<std::unique_ptr<cli::ReportSink>> sinks;
  std::string error;
  // A terminal that takes no escapes (TERM=dumb, a console without
  // virtual-terminal processing) gets the plain lines.
  const bool statusBlock = platform::StdoutIsTerminal() && platform::StdoutTakesEscapes();
  if (!cli::MakeOutputs(options, statusBlock, &sinks, &error)) {
    cli::WriteLines(stderr, cli::LinePriority::kError, "quorlin-cli: " + cli::EscapeControls(error) + "\n");
    return kExitCannotStart;
  }

  cli::CNoticeQueueWnd window;
  cli::LoadSet loads(&window);
  cli::Runner runner(options, &loads, &window, std::move(sinks));
  std::wstring refusal;
  // A stop request during a lock is a stop like any other: the run ends with
  // its summary of nothing run and the status of a clean stop.
  if (!loads.Start(options, &refusal, &runner) && !loads.StoppedWhileLocking()) {
    runner.EndRefused();
    // The refusal as the panel words it, alone on its line; a drive name
    // in it is the user's text and may hold anything.
    cli::WriteLines(stderr, cli::LinePriority::kError,
                    "quorlin-cli: " + cli::EscapeControls(CString(refusal).ToUtf8()) + "\n");
    return kExitCannotStart;
  }
  const int status = runner.Run();
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = RunProgram(argc, argv);
  platform::RestoreStdoutMode();
  platform::StopRequestHandled();
  return status;
}
