// The examples of the manual pages and the README, taken from the
// documents themselves and run, in the order a reader meets them, in a
// scratch home directory with a small tree of letters, pictures and
// sources, durvo on PATH and the sample profile as the user's own. What a
// mark says decides how a block is run (tests/doc_examples.h): shell
// commands must end with status 0, a profile or a style section becomes
// the profile of the commands after it, a durvo.cnf is written where its
// first comment line says and must select what the mark says, crontab
// lines are run as cron runs them and must print nothing unless the run
// failed, a systemd service's command is run as the unit would run it on
// a Sunday and on a Monday. A document whose example fails fails here.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/doc_examples.h"
#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

const std::string kSample = std::string(DURVO_SOURCE_DIR) + "/sample/durvo.ini";

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The value of `key=` among a mark's words, split at commas.
Names MarkList(const DocExample& example, const std::string& key) {
  for (const std::string& word : example.words) {
    if (word.rfind(key + "=", 0) == 0) return Split(word.substr(key.size() + 1), ',');
  }
  return {};
}

bool Contains(const Names& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool MarkHas(const DocExample& example, const std::string& word) {
  return Contains(example.words, word);
}

// The days of the week of a crontab day-of-week field (0 and 7 Sunday).
std::set<int> Weekdays(const std::string& field) {
  std::set<int> days;
  for (const std::string& item : Split(field, ',')) {
    if (item == "*") {
      for (int d = 0; d < 7; ++d) days.insert(d);
      continue;
    }
    const std::string::size_type dash = item.find('-');
    const int from = std::stoi(item.substr(0, dash));
    const int to = dash == std::string::npos ? from : std::stoi(item.substr(dash + 1));
    for (int d = from; d <= to; ++d) days.insert(d % 7);
  }
  return days;
}

struct Document {
  std::string path;  // from the source tree's root
  bool man = true;
};

const std::vector<Document> kDocuments = {
    {"README.md", false},
    {"doc/durvo.1"},
    {"doc/durvo.cnf.5"},
    {"doc/durvo.ini.5"},
};

void PrintTo(const Document& doc, std::ostream* out) {
  *out << doc.path;
}

DocText Examples(const Document& doc) {
  const std::string text = SourceDocument(doc.path);
  return doc.man ? ManExamples(text) : MarkdownExamples(text);
}

class ProgramDocs : public ProgramTest, public ::testing::WithParamInterface<Document> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    home_ = root_ + "/home/me";
    bin_ = root_ + "/bin";
    for (const std::string& dir : {root_ + "/home", home_, bin_, root_ + "/media",
                                   root_ + "/media/backup", root_ + "/run"}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    }
    ASSERT_EQ(symlink(DURVO_BINARY, (bin_ + "/durvo").c_str()), 0);
    // The home directory the examples speak of.
    for (const std::string file : {"letters/bank.odt",
                                   "letters/old.doc",
                                   "letters/draft.txt",
                                   "Pictures/garden.jpg",
                                   "Photos/new.jpg",
                                   "Photos/old.jpg",
                                   "src/main.c",
                                   "src/main.o",
                                   "src/README.md",
                                   "src/Makefile",
                                   "src/notes.txt",
                                   "src/build/gen.c",
                                   "src/node_modules/m.c",
                                   "Downloads/big.iso",
                                   "work/Downloads/keep.txt",
                                   "work/tmp/scratch.txt",
                                   "tmp/scratch.txt",
                                   "cache/page.html",
                                   "docs/plan.txt",
                                   "notes.txt",
                                   "notes.tmp",
                                   "report.odt"}) {
      HomeFile(file, file + "\n");
      homeFiles_.push_back(file);
    }
    MtimeHome("Photos/new.jpg", 2026, 6, 1);
    MtimeHome("Photos/old.jpg", 2020, 6, 1);
    profile_ = Read(kSample);
  }

  void HomeFile(const std::string& rel, const std::string& content) {
    const std::string path = home_ + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    WriteAbs(path, content);
  }

  void MtimeHome(const std::string& rel, int year, int month, int day) {
    const std::string saved = tree_;
    tree_ = home_;
    Mtime(rel, year, month, day);
    tree_ = saved;
  }

  // The places of the examples that lie outside the home directory, and
  // where they are in the scratch directory.
  std::string Placed(std::string text) const {
    Replace(text, "/usr/share/doc/durvo/examples/durvo.ini", kSample);
    Replace(text, "/media/backup", root_ + "/media/backup");
    return text;
  }

  std::vector<std::string> Env() const {
    const char* path = std::getenv("PATH");
    return {"HOME=" + home_, "PATH=" + bin_ + ":" + (path != nullptr ? path : "/usr/bin:/bin"),
            "LOGNAME=me", "USER=me", "SHELL=/bin/sh", "TZ=UTC", "LC_ALL=C.UTF-8",
            // A sanitized build would refuse faketime's library preloaded
            // before its own.
            "ASAN_OPTIONS=verify_asan_link_order=0"};
  }

  // A shell script run in the home directory, as a user types it (`-e`:
  // every command must succeed) or as cron runs a line.
  Outcome Shell(const std::string& script, bool stopAtFailure = true,
                std::vector<std::string> prefix = {}) {
    fs::create_directories(home_ + "/.config/durvo");
    WriteAbs(home_ + "/.config/durvo/durvo.ini", profile_);
    Spawn spawn;
    spawn.argv = std::move(prefix);
    spawn.argv.insert(spawn.argv.end(), {"/bin/sh", stopAtFailure ? "-ec" : "-c", script});
    spawn.env = Env();
    spawn.cwd = home_;
    spawn.timeoutSeconds = 120;
    return RunProcess(std::move(spawn));
  }

  // What a test run of the home directory would save, relative to it.
  Names HomeSelection() {
    Outcome o = Shell("durvo /t -- ~");
    EXPECT_TRUE(o.exited && o.status == 0) << Describe(o);
    EXPECT_EQ(AfterBanner(o.err), "") << Describe(o);
    return Sorted(ReportedPaths(Read(home_ + "/.cache/durvo/saved.txt")));
  }

  // The archives the styles have made so far, relative to their directory.
  Names Backups() const {
    Names names;
    const std::string root = home_ + "/.local/share/durvo/backups";
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file()) names.push_back(it->path().lexically_relative(root).string());
    }
    return Sorted(names);
  }

  void RunShell(const DocExample& example);
  void RunUsers(const DocExample& example);
  void RunCnf(const DocExample& example);
  void RunCrontab(const DocExample& example);
  void RunUnit(const DocExample& example);

  std::string home_;
  std::string bin_;
  std::string profile_;  // what ~/.config/durvo/durvo.ini holds for the next example
  Names homeFiles_;
  Names units_;  // the unit files written, for systemd's own check
};

