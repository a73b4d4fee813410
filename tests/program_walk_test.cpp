// The real program walking real trees: the DOS attributes a POSIX file
// system gives (permissions, dot files, file types, links, user.DOSATTRIB),
// durvo.cnf rules and the /c listing, names that cannot stand on one line,
// and a tree deeper than any stack.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

using Names = std::vector<std::string>;

class ProgramWalk : public ProgramTest {
 protected:
  // Runs durvo in test mode with `args` and checks its status: 0, or 2
  // when the run reports something it left out.
  Outcome TestRun(std::vector<std::string> args, int status = 0) {
    args.insert(args.begin(), "/t");
    Outcome o = Run(args);
    EXPECT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, status) << Describe(o);
    return o;
  }
};

// A durvo.cnf that builds a long list and then removes many patterns it
// never held costs time in proportion to its size: a search of the list per
// removal would keep this run busy for many minutes, and its stop waiting.
TEST_F(ProgramWalk, LongRuleFilesCostTimeInProportionToTheirSize) {
  std::string rules;
  auto lines = [&rules](const std::string& keyword, const std::string& prefix, int count) {
    std::string line;
    for (int i = 0; i < count; ++i) {
      const std::string pattern = prefix + std::to_string(i);
      if (line.size() + pattern.size() + 1 > 250) {
        rules += line + "\n";
        line.clear();
      }
      if (line.empty()) line = keyword;
      line += " " + pattern;
    }
    rules += line + "\n";
  };
  lines("SkipAllFiles +", "*.keep", 100000);
  lines("SkipAllFiles -", "*.absent", 400000);
  File("durvo.cnf", rules);
  File("a.keep7");
  File("b.txt");
  Launch launch;
  launch.args = {"/t"};
  launch.timeoutSeconds = 15;
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(Sorted(ReportPaths("saved.txt")), (Names{"b.txt", "durvo.cnf"}));
}

// Read-only, hidden and system as the host derives them, and which of them
// count as modified: regular files and symbolic links carry the archive
// attribute. A link, to a file, to a directory or to nothing, is listed as
// itself with its own size, so that the archiver stores it as a link.
TEST_F(ProgramWalk, AttributesFromPermissionsNamesAndFileTypes) {
  File("plain.txt", "123456789");  // as long as its name, so the link's size is the same
  File("ro.txt", "22");
  ReadOnly("ro.txt");
  File(".dot", "333");
  Fifo("fifo");
  Socket("sock");
  Link("nowhere", "dangling");
  Link("plain.txt", "filelink");
  File("real/inner.txt", "4444");
  Link("real", "dirlink");
  File(".hid/x.txt");
  File("rodir/f.txt", "55555");
  ReadOnly("rodir");
  File("DURVO.IDX");
  File("sub/durvo.idx");

  Outcome o = TestRun({});
  EXPECT_EQ(Sorted(ReportPaths("saved.txt")), (Names{"dangling", "dirlink", "filelink", "plain.txt",
                                                     "real/inner.txt", "rodir/f.txt"}));
  EXPECT_EQ(Sorted(ReportPaths("unsaved.txt")), (Names{".dot", "ro.txt"}));
  // 7 + 4 + 9 for the links, 9 + 4 + 5 for the files.
  EXPECT_EQ(o.out, "Processing .\n6 files (38 bytes) to be saved.\n2 modified files unsaved.\n\n");
  EXPECT_EQ(AfterBanner(o.err), "");
}

// Stored DOS attribute values decide hidden, system, read-only and archive;
// with /i only the files marked modified are saved.
class ProgramDosAttrib : public ProgramWalk {
 public:
  using Store = bool (ProgramDosAttrib::*)(const std::string&, unsigned);

