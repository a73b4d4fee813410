#include "rules/config.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "rules/origins.h"
#include "tests/engine_fixture.h"
#include "tests/rule_text.h"

using namespace std::string_literals;

namespace {

std::string Text(FDate d) {
  std::ostringstream out;
  out << d;
  return out.str();
}

FDate Date(int16_t month, int16_t day, int16_t year) {
  FDate d;
  EXPECT_TRUE(d.Set(month, day, year));
  return d;
}

// What a run with these Override bits and this /D gives the rules, on DOS.
RunRules Rules(uint16_t bits, bool cutoffGiven = false, FDate cutoff = FDate()) {
  RunRules run;
  run.overrideBits = bits;
  run.cutoffGiven = cutoffGiven;
  run.cutoffDate = cutoff;
  return run;
}

class ConfigTest : public EngineTest {};

// ---- building -------------------------------------------------------------

TEST_F(ConfigTest, RootHoldsTheBuiltInRules) {
  Config root;
  EXPECT_EQ(Lists(root), "|*||*||||");
  EXPECT_EQ(root.localDate.Value(), 0x0021);
  EXPECT_EQ(root.globalDate.Value(), 0x0021);
  EXPECT_EQ(root.path, "");
}

TEST_F(ConfigTest, ChildTakesBothScopesFromTheParentsGlobalRules) {
  Config root;
  Config parent(root, nullptr);
  // A distinct pattern in every list, so that a list taken from the wrong
  // number shows.
  for (int i = 0; i < kListCount; ++i) {
    parent.lists[i].Clear();
    parent.lists[i].Add("P" + std::to_string(i));
  }
  parent.lists[kGlobalSkipDirs].Add("Q7");
  parent.localDate = Date(5, 5, 95);
  parent.globalDate = Date(3, 3, 93);

  Config child(parent, "SUB");
  EXPECT_EQ(Lists(child), "P1|P1|P3|P3|P5|P5|P7,Q7|P7,Q7");
  EXPECT_EQ(Text(child.localDate), "03/03/93");
  EXPECT_EQ(Text(child.globalDate), "03/03/93");

  // The child's lists are its own: changing them leaves the parent alone.
  ApplyLine(child, "SkipAllDirs - Q7");
  ApplyLine(child, "SaveAllFiles + X");
  EXPECT_EQ(Lists(child), "P1,X|P1,X|P3|P3|P5|P5|P7|P7");
  EXPECT_EQ(Lists(parent), "P0|P1|P2|P3|P4|P5|P6|P7,Q7");
}

TEST_F(ConfigTest, PathGainsEachNamedLevelAndTheHostSeparator) {
  Config root;
  Config along(root, nullptr);
  Config src(along, "SRC");
  Config sub(src, "Sub");
  Config unnamed(sub, nullptr);
  EXPECT_EQ(along.path, "");
  EXPECT_EQ(src.path, "SRC\\");
  EXPECT_EQ(sub.path, "SRC\\Sub\\");
  EXPECT_EQ(unnamed.path, "SRC\\Sub\\");
}

// ---- the tests and inheritance --------------------------------------------

TEST_F(ConfigTest, DefaultsPassEveryNameAndEveryValidDate) {
  Config root;
  Config c(root, nullptr);
  Config below(c, "X");
  for (const Config* config : {&c, &below}) {
    for (const char* name : {"A", "README.TXT", "DURVO.CNF", "X.Y"}) {
      EXPECT_TRUE(config->SaveFile(name)) << name;
      EXPECT_FALSE(config->SkipFile(name)) << name;
      EXPECT_TRUE(config->SaveDir(name)) << name;
      EXPECT_FALSE(config->SkipDir(name)) << name;
    }
    EXPECT_TRUE(config->DateOk(FDate(0x0021)));
    EXPECT_TRUE(config->DateOk(Date(12, 31, 2107)));
    EXPECT_FALSE(config->DateOk(FDate(0)));
  }
}

TEST_F(ConfigTest, PlainKeywordRulesOnlyItsOwnDirectory) {
  Config root;
  Config x(root, "X");
  ApplyLine(x, "SaveFiles = *.C");
  Config y(x, "Y");
  EXPECT_TRUE(x.SaveFile("MAIN.C"));
  EXPECT_FALSE(x.SaveFile("MAIN.H"));
  EXPECT_TRUE(y.SaveFile("MAIN.H"));
  EXPECT_TRUE(y.SaveFile("MAIN.C"));
}

TEST_F(ConfigTest, SkipDirRulesByScope) {
  Config root;
  Config xAll(root, "X");
  ApplyLine(xAll, "SkipAllDirs = TMP");
  Config yAll(xAll, "Y");
  Config zAll(yAll, "Z");
  EXPECT_TRUE(xAll.SkipDir("TMP"));
  EXPECT_TRUE(yAll.SkipDir("TMP"));
  EXPECT_TRUE(zAll.SkipDir("TMP"));
  EXPECT_FALSE(zAll.SkipDir("SRC"));

  Config xOwn(root, "X");
  ApplyLine(xOwn, "SkipDirs = TMP");
  Config yOwn(xOwn, "Y");
  EXPECT_TRUE(xOwn.SkipDir("TMP"));
  EXPECT_FALSE(yOwn.SkipDir("TMP"));
}

TEST_F(ConfigTest, DateAllReachesBelowWhileDateStaysLocal) {
  Config root;
  Config x(root, "X");
  ApplyLine(x, "DateAll = 3/1/95");
  Config y(x, "Y");
  ApplyLine(y, "Date = 6/1/95");
  Config z(y, "Z");

  EXPECT_FALSE(x.DateOk(Date(2, 28, 95)));
  EXPECT_TRUE(x.DateOk(Date(3, 1, 95)));
  EXPECT_FALSE(y.DateOk(Date(5, 31, 95)));
  EXPECT_TRUE(y.DateOk(Date(6, 1, 95)));
  EXPECT_TRUE(z.DateOk(Date(5, 31, 95)));
  EXPECT_FALSE(z.DateOk(Date(2, 28, 95)));
}

TEST_F(ConfigTest, OverrideBitsOnTheNameTests) {
  struct Case {
    uint16_t bits;
    bool saveOther;     // SaveFile("A.H"): not in Local SaveFiles
    bool skipBoth;      // SkipFile("B.C"): in both file lists
    bool saveDirOther;  // SaveDir("DOC"): not in Local SaveDirs
    bool skipDirBoth;   // SkipDir("SRC"): in both directory lists
  };
  const Case cases[] = {
      {0x000, false, true, false, true},  {0x001, false, true, false, true},
      {0x002, false, false, false, true}, {0x004, true, false, false, true},
      {0x008, false, true, false, false}, {0x010, false, true, true, false},
      {0x200, false, true, false, true},  {0x006, true, false, false, true},
      {0xffff, true, false, true, false},
  };
  for (const Case& k : cases) {
    Config root(Rules(k.bits));
    Config c(root, nullptr);
    ApplyLine(c, "SaveFiles = *.C");
    ApplyLine(c, "SkipFiles = B.*");
    ApplyLine(c, "SaveDirs = SRC");
    ApplyLine(c, "SkipDirs = SRC OBJ");
    SCOPED_TRACE(testing::Message() << "bits 0x" << std::hex << k.bits);
    EXPECT_TRUE(c.SaveFile("B.C"));
    EXPECT_EQ(c.SaveFile("A.H"), k.saveOther);
    EXPECT_EQ(c.SkipFile("B.C"), k.skipBoth);
    EXPECT_FALSE(c.SkipFile("A.C"));
    EXPECT_TRUE(c.SaveDir("SRC"));
    EXPECT_EQ(c.SaveDir("DOC"), k.saveDirOther);
    EXPECT_EQ(c.SkipDir("SRC"), k.skipDirBoth);
    EXPECT_FALSE(c.SkipDir("DOC"));
  }
}

TEST_F(ConfigTest, DateOkWithCutoffAndOverrideBits) {
  struct Case {
    uint16_t bits;
    bool cutoffGiven;
    FDate cutoff;
    FDate date;
    bool ok;
  };
  const FDate none;
  const Case cases[] = {
      {0x000, false, none, Date(2, 28, 95), false},
      {0x000, false, none, Date(3, 1, 95), true},
      {0x000, false, none, Date(1, 1, 2050), true},  // packed value above 0x7fff
      {0x000, false, none, FDate(0), false},
      {0x001, false, none, Date(2, 28, 95), true},
      {0x001, false, none, FDate(0), true},
      {0x200, false, none, Date(2, 28, 95), true},
      {0x200, false, none, Date(3, 1, 95), false},
      {0x201, false, none, Date(2, 28, 95), false},
      {0x201, false, none, Date(3, 1, 95), false},
      // The cut-off date replaces the directory's own date.
      {0x000, true, Date(1, 1, 90), Date(2, 28, 95), true},
      {0x000, true, Date(1, 1, 90), Date(12, 31, 89), false},
      {0x000, true, Date(6, 1, 95), Date(3, 1, 95), false},
      {0x000, true, Date(6, 1, 95), Date(6, 1, 95), true},
      {0x000, true, Date(6, 1, 95), Date(1, 1, 2050), true},
      {0x200, true, Date(6, 1, 95), Date(3, 1, 95), true},
      {0x001, true, Date(6, 1, 95), Date(3, 1, 95), true},
  };
  for (const Case& k : cases) {
    Config root(Rules(k.bits, k.cutoffGiven, k.cutoff));
    Config c(root, nullptr);
    ApplyLine(c, "Date = 3/1/95");
    EXPECT_EQ(c.DateOk(k.date), k.ok) << "bits 0x" << std::hex << k.bits << " cutoff "
                                      << k.cutoffGiven << " date " << Text(k.date);
  }

  // With a cut-off given, date lines still change the dates.
  Config root(Rules(0, true, Date(1, 1, 90)));
  Config c(root, nullptr);
  ApplyLine(c, "Date = 3/1/95");
  ApplyLine(c, "DateAll = 7/1/95");
  EXPECT_EQ(Text(c.localDate), "07/01/95");
  EXPECT_EQ(Text(c.globalDate), "07/01/95");
  EXPECT_TRUE(c.DateOk(Date(1, 1, 95)));
}

// What each test says decided it: the Override bits that answered without
// the lists, else the list and its first pattern that matches; the answer is
// the one the test gives without being asked why.
TEST_F(ConfigTest, NameTestsSayWhatDecided) {
  struct Case {
    uint16_t bits;
    uint16_t saveBits, skipBits, saveDirBits, skipDirBits;  // what each test names
  };
  const Case cases[] = {
      {0x000, 0, 0, 0, 0},         {0x002, 0, 0x002, 0, 0},
      {0x004, 0x004, 0x004, 0, 0}, {0x006, 0x004, 0x006, 0, 0},
      {0x008, 0, 0, 0, 0x008},     {0x010, 0, 0, 0x010, 0x010},
      {0x201, 0, 0, 0, 0},         {0xffff, 0x004, 0x006, 0x010, 0x018},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "bits 0x" << std::hex << k.bits);
    Config root(Rules(k.bits));
    Config c(root, nullptr);
    ApplyLine(c, "SaveFiles = *.C B.* *.H");
    ApplyLine(c, "SkipFiles = X B.C");
    ApplyLine(c, "SkipDirs = OBJ");
    for (const char* name : {"B.C", "A.H", "A.TXT", "OBJ"}) {
      NameWhy why;
      EXPECT_EQ(c.SaveFile(name, &why), c.SaveFile(name)) << name;
      EXPECT_EQ(why.overrideBits, k.saveBits);
      EXPECT_EQ(c.SkipFile(name, &why), c.SkipFile(name)) << name;
      EXPECT_EQ(why.overrideBits, k.skipBits);
      EXPECT_EQ(c.SaveDir(name, &why), c.SaveDir(name)) << name;
      EXPECT_EQ(why.overrideBits, k.saveDirBits);
      EXPECT_EQ(c.SkipDir(name, &why), c.SkipDir(name)) << name;
      EXPECT_EQ(why.overrideBits, k.skipDirBits);
    }
    NameWhy why;
    c.SaveFile("B.C", &why);
    if (k.saveBits == 0) {
      EXPECT_EQ(why.list, kLocalSaveFiles);
      EXPECT_EQ(why.pattern, 0u);  // *.C comes before B.*
    }
    c.SaveFile("A.TXT", &why);
    if (k.saveBits == 0) {
      EXPECT_EQ(why.pattern, FList::kNone);
    }
    c.SkipFile("B.C", &why);
    if (k.skipBits == 0) {
      EXPECT_EQ(why.list, kLocalSkipFiles);
      EXPECT_EQ(why.pattern, 1u);
    }
  }
}

