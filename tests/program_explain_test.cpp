// The real program's --explain on real trees: for a table of trees and rule
// files, the explanation names the line that decided, and its verdict on
// every file of the tree is what a /t run of the same options lists in
// saved.txt and unsaved.txt. Also what it refuses, that it writes, locks
// and runs nothing, and that the documents show what it writes.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run/host/ascii.h"
#include "tests/doc_examples.h"
#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// One entry of a tree: its path, its content (a durvo.cnf's lines), and
// its modification date when it matters; or a symbolic link to `content`,
// or a FIFO.
struct Node {
  std::string path;
  std::string content = "x";
  int year = 0, month = 0, day = 0;
  enum class Kind { kFile, kLink, kFifo } kind = Kind::kFile;
};

// A tree, the options of both runs, and lines its explanation must hold:
// "PATH: TOPIC: TEXT", the verdict's among them.
struct TreeCase {
  std::string what;
  std::vector<Node> nodes;
  Names options;
  Names lines;
  int runStatus = 0;  // of the /t run: 2 when it reports a name it left out
};

class ProgramExplain : public ProgramTest {
 protected:
  // Every entry of the tree that is not a directory, relative to it: what
  // a /t run decides on, and what the explanation is asked about.
  Names TreeFiles() const {
    Names files;
    for (auto it = fs::recursive_directory_iterator(tree_); it != fs::end(it); ++it) {
      if (!it->is_directory() || it->is_symlink()) {
        files.push_back(it->path().lexically_relative(tree_).string());
      }
    }
    return Sorted(files);
  }

  void Build(const std::vector<Node>& nodes) {
    RemoveTree(tree_);
    ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
    for (const Node& n : nodes) {
      if (const size_t slash = n.path.rfind('/'); slash != std::string::npos) {
        Dir(n.path.substr(0, slash));
      }
      switch (n.kind) {
        case Node::Kind::kFile:
          File(n.path, n.content);
          if (n.year != 0) Mtime(n.path, n.year, n.month, n.day);
          break;
        case Node::Kind::kLink:
          Link(n.content, n.path);
          break;
        case Node::Kind::kFifo:
          Fifo(n.path);
          break;
      }
    }
  }

  // The explanation of every file of the tree: its lines, and each path's
  // verdict. Temp is emptied first and must stay empty.
  std::map<std::string, std::string> Explain(const Names& options, std::string& out,
                                             bool quiet = true) {
    RemoveTree(temp_);
    EXPECT_EQ(mkdir(temp_.c_str(), 0755), 0);
    Names args = options;
    args.push_back("--explain");
    for (const std::string& f : TreeFiles()) args.push_back(f);
    Outcome o = Run(args);
    EXPECT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 0) << Describe(o);
    if (quiet) {
      EXPECT_EQ(AfterBanner(o.err), "");
    }
    EXPECT_EQ(Lines(RunTool({"ls", "-A", temp_}).out), Names{}) << "explaining wrote to Temp";
    std::map<std::string, std::string> verdicts;
    for (const std::string& line : Lines(o.out)) {
      const size_t at = line.find(": verdict: ");
      if (at == std::string::npos) continue;
      const std::string path = line.substr(0, at);
      EXPECT_EQ(verdicts.count(path), 0u) << "two verdicts for " << path;
      verdicts[path] = line.substr(at + 11);
    }
    out = o.out;
    return verdicts;
  }

  // The explanation's verdict on every file against a /t run's lists, and
  // the lines the case expects; the tree is made from the case unless it is
  // there already.
  void Check(const TreeCase& c, bool build = true) {
    SCOPED_TRACE(c.what);
    if (build) Build(c.nodes);
    Names args = c.options;
    args.insert(args.begin(), "/t");
    Outcome run = Run(args);
    ASSERT_TRUE(run.exited) << Describe(run);
    ASSERT_EQ(run.status, c.runStatus) << Describe(run);
    const Names saved = Sorted(ReportPaths("saved.txt"));
    const Names unsaved = Sorted(ReportPaths("unsaved.txt"));

    std::string out;
    // What the run reports (a rules file it cannot read) the explanation
    // reports too.
    const std::map<std::string, std::string> verdicts = Explain(c.options, out, c.runStatus == 0);
    for (const std::string& name : TreeFiles()) {
      // As the lists, the reports and the explanation write it.
      const std::string file = EscapeControls(name);
      SCOPED_TRACE(file);
      auto found = verdicts.find(file);
      ASSERT_NE(found, verdicts.end()) << out;
      const std::string& verdict = found->second;
      const bool isSaved = std::binary_search(saved.begin(), saved.end(), file);
      const bool isUnsaved = std::binary_search(unsaved.begin(), unsaved.end(), file);
      EXPECT_EQ(verdict.rfind("saved: ", 0) == 0, isSaved) << verdict;
      EXPECT_EQ(verdict.rfind("unsaved: ", 0) == 0, isUnsaved) << verdict;
    }
    const Names lines = Lines(out);
    for (const std::string& line : c.lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\nis not in\n"
                                                                          << out;
    }
  }
};

