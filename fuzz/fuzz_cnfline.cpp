// Fuzzes the durvo.cnf parser. The input is applied as a whole file to the
// root rules, and a one-line piece of it (at most 255 characters, without
// line ends) to a child directory's rules.
//
// Afterwards every list holds only non-empty, duplicate-free patterns
// without a-z, blanks, tabs, line feeds or NULs; both dates are valid; each
// error line ends with a line feed and begins with the directory's path,
// "durvo.cnf, line " and a line number that lies within the lines read and
// never goes down; the listing has its twelve lines; and changing the
// child's lists leaves the parent's lists, which it shares, as they were.
// The parsed piece itself holds a valid row and operator, patterns without
// separators, a valid date, or an error whose line is exactly what the
// child wrote.
#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "rules/cnf_line.h"
#include "rules/config.h"
#include "run/host/ascii.h"
#include "run/host/text_pieces.h"

namespace {

// The error lines of faulty lines as the walk writes them, each with its
// line end.
struct CollectLines {
  explicit CollectLines(std::string file) : file(std::move(file)) {}
  CnfReporter Reporter() {
    CnfReporter reporter;
    reporter.faultyLine = [this](int64_t lineNumber, const CnfLine& line) {
      text += CnfErrorLine(file, lineNumber, line) + "\n";
    };
    return reporter;
  }
  std::string file;
  std::string text;
};

std::string In(std::string_view input) {
  return "input " + fuzz::Show(input);
}

std::vector<std::string> Patterns(const FList& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.Count(); ++i) out.push_back(list.At(i));
  return out;
}

void CheckLists(const Config& config, std::string_view input) {
  for (const FList& list : config.lists) {
    std::set<std::string> seen;
    for (const std::string& p : Patterns(list)) {
      FUZZ_CHECK(!p.empty(), "an empty pattern was stored", In(input));
      FUZZ_CHECK(p.find_first_of(std::string(" \t\n\0", 4)) == std::string::npos,
                 "a stored pattern holds a blank, tab, line feed or NUL",
                 fuzz::Show(p) + " " + In(input));
      for (char c : p) {
        FUZZ_CHECK(c < 'a' || c > 'z', "a stored pattern is not upper case",
                   fuzz::Show(p) + " " + In(input));
      }
      FUZZ_CHECK(seen.insert(p).second, "a pattern is stored twice",
                 fuzz::Show(p) + " " + In(input));
    }
  }
  for (FDate date : {config.localDate, config.globalDate}) {
    FUZZ_CHECK(date.Year() <= 2107 && date.Month() >= 1 && date.Month() <= 12 && date.Day() >= 1 &&
                   date.Day() <= 31,
               "a cut-off date is invalid", std::to_string(date.Value()) + " " + In(input));
  }
}

// Each error line: `prefix`, a line number in 1..lines not below the one
// before, ": ", the rest; and a line end after it.
void CheckErrors(const std::string& err, const std::string& prefix, int64_t lines,
                 std::string_view input) {
  FUZZ_CHECK(err.empty() || err.back() == '\n', "an error line has no line end",
             fuzz::Show(err) + " " + In(input));
  int64_t last = 0;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    std::string line = err.substr(start, end - start);
    start = end + 1;
    FUZZ_CHECK(fuzz::StartsWith(line, prefix), "an error line has the wrong start",
               fuzz::Show(line) + " " + In(input));
    size_t p = prefix.size();
    int64_t number = 0;
    while (p < line.size() && line[p] >= '0' && line[p] <= '9' && number < 1000000000) {
      number = number * 10 + (line[p++] - '0');
    }
    FUZZ_CHECK(p > prefix.size() && line.compare(p, 2, ": ") == 0,
               "an error line has no line number", fuzz::Show(line) + " " + In(input));
    FUZZ_CHECK(number >= 1 && number <= lines && number >= last,
               "an error line number is out of order", fuzz::Show(line) + " " + In(input));
    last = number;
  }
}

void CheckListing(const Config& config, std::string_view input) {
  std::ostringstream out;
  config.PrintListing(out);
  const std::string text = out.str();
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  FUZZ_CHECK(lines == 12 && fuzz::StartsWith(text, "Configuration in directory ") &&
                 text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0,
             "the listing is not twelve lines", fuzz::Show(text) + " " + In(input));
}