TEST_F(ConfigTest, DateTestSaysWhatDecided) {
  using By = DateWhy::By;
  struct Case {
    uint16_t bits;
    bool cutoffGiven;
    By by;
    const char* cutoff;  // the date compared with
    bool inverted;
  };
  const Case cases[] = {
      {0x000, false, By::kLocalDate, "03/01/95", false},
      {0x000, true, By::kCutoff, "01/01/90", false},
      {0x200, true, By::kCutoff, "01/01/90", true},
      {0x001, true, By::kOverride, "", false},
      {0x201, false, By::kOverride, "", true},
  };
  for (const Case& k : cases) {
    Config root(Rules(k.bits, k.cutoffGiven, Date(1, 1, 90)));
    Config c(root, nullptr);
    ApplyLine(c, "Date = 3/1/95");
    for (FDate date : {Date(1, 1, 89), Date(6, 1, 92), Date(1, 1, 2000)}) {
      DateWhy why;
      EXPECT_EQ(c.DateOk(date, &why), c.DateOk(date));
      EXPECT_EQ(why.by, k.by) << "bits " << k.bits;
      if (k.by != By::kOverride) {
        EXPECT_EQ(Text(why.cutoff), k.cutoff);
      }
      EXPECT_EQ(why.inverted, k.inverted);
    }
  }
}