TEST_F(ProgramExplain, NamesTheDecidingLineAndAgreesWithTheRun) {
  const std::string kSavedByDefault =
      "saved: save: * (Local SaveFiles) matches: built-in default; skip: no pattern of Local "
      "SkipFiles matches";
  const std::vector<TreeCase> cases = {
      {"an inherited SkipAll against a local Save",
       {{"durvo.cnf", "SkipAllFiles + *.bak\n"},
        {"docs/durvo.cnf", "SaveFiles = *.bak *.txt\n"},
        {"docs/a.bak"},
        {"docs/b.txt"},
        {"docs/c.doc"},
        {"top.bak"},
        {"top.txt"}},
       {},
       {"docs/a.bak: verdict: unsaved: skip: *.BAK (Local SkipFiles) matches: durvo.cnf:1 "
        "(SkipAllFiles + *.bak)",
        "docs/a.bak: save: pass: *.BAK (Local SaveFiles) matches: docs/durvo.cnf:1 (SaveFiles = "
        "*.bak *.txt)",
        "docs/c.doc: verdict: unsaved: save: no pattern of Local SaveFiles matches; the list was "
        "set: docs/durvo.cnf:1 (SaveFiles = *.bak *.txt)",
        "docs/b.txt: verdict: saved: save: *.TXT (Local SaveFiles) matches: docs/durvo.cnf:1 "
        "(SaveFiles = *.bak *.txt); skip: no pattern of Local SkipFiles matches",
        "top.bak: verdict: unsaved: skip: *.BAK (Local SkipFiles) matches: durvo.cnf:1 "
        "(SkipAllFiles + *.bak)",
        "top.txt: verdict: " + kSavedByDefault}},
      {"= resets a list for the directory and below",
       {{"durvo.cnf", "SkipAllFiles = *.tmp *.log\n"},
        {"keep/durvo.cnf", "SkipAllFiles =\n"},
        {"keep/deep/x.tmp"},
        {"keep/y.log"},
        {"z.tmp"}},
       {},
       {"keep/y.log: verdict: " + kSavedByDefault +
            "; the list was set: keep/durvo.cnf:1 (SkipAllFiles =)",
        "keep/deep/x.tmp: verdict: " + kSavedByDefault +
            "; the list was set: keep/durvo.cnf:1 (SkipAllFiles =)",
        "z.tmp: verdict: unsaved: skip: *.TMP (Local SkipFiles) matches: durvo.cnf:1 "
        "(SkipAllFiles = *.tmp *.log)"}},
      {"- removes an inherited pattern; + states one again",
       {{"durvo.cnf", "SkipAllFiles + *.o *.bak\n"},
        {"src/durvo.cnf", "# objects are kept here\nSkipFiles - *.o\nSkipAllFiles + *.BAK\n"},
        {"src/a.o"},
        {"src/b.bak"},
        {"src/lib/c.o"},
        {"d.o"}},
       {},
       {"src/a.o: verdict: " + kSavedByDefault +
            "; *.O was removed: src/durvo.cnf:2 (SkipFiles - *.o)",
        "src/lib/c.o: verdict: unsaved: skip: *.O (Local SkipFiles) matches: durvo.cnf:1 "
        "(SkipAllFiles + *.o *.bak)",
        "src/b.bak: verdict: unsaved: skip: *.BAK (Local SkipFiles) matches: src/durvo.cnf:3 "
        "(SkipAllFiles + *.BAK, inherited from durvo.cnf:1)",
        "d.o: verdict: unsaved: skip: *.O (Local SkipFiles) matches: durvo.cnf:1 (SkipAllFiles + "
        "*.o *.bak)"}},
      {"a date line per directory",
       {{"durvo.cnf", "DateAll = 1/1/2000\n", 2020, 1, 1},
        {"recent/durvo.cnf", "Date = 2010-01-01\n", 2020, 1, 1},
        {"old.txt", "x", 1999, 6, 1},
        {"new.txt", "x", 2005, 6, 1},
        {"recent/a.txt", "x", 2005, 6, 1},
        {"recent/sub/b.txt", "x", 2005, 6, 1}},
       {},
       {"old.txt: verdict: unsaved: date: 06/01/99 is before 01/01/2000 (Local Date): "
        "durvo.cnf:1 (DateAll = 1/1/2000)",
        "recent/a.txt: verdict: unsaved: date: 06/01/2005 is before 01/01/2010 (Local Date): "
        "recent/durvo.cnf:1 (Date = 2010-01-01)",
        "recent/sub/b.txt: date: pass: 06/01/2005 is on or after 01/01/2000 (Local Date): "
        "durvo.cnf:1 (DateAll = 1/1/2000)",
        "recent/sub/b.txt: verdict: " + kSavedByDefault}},
      {"/D stands for every directory's date",
       {{"durvo.cnf", "DateAll = 1/1/2000\n", 2020, 1, 1},
        {"recent/durvo.cnf", "Date = 2010-01-01\n", 2020, 1, 1},
        {"old.txt", "x", 1999, 6, 1},
        {"recent/a.txt", "x", 2005, 6, 1}},
       {"/D", "2003-01-01"},
       {"old.txt: verdict: unsaved: date: 06/01/99 is before 01/01/2003: /D",
        "recent/a.txt: date: pass: 06/01/2005 is on or after 01/01/2003: /D",
        "recent/a.txt: verdict: " + kSavedByDefault}},
      {"hidden and skipped directories on the way",
       {{"durvo.cnf", "SkipAllDirs + obj\n"}, {".cache/x.txt"}, {"build/obj/y.o"}, {"build/z.c"}},
       {},
       {"build/obj/y.o: enter build: yes: * (Local SaveDirs) matches: built-in default; no "
        "pattern of Local SkipDirs matches",
        "build/obj/y.o: enter build/obj: no: OBJ (Local SkipDirs) matches: durvo.cnf:1 "
        "(SkipAllDirs + obj)",
        "build/obj/y.o: verdict: not reached: enter build/obj: OBJ (Local SkipDirs) matches: "
        "durvo.cnf:1 (SkipAllDirs + obj)",
        ".cache/x.txt: verdict: not reached: enter .cache: hidden (derived: no DOS attribute is "
        "stored); hidden and system directories are never entered",
        "build/z.c: verdict: " + kSavedByDefault}},
      {"links and special files: decided as the walk decides, whatever that is",
       {{"real/inner.txt"},
        {"tolink", "real/inner.txt", 0, 0, 0, Node::Kind::kLink},
        {"dirlink", "real", 0, 0, 0, Node::Kind::kLink},
        {"dangling", "nowhere", 0, 0, 0, Node::Kind::kLink},
        {"fifo", "", 0, 0, 0, Node::Kind::kFifo}},
       {},
       {"fifo: archive: clear: no DOS attribute is stored, and only regular files and links "
        "count as modified",
        "fifo: verdict: dropped: attributes: system (derived: no DOS attribute is stored)"}},
      {"names no list can hold: tested after the rules",
       {{"ok.txt"}, {"bad\nname.txt"}, {".bad\x01hidden"}},
       {},
       {"bad\\nname.txt: verdict: unsaved: selected, but the name holds a control character, "
        "which no list can hold",
        ".bad\\x01hidden: verdict: unsaved: attributes: hidden (derived: no DOS attribute is "
        "stored)"},
       2},
      {"a durvo.cnf that cannot be read leaves its directory out",
       {{"locked/durvo.cnf", "", 0, 0, 0, Node::Kind::kFifo}, {"locked/a.txt"}, {"open/b.txt"}},
       {},
       {"locked/a.txt: enter locked: yes: * (Local SaveDirs) matches: built-in default; no "
        "pattern of Local SkipDirs matches",
        "locked/a.txt: verdict: not reached: locked has a durvo.cnf that cannot be read"},
       2},
      {"hidden and read-only files",
       {{".profile"}, {"plain.txt"}},
       {},
       {".profile: attributes: fail: hidden (derived: no DOS attribute is stored)",
        ".profile: archive: set: no DOS attribute is stored, and every regular file and link "
        "counts as modified",
        ".profile: verdict: unsaved: attributes: hidden (derived: no DOS attribute is stored)"}},
  };
  for (const TreeCase& c : cases) Check(c);
}

