// A text file read whole before it is parsed: a profile, a durvo.cnf. The
// reader sees all of it or nothing, so that a file that turns out too
// large, or whose reading fails or is given up half-way, leaves no rules or
// messages behind from the part that was read.
#pragma once

#include <string>

#include "run/host/host.h"

// The bytes of the text file `path`, opened through `h`, in `text`. False
// with the error number in `error`: that of the open, EFBIG once more than
// Host::kMaxTextFile bytes came (whatever size the file claimed), EINTR
// when a stop signal gave the reading up, or that of a failed read.
bool ReadWholeText(Host& h, const std::string& path, std::string& text, int& error);
