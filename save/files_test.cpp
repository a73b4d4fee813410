// Engine tests of the save engine on the in-memory DOS: the list and report
// files of a cycle, its summary, and the commands that a whole cycle runs
// for its lists.
#include "save/files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/perrno.h"
#include "base/settings.h"
#include "rules/config.h"
#include "tests/engine_fixture.h"

namespace {

const char* const kProfile = "c:\\durvo.ini";
// The date is packed as year minus 1980 in the top 7 bits, month in the next 4 and day in the low
// 5: 0x1e67 gives 15, 3 and 7. The 0x1e21 used further down gives 15, 1 and 1, so 01/01/95.
constexpr uint16_t k070395 = 0x1e67;  // 7 March 1995, packed

// An entry as a directory search gives it; its names stay in a listing
// kept to the end of the test program.
DirEntry Entry(const std::string& name, int64_t size = 100, uint16_t date = k070395) {
  static DirListing names;
  DirEntry e = names.Append(name);
  e.attrib = kAttrArchive;
  e.date = date;
  e.size = size;
  return e;
}

// Drives Files directly, in the order the walk would call it. The entries are made up and need not
// exist as files on the in-memory DOS, since Files only formats and counts what it is handed.
class FilesTest : public EngineTest {
 protected:
  void SetUp() override {
    // Report() below expects messages to begin with "DURVO.EXE: ", the last part of this path.
    perrno.SetName("c:\\tools\\DURVO.EXE");
    dos.AddDir("\\tmp");
  }

  // A Files loaded from a profile whose [durvo] section is `style`.
  std::unique_ptr<Files> Load(const std::string& style, bool incremental = false) {
    // Written anew on each call, so a test can load one style after another. Each style needs a
    // Dump command even if none will run, because LoadStyle refuses a style without one.
    dos.AddFile(kProfile, "[durvo]\r\n" + style);
    auto files = std::make_unique<Files>();
    // Not an ASSERT: those return without a value, which does not compile in a function that has
    // to return the Files.
    EXPECT_TRUE(files->LoadStyle(kProfile, incremental)) << dos.err.str();
    return files;
  }

  // One whole normal cycle over the given entries.
  void Cycle(Files& files, const std::vector<DirEntry>& saved,
             const std::vector<DirEntry>& unsaved = {}, const Config* config = nullptr) {
    const Config& c = config ? *config : root;
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(files.Begin()) << dos.err.str();
    for (const DirEntry& e : saved) ASSERT_TRUE(files.AddFile(e, c));
    for (const DirEntry& e : unsaved) ASSERT_TRUE(files.AddUnsaved(e, c));
    // In test mode CloseList would close saved.txt too early: PrintSummary writes its total there,
    // and a write to a closed TextFile is silently skipped. The next cycle would also create the
    // file anew instead of adding to it.
    if (!settings.testMode) {
      ASSERT_TRUE(files.CloseList());
      files.CopyLists();
      files.RunDumps();
    }
    ASSERT_TRUE(files.PrintSummary());
  }

  std::string Content(const std::string& path) {
    // The marker keeps a file that was never made apart from one that is empty, and makes a failed
    // comparison readable.
    const std::string* s = dos.FileContent(path);
    return s ? *s : "<missing>";
  }

  // The Perrno report for a path, with the error the DOS left.
  std::string Report(const std::string& path) {
    // Takes the DOS's last error at the moment of the call, so call it before any further
    // operation can replace that error.
    return "\nDURVO.EXE: " + path + ": " + dos.ErrorText(dos.LastError()) + "\n\n";
  }