void ProgramDocs::RunShell(const DocExample& example) {
  if (MarkHas(example, "root")) {
    RunUsers(example);
    return;
  }
  Outcome o = Shell(Placed(example.text));
  EXPECT_TRUE(o.exited && o.status == 0) << example.text << Describe(o);
  EXPECT_EQ(o.err.find("Error:"), std::string::npos) << example.text << o.err;
}

// A shell example of root's that runs durvo as other users, named by the
// mark: each user is made for the run alone, in a mount namespace of its
// own that sees a password file with the users in it and durvo where a
// login shell's PATH finds it. Each user's tree must then be saved by that
// user, in that user's home directory, and hold that user's files only.
void ProgramDocs::RunUsers(const DocExample& example) {
  if (geteuid() != 0) DURVO_SKIP_WITHOUT("root, to run as other users");
  for (const char* tool : {"unshare", "runuser", "mount"}) {
    if (!ToolExists(tool)) DURVO_SKIP_WITHOUT(std::string(tool) + " is not installed");
  }
  if (!fs::is_directory("/usr/local/bin")) DURVO_SKIP_WITHOUT("no /usr/local/bin to bind over");
  const Names users = MarkList(example, "users");
  ASSERT_FALSE(users.empty()) << "the mark names the users";
  // The users must reach their homes.
  for (const std::string& dir : {root_, root_ + "/home"}) ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  std::string passwd = Read("/etc/passwd");
  std::vector<unsigned> uids;
  for (unsigned uid = 64000; uids.size() < users.size() && uid < 65000; ++uid) {
    if (getpwuid(uid) == nullptr) uids.push_back(uid);
  }
  ASSERT_EQ(uids.size(), users.size());
  for (size_t i = 0; i < users.size(); ++i) {
    const std::string home = root_ + "/home/" + users[i];
    WriteAbs((fs::create_directories(home + "/letters"), home + "/letters/" + users[i] + ".odt"),
             users[i] + "\n");
    fs::create_directories(home + "/.config/durvo");
    WriteAbs(home + "/.config/durvo/durvo.ini", Read(kSample));
    ASSERT_EQ(RunTool({"chown", "-R", std::to_string(uids[i]) + ":65534", home}).status, 0);
    ASSERT_EQ(chmod(home.c_str(), 0700), 0);
    passwd += users[i] + ":x:" + std::to_string(uids[i]) + ":65534::" + home + ":/bin/sh\n";
  }
  WriteAbs(root_ + "/passwd", passwd);
  const std::string localBin = root_ + "/local-bin";
  ASSERT_EQ(mkdir(localBin.c_str(), 0755), 0);
  fs::copy_file(DURVO_BINARY, localBin + "/durvo");

  Spawn spawn;
  spawn.argv = {"unshare",
                "--mount",
                "--propagation",
                "private",
                "/bin/sh",
                "-c",
                "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /usr/local/bin && "
                "cd / && exec /bin/sh -ec \"$3\"",
                "sh",
                root_ + "/passwd",
                localBin,
                example.text};
  spawn.env = Env();
  spawn.cwd = "/";
  spawn.timeoutSeconds = 120;
  Outcome o = RunProcess(std::move(spawn));
  ASSERT_TRUE(o.exited && o.status == 0) << Describe(o);

  for (size_t i = 0; i < users.size(); ++i) {
    SCOPED_TRACE(users[i]);
    Names archives;
    const std::string backups = root_ + "/home/" + users[i] + "/.local/share/durvo/backups";
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(backups, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file()) continue;
      archives.push_back(it->path().string());
      struct stat st;
      ASSERT_EQ(lstat(it->path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, uids[i]) << it->path() << ": not made by its user";
    }
    ASSERT_EQ(archives.size(), 1u) << backups;
    Outcome listed = RunTool({"tar", "-tzf", archives[0]});
    EXPECT_EQ(Sorted(Lines(listed.out)), (Names{"letters/" + users[i] + ".odt"}));
  }
}