// The style's Override bits decide without the lists, and are named with
// the style and the profile they came from.
TEST_F(ProgramExplain, OverrideBitsAreNamedWithTheirStyle) {
  Profile(
      "[durvo]\nTemp=@TEMP@\nDump=true\n"
      "[open]\nTemp=@TEMP@\nDump=true\nOverride=6\n"
      "[older]\nTemp=@TEMP@\nDump=true\nOverride=512\n");
  const std::string from = " of [open] in " + profilePath_;
  const std::vector<TreeCase> cases = {
      {"Override 6: nothing is skipped, everything passes the name tests",
       {{"durvo.cnf", "SaveAllFiles = *.txt\nSkipAllFiles + *.txt\n"},
        {"a.txt"},
        {"b.doc"},
        {".h.txt"}},
       {"/s", "open"},
       {"b.doc: verdict: saved: save: every file passes the name tests: Override bit 0x004" + from +
            "; skip: every file passes the name tests: Override bits 0x002 0x004" + from,
        ".h.txt: verdict: unsaved: attributes: hidden (derived: no DOS attribute is stored)"}},
      {"Override 512: only older files pass",
       {{"durvo.cnf", "DateAll = 1/1/2010\n", 2005, 1, 1}, {"new.txt", "x", 2015, 1, 1}},
       {"/s", "older"},
       {"new.txt: verdict: unsaved: date: 01/01/2015 is on or after 01/01/2010 (Local Date): "
        "durvo.cnf:1 (DateAll = 1/1/2010); turned round: Override bit 0x200 of [older] in " +
            profilePath_,
        "durvo.cnf: verdict: saved: save: * (Local SaveFiles) matches: built-in default; skip: no "
        "pattern of Local SkipFiles matches"}},
  };
  for (const TreeCase& c : cases) Check(c);
}

