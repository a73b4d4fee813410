// The real program saving with real tools: tar archives of the selection,
// one archive per list, incremental runs, date placeholders under faketime,
// the failures that must stop a run before any command (missing Temp, full
// disk), failing commands, and the report files of test mode.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

using Names = std::vector<std::string>;

class ProgramSave : public ProgramTest {
 protected:
  // A tree with something of every kind the rules sort out.
  void MixedTree() {
    File("a.txt", "alpha");
    File("sub/b.txt", "beta");
    File("sub/deeper/c.dat", "gamma");
    File("sub/skip.o", "object");
    File("sub/durvo.cnf", "SkipFiles = *.o\n");
    File(".hidden", "h");
    File("ro.txt", "r");
    ReadOnly("ro.txt");
    Fifo("pipe");
    Link("a.txt", "link.txt");
    File("DURVO.IDX", "index");
  }
  const Names mixedSelection = {"a.txt", "link.txt", "sub/b.txt", "sub/deeper/c.dat",
                                "sub/durvo.cnf"};

  Names TempListFiles() const {
    Outcome o = RunTool({"sh", "-c", "ls durvo*.txt 2>/dev/null"}, temp_);
    return Lines(o.out);
  }
};

// GNU tar given the list archives exactly the selected files, and the
// list files are gone afterwards.
TEST_F(ProgramSave, TarArchivesExactlyTheSelection) {
  Profile("[durvo]\nTemp=@TEMP@\nDump=tar -cf @OUT@/all.tar -T %list%\n");
  MixedTree();
  Outcome o = Run(Launch{});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(TarNames(outDir_ + "/all.tar"), mixedSelection);
  EXPECT_EQ(o.out,
            "Processing .\nSaving files in list #1...\n5 files (35 bytes) saved.\n"
            "3 modified files unsaved.\n\n");
  EXPECT_EQ(TempListFiles(), Names{});
  EXPECT_EQ(Sorted(ReportPaths("unsaved.txt")), (Names{".hidden", "ro.txt", "sub/skip.o"}));
}