// With a table of origins, every pattern and date keeps the line that put it
// there, as the lists and dates are handed down; a line that adds a pattern
// already held names the one it restates; `=` and `-` leave their line on
// the list they emptied or shrank. Without a file name nothing is filed.
TEST_F(ConfigTest, OriginsNameTheLineOfEachPatternAndDate) {
  OriginTable table;
  RunRules run;
  run.origins = &table;
  Config root(run);
  Config top(root, nullptr);
  ApplyContentAs(top, "# top\nSkipAllFiles + *.bak *.tmp\nDateAll = 6/15/96\nSaveAllDirs = *\n",
                 "durvo.cnf");
  Config docs(top, "DOCS");
  ApplyContentAs(docs,
                 "SkipAllFiles + *.BAK\nSkipFiles - *.tmp\nSaveFiles = *.doc\nDate = 1/1/99\n",
                 "DOCS\\durvo.cnf");

  auto where = [&table](uint32_t origin) {
    if (origin == OriginTable::kBuiltIn) return std::string("built-in");
    std::string s = table.FileOf(origin) + ":" + std::to_string(table.LineOf(origin)) + " " +
                    table.TextOf(origin);
    if (table.Restates(origin)) {
      s += " after " + table.FileOf(table.EarlierOf(origin)) + ":" +
           std::to_string(table.LineOf(table.EarlierOf(origin)));
    }
    return s;
  };
  const FList& skip = docs.lists[kLocalSkipFiles];
  ASSERT_EQ(skip.Count(), 1u);
  EXPECT_EQ(where(skip.OriginAt(0)), "DOCS\\durvo.cnf:1 SkipAllFiles + *.BAK after durvo.cnf:2");
  const FList::Removal* removal = skip.LastRemovalMatching("A.TMP");
  ASSERT_NE(removal, nullptr);
  EXPECT_EQ(removal->pattern, "*.TMP");
  EXPECT_EQ(where(removal->origin), "DOCS\\durvo.cnf:2 SkipFiles - *.tmp");
  EXPECT_EQ(docs.lists[kGlobalSkipFiles].LastRemovalMatching("A.TMP"), nullptr);
  EXPECT_EQ(where(docs.lists[kLocalSaveFiles].ClearedBy()), "DOCS\\durvo.cnf:3 SaveFiles = *.doc");
  EXPECT_EQ(where(docs.lists[kLocalSaveFiles].OriginAt(0)), "DOCS\\durvo.cnf:3 SaveFiles = *.doc");
  EXPECT_EQ(where(docs.lists[kGlobalSaveFiles].OriginAt(0)), "built-in");
  EXPECT_EQ(where(docs.lists[kLocalSaveDirs].ClearedBy()), "durvo.cnf:4 SaveAllDirs = *");
  EXPECT_EQ(where(docs.localDateOrigin), "DOCS\\durvo.cnf:4 Date = 1/1/99");
  EXPECT_EQ(where(docs.globalDateOrigin), "durvo.cnf:3 DateAll = 6/15/96");
  DateWhy why;
  docs.DateOk(Date(1, 1, 98), &why);
  EXPECT_EQ(where(why.origin), "DOCS\\durvo.cnf:4 Date = 1/1/99");

  // Below, the inherited global lists and date come with their origins.
  Config sub(docs, "SUB");
  EXPECT_EQ(where(sub.lists[kLocalSkipFiles].OriginAt(0)), where(skip.OriginAt(0)));
  EXPECT_EQ(where(sub.lists[kLocalSkipFiles].OriginAt(1)),
            "durvo.cnf:2 SkipAllFiles + *.bak *.tmp");
  EXPECT_EQ(where(sub.localDateOrigin), "durvo.cnf:3 DateAll = 6/15/96");
  EXPECT_EQ(where(sub.lists[kLocalSaveFiles].OriginAt(0)), "built-in");

  // Rules read without a file name keep no origins.
  Config plain(root, nullptr);
  ApplyContent(plain, "SkipFiles + *.x\n");
  EXPECT_EQ(plain.lists[kLocalSkipFiles].OriginAt(0), OriginTable::kBuiltIn);
}