  // The top directory has an empty path, so its files are listed by their bare names.
  Config root;
};

// ---- Lists and reports ----

TEST_F(FilesTest, ListLinesCarryPathAndStoredName) {
  auto files = Load("Dump=d %list%\r\n");
  Config sub(root, "SUB");
  Config deeper(sub, "DEEPER");
  ASSERT_TRUE(files->Begin());
  ASSERT_TRUE(files->AddFile(Entry("Top.txt", 10), root));
  ASSERT_TRUE(files->AddFile(Entry("REPORT.DOC", 20), deeper));
  ASSERT_TRUE(files->CloseList());
  // AddFile joins path and name without adding a separator, so the path of a Config below the root
  // ends in a backslash. The names keep their mixed case.
  EXPECT_EQ(Content("c:\\tmp\\durvo1.txt"), "Top.txt\r\nSUB\\DEEPER\\REPORT.DOC\r\n");
  EXPECT_EQ(files->fileCount, 2);
  EXPECT_EQ(files->byteCount, 30);
}

// Each line "X.TXT" and its CR LF take 7 bytes.
TEST_F(FilesTest, FileSizeSplitsListsOnTheirBytes) {
  // The size is checked before a line is added, so a list ends at the first line that reaches the
  // limit and may pass it. With 8, A leaves 7 bytes and B still goes in, making 14; C then finds
  // 14 >= 8 and starts list 2. With 15, C finds only 14 and stays. Zero and negative values mean
  // no limit.
  struct Case {
    const char* fileSize;
    std::vector<std::string> lists;
  } cases[] = {
      {"0", {"A.TXT\r\nB.TXT\r\nC.TXT\r\n"}},
      {"-5", {"A.TXT\r\nB.TXT\r\nC.TXT\r\n"}},
      {"1", {"A.TXT\r\n", "B.TXT\r\n", "C.TXT\r\n"}},
      // A lone LF would leave 6 bytes, below the limit: the CR counts.
      {"7", {"A.TXT\r\n", "B.TXT\r\n", "C.TXT\r\n"}},
      {"8", {"A.TXT\r\nB.TXT\r\n", "C.TXT\r\n"}},
      {"14", {"A.TXT\r\nB.TXT\r\n", "C.TXT\r\n"}},
      {"15", {"A.TXT\r\nB.TXT\r\nC.TXT\r\n"}},
  };
  for (const Case& c : cases) {
    // Each case gets a DOS of its own, so no list of an earlier case can answer for this one.
    MemDos fresh;
    RunScope scope(fresh);
    fresh.AddDir("\\tmp");
    fresh.AddFile(kProfile, std::string("[durvo]\r\nDump=d %list%\r\nFileSize=") + c.fileSize);
    Files files;
    ASSERT_TRUE(files.LoadStyle(kProfile, false));
    ASSERT_TRUE(files.Begin());
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
      ASSERT_TRUE(files.AddFile(Entry(name), root));
    }
    ASSERT_TRUE(files.CloseList());
    EXPECT_EQ(files.listCount, static_cast<int64_t>(c.lists.size())) << c.fileSize;
    for (size_t n = 0; n < c.lists.size(); ++n) {
      const std::string path = "c:\\tmp\\durvo" + std::to_string(n + 1) + ".txt";
      const std::string* content = fresh.FileContent(path);
      ASSERT_NE(content, nullptr) << c.fileSize << ' ' << path;
      EXPECT_EQ(*content, c.lists[n]) << c.fileSize << ' ' << path;
    }
    // A full list does not start the next one; only another file does. With FileSize=7, C.TXT
    // fills list 3, yet durvo4.txt must not exist.
    EXPECT_FALSE(fresh.Exists("c:\\tmp\\durvo" + std::to_string(c.lists.size() + 1) + ".txt"));
  }
}

