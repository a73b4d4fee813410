// The walk and the entry point on the in-memory DOS: walk order, the
// selection rules, the descent along an argument, and what the run prints.
#include "run/walk.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "base/settings.h"
#include "tests/engine_fixture.h"

namespace {

// One-letter names keep the rows of the case table short; they combine with |, as in R | A.
constexpr uint8_t A = kAttrArchive;
constexpr uint8_t R = kAttrReadOnly;
constexpr uint8_t H = kAttrHidden;
constexpr uint8_t S = kAttrSystem;

// Each test builds a tree below \work, runs the whole program on it through Run, and then compares
// the exit status, the lists in \tmp, the two output streams and the recorded commands.
class WalkTest : public EngineTest {
 protected:
  void SetUp() override {
    dos.AddDir("\\tmp");
    dos.AddDir("\\work");
    // The profile names no Temp, so the lists go to the host's default, where List looks for them.
    // Both dump commands are given because SelectionTest runs with and without /i.
    Profile("[durvo]\r\nDump=arc %list%\r\nIncrementalDump=arc %list%\r\n");
    dos.ChangeDir("\\work");
    // Asked of the host after the change, so that it has the host's own spelling of \work and can
    // be compared with a later CurrentDir().
    start = dos.CurrentDir();
  }

  void Profile(const std::string& text) { dos.AddFile("\\tools\\durvo.ini", text); }

  // The arguments go without the program's name. The result is the exit status: 0, 1, 2, or 128
  // plus the signal's number.
  int Run(std::initializer_list<const char*> args) {
    return RunMain(std::vector<std::string>(args.begin(), args.end()));
  }

  // A missing file gives a text of its own, so that a test expecting "" also proves that the file
  // was made.
  std::string File(const std::string& path) {
    const std::string* content = dos.FileContent(path);
    return content ? *content : "<missing>";
  }
  // Lists are numbered from 1. The del command that ends a run is recorded in dos.commands, and
  // the list can still be read here afterwards.
  std::string List(int n) { return File("\\tmp\\durvo" + std::to_string(n) + ".txt"); }
  // Standard error without the banner line.
  std::string Errors() {
    std::string err = dos.err.str();
    size_t eol = err.find('\n');
    // With nothing after the banner this gives "", since substr may start at the very end of the
    // text.
    return eol == std::string::npos ? err : err.substr(eol + 1);
  }

  std::string start;
};

// A directory lists its entries in the order they were added, so Z.TXT precedes A.TXT. A.TXT is
// added last of all, yet comes before everything in SUB, because the walk handles a directory's
// files on entering it and its subdirectories after that.
TEST_F(WalkTest, FilesComeBeforeSubdirectoriesDepthFirstInDirectoryOrder) {
  dos.AddFile("\\work\\Z.TXT");
  dos.AddDir("\\work\\SUB");
  dos.AddFile("\\work\\SUB\\B.TXT");
  dos.AddDir("\\work\\SUB\\DEEPER");
  dos.AddFile("\\work\\SUB\\DEEPER\\REPORT.DOC");
  dos.AddFile("\\work\\SUB\\A.TXT");
  dos.AddDir("\\work\\NEXT");
  dos.AddFile("\\work\\NEXT\\N.TXT");
  dos.AddFile("\\work\\A.TXT");

  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(List(1),
            "Z.TXT\r\nA.TXT\r\nSUB\\B.TXT\r\nSUB\\A.TXT\r\nSUB\\DEEPER\\REPORT.DOC\r\n"
            "NEXT\\N.TXT\r\n");
  EXPECT_EQ(dos.out.str(),
            "Processing .\nSaving files in list #1...\n6 files (0 bytes) saved.\n\n");
}

// The two results are separate because a file can also be neither: dropped from the list without
// being reported as unsaved.
struct SelectionCase {
  const char* what;
  const char* name;
  uint8_t attrib;
  bool incremental;
  const char* cnf;  // durvo.cnf of the directory, or null
  bool saved;
  bool unsaved;
};

// GoogleTest finds this by the argument's type and uses it to show a failing case by its
// description instead of its raw bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) {
  *os << c.what;
}

