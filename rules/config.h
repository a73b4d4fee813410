// One directory's selection rules: its path relative to the walk's start,
// the cut-off dates, and eight pattern lists (local and global save and skip
// lists for files and directories). A child is built from its parent's
// global rules; the lines of its durvo.cnf then change it, and each faulty
// line goes to the reporter the caller passes, changing nothing. What the
// rules take from the run (the Override bits, the cut-off date of the
// command line, the host's separator) is a value the root is given and
// every child copies, so the tests (SaveFile, SkipFile, SaveDir, SkipDir,
// DateOk) read nothing but the Config and have no side effects.
//
// Each test can also say what decided it (NameWhy, DateWhy), from the same
// code that answers it. When the run gives a table of origins, the rules
// file each line that changes them there and keep its number with every
// pattern and date (rules/origins.h), so that the deciding line can be
// named.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/fdate.h"
#include "rules/cnf_line.h"
#include "rules/flist.h"

class OriginTable;
class TextPieces;

// The name of the per-directory configuration file.
extern const char* const kConfigFileName;

// What the rules take from the run.
struct RunRules {
  uint16_t overrideBits = 0;       // the style's "Override" (read only with /s)
  bool cutoffGiven = false;        // /D
  FDate cutoffDate;                // /D
  char separator = '\\';           // appended after each name of a path
  OriginTable* origins = nullptr;  // where lines are filed; null: nowhere
};

// What decided a name test: Override bits, or the list asked, and the
// first of its patterns that matches the name.
struct NameWhy {
  uint16_t overrideBits = 0;  // the bits that decided; 0: the list did
  int list = -1;              // the list asked (when no bit decided)
  size_t pattern = FList::kNone;
};

// What decided a date test.
struct DateWhy {
  enum class By : uint8_t {
    kOverride,  // bit 0x001: every date passes
    kCutoff,    // the cut-off date of the command line
    kLocalDate,
  };
  By by = By::kLocalDate;
  FDate cutoff;           // the date compared with, unless kOverride
  uint32_t origin = 0;    // of the local date, for kLocalDate
  bool inverted = false;  // bit 0x200 turned the answer round
};

// Where the faulty lines of a durvo.cnf go as it is applied, and whether
// the run asks to stop between lines (the rest of the file is then left;
// empty: it never asks).
struct CnfReporter {
  std::function<void(int64_t lineNumber, const CnfLine& line)> faultyLine;
  std::function<bool()> stopAsked;
};

class Config {
 public:
  // The root rules: empty path, both dates 1 January 1980, "*" in Global
  // SaveFiles and Global SaveDirs.
  explicit Config(const RunRules& run = RunRules{});
  // A child of `parent`; with a name, the path gains the name and the
  // separator. `name` may be null.
  Config(const Config& parent, const char* name);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Applies the lines of a durvo.cnf, piece by piece, counting them from 1,
  // until the end or until the reporter asks to stop. `file` names the file
  // in the table of origins, when the run keeps one.
  void ApplyPieces(TextPieces& pieces, const CnfReporter& reporter, std::string_view file = {});
  // Applies a parsed line counted as lineNumber; a faulty one goes to the
  // reporter and changes nothing. `origin`: the line's in the table.
  void Apply(const CnfLine& line, const CnfReporter& reporter, uint32_t origin = 0);
  // The /c listing.
  void PrintListing(std::ostream& out) const;

  // Each fills `why`, when given, with what decided it.
  bool SaveFile(const char* name, NameWhy* why = nullptr) const;
  bool SkipFile(const char* name, NameWhy* why = nullptr) const;
  bool SaveDir(const char* name, NameWhy* why = nullptr) const;
  bool SkipDir(const char* name, NameWhy* why = nullptr) const;
  bool DateOk(FDate date, DateWhy* why = nullptr) const;

  std::string path;
  FDate localDate;
  FDate globalDate;
  FList lists[kListCount];
  int64_t lineNumber = 0;
  // The origins of the two dates (0: the built-in default).
  uint32_t localDateOrigin = 0;
  uint32_t globalDateOrigin = 0;

 private:
  bool HasBit(uint16_t bit) const { return (run_.overrideBits & bit) != 0; }
  // A name test: true when `name` matches the list `list`, unless Override
  // bits of `always` or `never` decide.
  bool NameTest(int list, uint16_t always, uint16_t never, const char* name, NameWhy* why) const;
  // A `+` or `=` line that adds a pattern the list held already.
  void Restate(FList& list, std::string_view pattern, uint32_t origin);

  RunRules run_;
};
