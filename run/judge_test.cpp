#include "run/judge.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/fdate.h"
#include "tests/engine_fixture.h"
#include "tests/rule_text.h"

namespace {

constexpr uint8_t A = kAttrArchive;
constexpr uint8_t R = kAttrReadOnly;
constexpr uint8_t H = kAttrHidden;
constexpr uint8_t S = kAttrSystem;
constexpr uint8_t D = kAttrDirectory;

// An entry whose names live in a listing kept for the whole test program.
DirEntry Entry(const std::string& name, uint8_t attrib, uint16_t date = 0x2a21) {
  static DirListing names;
  DirEntry e = names.Append(name);
  e.attrib = attrib;
  e.date = date;  // 1 January 2001 unless given
  return e;
}

class JudgeTest : public EngineTest {
 protected:
  JudgeTest() : top(root, nullptr) {
    ApplyContent(top,
                 "SkipFiles = *.BAK\nSaveFiles = *.TXT *.BAK\nDate = 1/1/95\n"
                 "SkipDirs = OBJ\nSaveDirs = SRC OBJ DOC\x01\n");
  }
  Config root;
  Config top;
};

// The first test that fails decides, in the walk's order: attributes,
// date, skip, save, the archive attribute under /i, and last whether a list
// can name what the rules select.
TEST_F(JudgeTest, FileVerdictIsTheFirstTestThatFails) {
  using V = FileVerdict;
  struct Case {
    DirEntry entry;
    bool incremental;
    V verdict;
  };
  DirEntry unreadable = Entry("GONE.TXT", 0);
  unreadable.statError = 13;
  const Case cases[] = {
      {Entry("durvo.idx", A), false, V::kPassedOver},
      {unreadable, false, V::kUnreadable},
      {Entry("SUB", D), false, V::kPassedOver},
      {Entry("A\nB.TXT", A), false, V::kControlChar},
      {Entry("A.TXT", A), false, V::kSelected},
      {Entry("A.TXT", 0), false, V::kSelected},
      {Entry("A.TXT", 0), true, V::kNotModified},
      {Entry("A.TXT", A), true, V::kSelected},
      {Entry("A.TXT", R | A), false, V::kAttributes},
      {Entry("A.TXT", H), false, V::kAttributes},
      {Entry("A.TXT", S), false, V::kAttributes},
      {Entry("A.TXT", A, 0x1c21), false, V::kDate},          // 1 January 1994
      {Entry("OLD.BAK", R, 0x1c21), false, V::kAttributes},  // fails everything: the first
      {Entry("OLD.BAK", A, 0x1c21), false, V::kDate},
      {Entry("OLD.BAK", A), false, V::kSkipped},
      {Entry("A.DOC", A), false, V::kNotSaved},
      {Entry("A.DOC", 0), true, V::kNotSaved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    EXPECT_EQ(JudgeFile(top, c.entry, c.incremental, 4095), c.verdict);
    FileWhy why;
    EXPECT_EQ(JudgeFile(top, c.entry, c.incremental, 4095, &why), c.verdict);
  }
  // The name and path tests come after the rules: only a file they select
  // is left out for its name or path.
  EXPECT_EQ(JudgeFile(top, Entry("A.TXT", A), false, 4), V::kPathTooLong);
  EXPECT_EQ(JudgeFile(top, Entry("A.DOC", H), false, 4), V::kAttributes);
  EXPECT_EQ(JudgeFile(top, Entry("A.TXT", A), false, 5), V::kSelected);
  EXPECT_EQ(JudgeFile(top, Entry("A\nB.DOC", A), false, 4095), V::kNotSaved);
}

// Asked why, every rule answers, also after one failed, each as the
// Config's own test answers it.
TEST_F(JudgeTest, WhyHoldsEveryRulesAnswer) {
  FileWhy why;
  const DirEntry old = Entry("OLD.BAK", A, 0x1c21);
  EXPECT_EQ(JudgeFile(top, old, false, 4095, &why), FileVerdict::kDate);
  EXPECT_FALSE(why.dateOk);
  EXPECT_TRUE(why.skipped);
  EXPECT_TRUE(why.saved);
  EXPECT_EQ(why.skip.list, kLocalSkipFiles);
  EXPECT_EQ(why.skip.pattern, 0u);
  EXPECT_EQ(why.save.pattern, 1u);  // *.BAK, after *.TXT
  EXPECT_EQ(why.date.by, DateWhy::By::kLocalDate);
}

// The walk asks without why, the explanation with it: over many entries
// and rules the two verdicts are the same, and so are the answers of the
// Config's own tests.
TEST_F(JudgeTest, VerdictIsTheSameAskedWhyOrNot) {
  std::mt19937 random(23);
  const std::vector<std::string> names = {"A.TXT", "B.BAK", "OBJ", "SRC", "C.DOC", "D"};
  const std::vector<std::string> rules = {
      "SkipAllFiles + *.TXT", "SaveFiles = *", "SaveFiles =",     "SkipFiles - *.BAK",
      "SkipDirs = S*",        "SaveDirs = *",  "DateAll = 1/1/99"};
  for (int round = 0; round < 300; ++round) {
    RunRules run;
    run.overrideBits = static_cast<uint16_t>(random() % 0x400);
    run.cutoffGiven = random() % 3 == 0;
    run.cutoffDate = FDate(static_cast<uint16_t>(0x1c21 + (random() % 3) * 0x200));
    Config r(run);
    Config c(r, nullptr);
    for (int n = random() % 4; n > 0; --n) ApplyLine(c, rules[random() % rules.size()]);
    for (int k = 0; k < 20; ++k) {
      const uint8_t attrib = static_cast<uint8_t>(random() % 0x40) & ~kAttrVolume;
      const DirEntry e = Entry(names[random() % names.size()], attrib,
                               static_cast<uint16_t>(0x1a21 + (random() % 8) * 0x200));
      const bool incremental = random() % 2 == 0;
      FileWhy why;
      ASSERT_EQ(JudgeFile(c, e, incremental, 4095, &why), JudgeFile(c, e, incremental, 4095));
      if ((e.attrib & D) == 0) {
        EXPECT_EQ(why.dateOk, c.DateOk(FDate(e.date)));
        EXPECT_EQ(why.skipped, c.SkipFile(e.UpperName().data()));
        EXPECT_EQ(why.saved, c.SaveFile(e.UpperName().data()));
      }
      DirWhy dirWhy;
      ASSERT_EQ(JudgeDir(c, 0, 4095, e, &dirWhy), JudgeDir(c, 0, 4095, e));
    }
  }
}

TEST_F(JudgeTest, DirVerdictIsTheFirstTestThatFails) {
  using V = DirVerdict;
  struct Case {
    DirEntry entry;
    V verdict;
  };
  DirEntry unreadable = Entry("SRC", D);
  unreadable.statError = 13;
  const Case cases[] = {
      {unreadable, V::kUnreadable},
      {Entry("SRC", D | H), V::kNotListed},
      {Entry("SRC", D | S), V::kNotListed},
      {Entry("SRC", D | R), V::kEntered},  // read-only does not keep it out
      {Entry("SRC", A), V::kNotADirectory},
      {Entry(".", D), V::kDots},
      {Entry("..", D), V::kDots},
      {Entry("OBJ", D), V::kSkipped},
      {Entry("LIB", D), V::kNotSaved},
      {Entry("DOC\x01", D), V::kControlChar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.name);
    EXPECT_EQ(JudgeDir(top, 0, 4095, c.entry), c.verdict);
  }
  EXPECT_EQ(JudgeDir(top, 10, 14, Entry("SRC", D)), V::kEntered);
  EXPECT_EQ(JudgeDir(top, 11, 14, Entry("SRC", D)), V::kPathTooLong);

  DirWhy why;
  EXPECT_EQ(JudgeDir(top, 0, 4095, Entry("OBJ", D), &why), V::kSkipped);
  EXPECT_TRUE(why.skipped);
  EXPECT_TRUE(why.saved);  // asked all the same
  EXPECT_EQ(why.save.pattern, 1u);
}

}  // namespace