// WalkTest already brings the GoogleTest base class, so the parameter is added through the
// interface alone; TestWithParam would bring that base in a second time.
class SelectionTest : public WalkTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, DecidesBetweenSavedUnsavedAndDropped) {
  const SelectionCase& c = GetParam();
  dos.AddFile(std::string("\\work\\") + c.name, "12345", c.attrib);
  // Hidden and without the archive attribute, the rule file is itself dropped, as in the case
  // "hidden unmodified file", and disturbs neither result.
  if (c.cnf) dos.AddFile("\\work\\durvo.cnf", c.cnf, H);
  // A lone "/" does not lead to the root here: the expected list holds the bare name, as a walk
  // from \work gives it.
  EXPECT_EQ(Run({c.incremental ? "/i" : "/"}), 0);
  // The whole list is compared, so a further file in it would fail the case too; the unsaved
  // report is only searched for the name.
  EXPECT_EQ(List(1), c.saved ? std::string(c.name) + "\r\n" : "") << c.what;
  std::string unsaved = File("\\tmp\\unsaved.txt");
  EXPECT_EQ(unsaved.find(c.name) != std::string::npos, c.unsaved) << c.what << ": " << unsaved;
}

// Among files the rules leave out, the archive attribute decides whether they count as unsaved:
// the system file with A does, the hidden one without it does not. Files are dated 01/01/95 here,
// which the cut-off of 1/1/96 excludes. A reserved name is passed over before that question
// arises, so DURVO.IDX with R | A is not reported, while F.TXT with the same attributes is.
INSTANTIATE_TEST_SUITE_P(
    Rules, SelectionTest,
    ::testing::Values(
        SelectionCase{"plain modified file", "F.TXT", A, false, nullptr, true, false},
        SelectionCase{"unmodified file in a full run", "F.TXT", 0, false, nullptr, true, false},
        SelectionCase{"unmodified file in an incremental run", "F.TXT", 0, true, nullptr, false,
                      false},
        SelectionCase{"modified file in an incremental run", "F.TXT", A, true, nullptr, true,
                      false},
        SelectionCase{"read-only modified file", "F.TXT", R | A, false, nullptr, false, true},
        SelectionCase{"hidden unmodified file", "F.TXT", H, false, nullptr, false, false},
        SelectionCase{"system modified file", "F.TXT", S | A, false, nullptr, false, true},
        SelectionCase{"skipped modified file", "F.BAK", A, false, "SkipFiles = *.bak\r\n", false,
                      true},
        SelectionCase{"not in the save list", "F.BAK", A, false, "SaveFiles = *.txt\r\n", false,
                      true},
        SelectionCase{"older than the cut-off", "F.TXT", A, false, "Date = 1/1/96\r\n", false,
                      true},
        SelectionCase{"reserved name", "durvo.idx", A, false, nullptr, false, false},
        SelectionCase{"reserved name in capitals", "DURVO.IDX", R | A, false, nullptr, false,
                      false}));

TEST_F(WalkTest, HiddenAndSystemDirectoriesAreNeverEnteredReadOnlyOnesAre) {
  dos.AddDir("\\work\\HID", H);
  dos.AddFile("\\work\\HID\\IN.TXT");
  dos.AddDir("\\work\\SYS", S);
  dos.AddFile("\\work\\SYS\\IN.TXT");
  dos.AddDir("\\work\\RO", R);
  dos.AddFile("\\work\\RO\\IN.TXT");
  // The rule selects every directory by name, which shows that no save rule can bring in a hidden
  // or system one.
  dos.AddFile("\\work\\durvo.cnf", "SaveAllDirs = *\r\n", H);
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(List(1), "RO\\IN.TXT\r\n");
}

TEST_F(WalkTest, DirectoryThatCannotBeEnteredIsReportedAndSkipped) {
  dos.AddDir("\\work\\LOCKED");
  dos.AddFile("\\work\\LOCKED\\X.TXT");
  dos.AddDir("\\work\\OPEN");
  dos.AddFile("\\work\\OPEN\\Y.TXT");
  dos.DenyDir("\\work\\LOCKED");
  EXPECT_EQ(Run({}), 2);  // finished, but something was left out
  EXPECT_EQ(List(1), "OPEN\\Y.TXT\r\n");
  // Perrno::Report sets its message between blank lines, hence the line end in front and the two
  // behind; Perrno::Message writes a single line.
  EXPECT_EQ(Errors(), "\ndurvo.exe: LOCKED: Access denied\n\n");
}

