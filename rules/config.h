// One directory's selection rules: its path relative to the walk's start,
// the cut-off dates, and eight pattern lists (local and global save and skip
// lists for files and directories). A child is built from its parent's
// global rules; its durvo.cnf, read by ReadConfig, then changes it. Faulty
// lines are reported on the host's standard error and skipped; the tests
// (SaveFile, SkipFile, SaveDir, SkipDir, DateOk) read the run settings'
// override bits and cut-off date and have no side effects.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "rules/cnf_line.h"
#include "base/fdate.h"
#include "rules/flist.h"

class TextPieces;

// The name of the per-directory configuration file.
extern const char* const kConfigFileName;

class Config {
 public:
  // The root rules: empty path, both dates 1 January 1980, "*" in Global
  // SaveFiles and Global SaveDirs.
  Config();
  // A child of `parent`; with a name, the path gains the name and the
  // host's separator. `name` may be null.
  Config(const Config& parent, const char* name);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Reads durvo.cnf of the current directory, if there is one, and prints
  // the listing when showConfig is set and `descending` is false.
  // `mayExist` false: the caller knows the directory has no such file.
  void ReadConfig(bool descending, bool mayExist = true);
  // Applies the lines of a configuration file's content (as read from disk).
  void ApplyContent(std::string_view content);
  void ApplyPieces(TextPieces& pieces);
  // Parses and applies one line (at most one 255-character piece), counting
  // it in lineNumber first; a faulty line is reported and changes nothing.
  void ApplyLine(std::string_view line);
  // Applies a parsed line, or writes its error line.
  void Apply(const CnfLine& line);
  // Writes the error line "<path>durvo.cnf, line N: [text: ]message".
  void ReportLine(const CnfLine& line) const;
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
  FList lists[8];
  int64_t lineNumber = 0;
};
