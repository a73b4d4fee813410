// The walk: descends from the current directory to a directory argument one
// component at a time (reading each passed directory's durvo.cnf), runs one
// save cycle there over the tree below it, files before subdirectories,
// depth first, and hands every file to the save engine. Directories that
// cannot be entered are reported and skipped. The walk keeps its levels on
// the heap, so a tree of any depth is walked without exhausting the stack.
#pragma once

#include <cstddef>
#include <string>

#include "run/host/dir_listing.h"

class Config;
class Files;

// Returns false after a fatal error of the save engine (already reported).
// `path` is null for the current directory; the text may be cut up.
bool WalkPath(Files& files, const Config& parent, char* path);

// Back to the directory `origin` (its absolute name; empty when unknown),
// `steps` above the current one: by its name, else by the steps. Its
// identity `originId`, when `knowOrigin`, tells whether the run is back;
// without it only the steps are taken. False, told, when the run is known
// not to be back there.
bool ReturnTo(const std::string& origin, bool knowOrigin, const DirId& originId, size_t steps);