// A durvo.cnf example: the files it names in its comment lines (or the
// mark), and the selection of the home directory with them.
void ProgramDocs::RunCnf(const DocExample& example) {
  std::string file = example.words.empty() || example.words[0].find('=') != std::string::npos
                         ? std::string()
                         : example.words[0];
  std::string content;
  bool placed = false;
  auto flush = [&] {
    if (file.empty()) return;
    ASSERT_EQ(file.rfind("~/", 0), 0u) << file;
    HomeFile(file.substr(2), content);
    homeFiles_.push_back(file.substr(2));
    placed = true;
  };
  for (const std::string& line : Lines(example.text)) {
    if (line.rfind("# ~/", 0) == 0 && line.size() > 10 &&
        line.compare(line.size() - 9, 9, "durvo.cnf") == 0) {
      flush();
      file = line.substr(2);
      content.clear();
      continue;
    }
    content += line + "\n";
  }
  flush();
  ASSERT_TRUE(placed) << "the example names the durvo.cnf it shows, in the mark or a comment";
  const Names selection = HomeSelection();
  for (const std::string& saved : MarkList(example, "saves")) {
    EXPECT_TRUE(Exists(home_ + "/" + saved)) << saved;
    EXPECT_EQ(std::count(selection.begin(), selection.end(), saved), 1) << saved;
  }
  for (const std::string& skipped : MarkList(example, "skips")) {
    EXPECT_TRUE(Exists(home_ + "/" + skipped)) << skipped;
    EXPECT_EQ(std::count(selection.begin(), selection.end(), skipped), 0) << skipped;
  }
}

// Crontab lines: each command run as cron runs it, from the home directory
// through /bin/sh, after cron's reading of '%'; silent when all is well,
// heard when the run fails. Together the lines make a full save on one
// day of the week and an incremental one on each other day.
void ProgramDocs::RunCrontab(const DocExample& example) {
  std::set<int> full;
  std::set<int> incremental;
  std::vector<std::string> commands;
  for (const std::string& line : Lines(example.text)) {
    std::istringstream in(line);
    std::string fields[5];
    for (std::string& field : fields) in >> field;
    std::string command;
    std::getline(in, command);
    command.erase(0, command.find_first_not_of(' '));
    ASSERT_FALSE(command.empty()) << line;
    // cron ends the command at a '%' and turns "\%" into '%'.
    std::string run;
    for (size_t i = 0; i < command.size(); ++i) {
      if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '%') {
        run += '%';
        ++i;
      } else {
        ASSERT_NE(command[i], '%') << "a '%' that cron takes for a line end: " << line;
        run += command[i];
      }
    }
    Outcome o = Shell(Placed(run), false);
    EXPECT_TRUE(o.exited && o.status == 0) << line << "\n" << Describe(o);
    EXPECT_EQ(o.out + o.err, "") << line << ": cron would mail this";
    const std::set<int> days = Weekdays(fields[4]);
    std::set<int>& into = run.find(" /i ") != std::string::npos ? incremental : full;
    for (int d : days) {
      EXPECT_TRUE(full.count(d) == 0 && incremental.count(d) == 0) << "day " << d << " twice";
      into.insert(d);
    }
    commands.push_back(run);
  }
  EXPECT_EQ(full.size(), 1u) << "one full save a week";
  EXPECT_EQ(full.size() + incremental.size(), 7u) << "a save every night";

  // A run that fails is heard: the archives' directory cannot be made.
  const std::string share = home_ + "/.local/share/durvo";
  fs::rename(share, share + ".aside");
  WriteAbs(share, "not a directory\n");
  for (const std::string& run : commands) {
    Outcome o = Shell(Placed(run), false);
    EXPECT_NE((o.out + o.err).find("durvo: command failed"), std::string::npos)
        << run << ": cron would mail nothing\n"
        << Describe(o);
  }
  fs::remove(share);
  fs::rename(share + ".aside", share);
}