// ---- lines of durvo.cnf ---------------------------------------------------

struct LineCase {
  std::vector<std::string> lines;
  std::string err;    // everything written to standard error
  std::string lists;  // as Lists() shows them
  std::string localDate = "01/01/80";
  std::string globalDate = "01/01/80";
};

TEST_F(ConfigTest, LinesChangeTheListsOrAreReported) {
  const std::string kDefault = "*|*|*|*||||";
  const LineCase cases[] = {
      // Blank lines and comments change nothing but still count.
      {{"", "   ", "\t\t", "  # note", "#SaveFiles = x", "Bad = x"},
       "durvo.cnf, line 6: Bad: Unknown keyword\n",
       kDefault},
      {{"SaveFiles = *.doc # letters"}, "", "*.DOC,#,LETTERS|*|*|*||||"},
      {{"savefiles=*.c"}, "", "*.C|*|*|*||||"},
      {{"  \tSAVEFILES\t=\t*.c"}, "", "*.C|*|*|*||||"},
      {{"SaveFiles="}, "", "|*|*|*||||"},
      {{"SaveAllFiles ="}, "", "||*|*||||"},
      {{"SaveFiles + *.c *.C *.h"}, "", "*,*.C,*.H|*|*|*||||"},
      {{"SkipFiles =\t*.OBJ\t\t*.BAK  "}, "", "*|*|*|*|*.OBJ,*.BAK|||"},
      {{"SkipFiles + a=b -c +"}, "", "*|*|*|*|A=B,-C,+|||"},
      {{"SaveAllFiles + *.BAK *.TXT", "SaveAllFiles - *.bak"}, "", "*,*.TXT|*,*.TXT|*|*||||"},
      {{"SkipAllFiles + *.BAK", "SkipFiles - *.BAK"}, "", "*|*|*|*||*.BAK||"},
      {{"SkipFiles - *.BAK"}, "", kDefault},
      // Each keyword and the list or lists it acts on.
      {{"SaveAllFiles = X"}, "", "X|X|*|*||||"},
      {{"SaveAllDirs = X"}, "", "*|*|X|X||||"},
      {{"SkipAllFiles = X"}, "", "*|*|*|*|X|X||"},
      {{"SkipAllDirs = X"}, "", "*|*|*|*|||X|X"},
      {{"SaveFiles = X"}, "", "X|*|*|*||||"},
      {{"SaveDirs = X"}, "", "*|*|X|*||||"},
      {{"SkipFiles = X"}, "", "*|*|*|*|X|||"},
      {{"SkipDirs = X"}, "", "*|*|*|*|||X|"},
      // Operators.
      {{"SaveFiles *.c"}, "durvo.cnf, line 1: *: Invalid operator\n", kDefault},
      {{"Savefile *.c"}, "durvo.cnf, line 1: *: Invalid operator\n", kDefault},
      {{"SaveFiles"}, "durvo.cnf, line 1: Invalid operator\n", kDefault},
      {{"SaveFiles   "}, "durvo.cnf, line 1:  : Invalid operator\n", kDefault},
      // A control character in the shown text is escaped.
      {{"SaveFiles \t"}, "durvo.cnf, line 1: \\x09: Invalid operator\n", kDefault},
      // Dates.
      {{"Date + 1/1/95"}, "durvo.cnf, line 1: Invalid operator for date\n", kDefault},
      {{"DateAll - 1/1/95"}, "durvo.cnf, line 1: Invalid operator for date\n", kDefault},
      {{"Date = 2/30/95"}, "", kDefault, "02/30/95"},
      {{"date=3/1/95 and more"}, "", kDefault, "03/01/95"},
      {{"DateAll = 3/1/95", "Date = 4/1/95"}, "", kDefault, "04/01/95", "03/01/95"},
      {{"DATEALL\t=\t1/2/2003"}, "", kDefault, "01/02/2003", "01/02/2003"},
      {{"Date = 13/1/95"}, "durvo.cnf, line 1:  13/1/95: Invalid date\n", kDefault},
      {{"DateAll = 08/01/95"}, "", kDefault, "08/01/95", "08/01/95"},
      {{"Date = 09/30/26"}, "", kDefault, "09/30/2026"},
      {{"DateAll = 2026-01-09"}, "", kDefault, "01/09/2026", "01/09/2026"},
      {{"Date = 2026-13-01"}, "durvo.cnf, line 1:  2026-13-01: Invalid date\n", kDefault},
      {{"Date ="}, "durvo.cnf, line 1: : Invalid date\n", kDefault},
      {{"DateAll = 5/5/95", "DateAll = 1/1/2108"},
       "durvo.cnf, line 2:  1/1/2108: Invalid date\n",
       kDefault,
       "05/05/95",
       "05/05/95"},
      // Keywords.
      {{"Save = *.c"}, "durvo.cnf, line 1: Save: Unknown keyword\n", kDefault},
      {{"Save-Files = x"}, "durvo.cnf, line 1: Save: Unknown keyword\n", kDefault},
      {{"= *.c"}, "durvo.cnf, line 1: : Unknown keyword\n", kDefault},
      {{"SaveFilesX = *.c"}, "durvo.cnf, line 1: SaveFilesX: Unknown keyword\n", kDefault},
      {{"Dates = 1/1/95"}, "durvo.cnf, line 1: Dates: Unknown keyword\n", kDefault},
      // A NUL byte ends the line.
      {{"SaveFiles = *.c\0 *.h"s}, "", "*.C|*|*|*||||"},
      {{"Sav\0eFiles = *.c"s}, "durvo.cnf, line 1: Invalid operator\n", kDefault},
      // A reported line changes nothing; the next ones still apply.
      {{"SaveFiles = *.c", "SaveFiles *.h", "SkipFiles = *.o", "Foo = 1"},
       "durvo.cnf, line 2: *: Invalid operator\ndurvo.cnf, line 4: Foo: Unknown keyword\n",
       "*.C|*|*|*|*.O|||"},
  };
  for (const LineCase& k : cases) {
    SCOPED_TRACE(k.lines.front());
    dos.err.str("");
    Config root;
    Config c(root, nullptr);
    for (const std::string& line : k.lines) ApplyLine(c, line);
    EXPECT_EQ(dos.err.str(), k.err);
    EXPECT_EQ(Lists(c), k.lists);
    EXPECT_EQ(Text(c.localDate), k.localDate);
    EXPECT_EQ(Text(c.globalDate), k.globalDate);
  }
  EXPECT_EQ(dos.out.str(), "");
}