TEST_F(FilesTest, EmptyCycleStillDumpsItsEmptyList) {
  auto files = Load("Dump=dump %list%\r\n");
  Cycle(*files, {});
  // Begin makes list 1 before any file is known, so the list exists even with nothing in it. It
  // can still be read here because the DOS just records the del command and does not carry it out.
  EXPECT_EQ(Content("c:\\tmp\\durvo1.txt"), "");
  EXPECT_EQ(dos.commands,
            (std::vector<std::string>{"dump c:\\tmp\\durvo1.txt", "del c:\\tmp\\durvo*.txt"}));
  EXPECT_EQ(dos.out.str(), "Saving files in list #1...\n0 files (0 bytes) saved.\n");
  // Begin created the report, and PrintSummary deleted it again because nothing was counted as
  // unsaved.
  EXPECT_FALSE(dos.Exists("c:\\tmp\\unsaved.txt"));
}

TEST_F(FilesTest, TestModeWritesSizesAndDatesToSaved) {
  settings.testMode = true;
  // FileSize=1 would split after every file in a normal run; in test mode AddFile never looks at
  // it.
  auto files = Load("Dump=d\r\nFileSize=1\r\n");
  Config sub(root, "SUB");
  Cycle(*files, {Entry("A.TXT", 1500), Entry("b.doc", 1234567, 0x1e21), Entry("C", 12345678)}, {},
        &sub);
  // Sizes are padded on the left to 9 characters: "1,500" gets four blanks and "1,234,567" fits
  // exactly. "12,345,678" has 10 and is written whole, pushing its line one column to the right.
  EXPECT_EQ(Content("c:\\tmp\\saved.txt"),
            "    1,500 03/07/95 SUB\\A.TXT\r\n"
            "1,234,567 01/01/95 SUB\\b.doc\r\n"
            "12,345,678 03/07/95 SUB\\C\r\n"
            "3 files (13,581,745 bytes) to be saved.\r\n");
  EXPECT_FALSE(dos.Exists("c:\\tmp\\durvo1.txt"));
  EXPECT_TRUE(dos.commands.empty());
  // The console line ends in a plain newline, while the same words in saved.txt end in the host's
  // CR LF.
  EXPECT_EQ(dos.out.str(), "3 files (13,581,745 bytes) to be saved.\n");
}

TEST_F(FilesTest, UnsavedReportListsModifiedFiles) {
  auto files = Load("Dump=d\r\n");
  Config sub(root, "SUB");
  Cycle(*files, {Entry("A.TXT", 1000), Entry("B.TXT", 500)},
        {Entry("old.bak", 42), Entry("X.TMP", 1234567, 0x1e21)}, &sub);
  EXPECT_EQ(Content("c:\\tmp\\unsaved.txt"),
            "       42 03/07/95 SUB\\old.bak\r\n"
            "1,234,567 01/01/95 SUB\\X.TMP\r\n"
            "2 modified files unsaved.\r\n");
  // The byte total covers the saved files alone, 1000 + 500; the sizes of unsaved files appear
  // only in the report.
  EXPECT_EQ(dos.out.str(),
            "Saving files in list #1...\n"
            "2 files (1,500 bytes) saved.\n"
            "2 modified files unsaved.\n");
}

