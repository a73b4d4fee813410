#include "run/rule_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/perrno.h"
#include "base/settings.h"
#include "tests/engine_fixture.h"
#include "tests/rule_text.h"

namespace {

class RuleFileTest : public EngineTest {};

TEST_F(RuleFileTest, AppliesTheCurrentDirectorysFile) {
  dos.AddFile("\\SRC\\durvo.cnf", "SaveFiles = *.c\r\nBad = 1\r\n");
  dos.AddFile("\\durvo.cnf", "SaveFiles = *.txt\r\n");
  ASSERT_TRUE(dos.ChangeDir("\\SRC"));
  Config root;
  Config src(root, "SRC");
  ReadRuleFile(src, src.path, false);
  EXPECT_EQ(Lists(src), "*.C|*|*|*||||");
  EXPECT_EQ(dos.err.str(), "SRC\\durvo.cnf, line 2: Bad: Unknown keyword\n");
  EXPECT_EQ(dos.out.str(), "");
}

TEST_F(RuleFileTest, WithoutFileKeepsTheInheritedRules) {
  dos.AddDir("\\SRC");
  ASSERT_TRUE(dos.ChangeDir("\\SRC"));
  Config root;
  Config src(root, "SRC");
  ReadRuleFile(src, src.path, false);
  EXPECT_EQ(Lists(src), "*|*|*|*||||");
  EXPECT_EQ(src.localDate.Value(), 0x0021);  // 01/01/80
  EXPECT_EQ(dos.err.str(), "");
  EXPECT_EQ(dos.out.str(), "");
}

TEST_F(RuleFileTest, PrintsTheListingOnlyWhenNotDescending) {
  dos.AddFile("\\A\\durvo.cnf", "SkipFiles = *.o\r\n");
  dos.AddDir("\\B");
  settings.showConfig = true;
  Config root;

  ASSERT_TRUE(dos.ChangeDir("\\A"));
  Config along(root, nullptr);
  ReadRuleFile(along, along.path, true);
  EXPECT_EQ(Lists(along), "*|*|*|*|*.O|||");
  EXPECT_EQ(dos.out.str(), "");

  // The listing of the rules as the file left them.
  Config a(root, "A");
  ReadRuleFile(a, a.path, false);
  EXPECT_EQ(Lists(a), "*|*|*|*|*.O|||");
  std::ostringstream listing;
  a.PrintListing(listing);
  EXPECT_EQ(dos.out.str(), listing.str());

  // Also printed for a directory without a file.
  dos.out.str("");
  ASSERT_TRUE(dos.ChangeDir("\\B"));
  Config b(root, "B");
  ReadRuleFile(b, b.path, false);
  listing.str("");
  b.PrintListing(listing);
  EXPECT_EQ(dos.out.str(), listing.str());
  EXPECT_EQ(dos.err.str(), "");
}

// A stop signal ends the reading between lines: a file of a million lines
// would otherwise keep the stop waiting.
TEST_F(RuleFileTest, AStopLeavesTheRestOfTheFile) {
  dos.AddFile("\\SRC\\durvo.cnf", "SaveFiles = *.c\r\nBad = 1\r\n");
  ASSERT_TRUE(dos.ChangeDir("\\SRC"));
  Config root;
  Config src(root, "SRC");
  dos.interrupted = 15;
  ReadRuleFile(src, src.path, false);
  EXPECT_EQ(Lists(src), "*|*|*|*||||");
  EXPECT_EQ(src.lineNumber, 0);
  EXPECT_EQ(dos.err.str(), "");
}

// A file under the name that cannot be read leaves the rules unknown: it
// is reported under the name the caller gives (its path from where the run
// started), nothing of it applies, and the run notes what it left out.
TEST_F(RuleFileTest, AFileThatCannotBeReadLeavesTheRulesUnknown) {
  dos.AddDir("\\SRC\\durvo.cnf");
  ASSERT_TRUE(dos.ChangeDir("\\SRC"));
  Config root;
  Config src(root, "SRC");
  EXPECT_FALSE(ReadRuleFile(src, "WORK\\SRC\\", false));
  EXPECT_EQ(Lists(src), "*|*|*|*||||");
  EXPECT_EQ(dos.err.str(), "\nWORK\\SRC\\durvo.cnf: Access denied\n\n");
  EXPECT_TRUE(perrno.LeftOut());
  // A missing one is no fault.
  dos.AddDir("\\NONE");
  ASSERT_TRUE(dos.ChangeDir("\\NONE"));
  EXPECT_TRUE(ReadRuleFile(src, "NONE\\", false));
}

}  // namespace
