// One directory's selection rules: its path relative to the walk's start,
// the cut-off dates, and eight pattern lists (local and global save and skip
// lists for files and directories). A child is built from its parent's
// global rules; the lines of its durvo.cnf then change it, and each faulty
// line goes to the reporter the caller passes, changing nothing. What the
// rules take from the run (the Override bits, the cut-off date of the
// command line, the host's separator) is a value the root is given and
// every child copies, so the tests (SaveFile, SkipFile, SaveDir, SkipDir,
// DateOk) read nothing but the Config and have no side effects.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/fdate.h"
#include "rules/cnf_line.h"
#include "rules/flist.h"

class TextPieces;

// The name of the per-directory configuration file.
extern const char* const kConfigFileName;

// What the rules take from the run.
struct RunRules {
  uint16_t overrideBits = 0;  // the style's "Override" (read only with /s)
  bool cutoffGiven = false;   // /D
  FDate cutoffDate;           // /D
  char separator = '\\';      // appended after each name of a path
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
  // until the end or until the reporter asks to stop.
  void ApplyPieces(TextPieces& pieces, const CnfReporter& reporter);
  // Applies a parsed line counted as lineNumber; a faulty one goes to the
  // reporter and changes nothing.
  void Apply(const CnfLine& line, const CnfReporter& reporter);
  // The /c listing.
  void PrintListing(std::ostream& out) const;

  bool SaveFile(const char* name) const;
  bool SkipFile(const char* name) const;
  bool SaveDir(const char* name) const;
  bool SkipDir(const char* name) const;
  bool DateOk(FDate date) const;

  std::string path;
  FDate localDate;
  FDate globalDate;
  FList lists[kListCount];
  int64_t lineNumber = 0;

 private:
  bool HasBit(uint16_t bit) const { return (run_.overrideBits & bit) != 0; }

  RunRules run_;
};
