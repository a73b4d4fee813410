// The real program on trees and settings that fight back: directories it
// may not read, entries that vanish while it walks, special files and link
// loops, names no shell would like, list files that cannot be written in
// full or are planted links, profiles and durvo.cnf files that are no
// readable files, and a durvo.cnf of 100,000 lines. Every run must go on
// where it can, say what it skipped, lose no file silently, and never claim
// what it did not do.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/fault_util.h"
#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

using Names = std::vector<std::string>;

class ProgramFault : public ProgramTest {
 protected:
  // The lines of list n as the dump command copied it, sorted.
  Names ListLines(int n = 1) const {
    return Sorted(Lines(Read(outDir_ + "/list" + std::to_string(n) + ".txt")));
  }

  // Every regular file of the tree is in exactly one of: the listed files,
  // the unsaved report, the files the test expects to be skipped with a
  // message.
  void ExpectEveryFileAccounted(const Names& listed, const Names& unsaved, const Names& skipped) {
    for (const std::string& file : RegularFiles(tree_)) {
      auto places = std::count(listed.begin(), listed.end(), file) +
                    std::count(unsaved.begin(), unsaved.end(), file) +
                    std::count(skipped.begin(), skipped.end(), file);
      EXPECT_EQ(places, 1) << "file " << file << " is accounted for " << places << " times";
    }
  }

  // The error reporter's block for a path.
  static std::string Report(const std::string& path, const std::string& reason) {
    return "\ndurvo: " + path + ": " + reason + "\n\n";
  }

  // The paths of a report file in Temp (saved.txt, unsaved.txt).
  Names Reported(const std::string& name) const { return ReportedPaths(Read(TempFile(name))); }

  // A "Pre" and a "Dump" that leave a mark, to prove that no command ran.
  std::string Marker() const { return root_ + "/ran"; }
};

// Directories that cannot be read are reported and skipped, and the rest of
// the tree is saved; a directory whose durvo.cnf cannot be read is left out
// like them, since its rules are unknown (here they would skip every file
// of ok/, and a guess could save what they skip).
TEST_F(ProgramFault, UnreadableDirectoriesAndConfigurationFile) {
  File("a.txt", "a");
  File("closed/b.txt", "bb");
  File("wonly/c.txt");
  File("wonly/in/d.txt");
  File("ok/o.txt", "ooo");
  File("ok/inner/i.txt");
  File("ok/durvo.cnf", "SkipFiles = *\n");
  File("deep/open/e.txt", "eeee");
  ASSERT_EQ(chmod(At("closed").c_str(), 0), 0);
  ASSERT_EQ(chmod(At("wonly").c_str(), 0300), 0);  // may be entered, not read
  ASSERT_EQ(chmod(At("ok/durvo.cnf").c_str(), 0), 0);

  Launch launch;
  if (!AsNobody(launch, root_)) DURVO_SKIP_WITHOUT("no way to run without privileges here");
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 2) << o.err;  // finished, but three directories were left out
  const Names listed = ListLines();
  EXPECT_EQ(listed, (Names{"a.txt", "deep/open/e.txt"}));
  EXPECT_FALSE(Exists(TempFile("unsaved.txt")));
  EXPECT_EQ(o.out, "Processing .\nSaving files in list #1...\n2 files (5 bytes) saved.\n\n");
  // One report each, in whichever order the directory holds them; the
  // readable-but-not-listable one may be named with its separator.
  Names reports;
  for (const std::string& line : Lines(AfterBanner(o.err))) {
    if (!line.empty()) reports.push_back(line);
  }
  reports = Sorted(reports);
  ASSERT_EQ(reports.size(), 3u) << o.err;
  EXPECT_EQ(reports[0], "durvo: closed: Permission denied");
  EXPECT_EQ(reports[1], "durvo: ok/durvo.cnf: Permission denied");
  EXPECT_TRUE(reports[2] == "durvo: wonly: Permission denied" ||
              reports[2] == "durvo: wonly/: Permission denied")
      << reports[2];
  ExpectEveryFileAccounted(listed, {},
                           {"closed/b.txt", "ok/durvo.cnf", "ok/inner/i.txt", "ok/o.txt",
                            "wonly/c.txt", "wonly/in/d.txt"});
}

