// A directory's durvo.cnf, read into its rules when the walk enters the
// directory or passes it on the way down to a directory argument. Faulty
// lines go to standard error as "<path>durvo.cnf, line N: [text: ]message"
// and make the run's status 2, as does a file too large to be one; a
// missing file, or one that cannot be opened, leaves the inherited rules.
// Under /c the rules are listed for every directory walked, not for those
// passed on the way down.
#pragma once

#include <cstdint>
#include <string>

#include "rules/config.h"

// `mayExist` false: the directory's listing holds no such file.
void ReadRuleFile(Config& config, bool descending, bool mayExist = true);

// Writes each faulty line of the durvo.cnf named `file` in its messages to
// standard error, and notes that the run left something out; a stop signal
// ends the reading of the file.
CnfReporter RuleFileReporter(std::string file);
