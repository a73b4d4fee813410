// The walk's decisions about one directory entry, in the order the walk
// makes them: what the files pass does with an entry, and whether the
// subdirectory pass enters one. Neither has side effects; the walk acts on
// the verdict (lists the file, reports it, enters the directory), and the
// explanation of a path (run/explain.h) asks the same functions with a
// record of every answer, so that what it says is what the walk does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules/config.h"
#include "run/host/host.h"

// The entry the walk passes over entirely, in any letter case.
inline constexpr const char* kReservedName = "DURVO.IDX";

enum class FileVerdict : uint8_t {
  kPassedOver,  // the reserved name, a directory: no file of the pass
  kUnreadable,  // listed, but its status could not be read
  kSelected,
  // Left out by the rules; the first of these tests that fails decides.
  kAttributes,   // read-only, hidden or system
  kDate,         // dated before the cut-off
  kSkipped,      // a skip pattern matches
  kNotSaved,     // no save pattern matches
  kNotModified,  // /i, and the archive attribute is clear
  // Selected, but left out since no line of a list can name it; the name
  // tests come after the rules, so a file they leave out costs no message.
  kControlChar,  // its name holds a control character
  kPathTooLong,  // its path is longer than an archiver can open
};

// The answer of every rule for one file, not only of the first that failed.
struct FileWhy {
  bool dateOk = false;
  DateWhy date;
  bool skipped = false;
  NameWhy skip;
  bool saved = false;
  NameWhy save;
};

// What the files pass does with `entry` of the directory whose rules are
// `config`; with `why`, every rule is asked and answers there.
FileVerdict JudgeFile(const Config& config, const DirEntry& entry, bool incremental, size_t maxPath,
                      FileWhy* why = nullptr);

// Whether the archive attribute is set: a file the rules leave out goes to
// the unsaved report only then.
inline bool IsModified(const DirEntry& entry) {
  return (entry.attrib & kAttrArchive) != 0;
}

enum class DirVerdict : uint8_t {
  kUnreadable,  // listed, but its status could not be read (told with the files)
  kNotListed,   // hidden or system: the subdirectory pass does not see it
  kNotADirectory,
  kDots,         // "." or ".."
  kSkipped,      // a skip pattern matches
  kNotSaved,     // no save pattern matches
  kControlChar,  // left out for its name, and said so
  kPathTooLong,
  kEntered,
};

struct DirWhy {
  bool skipped = false;
  NameWhy skip;
  bool saved = false;
  NameWhy save;
};

// The subdirectory pass's test of `entry` of a directory whose path is
// `pathLength` long; with `why`, both name tests are asked when the rules
// are reached.
DirVerdict JudgeDir(const Config& config, size_t pathLength, size_t maxPath, const DirEntry& entry,
                    DirWhy* why = nullptr);
