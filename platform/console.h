// A console program's own services: whether its output is a terminal, and
// the user's requests to stop (a signal, or a console's Ctrl+C, Ctrl+Break or
// close) turned into something the program waits for instead of dying of.
#pragma once
#include <cstdint>

namespace platform {

// Whether standard output is a terminal (a console on Windows).
bool StdoutIsTerminal();

// Columns (characters) of the terminal or console window standard output
// shows in; 0 when it is none or does not tell.
int StdoutColumns();
// Lines of that terminal or console window; 0 when it does not tell.
int StdoutRows();

// Whether standard output's terminal takes cursor moves and line erases as
// escape sequences. POSIX: TERM is set and is not "dumb". Windows: the
// console's virtual-terminal processing is on, switched on by this call
// where it was off (RestoreStdoutMode puts the console's mode back).
bool StdoutTakesEscapes();
void RestoreStdoutMode();

// Changes of standard output's terminal size so far. POSIX: counted by a
// SIGWINCH handler, from InstallStopRequestHandler on. Windows: always 0; a
// caller polls StdoutColumns instead.
std::uint32_t TerminalResizes();

// From now on SIGINT, SIGTERM and SIGHUP (Windows: Ctrl+C, Ctrl+Break, closing the
// console, logoff and shutdown) only make a stop request; every further one
// is taken the same way, so none ends the process. POSIX: SIGPIPE is ignored
// too, so an output pipe closed by its reader fails writes rather than ending
// the process. Once per process; false when the handler cannot be installed.
bool InstallStopRequestHandler();

// Waits up to `timeout_ms` milliseconds for a stop request; true once one has
// been made (and on every call after it).
bool WaitForStopRequest(std::uint32_t timeout_ms);

// Makes a stop request as a signal does (any thread).
void RequestStop();

// The program has finished its stop and is about to exit. Windows: a console
// close, logoff or shutdown handler held the system's ending of the process
// until now. Elsewhere nothing.
void StopRequestHandled();

}  // namespace platform
