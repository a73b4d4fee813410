// Style loading on the in-memory DOS: the command of each slot by the kind
// of run, the other keys with their defaults, and the fatal errors in the
// order of the reads.
#include "save/style.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "base/settings.h"
#include "tests/engine_fixture.h"

namespace {

const char* const kProfile = "c:\\durvo.ini";

// The commands in the order of the key table.
StyleCommand Style::*const kCommands[] = {
    &Style::pre,         &Style::preDump,  &Style::firstDump, &Style::dump,
    &Style::betweenDump, &Style::lastDump, &Style::postDump,  &Style::post,
};

class StyleTest : public EngineTest {
 protected:
  // The style loaded from a profile whose [durvo] section is `section`.
  Style Load(const std::string& section, bool incremental = false) {
    dos.AddFile(kProfile, "[durvo]\r\n" + section);
    Style style;
    EXPECT_TRUE(LoadStyle(kProfile, settings.styleName, incremental, style)) << dos.err.str();
    return style;
  }
};

TEST_F(StyleTest, StyleWithOnlyDumpTakesEveryDefault) {
  const Style style = Load("Dump=backup %list%\r\n");
  for (int slot = 0; slot < 8; ++slot) {
    const bool dump = kCommands[slot] == &Style::dump;
    EXPECT_EQ((style.*kCommands[slot]).text, dump ? "backup %list%" : "") << slot;
    EXPECT_FALSE((style.*kCommands[slot]).cut) << slot;
  }
  EXPECT_EQ(style.saveList, "");
  EXPECT_EQ(style.fileSize, 0);
  EXPECT_EQ(style.tempPath, "c:\\tmp\\");
  EXPECT_TRUE(style.tempIsDefault);
  EXPECT_EQ(style.unsavedReportType, 1);
}

TEST_F(StyleTest, CommandsFollowTheKindOfRun) {
  const std::string section =
      "Pre=a\r\nPreDump=b\r\nPreIncrementalDump=B\r\nFirstDump=c\r\n"
      "FirstIncrementalDump=C\r\nDump=d\r\nIncrementalDump=D\r\nBetweenDump=e\r\n"
      "BetweenIncrementalDump=E\r\nLastDump=f\r\nLastIncrementalDump=F\r\n"
      "PostDump=g\r\nPostIncrementalDump=G\r\nPost=h\r\n";
  struct Case {
    bool incremental;
    const char* commands[8];
  } cases[] = {
      {false, {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {true, {"a", "B", "C", "D", "E", "F", "G", "h"}},
  };
  for (const Case& c : cases) {
    const Style style = Load(section, c.incremental);
    for (int slot = 0; slot < 8; ++slot) {
      EXPECT_EQ((style.*kCommands[slot]).text, c.commands[slot])
          << c.incremental << " slot " << slot;
    }
  }
}

// A command whose profile line is longer than the 1,024-byte line buffer
// keeps what fits and is known to be cut; a line of exactly 1,023
// characters is whole.
TEST_F(StyleTest, CommandsTellWhetherTheirLineWasCut) {
  struct Case {
    size_t length;  // of the whole line "Dump=..."
    bool cut;
  } cases[] = {{1023, false}, {1024, true}, {5000, true}, {30, false}};
  for (const Case& c : cases) {
    dos.AddFile(kProfile, "[durvo]\r\nDump=" + std::string(c.length - 5, 'd') + "\r\n");
    Style style;
    ASSERT_TRUE(LoadStyle(kProfile, settings.styleName, false, style));
    EXPECT_EQ(style.dump.cut, c.cut) << c.length;
    EXPECT_EQ(style.dump.text.size(), std::min<size_t>(c.length, 1023) - 5) << c.length;
  }
}

TEST_F(StyleTest, OtherStyleKeys) {
  struct Case {
    const char* line;
    std::string Style::*member;
    const char* expected;
  } cases[] = {
      {"SaveList=a:\\", &Style::saveList, "a:\\"},
      {"Temp=d:\\work", &Style::tempPath, "d:\\work\\"},
      {"Temp=d:\\work\\", &Style::tempPath, "d:\\work\\\\"},
      {"Temp=", &Style::tempPath, "\\"},
  };
  for (const Case& c : cases) {
    const Style style = Load(std::string("Dump=x\r\n") + c.line + "\r\n");
    EXPECT_EQ(style.*c.member, c.expected) << c.line;
    EXPECT_EQ(style.tempIsDefault, c.member != &Style::tempPath) << c.line;
  }
  EXPECT_EQ(Load("Dump=x\r\nReportUnsaved=FILE\r\n").unsavedReportType, 1);
}

TEST_F(StyleTest, FileSizeIsReadAsADecimalNumber) {
  struct Case {
    const char* value;
    int32_t expected;
  } cases[] = {
      {"2048", 2048},
      {" \t 12", 12},
      {"+7", 7},
      {"-5", -5},
      {"abc", 0},
      {"", 0},
      {"1.44e6", 1},
      {"12 34", 12},
      {"- 5", 0},
      {"2147483647", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    const Style style = Load(std::string("Dump=x\r\nFileSize=") + c.value + "\r\n");
    EXPECT_EQ(style.fileSize, c.expected) << '"' << c.value << '"';
  }
}

// ClearArchive is read as FileSize is, and any number but 0 turns it on;
// ArchiveRecord is a path, the host's default when missing or empty.
TEST_F(StyleTest, TheArchiveKeys) {
  struct Case {
    const char* lines;
    bool clearArchive;
    const char* record;
  } cases[] = {
      {"", false, ""},
      {"ClearArchive=1\r\n", true, ""},
      {"ClearArchive=0\r\n", false, ""},
      {"ClearArchive= -2\r\n", true, ""},
      {"ClearArchive=07\r\n", true, ""},
      {"ClearArchive=yes\r\n", false, ""},
      {"ClearArchive=\r\n", false, ""},
      {"ArchiveRecord=d:\\state\\backup.rec\r\n", false, "d:\\state\\backup.rec"},
      {"ArchiveRecord=\r\n", false, ""},
  };
  for (const Case& c : cases) {
    const Style style = Load(std::string("Dump=x\r\n") + c.lines);
    EXPECT_EQ(style.clearArchive, c.clearArchive) << c.lines;
    EXPECT_EQ(style.archiveRecord, c.record) << c.lines;
  }
  // Cut to what a line holds, it would name another file: the style is
  // refused.
  dos.AddFile(kProfile, "[durvo]\r\nDump=x\r\nArchiveRecord=" + std::string(1100, 'p') + "\r\n");
  Style style;
  EXPECT_FALSE(LoadStyle(kProfile, settings.styleName, false, style));
  EXPECT_EQ(dos.err.str(), "ArchiveRecord: path longer than 1,023 characters\n");
}

TEST_F(StyleTest, StyleErrorsInTheirOrder) {
  struct Case {
    const char* section;
    bool incremental;
    const char* message;
  } cases[] = {
      {"", false, "Error: no dump command for style \"weekly\"\n"},
      {"Dump=\r\n", false, "Error: no dump command for style \"weekly\"\n"},
      {"Dump=x\r\n", true,
       "style \"weekly\" has \"Dump\" but no \"IncrementalDump\", which /i runs\n"
       "Error: no dump command for style \"weekly\"\n"},
      {"IncrementalDump=x\r\n", false, "Error: no dump command for style \"weekly\"\n"},
      // The missing dump command is told first, even with a bad report type.
      {"ReportUnsaved=screen\r\n", false, "Error: no dump command for style \"weekly\"\n"},
      {"Dump=x\r\nReportUnsaved=screen\r\n", false,
       "ReportUnsaved: invalid reporting type: screen\n"},
      {"Dump=x\r\nReportUnsaved=\r\n", false, "ReportUnsaved: invalid reporting type: \n"},
      {"Dump=x\r\nReportUnsaved=file \r\n", false,
       "ReportUnsaved: invalid reporting type: file \n"},
  };
  for (const Case& c : cases) {
    dos.err.str("");
    dos.AddFile(kProfile, std::string("[weekly]\r\n") + c.section);
    Style style;
    EXPECT_FALSE(LoadStyle(kProfile, "weekly", c.incremental, style)) << c.section;
    EXPECT_EQ(dos.err.str(), c.message) << c.section;
  }
}

// A style without its dump command is told why, above the error, where the
// cause is one the user may not see.
TEST_F(StyleTest, MissingDumpCommandSaysWhy) {
  dos.AddFile("c:\\tools\\durvo.ini", "[durvo]\r\nDump=x\r\n[weekly]\r\nPre=y\r\n");
  struct Case {
    const char* what;
    std::string profile;
    std::vector<std::string> places;  // where the profile was looked for
    const char* style;
    bool incremental;
    std::string cause;
  } cases[] = {
      {"no profile where DURVO names it",
       "c:\\nowhere\\durvo.ini",
       {},
       "durvo",
       false,
       "c:\\nowhere\\durvo.ini: Path not found\n"},
      {"a bare name",
       "my.ini",
       {},
       "durvo",
       false,
       "\\windows\\my.ini: Path not found (a profile named without a directory is looked for in "
       "\\windows\\)\n"},
      {"no profile in any place",
       "c:\\nowhere\\durvo.ini",
       {"c:\\home\\durvo.ini", "c:\\nowhere\\durvo.ini"},
       "durvo",
       false,
       "no profile found; looked for c:\\home\\durvo.ini, c:\\nowhere\\durvo.ini\n"},
      {"a misspelt style",
       "c:\\tools\\durvo.ini",
       {},
       "tarr",
       false,
       "c:\\tools\\durvo.ini: no style [tarr]; its styles: durvo, weekly\n"},
      {"/i without IncrementalDump",
       "c:\\tools\\durvo.ini",
       {},
       "durvo",
       true,
       "style \"durvo\" has \"Dump\" but no \"IncrementalDump\", which /i runs\n"},
      {"a style without Dump", "c:\\tools\\durvo.ini", {}, "weekly", false, ""},
  };
  for (const Case& c : cases) {
    dos.err.str("");
    settings.profilePlaces = c.places;
    Style style;
    EXPECT_FALSE(LoadStyle(c.profile, c.style, c.incremental, style)) << c.what;
    EXPECT_EQ(dos.err.str(), c.cause + "Error: no dump command for style \"" + c.style + "\"\n")
        << c.what;
  }
}

}  // namespace