// The same directories named on the command line: the one that cannot be
// entered ends its argument without a cycle; the one that can be entered
// but not read runs a cycle that says it could not read it; the run goes on
// with the next argument and ends with 2, for what it left out.
TEST_F(ProgramFault, UnreadableStartingDirectories) {
  File("closed/b.txt");
  File("wonly/c.txt");
  File("open/e.txt", "eeee");
  ASSERT_EQ(chmod(At("closed").c_str(), 0), 0);
  ASSERT_EQ(chmod(At("wonly").c_str(), 0300), 0);

  Launch launch;
  launch.args = {"/t", "closed", "wonly", "open"};
  if (!AsNobody(launch, root_)) DURVO_SKIP_WITHOUT("no way to run without privileges here");
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_EQ(o.out,
            "Processing closed\n\n\nProcessing wonly\n0 files (0 bytes) to be saved.\n\n\n"
            "Processing open\n1 files (4 bytes) to be saved.\n\n\n");
  EXPECT_EQ(AfterBanner(o.err),
            Report("closed", "Permission denied") + Report(".", "Permission denied"));
  EXPECT_EQ(Reported("saved.txt"), Names{"e.txt"});
}

// A profile that cannot be read gives every default, and with it no dump
// command.
TEST_F(ProgramFault, UnreadableProfileGivesDefaults) {
  File("x.txt");
  ASSERT_EQ(chmod(profilePath_.c_str(), 0), 0);
  Launch launch;
  if (!AsNobody(launch, root_)) DURVO_SKIP_WITHOUT("no way to run without privileges here");
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(AfterBanner(o.err), "durvo: " + profilePath_ +
                                    ": Permission denied\nError: no dump command for style "
                                    "\"durvo\"\n");
  EXPECT_FALSE(Exists(TempFile("unsaved.txt")));
}

// A profile path that names no readable file (a directory, a FIFO with or
// without a writer, an endless device, a dangling link) gives the defaults
// too, at once: nothing may block or swallow memory.
TEST_F(ProgramFault, ProfileThatIsNoFile) {
  File("x.txt");
  const std::string dir = root_ + "/profile-dir";
  const std::string fifo = root_ + "/profile-fifo";
  const std::string held = root_ + "/profile-held";
  const std::string zero = root_ + "/profile-zero";
  const std::string dangling = root_ + "/profile-dangling";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(held.c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  ASSERT_EQ(symlink((root_ + "/nowhere").c_str(), dangling.c_str()), 0);
  // A writer that never writes: a reader that waits for the end never ends.
  int writer = open(held.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);

  const std::string notRegular = "Not a regular file";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dir, "Is a directory"}, {fifo, notRegular},     {held, notRegular},
      {zero, notRegular},      {dangling, notRegular},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    Launch launch;
    launch.profile = false;
    launch.env = {"DURVO=" + path};
    launch.timeoutSeconds = 10;
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o).substr(0, 2000);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // The profile is named with what it is, then the error.
    EXPECT_EQ(AfterBanner(o.err),
              "durvo: " + path + ": " + reason + "\nError: no dump command for style \"durvo\"\n");
  }
  close(writer);
  EXPECT_FALSE(Exists(TempFile("unsaved.txt")));
}

