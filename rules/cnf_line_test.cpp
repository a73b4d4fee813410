// The durvo.cnf line parser on its own: what it takes out of a line, before
// anything is applied or reported.
#include "rules/cnf_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

using Kind = CnfLine::Kind;

// A parsed line in one text: "patterns <row> <op> [p1|p2]", "date[all]
// MM/DD/YY", "error <message>[ <text>]" or "nothing".
std::string Show(const CnfLine& line) {
  std::ostringstream s;
  switch (line.kind) {
    case Kind::kNothing:
      s << "nothing";
      break;
    case Kind::kPatterns:
      s << "patterns " << kKeywords[line.row].keyword << ' ' << line.op << " [";
      for (size_t i = 0; i < line.patterns.size(); ++i) s << (i ? "|" : "") << line.patterns[i];
      s << ']';
      break;
    case Kind::kDate:
      s << (line.dateAll ? "dateall " : "date ") << line.date;
      break;
    case Kind::kError:
      s << "error " << CnfErrorMessage(line.error);
      if (line.hasText) s << " <" << line.text << '>';
      break;
  }
  return s.str();
}

TEST(CnfLineTest, TakesTheLineApart) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "nothing"},
      {" \t\n", "nothing"},
      {"  # SaveFiles = x", "nothing"},
      // Patterns as written: case and duplicates are the lists' business.
      {"SaveFiles = *.doc # letters", "patterns SaveFiles = [*.doc|#|letters]"},
      {"savefiles+*.c *.C", "patterns SaveFiles + [*.c|*.C]"},
      {"SKIPALLDIRS -\tOBJ\t\tTMP  ", "patterns SkipAllDirs - [OBJ|TMP]"},
      {"SaveAllFiles =", "patterns SaveAllFiles = []"},
      {"SkipFiles + a=b -c +", "patterns SkipFiles + [a=b|-c|+]"},
      {"SkipAllDirs + \"My Music\"", "patterns SkipAllDirs + [\"My|Music\"]"},
      {"DateAll = 3/1/95", "dateall 03/01/95"},
      {"date=1/2/2003 and more", "date 01/02/2003"},
      // The operator is checked first, then the date keywords, then the table.
      {"SaveFiles", "error Invalid operator"},
      {"Savefile *.c", "error Invalid operator <*>"},
      {"SaveFiles \t", "error Invalid operator <\t>"},
      {"Date + 1/1/95", "error Invalid operator for date"},
      {"Date = 13/1/95", "error Invalid date < 13/1/95>"},
      {"Date =", "error Invalid date <>"},
      {"Save-Files = x", "error Unknown keyword <Save>"},
      {"= *.c", "error Unknown keyword <>"},
      // A NUL byte ends the line, as in a zero-terminated buffer.
      {"SaveFiles = *.c\0 *.h"s, "patterns SaveFiles = [*.c]"},
      {"Sav\0eFiles = *.c"s, "error Invalid operator"},
  };
  CnfLine parsed;  // reused, as the reader reuses it from line to line
  for (const auto& [line, expected] : cases) {
    ParseCnfLine(line, parsed);
    EXPECT_EQ(Show(parsed), expected) << '"' << line << '"';
  }
}

TEST(CnfLineTest, ErrorTextAndPatternsPointIntoTheLine) {
  const std::string line = "SkipFiles = a bb";
  CnfLine parsed;
  ParseCnfLine(line, parsed);
  ASSERT_EQ(parsed.patterns.size(), 2u);
  EXPECT_EQ(parsed.patterns[1].data(), line.data() + 14);

  const std::string bad = "Sizes = 1";
  ParseCnfLine(bad, parsed);
  ASSERT_EQ(parsed.kind, Kind::kError);
  EXPECT_EQ(parsed.text.data(), bad.data());
  EXPECT_EQ(parsed.text, "Sizes");
  EXPECT_TRUE(parsed.patterns.empty());  // nothing left from the line before
}

}  // namespace
