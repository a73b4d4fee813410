// The real program's command line: option errors, the Processing lines and
// their line ends, "--", and several directory arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/program.h"

namespace program_test {
namespace {

class ProgramOptions : public ProgramTest {};

struct OptionError {
  std::vector<std::string> args;
  std::string message;
};

// Every option error stops the run before any style is loaded or any
// directory walked: the banner, the message, status 1, nothing on standard
// output and no command run.
TEST_F(ProgramOptions, ErrorsEndTheRunBeforeAnythingIsWalked) {
  Profile(
      "[durvo]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=true\n"
      "[weekly]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=true\n");
  File("a/x.txt");
  const std::vector<OptionError> cases = {
      {{"/x"}, "Invalid option: /x"},
      {{"/ix"}, "Invalid option: /ix"},
      {{"/d"}, "Invalid option: /d"},
      {{"/T"}, "Invalid option: /T"},
      {{"/t", "/cq", "a"}, "Invalid option: /cq"},
      {{"/home/me"}, "Invalid option: /home/me"},
      {{"/s"}, "Missing style name"},
      {{"/t", "/tis"}, "Missing style name"},
      {{"/D"}, "Missing date argument"},
      {{"/sweekly", "/cD"}, "Missing date argument"},
      {{"/D", "a"}, "Invalid date: a"},
      {{"/D13/01/95"}, "Invalid date: 13/01/95"},
      {{"/D", "2026-13-01", "a"}, "Invalid date: 2026-13-01"},
      // The value of /s is the next argument whatever it begins with.
      {{"/s", "/t", "a"}, "Error: no dump command for style \"/t\""},
  };
  for (const OptionError& c : cases) {
    SCOPED_TRACE(CommandLine(c.args));
    Outcome o = Run(c.args);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    std::vector<std::string> err = Lines(o.err);
    // A missing dump command is told why on a line of its own first.
    const bool noDump = c.message.rfind("Error: no dump command", 0) == 0;
    ASSERT_EQ(err.size(), noDump ? 3u : 2u) << o.err;
    EXPECT_EQ(err[0].rfind("durvo", 0), 0u) << "banner: " << err[0];
    EXPECT_EQ(err.back(), c.message);
    EXPECT_EQ(o.err.back(), '\n');
    EXPECT_FALSE(Exists(root_ + "/ran"));
    EXPECT_FALSE(Exists(TempFile("unsaved.txt")));
    EXPECT_FALSE(Exists(TempFile("saved.txt")));
  }
}

// Arguments are checked before anything runs: one typed the Linux way, or
// an option after a directory, that names nothing on disk would otherwise
// run a real save of the rest; an empty one (an unset variable) would save
// the whole disk. A directory of such a name is still walked.
TEST_F(ProgramOptions, ArgumentsThatReadAsOptionsOrAreEmptyRunNothing) {
  Profile("[durvo]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=true\n");
  File("work/a.txt");
  struct Case {
    std::vector<std::string> args;
    std::string refused;  // empty: the run goes on
    int status;
  } cases[] = {
      {{"-t", "."}, "-t", 1},
      {{"work", "/t"}, "/t", 1},
      {{"work", "/sweekly"}, "/sweekly", 1},
      {{"work", "/D", "1/1/95"}, "/D", 1},
      {{""}, "", 1},
      {{"--", ""}, "", 1},
      {{"/t", "work", ""}, "", 1},
      // After "--" only the empty argument is refused; a directory that is
      // not there is reported as one.
      {{"/t", "--", "-t"}, "-", 2},
      // A path that the options would not take is a directory like any.
      {{"/t", "work", "/no/such/dir"}, "-", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CommandLine(c.args));
    RemoveTree(root_ + "/ran");
    Outcome o = Run(c.args);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, c.status) << Describe(o);
    if (c.refused != "-") {
      const std::vector<std::string> err = Lines(AfterBanner(o.err));
      ASSERT_EQ(err.size(), 2u) << o.err;
      EXPECT_EQ(err[0], "Invalid option: " + c.refused);
      EXPECT_EQ(err[1].rfind("durvo: ", 0), 0u) << err[1];
      EXPECT_NE(err[1].find("options begin with '/' and come before the directories"),
                std::string::npos)
          << err[1];
      EXPECT_EQ(o.out, "");
      EXPECT_FALSE(Exists(root_ + "/ran")) << "a command ran";
      EXPECT_FALSE(Exists(TempFile("saved.txt")));
      EXPECT_FALSE(Exists(TempFile("unsaved.txt")));
    }
  }

