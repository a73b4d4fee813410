// The command line: options first ("/c", "/D date", "/i", "/s style", "/t",
// letters combinable after one '/', case-sensitive, a value taken from the
// rest of its argument or else the whole next one), then directory
// arguments. Sets the run settings; the style's "Override" is the entry
// point's to read, once the style is known. On an error the message is on
// the host's standard error.
// Where the host has them, "--" ends the options, and "--help" or
// "--version" (or "/?") in the place of an option ends them with a request
// to print the help or the version instead of running; the options before
// it count. A run with no argument that the host says was started alone
// (from the desktop) asks for the help too.
// "--explain" there asks for the explanation of the paths after it (one at
// least; where "--" ends options, one right after it is skipped) instead of
// a run.
#pragma once

struct OptionsResult {
  enum class Request { kRun, kHelp, kVersion, kExplain };
  bool ok = false;
  int firstDir = 0;              // index of the first directory argument or path (argc: none)
  bool styleGiven = false;       // /s named the style
  bool afterDoubleDash = false;  // the directory arguments follow a "--"
  Request request = Request::kRun;
};

OptionsResult ParseOptions(int argc, char** argv);

// Checks the directory arguments before anything runs: an empty one (an
// unset variable in a script) and one that names nothing on disk but reads
// as an option are refused, with the message of an invalid option and a line
// on how options are written. Reads as an option: before a "--", one that
// begins with '-', or after another directory argument one that the options
// would take ("/t", "/sweekly"). False, with the messages written, when one
// is refused.
bool CheckDirectoryArguments(int argc, char** argv, const OptionsResult& options);
