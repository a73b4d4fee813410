// A directory's durvo.cnf, read into its rules when the walk enters the
// directory or passes it on the way down to a directory argument. The file
// is named in every message by its path from the directory where the run
// started, as the walk built it ("A/B/durvo.cnf", "/srv/a/durvo.cnf", and
// the starting directory's own "durvo.cnf"). Faulty lines go to standard
// error as "<path>, line N: [text: ]message" and make the run's status 2.
// A missing file leaves the inherited rules. One that is there but cannot
// be read (not a regular file, a link to another user's file, too large, a
// failed read) is reported and makes the status 2: its rules are unknown,
// so its directory is to be left out, as one that cannot be read. Under /c
// the rules are listed for every directory walked, not for those passed on
// the way down.
#pragma once

#include <cstdint>
#include <string>

#include "rules/config.h"

// Reads the current directory's durvo.cnf into `config`; `where` is the
// directory's path from where the run started (empty there, else ending in
// its separator). `mayExist` false: the directory's listing holds no such
// file. False when the rules are unknown: the file could not be read (said
// so), or a stop signal came while it was read.
bool ReadRuleFile(Config& config, const std::string& where, bool descending, bool mayExist = true);

// Writes each faulty line of the durvo.cnf named `file` in its messages to
// standard error, and notes that the run left something out; a stop signal
// ends the reading of the file.
CnfReporter RuleFileReporter(std::string file);
