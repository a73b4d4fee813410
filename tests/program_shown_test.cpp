// The blocks of the manual pages and the README that show what durvo
// writes, held against what the program really writes. Each block is
// taken from its document by the words of its mark, never copied here, so
// that a document that tells of other output than the program's fails.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/doc_examples.h"
#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

using Names = std::vector<std::string>;

// The `shown` blocks of a document of the source tree whose mark says
// `what`, e.g. "(what a test run writes)", in document order.
std::vector<DocExample> Shown(const std::string& document, const std::string& what) {
  const std::string text = SourceDocument(document);
  const bool man = document.rfind("README", 0) != 0;
  std::vector<DocExample> found;
  for (const DocExample& example : (man ? ManExamples(text) : MarkdownExamples(text)).examples) {
    std::string words;
    for (const std::string& word : example.words) words += (words.empty() ? "" : " ") + word;
    if (example.kind == "shown" && words == what) found.push_back(example);
  }
  return found;
}

// The one block of that mark.
DocExample OneShown(const std::string& document, const std::string& what) {
  std::vector<DocExample> found = Shown(document, what);
  EXPECT_EQ(found.size(), 1u) << document << ": blocks marked shown " << what;
  return found.empty() ? DocExample{} : found[0];
}

// The lines of `text` that begin with `prefix`, in order.
Names LinesStarting(const std::string& text, const std::string& prefix) {
  Names found;
  for (const std::string& line : Lines(text)) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

class ProgramShown : public ProgramTest {
 protected:
  // The paths of the tree in the order the walk meets them: a directory's
  // entries in directory order, its files before what lies below its
  // subdirectories, since the walk scans the files first.
  Names WalkOrder(const std::string& rel = "") const {
    Names files;
    Names dirs;
    DIR* dir = opendir(At(rel).c_str());
    EXPECT_NE(dir, nullptr) << rel;
    if (dir == nullptr) return files;
    while (const struct dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = rel.empty() ? name : rel + "/" + name;
      const bool isDir =
          entry->d_type == DT_UNKNOWN
              ? std::filesystem::is_directory(std::filesystem::symlink_status(At(path)))
              : entry->d_type == DT_DIR;
      (isDir ? dirs : files).push_back(path);
    }
    closedir(dir);
    for (const std::string& sub : dirs) {
      for (const std::string& path : WalkOrder(sub)) files.push_back(path);
    }
    return files;
  }

  // `lines` ordered as the walk meets the path that `pathOf` takes from
  // each; a line whose path the tree lacks fails.
  Names InWalkOrder(Names lines, std::string (*pathOf)(const std::string&)) const {
    const Names order = WalkOrder();
    auto place = [&](const std::string& line) {
      return std::find(order.begin(), order.end(), pathOf(line)) - order.begin();
    };
    for (const std::string& line : lines) {
      EXPECT_LT(place(line), static_cast<long>(order.size())) << "not in the tree: " << line;
    }
    std::stable_sort(lines.begin(), lines.end(), [&](const std::string& a, const std::string& b) {
      return place(a) < place(b);
    });
    return lines;
  }
};

// The path of a saved.txt line: after the size and the date.
std::string SavedPath(const std::string& line) {
  std::istringstream in(line);
  std::string size;
  std::string date;
  std::string path;
  in >> size >> date;
  std::getline(in, path);
  return path.empty() ? path : path.substr(1);
}

// A test run writes saved.txt as the manual page shows it, on a tree of
// exactly the files the page names, with their sizes and dates.
TEST_F(ProgramShown, SavedTxtOfATestRun) {
  const DocExample shown = OneShown("doc/durvo.1", "(what a test run writes)");
  Names lines = Lines(shown.text);
  ASSERT_GE(lines.size(), 2u) << shown.text;
  const std::string summary = lines.back();
  lines.pop_back();
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string size;
    int month = 0;
    int day = 0;
    int year = 0;
    char slash1 = 0;
    char slash2 = 0;
    in >> size >> month >> slash1 >> day >> slash2 >> year;
    ASSERT_TRUE(in && slash1 == '/' && slash2 == '/' && year > 1999) << line;
    size.erase(std::remove(size.begin(), size.end(), ','), size.end());
    const std::string path = SavedPath(line);
    File(path, std::string(std::stoul(size), 'x'));
    Mtime(path, year, month, day);
  }
  Profile("[durvo]\nTemp=@TEMP@\nDump=false\n");
  Outcome o = Run({"/t"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(AfterBanner(o.err), "") << Describe(o);
  Names expected = InWalkOrder(lines, SavedPath);
  expected.push_back(summary);
  EXPECT_EQ(Lines(Read(TempFile("saved.txt"))), expected);
  // The summary on standard output says the same.
  EXPECT_NE(o.out.find("\n" + summary + "\n"), std::string::npos) << o.out;
}

// The faulty line of a diagnostic: a durvo.cnf line that gives the
// message the page shows.
const std::map<std::string, std::string> kFaultyLines = {
    {"Savefile: Unknown keyword", "Savefile = *.c"},
    {"Invalid operator for date", "Date + 1/1/2026"},
};

// "src/durvo.cnf, line 3: ..." names src/durvo.cnf.
std::string DiagnosticFile(const std::string& line) {
  return line.substr(0, line.find(", line "));
}

// The diagnostics of durvo.cnf(5) are what a run writes for rule files
// with those faults at those lines, and the run ends with the status the
// page gives.
TEST_F(ProgramShown, DiagnosticsOfRuleFiles) {
  const DocExample shown = OneShown("doc/durvo.cnf.5", "(what durvo prints)");
  const Names lines = Lines(shown.text);
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    const std::string::size_type at = line.find(", line ");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string::size_type colon = line.find(": ", at);
    ASSERT_NE(colon, std::string::npos) << line;
    const int number = std::stoi(line.substr(at + 7, colon - at - 7));
    const auto faulty = kFaultyLines.find(line.substr(colon + 2));
    ASSERT_NE(faulty, kFaultyLines.end()) << "no faulty line known for: " << line;
    std::string content;
    for (int i = 1; i < number; ++i) content += "# line " + std::to_string(i) + "\n";
    File(DiagnosticFile(line), content + faulty->second + "\nSaveFiles + *.txt\n");
  }
  File("src/a.txt");
  Profile("[durvo]\nTemp=@TEMP@\nDump=false\n");
  Outcome o = Run({"/t"});
  ASSERT_TRUE(o.exited) << Describe(o);
  // A run reads a directory's durvo.cnf before it enters the ones below:
  // the page shows the messages in the order a run writes them.
  EXPECT_EQ(Lines(AfterBanner(o.err)), lines);
  // The status the page's text before the block gives, in its section.
  const Names page = Lines(SourceDocument("doc/durvo.cnf.5"));
  std::string before;
  for (int i = shown.line - 1; i > 0 && page[i - 1].rfind(".Sh ", 0) != 0; --i) {
    before = page[i - 1] + " " + before;
  }
  std::smatch status;
  ASSERT_TRUE(std::regex_search(before, status, std::regex("exit status is ([0-9]+)"))) << before;
  EXPECT_EQ(o.status, std::stoi(status[1])) << Describe(o);
}

// The part of the /c listing that durvo.cnf(5) shows is what a run prints
// for src/ when the starting directory skips object and temporary files
// and obj/ everywhere, and src/ saves only C sources from 1 March 2026 on
// and skips its own test/: global and local lists, the dates, stored
// upper case, each pattern followed by a blank.
TEST_F(ProgramShown, ShowConfigListingOfADirectory) {
  const DocExample shown = OneShown("doc/durvo.cnf.5", "(what /c prints)");
  const Names block = Lines(shown.text);
  ASSERT_FALSE(block.empty());
  File("durvo.cnf", "SkipAllFiles + *.o *.tmp\nSkipAllDirs + obj\n");
  File("src/durvo.cnf", "SaveFiles = *.c *.h\nDate = 3/1/2026\nSkipDirs + test\n");
  File("src/main.c");
  Profile("[durvo]\nTemp=@TEMP@\nDump=false\n");
  Outcome o = Run({"/t", "/c"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(AfterBanner(o.err), "") << Describe(o);
  // The listing of src/: from its first line to the empty line that ends it.
  Names listed;
  for (const std::string& line : Lines(o.out)) {
    if (line == block[0] || (!listed.empty() && !line.empty())) {
      listed.push_back(line);
    } else if (!listed.empty()) {
      break;
    }
  }
  EXPECT_EQ(listed, block) << o.out;
}

// The messages of durvo.ini(5) for a failed command are what a run writes
// for a tar that ends with status 2, one killed by signal 9, and one whose
// interpreter ($COMSPEC) does not exist; the page cuts each command short
// with "...", so each message must begin as the page's line does.
TEST_F(ProgramShown, CommandFailureMessages) {
  if (!ToolExists("tar")) DURVO_SKIP_WITHOUT("tar is not installed");
  const DocExample shown = OneShown("doc/durvo.ini.5", "(what durvo prints)");
  Names begins;
  for (const std::string& line : Lines(shown.text)) {
    ASSERT_TRUE(line.size() > 3 && line.compare(line.size() - 3, 3, "...") == 0) << line;
    begins.push_back(line.substr(0, line.size() - 3));
  }
  ASSERT_EQ(begins.size(), 3u) << shown.text;
  File("a.txt");
  // tar cannot make an archive in a directory that does not exist: status 2.
  Profile(
      "[durvo]\nTemp=@TEMP@\nPre=tar -cf @ROOT@/none/a.tar -T /dev/null\n"
      "Dump=tar -cf /dev/null -T \"%list%\" && kill -9 $$\n");
  Outcome o = Run(Launch{});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 1) << Describe(o);
  const Names failed = LinesStarting(o.err, "durvo: ");
  ASSERT_EQ(failed.size(), 2u) << o.err;
  Launch missing;
  missing.env = {"COMSPEC=" + root_ + "/no-such-shell"};
  Outcome o2 = Run(missing);
  ASSERT_TRUE(o2.exited) << Describe(o2);
  EXPECT_EQ(o2.status, 1) << Describe(o2);
  const Names notStarted = LinesStarting(o2.err, "durvo: ");
  ASSERT_FALSE(notStarted.empty()) << o2.err;
  const Names messages = {failed[0], failed[1], notStarted[0]};
  for (size_t i = 0; i < begins.size(); ++i) {
    EXPECT_EQ(messages[i].substr(0, begins[i].size()), begins[i]) << messages[i];
  }
}

// The value and its expansion of durvo.ini(5): on 9 August 2026, with HOME
// a home directory of the test's standing for /home/me and the default
// Temp, list 2 of the value is run as the page's second block says. The
// interpreter ($COMSPEC, started as "interpreter -c command") records the
// command instead of running it.
TEST_F(ProgramShown, PlaceholderExpansion) {
  if (!ToolExists("faketime")) DURVO_SKIP_WITHOUT("faketime is not installed");
  const std::vector<DocExample> shown = Shown("doc/durvo.ini.5", "(a value and its expansion)");
  ASSERT_EQ(shown.size(), 2u);
  const Names value = Lines(shown[0].text);
  ASSERT_EQ(value.size(), 1u) << shown[0].text;
  ASSERT_EQ(value[0].rfind("Dump=", 0), 0u) << value[0];
  const Names expansion = Lines(shown[1].text);
  ASSERT_EQ(expansion.size(), 1u) << shown[1].text;

  const std::string home = root_ + "/home/me";
  for (const std::string& dir : {root_ + "/home", home}) ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string log = root_ + "/commands";
  const std::string recorder = root_ + "/record";
  WriteAbs(recorder, "#!/bin/sh\n[ \"$1\" = -c ] || exit 9\nprintf '%s\\n' \"$2\" >>" + log + "\n");
  ASSERT_EQ(chmod(recorder.c_str(), 0700), 0);
  // A list line is longer than one byte: each file makes a list of its own.
  Profile("[durvo]\nFileSize=1\n" + value[0] + "\n");
  File("a.txt");
  File("b.txt");
  Launch launch;
  launch.prefix = {"faketime", "2026-08-09 12:00:00"};
  // A sanitized build would refuse faketime's library preloaded before its own.
  launch.env = {"HOME=" + home, "COMSPEC=" + recorder, "ASAN_OPTIONS=verify_asan_link_order=0"};
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_NE(o.out.find("Saving files in list #2...\n"), std::string::npos) << o.out;
  std::string expected = expansion[0];
  Replace(expected, "/home/me", home);
  const Names dumps = LinesStarting(Read(log), "tar ");
  ASSERT_GE(dumps.size(), 2u) << Read(log);
  EXPECT_EQ(dumps[1], expected);
}

// The README's synopsis is the usage that --help prints, line for line.
TEST_F(ProgramShown, SynopsisIsTheUsageOfHelp) {
  const DocExample shown = OneShown("README.md", "(the synopsis)");
  Outcome o = Run({"--help"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  Names usage;
  for (const std::string& line : Lines(o.out)) {
    const std::string::size_type at = line.find("durvo ");
    if (at == std::string::npos ||
        line.substr(0, at) != (usage.empty() ? "Usage: " : std::string(7, ' '))) {
      break;
    }
    usage.push_back(line.substr(at));
  }
  EXPECT_EQ(Lines(shown.text), usage) << o.out;
}

// The syntax of the two files, each form filled in, is what a run reads
// without a word: a durvo.cnf of every form takes effect (the /c listing
// shows its dates), a profile section of the form is a style /s selects.
TEST_F(ProgramShown, SyntaxOfTheFiles) {
  std::string cnf = OneShown("doc/durvo.cnf.5", "(the syntax)").text;
  ASSERT_NE(cnf.find("Keyword = pattern ...\n"), std::string::npos) << cnf;
  Replace(cnf, "Keyword", "SkipAllFiles");
  Replace(cnf, "pattern ...", "*.a *.b");
  Replace(cnf, "= date", "= 3/1/2026");
  File("durvo.cnf", cnf);
  File("keep.txt");
  std::string ini = OneShown("doc/durvo.ini.5", "(the syntax)").text;
  ASSERT_NE(ini.find("[style]\n"), std::string::npos) << ini;
  Replace(ini, "[style]", "[mine]");
  Replace(ini, "Key=value", "Dump=echo dumped %number%");
  Profile("[durvo]\nTemp=@TEMP@\nDump=false\n" + ini + "Temp=@TEMP@\n");
  Outcome o = Run({"/c", "/smine"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(AfterBanner(o.err), "") << Describe(o);
  for (const char* line :
       {"  Global Date           03/01/2026", "  Local Date            03/01/2026", "dumped 1"}) {
    EXPECT_NE(o.out.find(std::string("\n") + line + "\n"), std::string::npos) << line << o.out;
  }
}

// The part of the commands that durvo.ini(5) shows names each saved
// directory as the page says: it stands in the style of the page's
// example below it, gives the page's own example of a name (under the
// test's scratch directory), and gives /srv/a/b and /srv/a_b two names.
TEST_F(ProgramShown, DirectoryNameOfTheCommands) {
  const DocExample part = OneShown("doc/durvo.ini.5", "(a part of the commands below)");
  const Names lines = Lines(part.text);
  ASSERT_EQ(lines.size(), 1u) << part.text;
  const std::string page = SourceDocument("doc/durvo.ini.5");
  std::string style;
  for (const DocExample& example : ManExamples(page).examples) {
    if (example.line <= part.line || example.kind != "section") continue;
    style = example.text.substr(1, example.text.find(']') - 1);
    std::string inStyle = lines[0];
    Replace(inStyle, "/STYLE/", "/" + style + "/");
    EXPECT_NE(example.text.find(inStyle), std::string::npos) << example.text;
    break;
  }
  ASSERT_FALSE(style.empty()) << "no style below the part";
  std::smatch named;
  ASSERT_TRUE(
      std::regex_search(page, named, std::regex("\\.Pa (/[^ \n]+)\ngives\n\\.Pa ([^ \n]+) ")));
  const std::string path = named[1];
  const std::string name = named[2];
  // The scratch directory's own part of the name: its slashes turned.
  ASSERT_EQ(root_.find_first_of("_%"), std::string::npos) << root_;
  std::string rootName = root_;
  std::replace(rootName.begin(), rootName.end(), '/', '_');

  const std::string home = root_ + "/home/me";
  auto nameIn = [&](const std::string& dir) {
    const std::string cwd = root_ + dir;
    std::filesystem::create_directories(cwd);
    Spawn spawn;
    spawn.argv = {"/bin/sh", "-c", lines[0] + " && printf %s \"$d\""};
    spawn.env = {"HOME=" + home, "PATH=/usr/bin:/bin"};
    spawn.cwd = cwd;
    Outcome o = RunProcess(std::move(spawn));
    EXPECT_TRUE(o.exited && o.status == 0) << Describe(o);
    const std::string prefix = home + "/.local/share/durvo/backups/STYLE/";
    EXPECT_EQ(o.out.rfind(prefix, 0), 0u) << o.out;
    return o.out.substr(std::min(prefix.size(), o.out.size()));
  };
  EXPECT_EQ(nameIn(path), rootName + name);
  EXPECT_NE(nameIn("/srv/a/b"), nameIn("/srv/a_b"));
}

}  // namespace
}  // namespace program_test
