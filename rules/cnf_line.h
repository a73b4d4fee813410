// One line of durvo.cnf taken apart, before anything of it is applied: the
// keyword (one of the eight pattern keywords, or "Date" / "DateAll"), the
// operator and the patterns or the date; or what is wrong with the line and
// the text that shows it. The line is one piece of at most 255 characters as
// one read gives it; a NUL byte ends it. Nothing is reported here: Config
// applies a parsed line or writes its error line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/fdate.h"

// The pattern lists of a directory's rules, and the rows of the keyword
// table that edit them: eight of each, but not one for one.
inline constexpr int kListCount = 8;
inline constexpr int kKeywordCount = 8;

enum ListNo {
  kLocalSaveFiles = 0,
  kGlobalSaveFiles = 1,
  kLocalSaveDirs = 2,
  kGlobalSaveDirs = 3,
  kLocalSkipFiles = 4,
  kGlobalSkipFiles = 5,
  kLocalSkipDirs = 6,
  kGlobalSkipDirs = 7,
};

// One row of the keyword table: a keyword acts on its first list and, when
// it has one, on its second; the description labels the row in the /c
// listing.
struct KeywordRow {
  const char* keyword;
  const char* description;
  int first;
  int second;  // -1: the first list only
};
extern const KeywordRow kKeywords[kKeywordCount];

enum class CnfError {
  kNone,
  kInvalidOperator,
  kInvalidOperatorForDate,
  kInvalidDate,
  kUnknownKeyword,
};
// The message of an error line: "Invalid operator", "Unknown keyword", ...
const char* CnfErrorMessage(CnfError error);

struct CnfLine {
  enum class Kind { kNothing, kPatterns, kDate, kError };
  Kind kind = Kind::kNothing;  // kNothing: blank or a comment
  // kPatterns: the keyword table's row, the operator ('=', '+', '-') and
  // the patterns in order (views into the line).
  int row = -1;
  char op = 0;
  std::vector<std::string_view> patterns;
  // kDate: "DateAll" (else "Date") and the date read.
  bool dateAll = false;
  FDate date;
  // kError: what is wrong, and the text the error line shows before its
  // message when hasText is set (the operator, the date or the keyword).
  CnfError error = CnfError::kNone;
  bool hasText = false;
  std::string_view text;
};

// Parses `line` into `out`, whose pattern storage is reused.
void ParseCnfLine(std::string_view line, CnfLine& out);

// The error line of a faulty line: "<file>, line <n>: [<text>: ]<message>",
// the line's own text with its control characters escaped, without the
// line end.
std::string CnfErrorLine(std::string_view file, int64_t lineNumber, const CnfLine& line);