// Under /i the archive attribute decides last, from a stored DOS attribute
// where the file has one; without one every regular file and link counts as
// modified.
TEST_F(ProgramExplain, ArchiveAttributeAndWhereItCameFrom) {
  TreeCase c{"/i with and without stored attributes",
             {{"set.txt"}, {"clear.txt"}, {"none.txt"}, {"ro.txt"}},
             {"/i"},
             {"set.txt: archive: set: from the stored DOS attribute",
              "set.txt: verdict: saved: save: * (Local SaveFiles) matches: built-in default; skip: "
              "no pattern of Local SkipFiles matches",
              "clear.txt: verdict: dropped: archive: clear: from the stored DOS attribute; /i "
              "saves only modified files",
              "none.txt: archive: set: no DOS attribute is stored, and every regular file and "
              "link counts as modified",
              "ro.txt: verdict: unsaved: attributes: read-only (a stored DOS attribute is read)"}};
  Build(c.nodes);
  for (auto [file, value] : {std::pair{"set.txt", "\"0x20\""}, std::pair{"clear.txt", "\"0x0\""},
                             std::pair{"ro.txt", "\"0x21\""}}) {
    if (!SetfattrDos(file, value)) DURVO_SKIP_WITHOUT("setfattr and user extended attributes");
  }
  Check(c, false);
  // Without /i a file with the attribute clear is saved all the same.
  c.options.clear();
  c.lines = {
      "clear.txt: verdict: saved: save: * (Local SaveFiles) matches: built-in default; "
      "skip: no pattern of Local SkipFiles matches"};
  Check(c, false);
}