// A "FileSize" smaller than one line gives each file a list and an archive
// of its own, numbered by %number%; BetweenDump sees the next number.
TEST_F(ProgramSave, OneArchivePerList) {
  Profile(
      "[split]\nTemp=@TEMP@\nFileSize=1\n"
      "Dump=tar -cf @OUT@/part%number%.tar -T %list%\n"
      "BetweenDump=echo next %number%\n");
  File("one.txt", "1");
  File("two.txt", "22");
  File("three.txt", "333");
  Outcome o = Run({"/ssplit"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Processing .\n"
            "Saving files in list #1...\nnext 2\n"
            "Saving files in list #2...\nnext 3\n"
            "Saving files in list #3...\n"
            "3 files (6 bytes) saved.\n\n");
  Names all;
  for (int n = 1; n <= 3; ++n) {
    Names names = TarNames(outDir_ + "/part" + std::to_string(n) + ".tar");
    EXPECT_EQ(names.size(), 1u) << "part" << n;
    all.insert(all.end(), names.begin(), names.end());
  }
  EXPECT_EQ(Sorted(all), (Names{"one.txt", "three.txt", "two.txt"}));
  EXPECT_FALSE(Exists(outDir_ + "/part4.tar"));
  EXPECT_EQ(TempListFiles(), Names{});
}

// With /i the incremental command runs and takes only the files whose
// stored attribute marks them modified.
TEST_F(ProgramSave, IncrementalRunTakesOnlyModifiedFiles) {
  Profile(
      "[durvo]\nTemp=@TEMP@\nDump=tar -cf @OUT@/full.tar -T %list%\n"
      "IncrementalDump=tar -cf @OUT@/incr.tar -T %list%\n");
  File("changed.txt", "c");
  File("old.txt", "s");
  File("sub/changed2.txt", "c2");
  File("sub/kept.txt", "k");
  if (!SetfattrDos("changed.txt", "\"0x20\"") || !SetfattrDos("old.txt", "\"0x0\"") ||
      !SetfattrDos("sub/changed2.txt", "\"0x20\"") || !SetfattrDos("sub/kept.txt", "\"0x0\"")) {
    DURVO_SKIP_WITHOUT("setfattr cannot store user.DOSATTRIB");
  }
  Outcome o = Run({"/i"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(TarNames(outDir_ + "/incr.tar"), (Names{"changed.txt", "sub/changed2.txt"}));
  EXPECT_FALSE(Exists(outDir_ + "/full.tar"));

  Outcome full = Run(Launch{});
  ASSERT_TRUE(full.exited) << Describe(full);
  EXPECT_EQ(TarNames(outDir_ + "/full.tar"),
            (Names{"changed.txt", "old.txt", "sub/changed2.txt", "sub/kept.txt"}));
}

// The date placeholders come from the clock at start, in any letter case.
TEST_F(ProgramSave, DatePlaceholdersUnderFaketime) {
  if (!ToolExists("faketime")) DURVO_SKIP_WITHOUT("faketime is not installed");
  Profile(
      "[durvo]\nTemp=@TEMP@\n"
      "Pre=echo pre %number% %%year% %date% 100%\n"
      "Dump=echo d%year%%MONTH%%Day% n%number% %name%\n");
  File("x.txt");
  Launch launch;
  launch.prefix = {"faketime", "1995-03-07 12:00:00"};
  // A sanitized build would refuse faketime's library preloaded before its own.
  launch.env = {"ASAN_OPTIONS=verify_asan_link_order=0"};
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Processing .\npre 0 %95 %date% 100%\nSaving files in list #1...\n"
            "d950307 n1 durvo\n1 files (1 bytes) saved.\n\n");
}

// A Temp directory that does not exist ends the run in the error
// reporter's layout for the first file it needs, before any command.
TEST_F(ProgramSave, MissingTempDirectory) {
  const std::string missing = root_ + "/nope";
  Profile("[durvo]\nTemp=" + missing + "\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n" +
          "[quiet]\nTemp=" + missing + "\nOverride=128\nPre=touch @ROOT@/ran\nDump=true\n");
  File("x.txt");
  struct Case {
    std::vector<std::string> args;
    std::string firstFile;
  };
  // With the unsaved report off (Override bit 0x080) the first list file is
  // the first one needed.
  for (const Case& c : {Case{{}, "unsaved.txt"}, Case{{"/squiet"}, "durvo1.txt"}}) {
    SCOPED_TRACE(c.firstFile);
    Outcome o = Run(c.args);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Processing .\n");
    EXPECT_EQ(AfterBanner(o.err),
              "\ndurvo: " + missing + "/" + c.firstFile + ": No such file or directory\n\n");
    EXPECT_FALSE(Exists(root_ + "/ran"));
  }
}

// A list file that cannot be written in full (here the file size limit)
// must not reach the archiver truncated: the run ends with the error
// reporter's message for the list file and status 1, and no command runs.
TEST_F(ProgramSave, FullDiskStopsBeforeAnyCommand) {
  Profile("[durvo]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n");
  for (int i = 0; i < 40; ++i) File("file-with-a-longish-name-" + std::to_string(i) + ".txt");
  // Whether or not the caller ignores the size-limit signal.
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ at its default");
    Launch launch;
    launch.fileSizeLimit = 256;
    launch.ignoreFileSizeSignal = ignored;
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(AfterBanner(o.err), "\ndurvo: " + TempFile("durvo1.txt") + ": File too large\n\n");
    EXPECT_FALSE(Exists(root_ + "/ran"));
    EXPECT_EQ(o.out.find("saved."), std::string::npos) << o.out;
  }
}

// A command that fails, is killed or cannot be started is reported on one
// line naming what happened and the command; the sequence goes on, the
// list files are still deleted, and the run ends with status 1.
TEST_F(ProgramSave, FailingCommandsAreReported) {
  struct Case {
    std::string dump;
    std::vector<std::string> env;
    std::string report;  // the whole report line of the dump command
  };
  const std::vector<Case> cases = {
      {"sh -c 'exit 3'", {}, "durvo: command failed with exit status 3: sh -c 'exit 3'"},
      {"false", {}, "durvo: command failed with exit status 1: false"},
      {"kill -KILL $$", {}, "durvo: command killed by signal 9: kill -KILL $$"},
      {"true",
       {"COMSPEC=" + root_ + "/no-such-shell"},
       "durvo: command could not be started: true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dump);
    RemoveTree(root_ + "/ran");
    Profile("[durvo]\nTemp=@TEMP@\nDump=" + c.dump + "\nPost=touch @ROOT@/ran\n");
    File("x.txt");
    Launch launch;
    launch.env = c.env;
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 1);
    // Listed, not saved: the summary says so.
    EXPECT_NE(o.out.find("1 files (1 bytes) listed; a dump command failed.\n"), std::string::npos)
        << o.out;
    std::vector<std::string> err = Lines(AfterBanner(o.err));
    ASSERT_GE(err.size(), 1u) << o.err;
    EXPECT_EQ(err[0], c.report);
    if (c.env.empty()) {
      EXPECT_EQ(err.size(), 1u) << o.err;
      EXPECT_TRUE(Exists(root_ + "/ran")) << "Post did not run";
    } else {
      // No interpreter: every command of the sequence is reported, in order,
      // the final deletion last.
      ASSERT_EQ(err.size(), 3u) << o.err;
      EXPECT_EQ(err[1], "durvo: command could not be started: touch " + root_ + "/ran");
      EXPECT_EQ(err[2].rfind("durvo: command could not be started: b='" + temp_ + "/durvo' && ", 0),
                0u)
          << err[2];
    }
    // Deleted by the run itself where the command that deletes them could
    // not run.
    EXPECT_EQ(TempListFiles(), Names{});
  }
}

// A command that does not fit the 1,023 characters of its line is not run,
// whether its profile line or its expansion was too long: what is left of
// it could mean something else.
TEST_F(ProgramSave, CutCommandsAreNotRun) {
  const std::string far(1100, 'x');
  struct Case {
    const char* what;
    std::string pre;
  } cases[] = {
      {"a profile line longer than the buffer", "touch @ROOT@/cut; : " + far},
      {"an expansion longer than the buffer",
       "touch @ROOT@/cut; : %lists%%lists%%lists%" + std::string(900, 'y')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Profile("[durvo]\nTemp=@TEMP@\nPre=" + c.pre + "\nDump=true\nPost=touch @ROOT@/ran\n");
    RemoveTree(root_ + "/ran");
    File("x.txt");
    Outcome o = Run(Launch{});
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 1) << Describe(o);
    const std::vector<std::string> err = Lines(AfterBanner(o.err));
    ASSERT_EQ(err.size(), 1u) << o.err;
    EXPECT_EQ(
        err[0].rfind("durvo: command longer than 1,023 characters, not run: touch " + root_, 0), 0u)
        << err[0];
    EXPECT_TRUE(Exists(root_ + "/ran")) << "the sequence did not go on";
    EXPECT_FALSE(Exists(root_ + "/cut")) << "the cut command ran";
  }
}

// Symbolic links are saved as links: to a directory, to a file and to
// nothing, each listed as itself, so that tar stores the link and a restore
// brings back what was there, counted with the link's own size.
TEST_F(ProgramSave, LinksAreSavedAsLinks) {
  Profile("[durvo]\nTemp=@TEMP@\nDump=tar -cf @OUT@/all.tar --verbatim-files-from -T %list%\n");
  File("releases/42/app.bin", "123456");
  File("notes.txt", "nn");
  Link("releases/42", "current");
  Link("notes.txt", "latest.txt");
  Link("gone", "dangling");
  Outcome o = Run(Launch{});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  // 6 + 2 for the files; 11, 9 and 4 for the links.
  EXPECT_NE(o.out.find("5 files (32 bytes) saved."), std::string::npos) << o.out;

  const std::string restored = root_ + "/restored";
  ASSERT_EQ(mkdir(restored.c_str(), 0755), 0);
  ASSERT_EQ(RunTool({"tar", "-xf", outDir_ + "/all.tar", "-C", restored}).status, 0);
  for (const auto& [link, target] : std::vector<std::pair<std::string, std::string>>{
           {"current", "releases/42"}, {"latest.txt", "notes.txt"}, {"dangling", "gone"}}) {
    char buffer[256];
    const ssize_t n = readlink((restored + "/" + link).c_str(), buffer, sizeof buffer);
    ASSERT_GT(n, 0) << link << " is no link after the restore";
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), target) << link;
  }
  EXPECT_EQ(Read(restored + "/releases/42/app.bin"), "123456");
}

