// The walk: descends from the current directory to a directory argument one
// component at a time (reading each passed directory's durvo.cnf), runs one
// save cycle there over the tree below it, files before subdirectories,
// depth first, and hands every file to the save engine. Directories that
// cannot be entered are reported and skipped. The walk keeps its levels on
// the heap, so a tree of any depth is walked without exhausting the stack.
#pragma once

class Config;
class Files;

// Returns false after a fatal error of the save engine (already reported).
// `path` is null for the current directory; the text may be cut up.
bool WalkPath(Files& files, const Config& parent, char* path);