TEST_F(WalkTest, WalkFindsItsWayBackWhenDotDotFails) {
  dos.AddFile("\\work\\A\\DEEP\\X.TXT");
  dos.AddFile("\\work\\A\\W.TXT");
  dos.AddFile("\\work\\B\\Y.TXT");
  // Both ways up are blocked. Leaving DEEP, the walk goes by name to A below the start, and
  // leaving A to the start itself, where B is still to be entered. The status stays 0, since Back
  // reports nothing when the change by name succeeds.
  dos.StrandDir("\\work\\A\\DEEP");
  dos.StrandDir("\\work\\A");
  EXPECT_EQ(Run({}), 0);
  // Each time the parent is found again by name from the starting
  // directory, and the walk goes on with the next sibling.
  EXPECT_EQ(List(1), "A\\W.TXT\r\nA\\DEEP\\X.TXT\r\nB\\Y.TXT\r\n");
  EXPECT_EQ(Errors(), "");
  EXPECT_EQ(dos.CurrentDir(), start);
}

// The steps of the walk into each directory's subdirectories, by the
// directory's path.
std::map<std::string, std::vector<MemDos::WalkStep>> ByParent(
    const std::vector<MemDos::WalkStep>& steps) {
  // Grouping drops the order between parents but keeps it within each. That is needed because a
  // directory announces its subdirectories together, B and A at once, while the walk enters B\Y
  // before it gets to A.
  std::map<std::string, std::vector<MemDos::WalkStep>> byParent;
  for (const MemDos::WalkStep& step : steps) {
    // The key is the path up to its last separator: start\B\Y is filed under start\B.
    byParent[step.path.substr(0, step.path.rfind('\\'))].push_back(step);
  }
  return byParent;
}

// What the walk tells the host ahead is what it then does: each directory
// announces the subdirectories it will enter, those it then enters, in the
// same order and at the same depth; a hidden one and those its rules skip
// are neither.
TEST_F(WalkTest, AnnouncesOnlyWhatItEntersInTheOrderItEntersThem) {
  // A global rule, so it holds below \work as well: it skips SKIPME here and SKIPTOO in A.
  dos.AddFile("\\work\\durvo.cnf", "SkipAllDirs = SKIP*\r\n", H);
  dos.AddFile("\\work\\B\\Y\\Z\\F.TXT");
  dos.AddDir("\\work\\HID", H);
  dos.AddDir("\\work\\SKIPME");
  dos.AddDir("\\work\\A\\X");
  dos.AddDir("\\work\\A\\SKIPTOO");
  dos.AddDir("\\work\\A\\W");
  EXPECT_EQ(Run({"/t"}), 0);
  const std::vector<MemDos::WalkStep> entered = {
      {1, start + "\\B"}, {2, start + "\\B\\Y"}, {3, start + "\\B\\Y\\Z"},
      {1, start + "\\A"}, {2, start + "\\A\\X"}, {2, start + "\\A\\W"},
  };
  EXPECT_EQ(dos.entered, entered);
  EXPECT_EQ(ByParent(dos.announced), ByParent(entered));
  // The depth of each directory as it is left: Z 3, Y 2, B 1, then X 2, W 2 and A 1. The start has
  // depth 0, and Leave returns before telling the host about it.
  EXPECT_EQ(dos.left, (std::vector<size_t>{3, 2, 1, 2, 2, 1}));
}

// Each durvo.cnf skips files of its own letter everywhere below it, and
// saves only *.L files locally (which a child never inherits).
void Layered(MemDos& dos, const std::string& dir, char letter) {
  // The + adds to the inherited patterns: with 'W' in \work and 'A' in A, both *.W and *.A are
  // skipped below A.
  dos.AddFile(dir + "\\durvo.cnf",
              std::string("SkipAllFiles + *.") + letter + "\r\nSaveFiles = *.L\r\n", H);
}

TEST_F(WalkTest, DescentReadsEachPassedDirectorysGlobalRulesOnly) {
  Layered(dos, "\\work", 'W');
  dos.AddDir("\\work\\A\\B");
  Layered(dos, "\\work\\A", 'A');
  // F.W and F.A test one passed directory's rules each. F.X would be missing if the local
  // SaveFiles = *.L were inherited; F.L is saved either way.
  for (const char* f : {"F.W", "F.A", "F.X", "F.L"}) dos.AddFile(std::string("\\work\\A\\B\\") + f);

  // NextComponent passes over repeated separators, and a trailing one leaves nothing to descend,
  // so the four spellings all make B the start of the walk.
  for (const char* arg : {"A/B", "A\\B", "A//B", "A/B/"}) {
    dos.commands.clear();
    EXPECT_EQ(Run({arg}), 0) << arg;
    // B has no durvo.cnf: its files meet the global rules of \work and A.
    EXPECT_EQ(List(1), "F.X\r\nF.L\r\n") << arg;
    EXPECT_EQ(dos.CurrentDir(), start) << arg;
  }
}