  bool Text(const std::string& rel, unsigned value) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "\"0x%X\"", value);
    return SetfattrDos(rel, hex);
  }
  bool Samba(const std::string& rel, unsigned value) { return SambaDos(rel, value); }

  void Check(Store store) {
    struct Case {
      std::string name;
      unsigned value;
    };
    const std::vector<Case> cases = {
        {"a20", 0x20},   // modified: saved
        {"a0", 0x0},     // not modified: neither saved nor reported
        {"a21", 0x21},   // read-only and modified: reported
        {"a22", 0x22},   // hidden although no dot file, and modified: reported
        {"a2", 0x2},     // hidden, not modified: dropped
        {"a24", 0x24},   // system and modified: reported
        {".d20", 0x20},  // the stored value, not the dot, decides hidden
    };
    for (const Case& c : cases) {
      File(c.name, c.name);
      if (!(this->*store)(c.name, c.value)) DURVO_SKIP_WITHOUT("cannot store user.DOSATTRIB");
    }
    File("plain");  // no stored value: a regular file counts as modified

    Outcome o = TestRun({"/i"});
    EXPECT_EQ(Sorted(ReportPaths("saved.txt")), (Names{".d20", "a20", "plain"}));
    EXPECT_EQ(Sorted(ReportPaths("unsaved.txt")), (Names{"a21", "a22", "a24"}));
    EXPECT_EQ(o.out, "Processing .\n3 files (8 bytes) to be saved.\n3 modified files unsaved.\n\n");

    // Without /i the archive attribute no longer matters for saving.
    Outcome all = TestRun({});
    EXPECT_EQ(Sorted(ReportPaths("saved.txt")), (Names{".d20", "a0", "a20", "plain"}));
  }
};

TEST_F(ProgramDosAttrib, TextFormWrittenBySetfattr) {
  Check(&ProgramDosAttrib::Text);
}

TEST_F(ProgramDosAttrib, BinaryFormWrittenBySamba) {
  Check(&ProgramDosAttrib::Samba);
}

// The other accepted shapes: text with its NUL, Samba's version 4, and a
// value in neither form, which counts as none.
TEST_F(ProgramDosAttrib, OtherStoredForms) {
  File("nul0", "1");
  File("nul20", "1");
  File("junk", "1");
  File(".junk", "1");
  if (!SetfattrDos("nul0", "0x30783000") || !SetfattrDos("nul20", "0x3078323000") ||
      !SetfattrDos("junk", "\"zz\"") || !SetfattrDos(".junk", "\"0xq\"")) {
    DURVO_SKIP_WITHOUT("setfattr cannot store user.DOSATTRIB");
  }
  File("v4", "1");
  File("v4mod", "1");
  if (!SambaDos("v4", 0x0, 4) || !SambaDos("v4mod", 0x20, 4))
    DURVO_SKIP_WITHOUT("no python3-samba");
  TestRun({"/i"});
  EXPECT_EQ(Sorted(ReportPaths("saved.txt")), (Names{"junk", "nul20", "v4mod"}));
  EXPECT_EQ(ReportPaths("unsaved.txt"), Names{".junk"});
}

// Rules of durvo.cnf files as the walk meets them: local rules stay in
// their directory, "All" rules reach down, dates, letter case, bad lines.
TEST_F(ProgramWalk, ConfigurationFilesChangeTheSelection) {
  File("durvo.cnf", "SaveFiles = *.c\nSkipAllDirs = tmp\n");
  File("a.c");
  File("b.txt");
  File("tmp/x.c");
  File("sub/b.txt");
  File("sub/Tmp/y.c");
  File("sub/durvo.cnf", "# no rules here\nSavefile = x\n");
  File("old/durvo.cnf", "Date = 3/1/95\n");
  File("old/on.txt");
  File("old/before.txt");
  File("old/deeper/ancient.txt");
  Mtime("old/on.txt", 1995, 3, 1);
  Mtime("old/before.txt", 1995, 2, 28);
  Mtime("old/deeper/ancient.txt", 1985, 1, 1);

  Outcome o = TestRun({}, 2);  // the faulty line is reported and left out
  EXPECT_EQ(Sorted(ReportPaths("saved.txt")),
            (Names{"a.c", "old/deeper/ancient.txt", "old/durvo.cnf", "old/on.txt", "sub/b.txt",
                   "sub/durvo.cnf"}));
  EXPECT_EQ(Sorted(ReportPaths("unsaved.txt")), (Names{"b.txt", "durvo.cnf", "old/before.txt"}));
  EXPECT_EQ(AfterBanner(o.err), "sub/durvo.cnf, line 2: Savefile: Unknown keyword\n");
}