// A durvo.cnf that is no regular file (a directory, a FIFO with or without
// a writer, a link to a device, a dangling link, a link loop, a socket) is
// reported with what it is, at once, and its directory is left out with
// everything in it: its rules are unknown. The rest is saved.
TEST_F(ProgramFault, ConfigurationFileThatIsNoFile) {
  File("rules/durvo.cnf", "SkipFiles = *.o\n");  // a real one, so that reading is seen to work
  File("rules/x.o");
  File("rules/x.c");
  File("asdir/durvo.cnf/inner.txt");
  File("asdir/f.txt");
  File("fifo/f.txt");
  Fifo("fifo/durvo.cnf");
  File("held/f.txt");
  Fifo("held/durvo.cnf");
  File("zero/f.txt");
  Link("/dev/zero", "zero/durvo.cnf");
  File("dangling/f.txt");
  Link("nowhere", "dangling/durvo.cnf");
  File("loop/f.txt");
  Link("durvo.cnf", "loop/durvo.cnf");
  File("sock/f.txt");
  File("sock/below/g.txt");
  Socket("sock/durvo.cnf");
  int writer = open(At("held/durvo.cnf").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);

  Launch launch;
  launch.args = {"/t"};
  launch.timeoutSeconds = 10;
  Outcome o = Run(launch);
  close(writer);
  ASSERT_TRUE(o.exited) << Describe(o).substr(0, 2000);
  EXPECT_EQ(o.status, 2) << o.err;
  const std::string notRegular = "Not a regular file";
  std::string rest;
  EXPECT_TRUE(
      TakeBlocks(AfterBanner(o.err),
                 {Report("asdir/durvo.cnf", "Is a directory"), Report("fifo/durvo.cnf", notRegular),
                  Report("held/durvo.cnf", notRegular), Report("zero/durvo.cnf", notRegular),
                  Report("dangling/durvo.cnf", notRegular),
                  Report("loop/durvo.cnf", "Too many levels of symbolic links"),
                  Report("sock/durvo.cnf", notRegular)},
                 rest))
      << o.err;
  EXPECT_EQ(rest, "");
  EXPECT_EQ(Sorted(Reported("saved.txt")), (Names{"rules/durvo.cnf", "rules/x.c"}));
  EXPECT_EQ(Reported("unsaved.txt"), Names{"rules/x.o"});
}

// FIFOs, sockets, dangling links, link loops and links to the directory
// itself or to its ancestors: no link is entered and nothing blocks; every
// link is listed as the link it is, FIFOs and sockets are not, and an
// archiver given the list finds every name in it and stores the links.
TEST_F(ProgramFault, SpecialFilesAndLinkLoops) {
  Profile(
      "[durvo]\nTemp=@TEMP@\n"
      "Dump=cp %list% @OUT@/list1.txt && tar -cf @OUT@/all.tar --verbatim-files-from -T %list%\n");
  File("plain.txt", "12345");
  Link("plain.txt", "filelink");
  Fifo("fifo");
  Socket("sock");
  Link("nowhere", "dangling");
  Link("b", "a");
  Link("a", "b");
  Link(".", "self");
  Link(tree_, "absolute-self");
  File("sub/deeper/f.txt", "666666");
  Fifo("sub/deeper/fifo");
  Link("..", "sub/up");
  Link("../..", "sub/deeper/top");
  Link("../../sub", "sub/deeper/parent");
  Link("loop", "sub/deeper/loop");

  Launch launch;
  launch.timeoutSeconds = 20;
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o).substr(0, 2000);
  EXPECT_EQ(o.status, 0) << o.err;
  const Names listed = ListLines();
  EXPECT_EQ(listed, (Names{"a", "absolute-self", "b", "dangling", "filelink", "plain.txt", "self",
                           "sub/deeper/f.txt", "sub/deeper/loop", "sub/deeper/parent",
                           "sub/deeper/top", "sub/up"}));
  EXPECT_EQ(LiteralTarNames(outDir_ + "/all.tar"), listed);
  // The files' 11 bytes, and each link's own length: a, b, self, dangling,
  // filelink, absolute-self, loop, parent, top, up.
  const long long bytes =
      11 + 1 + 1 + 1 + 7 + 9 + static_cast<long long>(tree_.size()) + 4 + 9 + 5 + 2;
  EXPECT_EQ(o.out, "Processing .\nSaving files in list #1...\n12 files (" + std::to_string(bytes) +
                       " bytes) saved.\n\n");
  EXPECT_EQ(AfterBanner(o.err), "");
  EXPECT_FALSE(Exists(TempFile("unsaved.txt")));
  ExpectEveryFileAccounted(listed, {}, {});
}

