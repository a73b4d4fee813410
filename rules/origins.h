// Where the rules of a run came from: each line of a durvo.cnf that set a
// list or a date, by number, with the file it stands in (named by its path
// as the run names it), its line number and its text. The rules keep these
// numbers with each pattern and date they hold (rules/flist.h, Config), so
// that what decided a file can be named. Number 0 is the built-in default
// and needs no entry. A line that adds a pattern the list already held
// gets a number of its own that also says which origin it restated.
//
// The table only grows while a run lasts. A run that explains nothing gives
// its rules no table, and they record nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class OriginTable {
 public:
  static constexpr uint32_t kBuiltIn = 0;

  // A durvo.cnf about to be read; the number its lines are filed under.
  uint32_t AddFile(std::string path);
  // Line `lineNumber` of the file `file`, with its text (blanks around it
  // are dropped).
  uint32_t AddLine(uint32_t file, int64_t lineNumber, std::string_view text);
  // The origin `line` (of AddLine) stating once more a pattern that
  // `earlier` had put in the list; `earlier` itself when it is that line.
  uint32_t Restating(uint32_t line, uint32_t earlier);

  // Of an origin other than kBuiltIn: the path of its durvo.cnf, its line
  // number and text, and whether it restated an earlier origin (which may
  // be kBuiltIn) and which.
  const std::string& FileOf(uint32_t origin) const;
  int64_t LineOf(uint32_t origin) const;
  const std::string& TextOf(uint32_t origin) const;
  bool Restates(uint32_t origin) const;
  uint32_t EarlierOf(uint32_t origin) const;

 private:
  struct Line {
    uint32_t file;
    int64_t number;
    std::string text;
  };
  struct Entry {
    uint32_t line;
    uint32_t earlier;
    bool restates;
  };
  const Line& LineAt(uint32_t origin) const;

  std::vector<std::string> files_;
  std::vector<Line> lines_;
  std::vector<Entry> entries_ = {Entry{0, kBuiltIn, false}};  // 0: the built-in default
};
