// The explanation of paths on the in-memory DOS: DOS paths and separators,
// names in any letter case, drive-absolute paths below and outside the
// current directory, and that nothing is written, locked or run.
#include "run/explain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/settings.h"
#include "tests/engine_fixture.h"

namespace {

// Runs ExplainPaths against an in-memory DOS tree and compares its lines, error text and exit
// status with literal expectations. The fixture builds the tree and makes \work the current
// directory, and its tests then pass paths through Explain and read what gathered in the host's
// streams. Output adds up over calls, so a test that explains repeatedly empties the stream first.
// The last test builds a host of its own, whose current directory has no identity to check.
constexpr uint8_t A = kAttrArchive;
constexpr uint8_t H = kAttrHidden;

class ExplainTest : public EngineTest {
 protected:
  void SetUp() override {
    dos.AddDir("\\tmp");
    // These Local lists govern \work alone: files in SUB are still saved by the built-in *, not by
    // *.C.
    dos.AddFile("\\work\\durvo.cnf", "SkipAllDirs = OBJ\r\nSaveFiles = *.C\r\n", H);
    dos.AddFile("\\work\\MAIN.C");
    // Attribute 0 leaves the archive bit clear, so a failed test of this file reads "dropped"
    // where a modified file's would read "unsaved".
    dos.AddFile("\\work\\NOTES.TXT", "", 0);
    // OLD.BAK, dated 01/01/95, fails both rules here, which shows that the verdict names only the
    // deciding test, the date.
    dos.AddFile("\\work\\SUB\\durvo.cnf", "SkipFiles + *.BAK\r\nDate = 6/1/95\r\n", H);
    dos.AddFile("\\work\\SUB\\OLD.BAK");
    dos.AddFile("\\work\\SUB\\NEW.TXT", "", A, 0x1ec1);  // 06/01/95
    dos.AddFile("\\work\\OBJ\\X.O");
    dos.AddDir("\\work\\HID", H);
    dos.AddFile("\\work\\HID\\IN.TXT");
    dos.ChangeDir("\\work");
    settings.profilePath = "c:\\tools\\durvo.ini";
  }