// Names with blanks, leading dashes, glob characters, backslashes, bytes
// that are no UTF-8, and of 255 bytes stand in the list exactly as stored,
// and tar reading the list verbatim archives every one of them. A name with
// a line feed cannot stand on a line: it is reported with the byte escaped
// and counted as unsaved.
TEST_F(ProgramFault, NamesListedByteForByte) {
  Profile(
      "[durvo]\nTemp=@TEMP@\n"
      "Dump=cp %list% @OUT@/list1.txt && tar -cf @OUT@/all.tar --verbatim-files-from -T %list%\n");
  const std::string longDir(255, 'd');
  const std::string longFile(255, 'f');
  const Names names = {
      "with blank",
      " leading blank",
      "trailing blank ",
      "-rf",
      "--files-from=x",
      "-T",
      "*?[glob]",
      "back\\slash",
      "bad\xff\xfe",
      "\xc3\x28half",
      "\xed\xa0\x80surrogate",
      std::string(255, 'n'),
      longDir + "/" + longFile,
      "- dir/--x",
  };
  for (const std::string& name : names) File(name, "x");
  File("lf\nname", "x");

  Outcome o = Run(Launch{});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 2) << o.err;  // the name with a line feed is left out
  const Names listed = ListLines();
  EXPECT_EQ(listed, Sorted(names));
  EXPECT_EQ(LiteralTarNames(outDir_ + "/all.tar"), Sorted(names));
  const std::string count = std::to_string(names.size());
  EXPECT_EQ(o.out, "Processing .\nSaving files in list #1...\n" + count + " files (" + count +
                       " bytes) saved.\n1 modified files unsaved.\n\n");
  const Names err = Lines(AfterBanner(o.err));
  ASSERT_EQ(err.size(), 1u) << o.err;
  EXPECT_NE(err[0].find("lf\\nname"), std::string::npos) << err[0];
  // Left out, and reported on one line, its line feed escaped.
  EXPECT_EQ(ReportPaths("unsaved.txt"), Names{"lf\\nname"});
  ExpectEveryFileAccounted(listed, {}, {"lf\nname"});
}