// The /c listing, to the column, for the starting directory and a
// subdirectory; on the way down to an argument nothing is listed, but the
// global rules picked up there are inherited.
TEST_F(ProgramWalk, ConfigurationListing) {
  File("durvo.cnf", "SaveFiles = *.doc *.xls\nSkipAllDirs + OBJ TMP\nDate = 3/1/95\n");
  File("a.doc", "doc");
  File("sub/x.txt", "12");
  File("obj/y.doc");
  const std::string top =
      "Configuration in directory .:\n"
      "  Global Date           01/01/80\n"
      "  Global SaveFiles      * \n"
      "  Global SaveDirs       * \n"
      "  Global SkipFiles      \n"
      "  Global SkipDirs       OBJ TMP \n"
      "  Local SaveFiles       *.DOC *.XLS \n"
      "  Local SaveDirs        * \n"
      "  Local Date            03/01/95\n"
      "  Local SkipFiles       \n"
      "  Local SkipDirs        OBJ TMP \n"
      "\n";
  const std::string inherited =
      "  Global Date           01/01/80\n"
      "  Global SaveFiles      * \n"
      "  Global SaveDirs       * \n"
      "  Global SkipFiles      \n"
      "  Global SkipDirs       OBJ TMP \n"
      "  Local SaveFiles       * \n"
      "  Local SaveDirs        * \n"
      "  Local Date            01/01/80\n"
      "  Local SkipFiles       \n"
      "  Local SkipDirs        OBJ TMP \n"
      "\n";
  Outcome o = TestRun({"/c"});
  EXPECT_EQ(o.out, "Processing .\n" + top + "Configuration in directory sub/:\n" + inherited +
                       "2 files (5 bytes) to be saved.\n1 modified files unsaved.\n\n");

  Outcome arg = TestRun({"/c", "sub"});
  EXPECT_EQ(arg.out, "Processing sub\nConfiguration in directory .:\n" + inherited +
                         "1 files (2 bytes) to be saved.\n\n\n");
}

// The name tests come after the rules: a name no list could hold is no
// fault when the rules leave the file out anyway, and its report line
// shows the name escaped.
TEST_F(ProgramWalk, NamesAreTestedAfterTheRules) {
  File("durvo.cnf", "SkipAllFiles = ICON?\n");
  File("Icon\r", "");
  File("keep.txt", "k");
  Outcome o = TestRun({});
  EXPECT_EQ(AfterBanner(o.err), "");
  EXPECT_EQ(Sorted(ReportPaths("saved.txt")), (Names{"durvo.cnf", "keep.txt"}));
  EXPECT_EQ(ReportPaths("unsaved.txt"), Names{"Icon\\r"});
}

// A name holding a line feed would split a list line into two names: it is
// reported with the byte escaped, written into no list, and counted.
TEST_F(ProgramWalk, NamesWithControlCharactersAreReportedNotListed) {
  File("ok.txt", "ok");
  File("a\nb.txt", "bad");
  File("d\tir/inside.txt");

  Outcome o = TestRun({}, 2);
  EXPECT_EQ(ReportPaths("saved.txt"), Names{"ok.txt"});
  EXPECT_EQ(ReportPaths("unsaved.txt"), Names{"a\\nb.txt"});
  EXPECT_EQ(o.out, "Processing .\n1 files (2 bytes) to be saved.\n1 modified files unsaved.\n\n");

  std::vector<std::string> err = Lines(AfterBanner(o.err));
  ASSERT_EQ(err.size(), 2u) << o.err;
  std::string fileLine = err[0].find("a\\nb.txt") != std::string::npos ? err[0] : err[1];
  std::string dirLine = err[0].find("d\\x09ir") != std::string::npos ? err[0] : err[1];
  EXPECT_NE(fileLine.find("a\\nb.txt"), std::string::npos) << o.err;
  EXPECT_NE(dirLine.find("d\\x09ir"), std::string::npos) << o.err;
  EXPECT_EQ(Read(TempFile("saved.txt")).find("inside"), std::string::npos);
}

// Removing 100,000 directories takes over 20 s on a journalling disk file
// system and about one on tmpfs, so the deep tree goes there when it can.
class ProgramDeepTree : public ProgramWalk {
 protected:
  ProgramDeepTree() {
    struct stat st;
    if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) {
      scratchBase_ = "/dev/shm";
    }
  }
};