  // The rules go by value, and ExplainPaths puts its own origin table into its copy, so a caller
  // sets only the options under test.
  int Explain(std::vector<std::string> paths, RunRules rules = RunRules{}) {
    return ExplainPaths(rules, paths);
  }
  std::string Errors() const { return dos.err.str(); }
};

TEST_F(ExplainTest, EachRuleWithItsLineInDosForm) {
  // The lower-case names and the forward slash are deliberate: the expected lines carry the names
  // as the directory listing stores them.
  EXPECT_EQ(Explain({"sub\\old.bak", "sub/new.txt", "notes.txt"}), 0);
  EXPECT_EQ(dos.out.str(),
            "SUB\\OLD.BAK: enter .: yes: the run starts here\n"
            "SUB\\OLD.BAK: enter SUB: yes: * (Local SaveDirs) matches: built-in default; no "
            "pattern of Local SkipDirs matches; the list was set: durvo.cnf:1 (SkipAllDirs = OBJ)\n"
            "SUB\\OLD.BAK: attributes: pass: none of read-only, hidden, system\n"
            "SUB\\OLD.BAK: date: fail: 01/01/95 is before 06/01/95 (Local Date): "
            "SUB\\durvo.cnf:2 (Date = 6/1/95)\n"
            "SUB\\OLD.BAK: skip: fail: *.BAK (Local SkipFiles) matches: SUB\\durvo.cnf:1 "
            "(SkipFiles + *.BAK)\n"
            "SUB\\OLD.BAK: save: pass: * (Local SaveFiles) matches: built-in default\n"
            "SUB\\OLD.BAK: archive: set: the file system's own\n"
            "SUB\\OLD.BAK: verdict: unsaved: date: 01/01/95 is before 06/01/95 (Local Date): "
            "SUB\\durvo.cnf:2 (Date = 6/1/95)\n"
            "SUB\\NEW.TXT: enter .: yes: the run starts here\n"
            "SUB\\NEW.TXT: enter SUB: yes: * (Local SaveDirs) matches: built-in default; no "
            "pattern of Local SkipDirs matches; the list was set: durvo.cnf:1 (SkipAllDirs = OBJ)\n"
            "SUB\\NEW.TXT: attributes: pass: none of read-only, hidden, system\n"
            "SUB\\NEW.TXT: date: pass: 06/01/95 is on or after 06/01/95 (Local Date): "
            "SUB\\durvo.cnf:2 (Date = 6/1/95)\n"
            "SUB\\NEW.TXT: skip: pass: no pattern of Local SkipFiles matches\n"
            "SUB\\NEW.TXT: save: pass: * (Local SaveFiles) matches: built-in default\n"
            "SUB\\NEW.TXT: archive: set: the file system's own\n"
            "SUB\\NEW.TXT: verdict: saved: save: * (Local SaveFiles) matches: built-in default; "
            "skip: no pattern of Local SkipFiles matches\n"
            "NOTES.TXT: enter .: yes: the run starts here\n"
            "NOTES.TXT: attributes: pass: none of read-only, hidden, system\n"
            "NOTES.TXT: date: pass: 01/01/95 is on or after 01/01/80 (Local Date): built-in "
            "default\n"
            "NOTES.TXT: skip: pass: no pattern of Local SkipFiles matches\n"
            "NOTES.TXT: save: fail: no pattern of Local SaveFiles matches; the list was set: "
            "durvo.cnf:2 (SaveFiles = *.C)\n"
            "NOTES.TXT: archive: clear: the file system's own\n"
            "NOTES.TXT: verdict: dropped: save: no pattern of Local SaveFiles matches; the list "
            "was set: durvo.cnf:2 (SaveFiles = *.C)\n");
  EXPECT_EQ(Errors(), "");
  // Nothing was made, locked or run.
  EXPECT_TRUE(dos.commands.empty());
  EXPECT_TRUE(dos.locks.empty());
  EXPECT_EQ(dos.FileContent("\\tmp\\unsaved.txt"), nullptr);
  // Explaining the first two paths went down into SUB, so this holds only if each descent was
  // undone.
  EXPECT_EQ(dos.CurrentDir(), "C:\\work");
}

// A directory on the way that the walk does not enter ends the explanation
// there; a path may be absolute while it stays below the current directory.
TEST_F(ExplainTest, DirectoriesOnTheWayAndWhereAPathLeads) {
  struct Case {
    std::string path;
    std::string verdict;  // the last line
  };
  // Names the walk reached appear as stored and the rest as typed, hence OBJ\x.o. In
  // \WORK\SUB\..\.\main.c the missing drive is taken from the current directory; the dots then
  // resolve to C:\WORK\main.c, and dropping the two leading names that match C:\work leaves
  // main.c.
  const std::vector<Case> cases = {
      {"obj\\x.o",
       "OBJ\\x.o: verdict: not reached: enter OBJ: OBJ (Local SkipDirs) matches: durvo.cnf:1 "
       "(SkipAllDirs = OBJ)"},
      {"HID\\IN.TXT",
       "HID\\IN.TXT: verdict: not reached: enter HID: hidden; hidden and system directories are "
       "never entered"},
      {"c:\\work\\main.c",
       "MAIN.C: verdict: saved: save: *.C (Local SaveFiles) matches: durvo.cnf:2 (SaveFiles = "
       "*.C); skip: no pattern of Local SkipFiles matches"},
      {"\\WORK\\SUB\\..\\.\\main.c",
       "MAIN.C: verdict: saved: save: *.C (Local SaveFiles) "
       "matches: durvo.cnf:2 (SaveFiles = *.C); skip: no pattern "
       "of Local SkipFiles matches"},
      {"sub", "SUB: verdict: entered"},
      {".", ".: verdict: entered: the run starts here"},
      {"obj",
       "OBJ: verdict: not entered: OBJ (Local SkipDirs) matches: durvo.cnf:1 "
       "(SkipAllDirs = OBJ)"},
  };
  for (const Case& c : cases) {
    dos.out.str("");
    EXPECT_EQ(Explain({c.path}), 0) << c.path;
    const std::string out = dos.out.str();
    // The output ends in a newline, so the search starts one character before it and finds the end
    // of the line before the last. With a single line there is none, and the whole output is
    // compared.
    const size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(out.substr(last == std::string::npos ? 0 : last + 1), c.verdict + "\n") << out;
    EXPECT_EQ(dos.CurrentDir(), "C:\\work");
  }
  EXPECT_EQ(Errors(), "");

  // Paths outside, or naming nothing: status 2, and the other paths are
  // still explained.
  dos.out.str("");
  // The fourth path would end inside \work, but its second ".." climbs above the start, which is
  // refused at once. A failure sets status 2 for good, though main.c at the end succeeds.
  EXPECT_EQ(Explain({"..\\tmp", "c:\\tmp\\x", "\\tmp", "sub\\..\\..\\work\\main.c", "nothing",
                     "obj\\nothing", "main.c\\x", "main.c"}),
            2);
  // Paths outside are refused before any walk. The other three fail on the way: no such entry,
  // nothing of that name below the unentered OBJ, and a file used as a directory, which gives
  // ENOTDIR, 20.
  EXPECT_EQ(Errors(),
            "..\\tmp: outside the current directory\n"
            "c:\\tmp\\x: outside the current directory\n"
            "\\tmp: outside the current directory\n"
            "sub\\..\\..\\work\\main.c: outside the current directory\n"
            "\nnothing: File not found\n\n"
            "\nobj\\nothing: File not found\n\n"
            "\nmain.c\\x: Error 20\n\n");
  EXPECT_NE(dos.out.str().find("MAIN.C: verdict: saved"), std::string::npos);
}

// The Override bits name the style and profile they came from; /D stands
// for the directories' dates.
TEST_F(ExplainTest, OverrideBitsAndTheCutoffDate) {
  settings.styleName = "weekly";
  RunRules rules;
  // 0x004 lets every file pass the name tests, so NOTES.TXT gets by although *.C does not match
  // it; 0x200 turns the date test round.
  rules.overrideBits = 0x004 | 0x200;
  rules.cutoffGiven = true;
  // Packed DOS date: 15 * 512 + 1 * 32 + 1 = 0x1e21, year 1980 + 15, January 1. It equals the
  // file's date, so the plain test would pass and the inverted one fails, while the text still
  // says "on or after".
  rules.cutoffDate = FDate(0x1e21);
  EXPECT_EQ(Explain({"notes.txt"}, rules), 0);
  const std::string out = dos.out.str();
  for (const char* line :
       {"NOTES.TXT: date: fail: 01/01/95 is on or after 01/01/95: /D; turned round: Override bit "
        "0x200 of [weekly] in c:\\tools\\durvo.ini\n",
        "NOTES.TXT: skip: pass: every file passes the name tests: Override bit 0x004 of [weekly] "
        "in c:\\tools\\durvo.ini\n",
        "NOTES.TXT: save: pass: every file passes the name tests: Override bit 0x004 of [weekly] "
        "in c:\\tools\\durvo.ini\n",
        "NOTES.TXT: verdict: dropped: date: 01/01/95 is on or after 01/01/95: /D; turned round: "
        "Override bit 0x200 of [weekly] in c:\\tools\\durvo.ini\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin\n" << out;
  }
}

// A host that cannot tell the current directory's identity: after each
// path the way back is by its steps alone, and the next path is found from
// where the run started all the same.
class NoIdentityDos : public MemDos {
 public:
  // The false answer reaches ReturnTo as knowStart, with the id left unfilled.
  bool CurrentDirId(DirId& /*id*/) override { return false; }
};

TEST(ExplainWithoutIdentity, BackByTheStepsToWhereTheRunStarted) {
  NoIdentityDos blind;
  RunScope scope(blind);
  blind.AddFile("\\work\\SUB\\DEEP\\A.TXT");
  blind.AddFile("\\work\\MAIN.C");
  ASSERT_TRUE(blind.ChangeDir("\\work"));
  // The first path goes two directories down, and main.c exists only in \work, so the second is
  // found only if both steps were taken back.
  EXPECT_EQ(ExplainPaths(RunRules{}, {"sub\\deep\\a.txt", "main.c"}), 0) << blind.err.str();
  EXPECT_NE(blind.out.str().find("MAIN.C: verdict: saved"), std::string::npos) << blind.out.str();
  EXPECT_EQ(blind.CurrentDir(), "C:\\work");
}

}  // namespace
