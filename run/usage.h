// What --help and --version print on standard output: the usage with the
// options, the profile, style and Temp directory this run would use, and the
// exit statuses; or the program's name and version. The version is the
// build's (the project version).
#pragma once

#include <iosfwd>
#include <string>

// "durvo" and the version, as the banner and --version show them.
const char* ProgramVersion();

// The help for a run that would read the profile `profilePath` (as DURVO
// or the lookup gave it) and use the style in the run settings.
void PrintHelp(std::ostream& out, const std::string& profilePath);

void PrintVersion(std::ostream& out);