TEST_F(FilesTest, EmptyUnsavedReportIsDeletedUnlessTheReportIsOff) {
  // With bit 0x080 Begin switches the report off, so an older unsaved.txt is neither overwritten
  // nor deleted, though unsaved files are still counted and announced. Without the bit the old
  // file is replaced in Begin and, with a count of 0, removed by PrintSummary.
  struct Case {
    int16_t overrideBits;
    int unsaved;
    const char* left;  // content of unsaved.txt afterwards; null: no file
    const char* lastLine;
  } cases[] = {
      {0, 0, nullptr, "0 files (0 bytes) saved.\n"},
      {0x080, 0, "old report", "0 files (0 bytes) saved.\n"},
      {0x080, 1, "old report", "1 modified files unsaved.\n"},
  };
  for (const Case& c : cases) {
    MemDos fresh;
    RunScope scope(fresh);
    fresh.AddFile("c:\\tmp\\unsaved.txt", "old report");
    fresh.AddFile(kProfile, "[durvo]\r\nDump=d\r\n");
    settings.overrideBits = c.overrideBits;
    Files files;
    ASSERT_TRUE(files.LoadStyle(kProfile, false));
    ASSERT_TRUE(files.Begin());
    for (int i = 0; i < c.unsaved; ++i) ASSERT_TRUE(files.AddUnsaved(Entry("U.TXT"), root));
    ASSERT_TRUE(files.CloseList());
    ASSERT_TRUE(files.PrintSummary());
    const std::string* left = fresh.FileContent("c:\\tmp\\unsaved.txt");
    if (c.left == nullptr) {
      EXPECT_EQ(left, nullptr) << c.overrideBits;
    } else {
      ASSERT_NE(left, nullptr) << c.overrideBits;
      EXPECT_EQ(*left, c.left) << c.overrideBits;
    }
    const std::string out = fresh.out.str();
    // Searching from size - 2 skips the newline that ends the text and finds the one before the
    // last line. If there is only one line, rfind gives npos, and npos + 1 wraps to 0, which takes
    // the whole text.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), c.lastLine) << c.overrideBits;
    EXPECT_EQ(files.unsavedCount, c.unsaved);
  }
}

TEST_F(FilesTest, TestModeByOverrideStartsNoListAtAll) {
  settings.overrideBits = 0x040;
  settings.testMode = true;  // as the entry point sets it for that bit
  auto files = Load("Dump=d\r\n");
  ASSERT_TRUE(files->Begin());
  // No list is open, so the write does nothing and answers true; the file still enters the counts
  // that the summary prints.
  ASSERT_TRUE(files->AddFile(Entry("A.TXT", 10), root));
  ASSERT_TRUE(files->AddUnsaved(Entry("B.TXT", 20), root));
  ASSERT_TRUE(files->PrintSummary());
  EXPECT_FALSE(dos.Exists("c:\\tmp\\saved.txt"));
  EXPECT_FALSE(dos.Exists("c:\\tmp\\durvo1.txt"));
  // Begin opens the unsaved report before it checks the override bit, so the report is kept even
  // when no list is.
  EXPECT_EQ(Content("c:\\tmp\\unsaved.txt"),
            "       20 03/07/95 B.TXT\r\n1 modified files unsaved.\r\n");
  EXPECT_EQ(dos.out.str(), "1 files (10 bytes) to be saved.\n1 modified files unsaved.\n");
}

// Test mode is the run's setting: a cycle reads it and never sets it.
TEST_F(FilesTest, BeginLeavesTestModeAsTheRunSetIt) {
  settings.overrideBits = 0x040;
  auto files = Load("Dump=d\r\n");
  ASSERT_TRUE(files->Begin());
  EXPECT_FALSE(settings.testMode);
}

TEST_F(FilesTest, SecondCycleRenumbersListsAndCountsBoth) {
  auto files = Load("Dump=d %number%\r\nFileSize=1\r\n");
  Cycle(*files, {Entry("A.TXT", 100), Entry("B.TXT", 200)}, {Entry("U.TXT", 5)});
  EXPECT_EQ(Content("c:\\tmp\\unsaved.txt"),
            "        5 03/07/95 U.TXT\r\n1 modified files unsaved.\r\n");
  // Only the console text is cleared. The recorded commands are not, so the list of commands below
  // covers both cycles.
  dos.out.str("");
  Cycle(*files, {Entry("C.TXT", 300)});
  // Begin sets the list number back to 0, so the second cycle starts again at list 1.
  EXPECT_EQ(dos.commands, (std::vector<std::string>{"d 1", "d 2", "del c:\\tmp\\durvo*.txt", "d 1",
                                                    "del c:\\tmp\\durvo*.txt"}));
  EXPECT_EQ(Content("c:\\tmp\\durvo1.txt"), "C.TXT\r\n");
  // One report for the run: the second cycle adds to it, and its summary
  // line carries the run's count.
  EXPECT_EQ(Content("c:\\tmp\\unsaved.txt"),
            "        5 03/07/95 U.TXT\r\n1 modified files unsaved.\r\n"
            "1 modified files unsaved.\r\n");
  // The second cycle adds one file of 300 bytes and no unsaved one, but the counters run on: 100 +
  // 200 + 300 = 600 bytes, and the one unsaved file of the first cycle is announced again.
  EXPECT_EQ(dos.out.str(),
            "Saving files in list #1...\n"
            "3 files (600 bytes) saved.\n"
            "1 modified files unsaved.\n");
}

