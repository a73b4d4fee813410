#include "rules/cnf_line.h"

#include <string>

#include "run/host/ascii.h"

const KeywordRow kKeywords[kKeywordCount] = {
    {"SaveAllFiles", "Global SaveFiles", kGlobalSaveFiles, kLocalSaveFiles},
    {"SaveAllDirs", "Global SaveDirs", kGlobalSaveDirs, kLocalSaveDirs},
    {"SkipAllFiles", "Global SkipFiles", kGlobalSkipFiles, kLocalSkipFiles},
    {"SkipAllDirs", "Global SkipDirs", kGlobalSkipDirs, kLocalSkipDirs},
    {"SaveFiles", "Local SaveFiles", kLocalSaveFiles, -1},
    {"SaveDirs", "Local SaveDirs", kLocalSaveDirs, -1},
    {"SkipFiles", "Local SkipFiles", kLocalSkipFiles, -1},
    {"SkipDirs", "Local SkipDirs", kLocalSkipDirs, -1},
};

namespace {

bool IsBlankOrTab(char c) {
  return c == ' ' || c == '\t';
}
bool IsSpace(char c) {
  return IsBlankOrTab(c) || c == '\n';
}
bool EndsKeyword(char c) {
  return IsSpace(c) || c == '=' || c == '+' || c == '-';
}

void Fail(CnfLine& out, CnfError error) {
  out.kind = CnfLine::Kind::kError;
  out.error = error;
}

void Fail(CnfLine& out, CnfError error, std::string_view text) {
  Fail(out, error);
  out.hasText = true;
  out.text = text;
}

}  // namespace

const char* CnfErrorMessage(CnfError error) {
  switch (error) {
    case CnfError::kInvalidOperator:
      return "Invalid operator";
    case CnfError::kInvalidOperatorForDate:
      return "Invalid operator for date";
    case CnfError::kInvalidDate:
      return "Invalid date";
    case CnfError::kUnknownKeyword:
      return "Unknown keyword";
    case CnfError::kNone:
      break;
  }
  return "";
}

namespace {

// A line of nothing, with the room of its pattern storage kept.
void Reset(CnfLine& out) {
  out.kind = CnfLine::Kind::kNothing;
  out.row = -1;
  out.op = 0;
  out.patterns.clear();
  out.dateAll = false;
  out.date = FDate();
  out.error = CnfError::kNone;
  out.hasText = false;
  out.text = std::string_view();
}

// The keyword table's row of a keyword, or -1.
int RowOf(std::string_view keyword) {
  for (int r = 0; r < kKeywordCount; ++r) {
    if (EqualNoCase(keyword, kKeywords[r].keyword)) return r;
  }
  return -1;
}

// The patterns of an argument text: its pieces between blanks, tabs and
// line feeds.
void SplitPatterns(std::string_view argument, std::vector<std::string_view>& patterns) {
  size_t p = 0;
  while (p < argument.size()) {
    while (p < argument.size() && IsSpace(argument[p])) ++p;
    const size_t start = p;
    while (p < argument.size() && !IsSpace(argument[p])) ++p;
    if (p > start) patterns.push_back(argument.substr(start, p - start));
  }
}

}  // namespace

void ParseCnfLine(std::string_view line, CnfLine& out) {
  Reset(out);

  // The line was read into a zero-terminated buffer: a NUL byte ends it.
  line = line.substr(0, line.find('\0'));

  size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  if (i == line.size() || line[i] == '#') return;

  const size_t keywordStart = i;
  while (i < line.size() && !EndsKeyword(line[i])) ++i;
  const std::string_view keyword = line.substr(keywordStart, i - keywordStart);

  // The operator comes first, so a misspelt keyword without a valid
  // operator is an invalid operator.
  if (i == line.size()) return Fail(out, CnfError::kInvalidOperator);
  while (i < line.size() && IsBlankOrTab(line[i])) ++i;
  // Trailing blanks and tabs: the last of them stands as the operator.
  const size_t opAt = i < line.size() ? i : i - 1;
  const char op = line[opAt];
  if (op != '=' && op != '+' && op != '-') {
    return Fail(out, CnfError::kInvalidOperator, line.substr(opAt, 1));
  }
  out.op = op;
  const std::string_view argument = line.substr(opAt + 1);

  const bool dateAll = EqualNoCase(keyword, "DateAll");
  if (dateAll || EqualNoCase(keyword, "Date")) {
    if (op != '=') return Fail(out, CnfError::kInvalidOperatorForDate);
    if (!out.date.Parse(std::string(argument).c_str())) {
      return Fail(out, CnfError::kInvalidDate, argument);
    }
    out.kind = CnfLine::Kind::kDate;
    out.dateAll = dateAll;
    return;
  }

  out.row = RowOf(keyword);
  if (out.row < 0) return Fail(out, CnfError::kUnknownKeyword, keyword);
  out.kind = CnfLine::Kind::kPatterns;
  SplitPatterns(argument, out.patterns);
}

std::string CnfErrorLine(std::string_view file, int64_t lineNumber, const CnfLine& line) {
  std::string text(file);
  text += ", line ";
  text += std::to_string(lineNumber);
  text += ": ";
  // The line's own text may hold control characters: escaped, they cannot
  // move the cursor or retitle the terminal.
  if (line.hasText) {
    text += EscapeControls(line.text);
    text += ": ";
  }
  text += CnfErrorMessage(line.error);
  return text;
}