TEST_F(ConfigTest, ErrorLineNamesThePathAndLineNumber) {
  Config root;
  Config src(root, "SRC");
  ApplyContent(src, "# sources\r\n\r\nSavefile = *.c\r\nDate + 1/1/95\r\n");
  EXPECT_EQ(dos.err.str(),
            "SRC\\durvo.cnf, line 3: Savefile: Unknown keyword\n"
            "SRC\\durvo.cnf, line 4: Invalid operator for date\n");
  EXPECT_EQ(src.lineNumber, 4);
}

TEST_F(ConfigTest, LineNumbersBeyondSixteenBits) {
  Config root;
  Config c(root, nullptr);
  std::string content;
  for (int i = 1; i < 100000; ++i) content += "# filler\n";
  content += "Bad = 1\n";
  ApplyContent(c, content);
  EXPECT_EQ(dos.err.str(), "durvo.cnf, line 100000: Bad: Unknown keyword\n");
}

TEST_F(ConfigTest, LongLinesAreReadInPieces) {
  Config root;
  Config c(root, nullptr);
  c.lineNumber = 42;  // a new content counts from 1 again
  // First piece: "SkipFiles = " and 243 letters, 255 in all; the rest of the
  // line is a piece of its own.
  std::string longName(243, 'a');
  std::string content = "SkipFiles = " + longName + "SaveFiles = *.c\n";
  // A line of exactly 255 characters is followed by an empty piece.
  content += "SkipDirs = " + std::string(244, 'b') + "\n";
  content += "Bad = 1\n";
  ApplyContent(c, content);
  EXPECT_EQ(Lists(c), "*.C|*|*|*|" + std::string(243, 'A') + "||" + std::string(244, 'B') + "|");
  EXPECT_EQ(dos.err.str(), "durvo.cnf, line 5: Bad: Unknown keyword\n");
}

