// The run-wide settings: set while the command line is read (testMode also
// by the style's Override, right after), read by the walk, the rules and the
// save engine. Tests reset them with `settings = RunSettings{}`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/fdate.h"

struct RunSettings {
  bool incremental = false;         // /i
  bool testMode = false;            // /t, or Override bit 0x040
  bool showConfig = false;          // /c
  bool cutoffGiven = false;         // /D
  FDate cutoffDate;                 // /D
  std::string styleName = "durvo";  // /s
  int16_t overrideBits = 0;         // the style's "Override", read only with /s
  std::string profilePath;
  // Where the profile was looked for when DURVO did not name it, in order;
  // empty when DURVO did.
  std::vector<std::string> profilePlaces;
};

extern RunSettings settings;

// Override bits that have an effect.
enum : uint16_t {
  kOverrideDateAlways = 0x001,
  kOverrideNoSkipFile = 0x002,
  kOverrideSaveAllFiles = 0x004,
  kOverrideNoSkipDir = 0x008,
  kOverrideSaveAllDirs = 0x010,
  kOverrideTestMode = 0x040,
  kOverrideNoUnsavedReport = 0x080,
  kOverrideInvertDate = 0x200,
};