TEST_F(WalkTest, FirstSlashIsLookedForBeforeBackslash) {
  Layered(dos, "\\work", 'W');
  dos.AddDir("\\work\\A\\B\\C");
  Layered(dos, "\\work\\A", 'A');
  for (const char* f : {"F.W", "F.A", "F.X"}) dos.AddFile(std::string("\\work\\A\\B\\C\\") + f);
  // A\B is entered in one step, so A's durvo.cnf is never read.
  EXPECT_EQ(Run({"A\\B/C"}), 0);
  // The argument is cut at '/', into "A\B" and "C". F.W is still skipped, because the rules of
  // \work are read before the first step.
  EXPECT_EQ(List(1), "F.A\r\nF.X\r\n");
}

TEST_F(WalkTest, LeadingSeparatorPassesThroughTheRoot) {
  Layered(dos, "\\work", 'W');
  // The empty directory name makes this \durvo.cnf, the root's own rule file.
  Layered(dos, "", 'R');
  dos.AddDir("\\DATA");
  for (const char* f : {"F.W", "F.R", "F.X"}) dos.AddFile(std::string("\\DATA\\") + f);
  EXPECT_EQ(Run({"\\DATA"}), 0);
  // \DATA does not lie below \work, yet F.W is skipped: the descent starts with the rules of \work
  // and adds those of the root it passes through.
  EXPECT_EQ(List(1), "F.X\r\n");
  // The run returns to where it started, so a second argument is resolved
  // from there and not from the root.
  EXPECT_EQ(dos.CurrentDir(), start);
}

TEST_F(WalkTest, MissingComponentAbandonsOnlyItsArgument) {
  dos.AddDir("\\work\\GOOD");
  dos.AddFile("\\work\\GOOD\\G.TXT");
  // The failed step ends the descent before X is tried. It is noted as left out, which makes the
  // status 2, but it is no fatal error, so GOOD is still walked.
  EXPECT_EQ(Run({"NOPE\\X", "GOOD"}), 2);
  EXPECT_EQ(Errors(), "\ndurvo.exe: NOPE: Path not found\n\n");
  EXPECT_EQ(dos.out.str(),
            "Processing NOPE\\X\n\n\nProcessing GOOD\nSaving files in list #1...\n"
            "1 files (0 bytes) saved.\n\n\n");
  // NOPE\X never reached a save cycle, so there is one dump and one delete, both for GOOD.
  EXPECT_EQ(dos.commands,
            (std::vector<std::string>{"arc c:\\tmp\\durvo1.txt", "del c:\\tmp\\durvo*.txt"}));
}

TEST_F(WalkTest, TestModeRunsNothingButPrintsTheSummary) {
  dos.AddFile("\\work\\F.TXT", "abc");
  EXPECT_EQ(Run({"/t"}), 0);
  // In test mode Cycle goes from the walk straight to PrintSummary, past CopyLists and RunDumps.
  EXPECT_TRUE(dos.commands.empty());
  EXPECT_EQ(dos.out.str(), "Processing .\n1 files (3 bytes) to be saved.\n\n");
  EXPECT_EQ(File("\\tmp\\saved.txt"),
            "        3 01/01/95 F.TXT\r\n1 files (3 bytes) to be saved.\r\n");
}

TEST_F(WalkTest, ControlCharacterInANameKeepsItOutOfEveryListAndCountsIt) {
  dos.AddFile("\\work\\BAD\nNAME");
  dos.AddFile("\\work\\GOOD.TXT");
  dos.AddFile("\\work\\DEL\x7f");
  // A hex escape takes in every hex digit that follows; R is none, so the name is the three
  // characters D, \x01 and R.
  dos.AddDir("\\work\\D\x01R");
  dos.AddFile("\\work\\D\x01R\\IN.TXT");
  EXPECT_EQ(Run({"/t"}), 2);
  EXPECT_EQ(File("\\tmp\\saved.txt"),
            "        0 01/01/95 GOOD.TXT\r\n1 files (0 bytes) to be saved.\r\n");
  // Both files come first because they are judged on entering \work; the directory is reported
  // when the subdirectory pass reaches it.
  EXPECT_EQ(Errors(),
            "durvo.exe: BAD\\nNAME: file name holds a control character; not saved\n"
            "durvo.exe: DEL\\x7F: file name holds a control character; not saved\n"
            "durvo.exe: D\\x01R: directory name holds a control character; not entered\n");
  // The two files are counted; the directory that was not entered, and the file inside it, are
  // not.
  EXPECT_NE(dos.out.str().find("2 modified files unsaved."), std::string::npos);
}