// Paths that name nothing or lie outside the current directory give status
// 2, and the others are still explained; --explain needs a path.
TEST_F(ProgramExplain, WhatItRefuses) {
  File("a.txt");
  File("sub/b.txt");
  Link("sub", "sublink");
  struct Case {
    Names args;
    int status;
    std::string err;  // after the banner
    Names verdicts;   // the paths explained, in order
  };
  const std::vector<Case> cases = {
      {{"--explain", "a.txt", "./sub//b.txt", "sub/../a.txt"},
       0,
       "",
       {"a.txt", "sub/b.txt", "a.txt"}},
      {{"--explain", tree_ + "/sub/b.txt"}, 0, "", {"sub/b.txt"}},
      {{"--explain", "--", "a.txt"}, 0, "", {"a.txt"}},
      {{"/i", "--explain", "missing", "a.txt"},
       2,
       "\ndurvo: missing: No such file or directory\n\n",
       {"a.txt"}},
      {{"--explain", "a.txt/x"}, 2, "\ndurvo: a.txt/x: Not a directory\n\n", {}},
      // An empty path is one that names nothing, not an option.
      {{"--explain", "", "a.txt"}, 2, "\ndurvo: : No such file or directory\n\n", {"a.txt"}},
      // A path through a link: there, but not where the walk goes.
      {{"--explain", "sublink/b.txt"}, 0, "", {"sublink/b.txt"}},
      {{"--explain", "sublink/c.txt"}, 2, "\ndurvo: sublink/c.txt: Not a directory\n\n", {}},
      {{"--explain", "../x", "/etc/passwd", root_ + "/durvo.ini"},
       2,
       "durvo: ../x: outside the current directory\n"
       "durvo: /etc/passwd: outside the current directory\n"
       "durvo: " +
           root_ + "/durvo.ini: outside the current directory\n",
       {}},
      {{"--explain"}, 1, "Missing path after --explain\n", {}},
      {{"/x", "--explain", "a.txt"}, 1, "Invalid option: /x\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CommandLine(c.args));
    Outcome o = Run(c.args);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, c.status) << Describe(o);
    EXPECT_EQ(AfterBanner(o.err), c.err);
    Names explained;
    for (const std::string& line : Lines(o.out)) {
      const size_t at = line.find(": verdict: ");
      if (at != std::string::npos) explained.push_back(line.substr(0, at));
    }
    EXPECT_EQ(explained, c.verdicts) << o.out;
  }
}

// /c lists the rules of each directory a run walks; an explanation's lines
// stay its own, the same as without it.
TEST_F(ProgramExplain, ShowConfigListsNothingAmongTheLines) {
  File("durvo.cnf", "SkipAllFiles + *.o\n");
  File("sub/durvo.cnf", "SaveFiles = *.txt\n");
  File("sub/b.txt");
  const Names paths = {"--explain", "durvo.cnf", "sub/b.txt", "sub"};
  Outcome plain = Run(paths);
  Names withC = paths;
  withC.insert(withC.begin(), "/c");
  Outcome listed = Run(withC);
  ASSERT_TRUE(plain.exited && listed.exited) << Describe(plain) << Describe(listed);
  EXPECT_EQ(plain.status, 0) << Describe(plain);
  EXPECT_EQ(listed.status, 0) << Describe(listed);
  EXPECT_NE(plain.out.find("sub/b.txt: verdict: saved: "), std::string::npos) << plain.out;
  EXPECT_EQ(listed.out, plain.out);
}