// A list or report file that cannot be written in full (the file size
// limit) ends the run with status 1 and the error reporter's message for
// that file, before any command runs; no summary claims a saving.
TEST_F(ProgramFault, ListWriteFailingPartWay) {
  Profile(
      "[split]\nTemp=@TEMP@\nFileSize=1\nOverride=128\n"
      "Pre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n"
      "[report]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n"
      "[durvo]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n");
  constexpr long long kLimit = 300;
  // split: two short lists, then a third whose one line is longer than the
  // limit (the start directory's files come before its subdirectories).
  File("split/a.txt");
  File("split/b.txt");
  File("split/" + std::string(250, 'l') + "/" + std::string(250, 'f'));
  // report: the list fits, the report of read-only files does not.
  File("report/a.txt");
  for (int i = 0; i < 40; ++i) {
    std::string name = "report/read-only-file-with-a-long-name-" + std::to_string(i);
    File(name);
    ReadOnly(name);
  }
  // preview: saved.txt in test mode outgrows the limit.
  for (int i = 0; i < 40; ++i) File("preview/file-with-a-long-name-" + std::to_string(i));

  struct Case {
    std::vector<std::string> args;
    std::string failed;  // the file named in the message
  };
  const std::vector<Case> cases = {
      {{"/ssplit", "split"}, "durvo3.txt"},
      {{"/sreport", "report"}, "unsaved.txt"},
      {{"/t", "preview"}, "saved.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failed);
    RemoveTree(Marker());
    Launch launch;
    launch.args = c.args;
    launch.fileSizeLimit = kLimit;
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(AfterBanner(o.err), Report(TempFile(c.failed), "File too large"));
    EXPECT_FALSE(Exists(Marker())) << "a command ran";
    EXPECT_EQ(o.out.find(" saved."), std::string::npos) << o.out;
    if (c.failed == "durvo3.txt") {
      EXPECT_EQ(o.out, "Processing split\n");
    }
  }
}

// Files of the Temp directory are never written through a link: a Temp
// that is a dangling link, or a link planted under the name of a list or
// report file, ends the run with the message for that file before any
// command, and the file the link points to is neither made nor changed.
TEST_F(ProgramFault, TempDirectoryLinks) {
  Profile(
      "[dead]\nTemp=@ROOT@/deadlink\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n"
      "[durvo]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n"
      "[split]\nTemp=@TEMP@\nFileSize=1\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n");
  File("x.txt");
  File("y.txt");
  const std::string victims = root_ + "/victims";
  ASSERT_EQ(mkdir(victims.c_str(), 0755), 0);
  ASSERT_EQ(symlink((root_ + "/no-such-dir").c_str(), (root_ + "/deadlink").c_str()), 0);

  struct Case {
    std::vector<std::string> args;
    std::string planted;   // name in Temp of the planted link; empty: none
    bool victimExists;     // the link points to an existing file
    std::string reported;  // the path in the message
    std::string reason;
  };
  const std::string loop = "Too many levels of symbolic links";
  const std::vector<Case> cases = {
      {{"/sdead"}, "", false, root_ + "/deadlink/unsaved.txt", "No such file or directory"},
      {{}, "unsaved.txt", true, TempFile("unsaved.txt"), loop},
      {{}, "durvo1.txt", false, TempFile("durvo1.txt"), loop},
      {{"/t"}, "saved.txt", true, TempFile("saved.txt"), loop},
      {{"/ssplit"}, "durvo2.txt", false, TempFile("durvo2.txt"), loop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    RemoveTree(Marker());
    const std::string victim = victims + "/victim";
    RemoveTree(victim);
    if (c.victimExists) WriteAbs(victim, "precious\n");
    if (!c.planted.empty()) {
      ASSERT_EQ(symlink(victim.c_str(), TempFile(c.planted).c_str()), 0);
    }

    Outcome o = Run(c.args);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "Processing .\n");
    EXPECT_EQ(AfterBanner(o.err), Report(c.reported, c.reason));
    EXPECT_FALSE(Exists(Marker())) << "a command ran";
    if (c.victimExists) {
      EXPECT_EQ(Read(victim), "precious\n");
    } else {
      EXPECT_FALSE(Exists(victim));
    }
    if (!c.planted.empty()) {
      struct stat st;
      ASSERT_EQ(lstat(TempFile(c.planted).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the planted link was replaced";
      unlink(TempFile(c.planted).c_str());
    }
  }
}

// Entries that vanish while the walk runs, each at one exact point (a
// preloaded library removes them): every file still there at the end is
// listed, nothing is listed that was never there, what was gone before its
// directory was read is not listed, and a directory that can no longer be
// entered is reported, which makes the status 2.
TEST_F(ProgramFault, EntriesVanishingDuringTheWalk) {
  const std::string shim = BuildFaultShim(root_);
  if (shim.empty()) DURVO_SKIP_WITHOUT("no C compiler to build the preloaded library");

  struct Case {
    const char* what;
    std::string env;
    bool goneBeforeRead;   // so the listing must be exactly what is left
    bool reportsVanished;  // the walk met the gone directory by name
    int status;            // -1: 0 or 2, as the walk met the gone entries or not
  };
  const std::vector<Case> cases = {
      {"a file gone between the directory read and its test", "FAULT_VANISH_LISTED=gone.txt", true,
       false, 0},
      {"a directory gone the same way", "FAULT_VANISH_LISTED=gonedir", true, false, 0},
      {"a sibling gone while the walk is in the other one", "FAULT_VANISH_ON_ENTER=x=../v,v=../x",
       true, true, 2},
      // Its entries may have been read before it went; what became of them
      // later is the archiver's to find out.
      {"the directory being walked gone once entered", "FAULT_VANISH_ON_ENTER=x=../x", false, false,
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(tree_);
    ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
    for (const char* name : {"top.txt", "gone.txt", "gonedir/g.txt", "gonedir/deeper/h.txt",
                             "x/x1.txt", "x/deeper/x2.txt", "v/v1.txt", "keep/k.txt"}) {
      File(name);
    }
    const Names before = RegularFiles(tree_);

    Launch launch;
    launch.args = {"/t"};
    launch.env = ShimEnv(shim);
    launch.env.push_back(c.env);
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    if (c.status >= 0) {
      EXPECT_EQ(o.status, c.status) << o.err;
    } else {
      EXPECT_EQ(o.status, o.err.find('\n') + 1 < o.err.size() ? 2 : 0) << o.err;
    }

    const Names after = RegularFiles(tree_);
    ASSERT_LT(after.size(), before.size()) << "nothing vanished: the library did not act";
    const Names saved = Sorted(Reported("saved.txt"));
    if (c.goneBeforeRead) {
      EXPECT_EQ(saved, after);
    } else {
      EXPECT_TRUE(std::includes(saved.begin(), saved.end(), after.begin(), after.end()))
          << "a file still there is not listed";
      EXPECT_TRUE(std::includes(before.begin(), before.end(), saved.begin(), saved.end()))
          << "a listed file was never there";
    }
    EXPECT_EQ(o.out.rfind("Processing .\n" + std::to_string(saved.size()) + " files (", 0), 0u)
        << o.out;
    if (c.reportsVanished) {
      const std::string gone = Exists(At("x")) ? "v" : "x";
      EXPECT_EQ(AfterBanner(o.err), Report(gone, "No such file or directory"));
    } else {
      // Whatever is said may only be about what vanished.
      for (const char* kept : {"top", "keep", "v1"}) {
        EXPECT_EQ(o.err.find(kept), std::string::npos) << o.err;
      }
    }
  }
}

// A durvo.cnf of 100,000 lines, most of them valid: it is read quickly,
// faulty lines beyond any 16-bit count are reported with their true
// numbers, and the valid lines before and after them all take effect.
TEST_F(ProgramFault, HundredThousandLineConfiguration) {
  constexpr int kLines = 100000;
  const std::vector<std::pair<int, std::string>> special = {
      {5, "SkipFiles + *.early"},   {32767, "Save = x"},           {32768, "Date + 1/1/95"},
      {50001, "SkipFiles - *.S99"}, {65535, "SkipFiles + *.mid"},  {65536, "SaveFiles"},
      {65537, "Date = 13/1/95"},    {99999, "SkipFiles + *.late"}, {kLines, "Bogus = x"},
  };
  std::string cnf;
  size_t next = 0;
  for (int line = 1; line <= kLines; ++line) {
    if (next < special.size() && special[next].first == line) {
      cnf += special[next++].second;
    } else if (line % 3 == 0) {
      cnf += "SkipFiles + *.s" + std::to_string(line);
    } else if (line % 3 == 1) {
      cnf += "# note " + std::to_string(line);
    } else {
      cnf += "\r";  // a DOS line end of an empty line
    }
    cnf += "\n";
  }
  File("durvo.cnf", cnf);
  for (const char* name : {"keep.txt", "a.early", "b.mid", "c.late", "d.s300", "e.s99", "f.s301"})
    File(name);

  Launch launch;
  launch.args = {"/t"};
  auto start = std::chrono::steady_clock::now();
  Outcome o = Run(launch);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(o.exited) << Describe(o).substr(0, 2000);
  EXPECT_EQ(o.status, 2);  // the faulty lines are reported and left out
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 5000);
  EXPECT_EQ(AfterBanner(o.err),
            "durvo.cnf, line 32767: Save: Unknown keyword\n"
            "durvo.cnf, line 32768: Invalid operator for date\n"
            "durvo.cnf, line 65536: Invalid operator\n"
            "durvo.cnf, line 65537:  13/1/95: Invalid date\n"
            "durvo.cnf, line 100000: Bogus: Unknown keyword\n");
  const Names saved = Sorted(Reported("saved.txt"));
  const Names unsaved = Sorted(Reported("unsaved.txt"));
  EXPECT_EQ(saved, (Names{"durvo.cnf", "e.s99", "f.s301", "keep.txt"}));
  EXPECT_EQ(unsaved, (Names{"a.early", "b.mid", "c.late", "d.s300"}));
  ExpectEveryFileAccounted(saved, unsaved, {});
}

}  // namespace
}  // namespace program_test