TEST_F(FilesTest, TestModeSavedListGoesOnAcrossCycles) {
  settings.testMode = true;
  auto files = Load("Dump=d\r\n");
  Cycle(*files, {Entry("A.TXT", 100)});
  Cycle(*files, {Entry("B.TXT", 200)});
  // The file is still open here; its content is complete because PrintSummary flushes it. The
  // second total includes the first cycle's file.
  EXPECT_EQ(Content("c:\\tmp\\saved.txt"),
            "      100 03/07/95 A.TXT\r\n"
            "1 files (100 bytes) to be saved.\r\n"
            "      200 03/07/95 B.TXT\r\n"
            "2 files (300 bytes) to be saved.\r\n");
  // saved.txt has stayed open since the first Begin, and this is the step that closes it and
  // reports a failure to do so.
  EXPECT_TRUE(files->Finish());
}

TEST_F(FilesTest, FileThatCannotBeCreatedIsFatal) {
  // A Temp named in the profile is not made when missing, unlike the default one. Its lock is then
  // refused, and the message names the file that was wanted first: the unsaved report, or list 1
  // when bit 0x080 turns the report off.
  struct Case {
    int16_t overrideBits;
    const char* path;
  } cases[] = {
      {0, "c:\\nowhere\\unsaved.txt"},
      {0x080, "c:\\nowhere\\durvo1.txt"},
  };
  for (const Case& c : cases) {
    dos.err.str("");
    settings.overrideBits = c.overrideBits;
    auto files = Load("Dump=d\r\nTemp=c:\\nowhere\r\n");
    EXPECT_FALSE(files->Begin());
    EXPECT_EQ(dos.err.str(), Report(c.path)) << c.path;
  }
  EXPECT_TRUE(dos.commands.empty());
}

// Every write into a list or report file is checked: the failing step
// answers false after the Perrno report for the file it was writing.
TEST_F(FilesTest, WriteFailuresAreFatal) {
  enum Step { kAddFile, kAddUnsaved, kSummary };
  // failAt is the size in bytes beyond which a file can no longer grow, and path is the one file
  // the message must name.
  struct Case {
    bool testMode;
    int64_t failAt;
    Step failing;
    const char* path;
  } cases[] = {
      // "LONGNAME.TXT" and its line end are 14 bytes.
      {false, 10, kAddFile, "c:\\tmp\\durvo1.txt"},
      // A size-and-date line for "A" is 22 bytes.
      {false, 10, kAddUnsaved, "c:\\tmp\\unsaved.txt"},
      // The lines fit, the summary lines do not.
      {false, 40, kSummary, "c:\\tmp\\unsaved.txt"},
      {true, 40, kSummary, "c:\\tmp\\saved.txt"},
  };
  for (const Case& c : cases) {
    dos.err.str("");
    settings.testMode = c.testMode;
    auto files = Load("Dump=d\r\n");
    // The limit belongs to the files created while it is set. Begin creates them all, so it can be
    // lifted straight afterwards and the later writes still fail.
    dos.FailWritesAt(c.failAt);
    ASSERT_TRUE(files->Begin());
    dos.FailWritesAt(-1);
    // With a limit of 10, the 14 bytes of "LONGNAME.TXT" fail here, while "A" takes 3 in a
    // numbered list and passes, leaving the 22-byte report line to fail next.
    const bool added = files->AddFile(Entry(c.failing == kAddFile ? "LONGNAME.TXT" : "A"), root);
    EXPECT_EQ(added, c.failing != kAddFile) << c.path;
    if (added) {
      const bool reported = files->AddUnsaved(Entry("A"), root);
      EXPECT_EQ(reported, c.failing != kAddUnsaved) << c.path;
      if (reported) {
        if (!c.testMode) {
          EXPECT_TRUE(files->CloseList());
        }
        // With a limit of 40, the 22-byte line is in and the summary is too much: 27 more bytes
        // make 49 in unsaved.txt, and 34 more make 56 in saved.txt. In test mode saved.txt is
        // written first, so the report is never reached.
        EXPECT_FALSE(files->PrintSummary()) << c.path;
      }
    }
    EXPECT_EQ(dos.err.str(), Report(c.path)) << c.path;
  }
}

