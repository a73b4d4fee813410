// Commands and stops on Windows. A command runs as "%COMSPEC%" /s /c
// "command" in a process group of its own, with the program's standard
// streams, and is waited for. Ctrl+C, Ctrl+Break and the closing of the
// console only ask the run to stop; the running command gets Ctrl+Break
// from this program then (once the run has taken note of the stop), or the
// closing from the console. Texts are UTF-8; failures come back as C error
// numbers.
#pragma once

#include <string>

#include "run/host/host.h"

// Takes the console's control events as requests to stop, from its making
// to its end: Ctrl+C and Ctrl+Break as SIGINT, the closing of the console
// as SIGHUP (1), the end of the session as SIGTERM. Only one may exist at
// a time.
class ConsoleStops {
 public:
  ConsoleStops();
  ~ConsoleStops();
  ConsoleStops(const ConsoleStops&) = delete;
  ConsoleStops& operator=(const ConsoleStops&) = delete;

  // The signal of the first stop asked for, or 0.
  int Signal() const;
};

// Makes the walk's directory `dir` (absolute) the one commands start in,
// as the relative paths of the lists require. The interpreter cannot start
// in a network path (it would start in the Windows directory instead), nor
// in one past the system's limit: both fail.
bool SetCommandDir(const std::string& dir, int& error);

// The application that runs commands: `comspec` when it names one (a bare
// name looked for along `path` only, never in the directory being saved),
// else the system's cmd.exe. Either may be null.
bool FindInterpreter(const char* comspec, const char* path, std::wstring& out, int& error);

// Runs `command` through `interpreter` and waits for it to end, even after
// a stop, which reaches it too; not started (with the error) when it could
// not be.
CommandResult RunThrough(const std::wstring& interpreter, const std::string& command, int& error);