// Only a failed dump command changes the summary: the list was saved when a
// command around it fails.
TEST_F(ProgramSave, SummarySaysSavedWhenOnlyOtherCommandsFail) {
  Profile("[durvo]\nTemp=@TEMP@\nPre=false\nDump=true\nPost=false\n");
  File("x.txt");
  Outcome o = Run(Launch{});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 1) << Describe(o);
  EXPECT_NE(o.out.find("1 files (1 bytes) saved.\n"), std::string::npos) << o.out;
}

// Test mode writes saved.txt with size-and-date lines and its summary,
// runs nothing, and deletes an old unsaved.txt when nothing is unsaved.
TEST_F(ProgramSave, TestModeReports) {
  Profile("[durvo]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n");
  WriteAbs(TempFile("unsaved.txt"), "left from an earlier run\n");
  File("a.txt", std::string(1234, 'a'));
  File("sub/b.txt", "bbbbb");
  Mtime("a.txt", 1995, 3, 7);
  Mtime("sub/b.txt", 2001, 12, 31);
  Outcome o = Run({"/t"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Processing .\n2 files (1,239 bytes) to be saved.\n\n");
  EXPECT_EQ(Read(TempFile("saved.txt")),
            "    1,234 03/07/95 a.txt\n"
            "        5 12/31/2001 sub/b.txt\n"
            "2 files (1,239 bytes) to be saved.\n");
  EXPECT_FALSE(Exists(TempFile("unsaved.txt")));
  EXPECT_FALSE(Exists(root_ + "/ran"));
  EXPECT_EQ(TempListFiles(), Names{});

  // With a modified file left out, unsaved.txt lists it and ends with the
  // count.
  File("ro.txt", "12");
  Mtime("ro.txt", 1999, 1, 2);
  ReadOnly("ro.txt");
  Outcome again = Run({"/t"});
  ASSERT_TRUE(again.exited) << Describe(again);
  EXPECT_EQ(Read(TempFile("unsaved.txt")),
            "        2 01/02/99 ro.txt\n"
            "1 modified files unsaved.\n");
}

// The report of a run with several directories holds every cycle's lines,
// as its count does.
TEST_F(ProgramSave, OneUnsavedReportForTheWholeRun) {
  File("a/ro.txt", "r");
  ReadOnly("a/ro.txt");
  File("b/.hidden", "h");
  File("b/ro.txt", "rr");
  ReadOnly("b/ro.txt");
  Outcome o = Run({"/t", "--", "a", "b"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(Sorted(ReportPaths("unsaved.txt")), (Names{".hidden", "ro.txt", "ro.txt"}));
  EXPECT_EQ(Lines(Read(TempFile("unsaved.txt"))).back(), "3 modified files unsaved.");
}

// Two directory arguments are two cycles: each numbers its lists from 1
// and runs its commands in its own starting directory; the counts go on.
TEST_F(ProgramSave, TwoDirectoriesTwoCycles) {
  Profile("[durvo]\nTemp=@TEMP@\nDump=echo list %number% in $(pwd):; cat %list%\n");
  File("a/x.txt", "xx");
  File("a/ro.txt", "r");
  ReadOnly("a/ro.txt");
  File("b/y.txt", "yyy");
  File("b/in/z.txt", "z");
  Outcome o = Run({"a", "b"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Processing a\nSaving files in list #1...\nlist 1 in " + At("a") +
                ":\nx.txt\n1 files (2 bytes) saved.\n1 modified files unsaved.\n\n\n"
                "Processing b\nSaving files in list #1...\nlist 1 in " +
                At("b") +
                ":\ny.txt\nin/z.txt\n3 files (6 bytes) saved.\n1 modified files unsaved.\n\n\n");
  // One report for the run: the second cycle found nothing and added only
  // its summary line, with the run's count.
  EXPECT_EQ(ReportPaths("unsaved.txt"), Names{"ro.txt"});  // from a's starting directory
  EXPECT_EQ(Lines(Read(TempFile("unsaved.txt"))).size(), 3u);
  EXPECT_EQ(Lines(Read(TempFile("unsaved.txt"))).back(), "1 modified files unsaved.");

  // In test mode saved.txt goes on from cycle to cycle, each selection
  // followed by its summary line.
  for (const char* f : {"a/x.txt", "b/y.txt", "b/in/z.txt"}) Mtime(f, 1995, 3, 7);
  Outcome test = Run({"/t", "a", "b"});
  ASSERT_TRUE(test.exited) << Describe(test);
  EXPECT_EQ(Read(TempFile("saved.txt")),
            "        2 03/07/95 x.txt\n"
            "1 files (2 bytes) to be saved.\n"
            "        3 03/07/95 y.txt\n"
            "        1 03/07/95 in/z.txt\n"
            "3 files (6 bytes) to be saved.\n");
}

}  // namespace
}  // namespace program_test

namespace program_test {
namespace {

// With a SaveList destination the list files are copied there (with the
// host's copy command) before the dump commands run, and still deleted from
// Temp afterwards.
TEST_F(ProgramSave, SaveListReceivesACopyOfEveryList) {
  Profile("[durvo]\nTemp=@TEMP@\nFileSize=1\nSaveList=@OUT@/lists/\nDump=true\n");
  ASSERT_EQ(mkdir((outDir_ + "/lists").c_str(), 0755), 0);
  File("a.txt", "a");
  File("b.txt", "b");
  Outcome o = Run(Launch{});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Processing .\nSaving list files...\nSaving files in list #1...\n"
            "Saving files in list #2...\n2 files (2 bytes) saved.\n\n");
  Names lines = Lines(Read(outDir_ + "/lists/durvo1.txt"));
  Names second = Lines(Read(outDir_ + "/lists/durvo2.txt"));
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(second.size(), 1u);
  lines.insert(lines.end(), second.begin(), second.end());
  EXPECT_EQ(Sorted(lines), (Names{"a.txt", "b.txt"}));
  EXPECT_EQ(TempListFiles(), Names{});
}

}  // namespace
}  // namespace program_test