// ---- The commands of a whole cycle ----

TEST_F(FilesTest, ThreeListsRunInTheirOrder) {
  auto files = Load(
      "Pre=pre %number% %list%\r\nPreDump=predump %number%\r\n"
      "FirstDump=first %number% %list%\r\nDump=dump %number% %list%\r\n"
      "BetweenDump=between %number% %list%\r\nLastDump=last %number% %list%\r\n"
      "PostDump=postdump %number%\r\nPost=post %number%\r\nFileSize=1\r\n");
  Cycle(*files, {Entry("A.TXT"), Entry("B.TXT"), Entry("C.TXT")});
  // Commands that belong to no single list get number 0 and the name durvo0.txt, which is no real
  // list. FirstDump and LastDump replace Dump for the first and last list, and BetweenDump runs
  // before each list except the first.
  EXPECT_EQ(dos.commands, (std::vector<std::string>{
                              "pre 0 c:\\tmp\\durvo0.txt",
                              "predump 0",
                              "first 1 c:\\tmp\\durvo1.txt",
                              "between 2 c:\\tmp\\durvo2.txt",
                              "dump 2 c:\\tmp\\durvo2.txt",
                              "between 3 c:\\tmp\\durvo3.txt",
                              "last 3 c:\\tmp\\durvo3.txt",
                              "postdump 0",
                              "post 0",
                              "del c:\\tmp\\durvo*.txt",
                          }));
  EXPECT_EQ(dos.out.str(),
            "Saving files in list #1...\n"
            "Saving files in list #2...\n"
            "Saving files in list #3...\n"
            "3 files (300 bytes) saved.\n");
}

// A single list is first and last at once. FirstDump is preferred, then LastDump, then Dump;
// BetweenDump does not run, as there is no second list to go before.
TEST_F(FilesTest, OneListChoosesItsDumpCommand) {
  struct Case {
    const char* style;
    const char* command;
  } cases[] = {
      {"Dump=dump\r\n", "dump"},
      {"Dump=dump\r\nFirstDump=first\r\nBetweenDump=between\r\n", "first"},
      {"Dump=dump\r\nLastDump=last\r\nBetweenDump=between\r\n", "last"},
      {"Dump=dump\r\nFirstDump=first\r\nLastDump=last\r\n", "first"},
  };
  for (const Case& c : cases) {
    dos.commands.clear();
    dos.out.str("");
    auto files = Load(c.style);
    Cycle(*files, {Entry("A.TXT")});
    EXPECT_EQ(dos.commands, (std::vector<std::string>{c.command, "del c:\\tmp\\durvo*.txt"}))
        << c.style;
    EXPECT_EQ(dos.out.str(), "Saving files in list #1...\n1 files (100 bytes) saved.\n");
  }
}