// A systemd unit: written where the user's units go; a service's command
// is run as systemd would run it (its specifiers filled in), on a Sunday,
// when it must make a full save, and on a Monday, an incremental one.
void ProgramDocs::RunUnit(const DocExample& example) {
  ASSERT_FALSE(example.words.empty()) << "a unit example names its file";
  const std::string name = example.words[0];
  const std::string file = home_ + "/.config/systemd/user/" + name;
  fs::create_directories(fs::path(file).parent_path());
  WriteAbs(file, example.text);
  units_.push_back(file);
  if (name.size() < 8 || name.compare(name.size() - 8, 8, ".service") != 0) return;

  std::string command;
  for (const std::string& line : Lines(example.text)) {
    if (line.rfind("ExecStart=", 0) == 0) command = line.substr(10);
  }
  ASSERT_FALSE(command.empty()) << "no ExecStart in " << name;
  std::string run;
  for (size_t i = 0; i < command.size(); ++i) {
    const char next = i + 1 < command.size() ? command[i + 1] : '\0';
    if ((command[i] == '%' || command[i] == '$') && next == command[i]) {
      run += command[i++];
    } else if (command[i] == '%' && next == 'h') {
      run += home_;
      ++i;
    } else {
      ASSERT_NE(command[i], '%') << "a specifier this test does not fill in: " << command;
      ASSERT_NE(command[i], '$') << "a variable systemd would fill in: " << command;
      run += command[i];
    }
  }
  if (!ToolExists("faketime")) DURVO_SKIP_WITHOUT("faketime is not installed");
  const struct {
    const char* when;
    const char* made;
  } nights[] = {{"2026-08-09 02:30:00", "/full-"}, {"2026-08-10 02:30:00", "/incr-"}};
  for (const auto& night : nights) {
    const Names before = Backups();
    // The command line of ExecStart reads as a shell reads it.
    Outcome o = Shell(Placed(run), false, {"faketime", night.when});
    EXPECT_TRUE(o.exited && o.status == 0) << night.when << "\n" << Describe(o);
    Names made;
    for (const std::string& archive : Backups()) {
      if (!Contains(before, archive)) made.push_back(archive);
    }
    ASSERT_EQ(made.size(), 1u) << night.when << ": one new archive";
    EXPECT_NE(made[0].find(night.made), std::string::npos) << night.when << ": " << made[0];
  }
}

TEST_P(ProgramDocs, ExamplesWork) {
  for (const char* tool : {"tar", "zip", "rsync", "xargs", "sed", "setfattr"}) {
    if (!ToolExists(tool)) DURVO_SKIP_WITHOUT(std::string(tool) + " is not installed");
  }
  const DocText doc = Examples(GetParam());
  ASSERT_EQ(doc.faults, Names{});
  ASSERT_FALSE(doc.examples.empty());
  for (const DocExample& example : doc.examples) {
    SCOPED_TRACE(GetParam().path + ":" + std::to_string(example.line) + ": " + example.kind);
    if (example.kind == "profile") {
      profile_ = example.text;
    } else if (example.kind == "section") {
      profile_ = Read(kSample) + "\n" + example.text;
    } else if (example.kind == "sh") {
      RunShell(example);
    } else if (example.kind == "cnf") {
      RunCnf(example);
    } else if (example.kind == "crontab") {
      RunCrontab(example);
    } else if (example.kind == "unit") {
      RunUnit(example);
    }
    if (HasFatalFailure() || IsSkipped()) return;
  }
  // Nothing the examples made is saved by a save of the home directory:
  // the archives and lists lie where the walk does not go.
  for (const std::string& path : HomeSelection()) {
    EXPECT_TRUE(Contains(homeFiles_, path))
        << path << ": made by an example, and saved by the next save of the home directory";
  }
  // systemd's own reading of the units, where it is installed.
  if (!units_.empty() && ToolExists("systemd-analyze")) {
    Spawn spawn;
    spawn.argv = {"systemd-analyze", "--user", "verify", "--man=no"};
    spawn.argv.insert(spawn.argv.end(), units_.begin(), units_.end());
    spawn.env = Env();
    spawn.env.push_back("XDG_RUNTIME_DIR=" + root_ + "/run");
    Outcome o = RunProcess(std::move(spawn));
    EXPECT_TRUE(o.exited && o.status == 0 && o.err.empty()) << Describe(o);
  }
}

