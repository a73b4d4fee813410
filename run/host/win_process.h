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

// The exit code of a process ended by Ctrl+C or Ctrl+Break.
constexpr unsigned long kControlCExit = 0xC000013A;

// Takes the console's control events as requests to stop, from its making
// to its end: Ctrl+C and Ctrl+Break as SIGINT, the closing of the console
// as SIGHUP (1), the end of the session as SIGTERM. The system tells a
// program of the end of the session only while it has not loaded the
// window system (user32, gdi32): the host loads nothing that brings it in,
// but for a share's drive letter and, where the environment lacks it, the
// user's application data folder. Only one may exist at a time.
class ConsoleStops {
 public:
  ConsoleStops();
  ~ConsoleStops();
  ConsoleStops(const ConsoleStops&) = delete;
  ConsoleStops& operator=(const ConsoleStops&) = delete;

  // The signal of the first stop asked for, or 0.
  int Signal() const;
};

// The directory a command starts in for the walk's directory `dir`
// (absolute, as run/host/win_path.h keeps it), the relative paths of the
// lists being relative to it: the directory itself; on a share, the same
// directory through a drive letter mapped to the share for the object's
// life, as cmd's pushd maps one (cmd cannot start in a share, and would
// start in the Windows directory instead); past the 258 characters a
// process may start in, its short form where that fits, or the long form
// itself where the system takes long paths. Otherwise the directory cannot
// be had: error() tells why.
class CommandDir {
 public:
  explicit CommandDir(const std::string& dir);
  ~CommandDir();
  CommandDir(const CommandDir&) = delete;
  CommandDir& operator=(const CommandDir&) = delete;

  bool ok() const { return error_ == 0; }
  // Where the command starts (UTF-16), when ok().
  const std::wstring& path() const { return path_; }
  int error() const { return error_; }
  // What keeps a command out of the directory, for a message.
  const std::string& why() const { return why_; }

  // The longest directory a process may start in.
  static constexpr size_t kMaxLength = 258;

 private:
  // Maps a free drive letter to the share `share` ("\\\\server\\share").
  bool MapShare(const std::wstring& share);
  // Takes `dir` (UTF-16, no prefix) as the place to start in, or its short
  // form, or fails.
  void Fit(const std::wstring& dir);

  std::wstring path_;
  std::wstring drive_;  // "X:" while a share is mapped to it
  int error_ = 0;
  std::string why_;
};

// The application that runs commands: `comspec` when it names one (a bare
// name looked for along `path` only, never in the directory being saved),
// else the system's cmd.exe. Either may be null.
bool FindInterpreter(const char* comspec, const char* path, std::wstring& out, int& error);

// Runs `command` through `interpreter` in the directory `dir` and waits for
// it to end, even after a stop, which reaches it too; not started (with the
// error) when it could not be. The command inherits the program's three
// standard streams and no other handle of the program's.
CommandResult RunThrough(const std::wstring& interpreter, const std::string& command,
                         const std::wstring& dir, int& error);