TEST_F(FilesTest, CopyListsOnlyWithASaveList) {
  // The copy runs before any dump and takes all lists with one wildcard. That is why PrepareTemp
  // must first remove lists left by a killed run: they would be copied along.
  struct Case {
    const char* style;
    std::vector<std::string> commands;
    const char* out;
  } cases[] = {
      {"Dump=d\r\nSaveList=a:\\\r\n",
       {"copy c:\\tmp\\durvo*.txt a:\\", "d", "del c:\\tmp\\durvo*.txt"},
       "Saving list files...\nSaving files in list #1...\n0 files (0 bytes) saved.\n"},
      {"Dump=d\r\n",
       {"d", "del c:\\tmp\\durvo*.txt"},
       "Saving files in list #1...\n0 files (0 bytes) saved.\n"},
      // The destination is taken as it stands, placeholders and all.
      {"Dump=d\r\nSaveList=a:\\%day%\r\n",
       {"copy c:\\tmp\\durvo*.txt a:\\%day%", "d", "del c:\\tmp\\durvo*.txt"},
       "Saving list files...\nSaving files in list #1...\n0 files (0 bytes) saved.\n"},
  };
  for (const Case& c : cases) {
    dos.commands.clear();
    dos.out.str("");
    auto files = Load(c.style);
    Cycle(*files, {});
    EXPECT_EQ(dos.commands, c.commands) << c.style;
    EXPECT_EQ(dos.out.str(), c.out) << c.style;
  }
}

}  // namespace

// ---- Clearing the archive attribute of what was saved ----

// Whole runs on the DOS, whose files keep their attribute as DOS does: a
// save with ClearArchive clears it in the files of each list whose dump
// command succeeded.
class ClearArchiveTest : public EngineTest {
 protected:
  // Modified() has to come before ChangeDir, since its files are what bring \work into being. Full
  // paths such as C:\work\A.TXT in the checks come from starting in this directory.
  void SetUp() override {
    dos.AddDir("\\tmp");
    Modified();
    dos.ChangeDir("\\work");
  }
  // Three files, all modified.
  void Modified() {
    // Adding a file again replaces it and sets its archive attribute once more, so a test can call
    // this between runs to undo any clearing.
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) {
      dos.AddFile(std::string("\\work\\") + name, "x");
    }
  }
  // FileSize=1 puts each file in its own list, so list 1 is A.TXT, list 2 B.TXT and list 3 C.TXT.
  // The separate word "incr" lets Incremental() tell its own dumps from those of a full save.
  void Profile(const std::string& style) {
    dos.AddFile("\\tools\\durvo.ini",
                "[durvo]\r\nFileSize=1\r\nDump=arc %list%\r\n"
                "IncrementalDump=incr %list%\r\n" +
                    style);
  }
  // The files an /i run lists now, from its lists' commands (a run that
  // clears their attribute when the style says so).
  std::vector<std::string> Incremental() {
    // This is a real run, not a mere query: under ClearArchive=1 it clears the attribute of what
    // it lists, so a second call would give a different answer.
    dos.commands.clear();
    std::vector<std::string> listed;
    dos.onCommand = [&](const std::string& command) {
      if (command.rfind("incr ", 0) == 0) {
        const std::string* list = dos.FileContent(command.substr(5));
        // One file per list makes the first line, up to its CR, the whole content. The empty list
        // of a run that finds nothing modified is passed over.
        if (list != nullptr && !list->empty()) listed.push_back(list->substr(0, list->find('\r')));
      }
      return CommandResult{true, false, 0};
    };
    EXPECT_EQ(RunMain({"/i"}), 0) << dos.err.str();
    // The callback refers to the local vector, so it must not outlive this function.
    dos.onCommand = nullptr;
    return listed;
  }
  bool SpillLeft() {
    // Three files make lists 1 to 3 at most; 0 and 4 are looked at as well, to catch a spill
    // numbered one too low or too high.
    for (int n = 0; n <= 4; ++n) {
      if (dos.Exists("\\tmp\\durvo" + std::to_string(n) + ".arc")) return true;
    }
    return false;
  }
};

