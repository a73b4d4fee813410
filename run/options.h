// The command line: options first ("/c", "/D date", "/i", "/s style", "/t",
// letters combinable after one '/', case-sensitive, a value taken from the
// rest of its argument or else the whole next one), then directory
// arguments. Sets the run settings and reads the style's "Override" when
// /s is given. On an error the message is on the host's standard error.
#pragma once

struct OptionsResult {
  bool ok = false;
  int firstDir = 0;  // index of the first directory argument (argc: none)
};

OptionsResult ParseOptions(int argc, char** argv);