// Every style that a document's commands name, in a block or inline, is a
// style of the sample profile or of a profile or section the document
// shows.
TEST_P(ProgramDocs, CommandsNameStylesTheProfileHas) {
  const DocText doc = Examples(GetParam());
  Names styles = ProfileStyles(Read(kSample));
  Names commands = doc.inlineCommands;
  for (const DocExample& example : doc.examples) {
    if (example.kind == "profile" || example.kind == "section") {
      for (const std::string& s : ProfileStyles(example.text)) styles.push_back(s);
    }
    if (example.kind == "shown") continue;
    // A command begins with durvo, or holds it after a word such as exec.
    for (const std::string& line : Lines(example.text)) {
      for (std::string::size_type at = line.find("durvo /"); at != std::string::npos;
           at = line.find("durvo /", at + 1)) {
        if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '(' || line[at - 1] == '\'') {
          commands.push_back(line.substr(at));
        }
      }
    }
  }
  for (std::string& s : styles) s = Lower(s);
  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands) {
    const std::string style = Lower(StyleOf(command));
    EXPECT_TRUE(Contains(styles, style)) << command << ": the profile has no style " << style;
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, ProgramDocs, ::testing::ValuesIn(kDocuments),
                         [](const ::testing::TestParamInfo<Document>& info) {
                           std::string name = info.param.path;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// The extraction itself: a block without a mark, an unknown kind or escape
// is a fault; the roff escapes come out as the characters a reader sees.
TEST(DocExamples, FindsBlocksAndFaults) {
  const DocText man = ManExamples(
      ".Sh EXAMPLES\n"
      ".\\\" example: sh\n"
      ".Bd -literal -offset indent\n"
      "durvo /s zip \\-\\- \\(ti/a\\(aqb \\e\\&\n"
      ".Ed\n"
      ".Bd -literal\n"
      "x\n"
      ".Ed\n"
      ".\\\" example: tarball\n"
      ".Bd -literal\n"
      "\\(xx \\k\n"
      ".Ed\n"
      ".Ql durvo /ti /sweekly \\-\\- a\n");
  ASSERT_EQ(man.examples.size(), 2u);
  EXPECT_EQ(man.examples[0].text, "durvo /s zip -- ~/a'b \\\n");
  EXPECT_EQ(man.examples[0].line, 4);
  EXPECT_EQ(man.faults, (Names{"line 6: a literal block without an example mark",
                               "line 11: unknown escape \\(xx", "line 11: unknown escape \\k",
                               "line 9: unknown kind of example: tarball"}));
  EXPECT_EQ(man.inlineCommands, Names{"durvo /ti /sweekly -- a"});

  const DocText md = MarkdownExamples(
      "<!-- example: cnf ~/a/durvo.cnf saves=x -->\n"
      "```\nSaveFiles = *.c\n```\n"
      "Run `durvo /t\n/szip -- ~` or `ls`.\n"
      "```sh\nunmarked\n```\n");
  ASSERT_EQ(md.examples.size(), 1u);
  EXPECT_EQ(md.examples[0].kind, "cnf");
  EXPECT_EQ(md.examples[0].words, (Names{"~/a/durvo.cnf", "saves=x"}));
  EXPECT_EQ(md.faults, Names{"line 7: a fenced block without an example mark"});
  EXPECT_EQ(md.inlineCommands, Names{"durvo /t /szip -- ~"});

  for (const auto& [command, style] : std::vector<std::pair<std::string, std::string>>{
           {"durvo /t /c", "durvo"},
           {"durvo /s tar -- ~", "tar"},
           {"durvo /ti /sweekly", "weekly"},
           {"durvo /tsweekly x", "weekly"},
           {"durvo /D 2026-01-01 /s zip", "zip"},
           {"durvo /szip /sone", "one"},
           {"durvo -- /s tar", "durvo"},
           {"durvo docs /s tar", "durvo"},
       }) {
    EXPECT_EQ(StyleOf(command), style) << command;
  }
}

}  // namespace
}  // namespace program_test