TEST_F(ClearArchiveTest, OnlyTheListsWhoseDumpSucceededAreCleared) {
  Profile("ClearArchive=1\r\n");
  // One file per list; the dump of list 2 fails.
  dos.onCommand = [](const std::string& command) {
    return CommandResult{true, false, command == "arc c:\\tmp\\durvo2.txt" ? 1 : 0};
  };
  // The failed dump does not stop the run: list 3 is still dumped, and the failure shows only in
  // the exit status.
  EXPECT_EQ(RunMain({}), 1);
  EXPECT_EQ(dos.archiveCleared, (std::vector<std::string>{"C:\\work\\A.TXT", "C:\\work\\C.TXT"}));
  // The spill of the failed list is deleted as well, although it was not handed to the host.
  EXPECT_FALSE(SpillLeft());
  // B.TXT kept its attribute, so the next incremental run picks it up again.
  EXPECT_EQ(Incremental(), std::vector<std::string>{"B.TXT"});
}

TEST_F(ClearArchiveTest, NothingIsClearedByATestRunAStoppedOneOrWithoutTheKey) {
  struct Case {
    const char* what;
    const char* style;
    std::vector<std::string> args;
    int stopAtList;  // the stop signal comes while this list's dump runs; 0: none
    int status;
  } cases[] = {
      {"test mode", "ClearArchive=1\r\n", {"/t"}, 0, 0},
      {"no ClearArchive", "", {}, 0, 0},
      {"ClearArchive=0", "ClearArchive=0\r\n", {}, 0, 0},
      // Lists 1 and 2 are saved before the stop; nothing of the cycle is
      // recorded.
      {"stopped in list 3", "ClearArchive=1\r\n", {}, 3, 128 + 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dos.archiveCleared.clear();
    dos.interrupted = 0;
    Modified();
    Profile(c.style);
    // For stopAtList 0 this names durvo0.txt, which no dump command is given, so the stop never
    // comes.
    const std::string stopAt = "arc c:\\tmp\\durvo" + std::to_string(c.stopAtList) + ".txt";
    dos.onCommand = [&](const std::string& command) {
      if (command == stopAt) dos.interrupted = 15;
      return CommandResult{true, false, 0};
    };
    EXPECT_EQ(RunMain(c.args), c.status);
    // In the stopped case RunDumps answers false and goes to DiscardLists instead of ClearArchive,
    // so even the finished lists 1 and 2 hand nothing over, and their spills are deleted.
    EXPECT_TRUE(dos.archiveCleared.empty());
    EXPECT_FALSE(SpillLeft());
    // A signal still pending would stop the incremental run below as well.
    dos.interrupted = 0;
    dos.onCommand = nullptr;
    EXPECT_EQ(Incremental(), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  }
}

TEST_F(ClearArchiveTest, AFileChangedSinceTheWalkOrClearAlreadyIsLeftAsItIs) {
  Profile("ClearArchive=1\r\n");
  // An attribute of 0 leaves B.TXT in the full save's list, but AddFile writes no spill record for
  // it.
  dos.AddFile("\\work\\B.TXT", "x", 0);  // saved before: listed, but nothing to clear
  dos.onCommand = [this](const std::string& command) {
    // The dump of list 1 runs while A.TXT is written to.
    if (command == "arc c:\\tmp\\durvo1.txt") dos.AddFile("\\work\\A.TXT", "xy");
    return CommandResult{true, false, 0};
  };
  EXPECT_EQ(RunMain({}), 0) << dos.err.str();
  EXPECT_EQ(dos.archiveCleared, std::vector<std::string>{"C:\\work\\C.TXT"});
  // A.TXT must be saved again because its new content may not be in the dump; B.TXT was clear from
  // the start and C.TXT has just been cleared.
  EXPECT_EQ(Incremental(), std::vector<std::string>{"A.TXT"});
}