  // Real directories of such names are walked.
  File("-t/in.txt");
  Outcome o = Run({"/t", "-t"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(ReportPaths("saved.txt"), std::vector<std::string>{"in.txt"});
}

struct Processing {
  std::vector<std::string> args;
  std::string out;
  int status = 0;  // 2: an argument was left out
};

// The Processing line, the cycle's summary, then one line end after the
// implicit "." and two after a named directory. Counts carry over from one
// cycle to the next; an argument that cannot be reached has no cycle.
TEST_F(ProgramOptions, ProcessingLinesAndLineEnds) {
  File("a/x.txt", "abc");
  File("b/y.txt", "defg");
  File("b/z.txt", "h");
  const std::string absA = At("a");
  const std::vector<Processing> cases = {
      {{"/t"}, "Processing .\n3 files (8 bytes) to be saved.\n\n"},
      {{"/t", "a"}, "Processing a\n1 files (3 bytes) to be saved.\n\n\n"},
      {{"/t", "a/"}, "Processing a/\n1 files (3 bytes) to be saved.\n\n\n"},
      {{"/t", "a//"}, "Processing a//\n1 files (3 bytes) to be saved.\n\n\n"},
      {{"/t", "--", absA}, "Processing " + absA + "\n1 files (3 bytes) to be saved.\n\n\n"},
      {{"/t", "a", "b"},
       "Processing a\n1 files (3 bytes) to be saved.\n\n\n"
       "Processing b\n3 files (8 bytes) to be saved.\n\n\n"},
      // After an absolute path the next argument is still found from where
      // the run started.
      {{"/t", "--", absA, "b"},
       "Processing " + absA + "\n1 files (3 bytes) to be saved.\n\n\n" +
           "Processing b\n3 files (8 bytes) to be saved.\n\n\n"},
      {{"/t", "nope", "b"},
       "Processing nope\n\n\nProcessing b\n2 files (5 bytes) to be saved.\n\n\n",
       2},
  };
  for (const Processing& c : cases) {
    SCOPED_TRACE(CommandLine(c.args));
    Outcome o = Run(c.args);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.out, c.out);
  }
}

// A missing first component is reported through the error reporter's
// layout, and the run goes on with the next argument and ends with 2, for
// what it left out.
TEST_F(ProgramOptions, UnreachableArgumentIsReportedAndSkipped) {
  File("b/y.txt");
  Outcome o = Run({"/t", "nope/deeper", "b"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(AfterBanner(o.err), "\ndurvo: nope: No such file or directory\n\n");
  EXPECT_EQ(ReportPaths("saved.txt"), std::vector<std::string>{"y.txt"});
}

// /D takes the rest of its argument; FDate ignores text after the year, and
// a file dated on the cut-off day passes.
TEST_F(ProgramOptions, CutoffDateFromTheRestOfTheArgument) {
  File("a/new.txt", "new");
  File("a/same.txt", "same");
  File("a/old.txt", "old!");
  Mtime("a/new.txt", 1996, 1, 1);
  Mtime("a/same.txt", 1995, 12, 31);
  Mtime("a/old.txt", 1995, 12, 30);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/tD12-31-95x", "a"}, {"/t", "/D", "12/31/95", "a"}}) {
    SCOPED_TRACE(args[0]);
    Outcome o = Run(args);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "Processing a\n2 files (7 bytes) to be saved.\n1 modified files unsaved.\n\n\n");
    EXPECT_EQ(Sorted(ReportPaths("saved.txt")), (std::vector<std::string>{"new.txt", "same.txt"}));
    EXPECT_EQ(ReportPaths("unsaved.txt"), std::vector<std::string>{"old.txt"});
  }
}

// The cut-off dates people type: what date +%D and date +%F print, for the
// 9th of every month, select the files dated on and after that day and
// leave the one of the day before unsaved. A leading zero is decimal.
TEST_F(ProgramOptions, CutoffDatesAsDatePrintsThem) {
  File("a/before.txt", "1");
  File("a/on.txt", "22");
  File("a/after.txt", "333");
  for (int month = 1; month <= 12; ++month) {
    Mtime("a/before.txt", 2026, month, 8);
    Mtime("a/on.txt", 2026, month, 9);
    Mtime("a/after.txt", 2026, month, 10);
    char iso[16];
    std::snprintf(iso, sizeof iso, "2026-%02d-09", month);
    for (const char* format : {"+%D", "+%F"}) {
      Outcome printed = RunTool({"date", "-u", "-d", std::string(iso) + " 12:00", format});
      ASSERT_EQ(printed.status, 0) << printed.err;
      ASSERT_FALSE(Lines(printed.out).empty());
      const std::string cutoff = Lines(printed.out)[0];
      SCOPED_TRACE("/D " + cutoff);
      Outcome o = Run({"/t", "/D", cutoff, "a"});
      ASSERT_TRUE(o.exited) << Describe(o);
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(Sorted(ReportPaths("saved.txt")),
                (std::vector<std::string>{"after.txt", "on.txt"}));
      EXPECT_EQ(ReportPaths("unsaved.txt"), std::vector<std::string>{"before.txt"});
    }
  }
}

// Date and DateAll in a durvo.cnf take the same forms.
TEST_F(ProgramOptions, ConfigurationFileDates) {
  File("own/durvo.cnf", "Date = 09/30/26\n");
  File("own/sep29.txt");
  File("own/sep30.txt");
  File("all/durvo.cnf", "DateAll = 2026-08-09\n");
  File("all/aug08.txt");
  File("all/deeper/aug08.txt");
  File("all/deeper/aug09.txt");
  Mtime("own/durvo.cnf", 2026, 10, 1);
  Mtime("own/sep29.txt", 2026, 9, 29);
  Mtime("own/sep30.txt", 2026, 9, 30);
  Mtime("all/durvo.cnf", 2026, 10, 1);
  Mtime("all/aug08.txt", 2026, 8, 8);
  Mtime("all/deeper/aug08.txt", 2026, 8, 8);
  Mtime("all/deeper/aug09.txt", 2026, 8, 9);
  Outcome o = Run({"/t"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(AfterBanner(o.err), "");
  EXPECT_EQ(Sorted(ReportPaths("saved.txt")),
            (std::vector<std::string>{"all/deeper/aug09.txt", "all/durvo.cnf", "own/durvo.cnf",
                                      "own/sep30.txt"}));
  EXPECT_EQ(Sorted(ReportPaths("unsaved.txt")),
            (std::vector<std::string>{"all/aug08.txt", "all/deeper/aug08.txt", "own/sep29.txt"}));
}

// "Override" is read only for a style named with /s: 64 is test mode with
// no list file at all.
TEST_F(ProgramOptions, OverrideAppliesOnlyToAStyleNamedWithS) {
  Profile(
      "[durvo]\nTemp=@TEMP@\nOverride=64\nDump=cp %list% @OUT@/list%number%.txt\n"
      "[preview]\nTemp=@TEMP@\nOverride=64\nDump=cp %list% @OUT@/list%number%.txt\n");
  File("x.txt", "12");

  Outcome named = Run({"/spreview"});
  ASSERT_TRUE(named.exited) << Describe(named);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "Processing .\n1 files (2 bytes) to be saved.\n\n");
  EXPECT_FALSE(Exists(TempFile("saved.txt")));
  EXPECT_FALSE(Exists(outDir_ + "/list1.txt"));

  Outcome byDefault = Run(Launch{});
  ASSERT_TRUE(byDefault.exited) << Describe(byDefault);
  EXPECT_EQ(byDefault.status, 0) << byDefault.err;
  EXPECT_EQ(byDefault.out,
            "Processing .\nSaving files in list #1...\n1 files (2 bytes) saved.\n\n");
  EXPECT_EQ(Read(outDir_ + "/list1.txt"), "x.txt\n");
}

}  // namespace
}  // namespace program_test