// The explanation the manual page shows is the program's, to the letter, on
// the tree it speaks of: a durvo.cnf whose second line skips *.bak and *~,
// and docs/old.bak of 08/09/2026. The page folds long lines (the rest of a
// line begins with two blanks); the README's lines are two of the same.
TEST_F(ProgramExplain, TheDocumentsShowWhatItWrites) {
  File("durvo.cnf", "# editors' and archivers' copies\nSkipAllFiles + *.bak *~\n");
  File("docs/old.bak");
  Mtime("docs/old.bak", 2026, 8, 9);
  const std::string prompt = "$ durvo ";
  std::string command;
  Names shown;
  for (const DocExample& example : ManExamples(SourceDocument("doc/durvo.1")).examples) {
    if (example.kind != "shown" || example.text.rfind(prompt + "--explain ", 0) != 0) continue;
    ASSERT_TRUE(command.empty()) << "a second explanation at line " << example.line;
    const Names lines = Lines(example.text);
    command = lines[0].substr(prompt.size());
    for (size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].rfind("  ", 0) == 0 && !shown.empty()) {
        shown.back() += " " + lines[i].substr(2);
      } else {
        shown.push_back(lines[i]);
      }
    }
  }
  ASSERT_FALSE(command.empty()) << "no explanation in doc/durvo.1";
  Names args;
  std::istringstream words(command);
  for (std::string word; words >> word;) args.push_back(word);
  Outcome o = Run(args);
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(AfterBanner(o.err), "");
  const Names written = Lines(o.out);
  EXPECT_EQ(written, shown);

  int readmeLines = 0;
  for (const DocExample& example : MarkdownExamples(SourceDocument("README.md")).examples) {
    if (example.kind != "shown" || example.text.find(": verdict: ") == std::string::npos) continue;
    for (const std::string& line : Lines(example.text)) {
      ++readmeLines;
      EXPECT_NE(std::find(written.begin(), written.end(), line), written.end())
          << "README.md:" << example.line << ": " << line << "\nis not in\n"
          << o.out;
    }
  }
  EXPECT_GT(readmeLines, 0) << "no explanation in README.md";
}

// Nothing of a run: no command, no lock, no list or report, also when the
// style could not run at all; a profile a run would refuse is refused;
// --help tells of it.
TEST_F(ProgramExplain, WritesLocksAndRunsNothing) {
  File("a.txt");
  for (const char* profile : {"[durvo]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n",
                              "[durvo]\nTemp=@TEMP@\n"}) {
    Profile(profile);
    const std::string before = Read(profilePath_);
    Outcome o = Run({"--explain", "a.txt"});
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 0) << Describe(o);
    EXPECT_FALSE(Exists(root_ + "/ran"));
    EXPECT_EQ(Lines(RunTool({"ls", "-A", temp_}).out), Names{});
    EXPECT_EQ(Read(profilePath_), before);
  }
  // Its Override bits come from a profile a run would use, or from none.
  ASSERT_EQ(chmod(profilePath_.c_str(), 0666), 0);
  Outcome refused = Run({"--explain", "a.txt"});
  EXPECT_EQ(refused.status, 1) << Describe(refused);
  EXPECT_NE(refused.err.find(profilePath_ + ": not used: "), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  ASSERT_EQ(chmod(profilePath_.c_str(), 0600), 0);

  Outcome help = Run({"--help"});
  EXPECT_NE(help.out.find("durvo [/D date] [/i] [/s style] --explain path ...\n"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("\n  --explain  "), std::string::npos) << help.out;
}

}  // namespace
}  // namespace program_test
