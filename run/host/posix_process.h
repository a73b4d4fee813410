// Commands and signals on POSIX systems. SIGINT, SIGTERM and SIGHUP only
// ask the run to stop; SIGPIPE and SIGXFSZ are ignored, so that a closed
// pipe or a file size limit is a write error that is reported. A command
// runs through the interpreter ($COMSPEC, else /bin/sh) in durvo's process
// group, so that a stop from the terminal reaches it too, and a stop sent
// to durvo alone is passed on to the command's whole tree of processes.
// The two fixed commands of a cycle copy and delete only the user's own
// list files.
#pragma once

#include <string>
#include <string_view>

#include "run/host/host.h"

// A shell word that stands for `text` exactly: in single quotes, each ' in
// it written '\''.
std::string ShellQuote(std::string_view text);

// The copy of the list files `base`*.txt of the user's own to
// `destination`, and their deletion, as shell commands.
std::string CopyOwnListsCommand(const std::string& base, const std::string& destination);
std::string DeleteOwnListsCommand(const std::string& base);

// Sets the dispositions the run needs: the stop signals only ask it to
// stop, SIGPIPE and SIGXFSZ are ignored.
void GuardSignals();

// The signal that asked the run to stop, or 0.
int StopSignal();

// Runs `command` through the interpreter and waits for it to end, even
// after a stop signal, which the command receives too. The result is not
// started, with the reason in `error`, when the interpreter cannot be.
CommandResult RunInterpreter(const std::string& command, int& error);
