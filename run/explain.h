// --explain: for each path below the current directory, what a run started
// there with the same options would do with it, and why, in lines on
// standard output of the form "PATH: TOPIC: ...":
//
//   enter DIR: yes|no: ...   each directory on the way, "." first
//   attributes: pass|fail    read-only, hidden, system
//   date: pass|fail          the date against the cut-off and its origin
//   skip: pass|fail          the skip pattern that matches, or that none does
//   save: pass|fail          the first save pattern that matches, or none
//   archive: set|clear       and where the attribute came from
//   verdict: ...             saved, unsaved, dropped, not reached, entered,
//                            not entered, passed over or left out, with the
//                            test that decided
//
// Patterns and dates are named with their origin: the durvo.cnf and line
// (with the lines it restated), "built-in default", "/D", or the Override
// bits of the style. The decisions are the walk's own (run/judge.h) on the
// rules it would read; nothing is written, locked or run.
#pragma once

#include <string>
#include <vector>

#include "rules/config.h"

// Explains `paths` with the run's rules; answers the exit status: 0 when
// every path was explained, 2 when one does not exist or lies outside the
// current directory (told on standard error), 1 when the run cannot return
// to the current directory.
int ExplainPaths(RunRules rules, const std::vector<std::string>& paths);