TEST_F(ConfigTest, ContentEndsAtCtrlZAndDropsCarriageReturns) {
  Config root;
  Config c(root, nullptr);
  ApplyContent(c, "SaveFiles = *.c\r\nSkipFiles = *.o\r\n\x1aSkipDirs = TMP\r\n");
  EXPECT_EQ(Lists(c), "*.C|*|*|*|*.O|||");
  EXPECT_EQ(dos.err.str(), "");
}

// ---- the listing ----------------------------------------------------------

TEST_F(ConfigTest, ListingOfTheBuiltInRules) {
  Config root;
  Config c(root, nullptr);
  std::ostringstream out;
  c.PrintListing(out);
  EXPECT_EQ(out.str(),
            "Configuration in directory .:\n"
            "  Global Date           01/01/80\n"
            "  Global SaveFiles      * \n"
            "  Global SaveDirs       * \n"
            "  Global SkipFiles      \n"
            "  Global SkipDirs       \n"
            "  Local SaveFiles       * \n"
            "  Local SaveDirs        * \n"
            "  Local Date            01/01/80\n"
            "  Local SkipFiles       \n"
            "  Local SkipDirs        \n"
            "\n");
}

TEST_F(ConfigTest, ListingShowsTheFirstListOfEachRow) {
  Config root;
  Config c(root, "SRC");
  ApplyContent(c,
               "DateAll = 1/2/2003\n"
               "Date = 12/31/99\n"
               "SkipFiles = *.bak *.tmp\n"
               "SaveAllDirs + DOC\n"
               "SkipAllDirs = OBJ\n"
               "SkipDirs + TMP\n"
               "SaveFiles - *\n");
  std::ostringstream out;
  c.PrintListing(out);
  EXPECT_EQ(out.str(),
            "Configuration in directory SRC\\:\n"
            "  Global Date           01/02/2003\n"
            "  Global SaveFiles      * \n"
            "  Global SaveDirs       * DOC \n"
            "  Global SkipFiles      \n"
            "  Global SkipDirs       OBJ \n"
            "  Local SaveFiles       \n"
            "  Local SaveDirs        * DOC \n"
            "  Local Date            12/31/99\n"
            "  Local SkipFiles       *.BAK *.TMP \n"
            "  Local SkipDirs        OBJ TMP \n"
            "\n");
}

}  // namespace