// A tree 100,000 levels deep: the walk must neither crash nor lose what
// lies beside and above the deep part. Slow: building and removing the tree
// take a few seconds.
TEST_F(ProgramDeepTree, HundredThousandLevelsDeep) {
  constexpr int kDepth = 100000;
  File("top.txt");
  File("deep/one.txt");
  File("z/zz.txt");
  int fd = open(At("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << "level " << i;
    int child = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(child, 0) << "level " << i;
    fd = child;
  }
  int end = openat(fd, "end.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(end, 0);
  close(end);
  close(fd);

  Launch launch;
  launch.args = {"/t"};
  launch.timeoutSeconds = 60;
  // Few descriptors, so that a walk keeping one open per level fails here
  // whatever the machine's own limit.
  launch.openFileLimit = 32;
  auto start = std::chrono::steady_clock::now();
  Outcome o = Run(launch);
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(o.exited) << Describe(o).substr(0, 2000);
  EXPECT_EQ(o.status, 2);  // what lies too deep to be named is left out, and said
  EXPECT_LT(seconds.count(), 20);

  Names saved = ReportPaths("saved.txt");
  for (const char* expected : {"top.txt", "deep/one.txt", "z/zz.txt"}) {
    EXPECT_NE(std::find(saved.begin(), saved.end(), expected), saved.end()) << expected;
  }
  // Either the deepest file is listed, or the part too deep is reported.
  bool deepest = std::any_of(saved.begin(), saved.end(), [](const std::string& p) {
    return p.size() > 2 * kDepth && p.compare(p.size() - 7, 7, "end.txt") == 0;
  });
  if (!deepest) {
    EXPECT_NE(AfterBanner(o.err), "") << "the deep part was left out silently";
  }
}

// Every durvo.cnf is named in its messages by its path from the directory
// where the run started, as the walk built it: that directory's own as
// durvo.cnf, the ones on the way down to an argument and below it under
// the argument's path, all of them absolute when the argument is.
TEST_F(ProgramWalk, RuleFilesAreNamedByTheirPathFromWhereTheRunStarted) {
  File("durvo.cnf", "Top = 1\n");
  File("A/durvo.cnf", "Along = 1\n");
  File("A/B/durvo.cnf", "\n\nStart = 1\n");
  File("A/B/C/durvo.cnf", "Below = 1\n");
  File("A/B/C/c.txt");
  auto lines = [](const std::string& at) {
    return at + "durvo.cnf, line 1: Top: Unknown keyword\n" + at +
           "A/durvo.cnf, line 1: Along: Unknown keyword\n" + at +
           "A/B/durvo.cnf, line 3: Start: Unknown keyword\n" + at +
           "A/B/C/durvo.cnf, line 1: Below: Unknown keyword\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"A/B"}, lines("")},
      {{"A//B/"}, lines("")},
      // The starting directory's own is read first, then every directory
      // on the absolute way down, the starting directory again among them.
      {{"--", tree_ + "/A/B"}, "durvo.cnf, line 1: Top: Unknown keyword\n" + lines(tree_ + "/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CommandLine(c.args));
    Outcome o = TestRun(c.args, 2);
    EXPECT_EQ(AfterBanner(o.err), c.err);
    EXPECT_EQ(Sorted(ReportPaths("saved.txt")), (Names{"C/c.txt", "C/durvo.cnf", "durvo.cnf"}));
  }
}

// A durvo.cnf on the way down to an argument that is there but cannot be
// read leaves the argument out, reported: the rules its directories
// inherit are unknown. The next argument is still walked, and the same
// directory met by another argument's walk is left out too.
TEST_F(ProgramWalk, RuleFileOnTheWayThatCannotBeReadLeavesTheArgumentOut) {
  File("A/B/b.txt");
  File("A/a.txt");
  Fifo("A/durvo.cnf");
  File("other/o.txt");
  File("top.txt");
  auto report = [](const std::string& path) {
    return "\ndurvo: " + path + ": Not a regular file\n\n";
  };
  Outcome o = TestRun({"A/B", "other", "."}, 2);
  EXPECT_EQ(o.out,
            "Processing A/B\n\n\nProcessing other\n1 files (1 bytes) to be saved.\n\n\n"
            "Processing .\n3 files (3 bytes) to be saved.\n\n\n");
  // The argument "." is a step the walk takes too, and names.
  EXPECT_EQ(AfterBanner(o.err), report("A/durvo.cnf") + report("./A/durvo.cnf"));
  EXPECT_EQ(Sorted(ReportPaths("saved.txt")), (Names{"o.txt", "other/o.txt", "top.txt"}));
}

}  // namespace
}  // namespace program_test