TEST_F(WalkTest, TooDeepPartOfATreeIsReportedAndSkippedWithEverythingAboveKept) {
  dos.maxPath = 11;
  for (int i = 0; i < 30; ++i) {
    // The remainder keeps each name at two characters, so that depth alone lengthens the path: F4
    // has 8 + 2 = 10 characters, within the limit of 11.
    dos.AddFile("F" + std::to_string(i % 10));
    dos.AddDir("D");
    dos.ChangeDir("D");
  }
  dos.ChangeDir(start);
  EXPECT_EQ(Run({}), 2);
  // Five levels down the path has 10 characters: its file F5 and its
  // subdirectory would need 12.
  EXPECT_EQ(List(1), "F0\r\nD\\F1\r\nD\\D\\F2\r\nD\\D\\D\\F3\r\nD\\D\\D\\D\\F4\r\n");
  EXPECT_EQ(Errors(),
            "durvo.exe: D\\D\\D\\D\\D\\F5: path too long; not saved\n"
            "durvo.exe: D\\D\\D\\D\\D\\D: path too long; not entered\n");
  // Only F5 is counted: the files further down are never seen, since their directory is not
  // entered.
  EXPECT_NE(dos.out.str().find("1 modified files unsaved."), std::string::npos);
  EXPECT_EQ(dos.CurrentDir(), start);
}

TEST_F(WalkTest, TempInUseByAnotherRunEndsTheRunBeforeAnythingIsMade) {
  dos.AddFile("\\work\\A.TXT");
  dos.lockResult = LockResult::kInUse;
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(Errors(), "durvo.exe: c:\\tmp\\durvo.lck: in use by another run\n");
  // A single entry: the lock is tried once and not waited for.
  EXPECT_EQ(dos.locks, std::vector<std::string>{"c:\\tmp\\durvo.lck"});
  EXPECT_FALSE(dos.Exists("\\tmp\\unsaved.txt"));
  EXPECT_FALSE(dos.Exists("\\tmp\\durvo1.txt"));
  EXPECT_TRUE(dos.commands.empty());
  EXPECT_EQ(dos.out.str(), "Processing .\n");
}

TEST_F(WalkTest, StopSignalDuringACommandRunsNothingMoreAndDeletesTheLists) {
  Profile("[durvo]\r\nFileSize=1\r\nPre=pre\r\nDump=arc %list%\r\nPost=post\r\n");
  dos.AddFile("\\work\\A.TXT");
  dos.AddFile("\\work\\B.TXT");
  dos.AddDir("\\work\\NEXT");
  dos.AddFile("\\work\\NEXT\\C.TXT");
  // Every command gets the same result, so what ends the run is the signal set here and not a
  // failing command.
  dos.onCommand = [this](const std::string& command) {
    // The signal comes while the first dump runs (SIGTERM).
    if (command == "arc c:\\tmp\\durvo1.txt") dos.interrupted = 15;
    return CommandResult{true, false, 0};
  };
  EXPECT_EQ(Run({}), 128 + 15);
  // Neither Post nor a del command is recorded, so the lists checked below were deleted by the
  // program itself.
  EXPECT_EQ(dos.commands, (std::vector<std::string>{"pre", "arc c:\\tmp\\durvo1.txt"}));
  EXPECT_FALSE(dos.Exists("\\tmp\\durvo1.txt"));
  EXPECT_FALSE(dos.Exists("\\tmp\\durvo2.txt"));
  EXPECT_FALSE(dos.Exists("\\tmp\\durvo3.txt"));
  EXPECT_EQ(Errors(), "durvo.exe: interrupted\n");
  // No summary: the cycle did not finish.
  EXPECT_EQ(dos.out.str().find("saved."), std::string::npos) << dos.out.str();
}

TEST_F(WalkTest, StopSignalDuringTheWalkRunsNoCommand) {
  dos.AddFile("\\work\\A.TXT");
  dos.AddDir("\\work\\SUB");
  dos.AddFile("\\work\\SUB\\B.TXT");
  // TreeWalk::Run looks for a signal before each further step. Cycle then discards the lists and
  // returns before it gets to RunDumps.
  dos.interrupted = 2;  // SIGINT, before the first directory is left
  EXPECT_EQ(Run({}), 128 + 2);
  EXPECT_TRUE(dos.commands.empty());
  EXPECT_FALSE(dos.Exists("\\tmp\\durvo1.txt"));
  EXPECT_EQ(Errors(), "durvo.exe: interrupted\n");
}

}  // namespace