// A piece of the input as one read of the file would give it: no line
// ends, no Ctrl-Z, at most 255 characters; taken from the input's end so
// that it differs from the file's first line.
std::string LastPiece(std::string_view input) {
  std::string piece;
  for (char c : input) {
    if (c != '\n' && c != '\r' && c != '\x1a') piece.push_back(c);
  }
  if (piece.size() > 255) piece.erase(0, piece.size() - 255);
  return piece;
}

// The parsed piece, checked on its own values, and the error line the child
// wrote for it (empty when none) against what those values say.
void CheckParsed(const std::string& piece, const std::string& err) {
  CnfLine parsed;
  ParseCnfLine(piece, parsed);
  std::string expected;
  switch (parsed.kind) {
    case CnfLine::Kind::kNothing:
      FUZZ_CHECK(parsed.patterns.empty(), "a blank line has patterns", In(piece));
      break;
    case CnfLine::Kind::kPatterns:
      FUZZ_CHECK(parsed.row >= 0 && parsed.row < kKeywordCount, "a pattern line has no row",
                 In(piece));
      FUZZ_CHECK(parsed.op == '=' || parsed.op == '+' || parsed.op == '-',
                 "a pattern line has no operator", In(piece));
      for (std::string_view p : parsed.patterns) {
        FUZZ_CHECK(!p.empty() && p.find_first_of(std::string(" \t\n\0", 4)) == p.npos,
                   "a parsed pattern is empty or holds a separator", In(piece));
      }
      break;
    case CnfLine::Kind::kDate:
      FUZZ_CHECK(parsed.op == '=' && parsed.date.Month() >= 1 && parsed.date.Month() <= 12 &&
                     parsed.date.Day() >= 1 && parsed.date.Day() <= 31,
                 "a date line has an invalid date or operator", In(piece));
      break;
    case CnfLine::Kind::kError:
      expected = "SUB\\durvo.cnf, line 1: ";
      if (parsed.hasText) expected += EscapeControls(parsed.text) + ": ";
      expected += std::string(CnfErrorMessage(parsed.error)) + "\n";
      FUZZ_CHECK(parsed.error != CnfError::kNone, "an error line has no error", In(piece));
      break;
  }
  FUZZ_CHECK(err == expected, "the error line differs from the parsed error",
             fuzz::Show(err) + " / " + fuzz::Show(expected) + " " + In(piece));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  Config root;
  CollectLines rootErrors(kConfigFileName);
  TextPieces pieces(content);
  root.ApplyPieces(pieces, rootErrors.Reporter());
  CheckLists(root, content);
  CheckErrors(rootErrors.text, "durvo.cnf, line ", root.lineNumber, content);
  CheckListing(root, content);

  std::vector<std::string> before[kListCount];
  for (int i = 0; i < kListCount; ++i) before[i] = Patterns(root.lists[i]);
  {
    Config child(root, "SUB");
    const std::string piece = LastPiece(content);
    CollectLines childErrors(child.path + kConfigFileName);
    TextPieces one(piece);
    child.ApplyPieces(one, childErrors.Reporter());
    FUZZ_CHECK(child.lineNumber == (piece.empty() ? 0 : 1), "one piece is not counted as one line",
               In(piece));
    CheckLists(child, piece);
    CheckErrors(childErrors.text, "SUB\\durvo.cnf, line ", 1, piece);
    const std::string err = childErrors.text;
    FUZZ_CHECK(std::count(err.begin(), err.end(), '\n') <= 1, "one line gave two error lines",
               fuzz::Show(err));
    CheckListing(child, piece);
    CheckParsed(piece, err);
    // The child's name tests see the rules without crashing.
    (void)child.SaveFile("README.TXT");
    (void)child.SkipFile("A");
    (void)child.SaveDir("SUB");
    (void)child.SkipDir("");
  }
  for (int i = 0; i < kListCount; ++i) {
    FUZZ_CHECK(Patterns(root.lists[i]) == before[i], "the child changed its parent's list",
               In(content));
  }
  return 0;
}
