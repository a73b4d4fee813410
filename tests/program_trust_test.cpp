// The real program where it runs unattended on a machine it shares: files
// planted in a shared Temp by another user, a second run on the same Temp,
// Temp paths the shell would split or expand, a tree that changes under the
// walk, every kind of omission and its exit status, standard streams that
// are closed, full or broken, stop signals during a command, too little
// address space for a thread, long stored DOS attributes, rules files that
// try to drive the terminal, rules files, profiles, Temp directories and
// SaveList files of another user's making, and the lists and the dump
// command a killed run leaves behind.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fault_util.h"
#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

using Names = std::vector<std::string>;

// What an entry is, to prove that a run left it exactly as it was.
struct EntryState {
  bool exists = false;
  mode_t mode = 0;
  uid_t uid = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  std::string content;  // of a regular file
  std::string target;   // of a symbolic link
  bool operator==(const EntryState&) const = default;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

EntryState StateOf(const std::string& path) {
  EntryState s;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.mode = st.st_mode;
  s.uid = st.st_uid;
  s.inode = st.st_ino;
  s.links = st.st_nlink;
  if (S_ISREG(st.st_mode)) s.content = Slurp(path);
  if (S_ISLNK(st.st_mode)) {
    char buffer[4096];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    if (n > 0) s.target.assign(buffer, static_cast<size_t>(n));
  }
  return s;
}

// The names in a directory, sorted.
Names NamesIn(const std::string& dir) {
  Names names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.emplace_back(e->d_name);
      }
    }
    closedir(d);
  }
  return Sorted(names);
}

// The subdirectories of a directory in the order a directory read gives
// them, which is the order the walk enters them.
Names SubdirsInReadOrder(const std::string& dir) {
  Names names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      struct stat st;
      const std::string path = dir + "/" + e->d_name;
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
          lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        names.emplace_back(e->d_name);
      }
    }
    closedir(d);
  }
  return names;
}

// Reads what a FIFO opened without blocking receives until `until` shows up
// in it; false when it does not within the time.
bool AwaitFifo(int fd, const std::string& until, std::string& got, int seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (got.find(until) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char buffer[256];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      // The writer is gone; a FIFO reports that until the next one comes.
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  return true;
}

class ProgramTrust : public ProgramTest {
 protected:
  // The error reporter's block for a path.
  static std::string Report(const std::string& path, const std::string& reason) {
    return "\ndurvo: " + path + ": " + reason + "\n\n";
  }

  Names ListLines(int n = 1) const {
    return Sorted(Lines(Read(outDir_ + "/list" + std::to_string(n) + ".txt")));
  }

  Names Reported(const std::string& name) const {
    return Sorted(ReportedPaths(Read(TempFile(name))));
  }

  // A fresh, empty tree.
  void NewTree() {
    RemoveTree(tree_);
    ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
  }

  // The file a command of the profile touches, to prove whether it ran.
  std::string Marker() const { return root_ + "/ran"; }

  // top.txt, d/in.txt and e/e.txt, and a launch that, once the walk is in
  // d, moves d into `elsewhere` (made here) and the tree to tree-moved.
  Launch MovesWhileInD(const std::string& elsewhere) {
    File("top.txt");
    File("d/in.txt");
    File("e/e.txt");
    EXPECT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    Launch launch;
    launch.env = ShimEnv(Shim());
    launch.env.push_back("FAULT_MOVE_ON_ENTER=d");
    launch.env.push_back("FAULT_MOVE=.=" + elsewhere + "/d," + tree_ + "=" + root_ + "/tree-moved");
    return launch;
  }

  // The preloaded fault library, built once per test.
  const std::string& Shim() {
    if (shim_.empty()) shim_ = BuildFaultShim(root_);
    return shim_;
  }

  std::string shim_;
};

// ---------------------------------------------------------------------------
// A Temp directory shared with another user.

class ProgramSharedTemp : public ProgramTrust {
 protected:
  void SetUp() override {
    ProgramTrust::SetUp();
    if (HasFatalFailure()) return;
    const Unprivileged& how = FindUnprivileged();
    if (how.prefix.empty() || how.prefix[0] != "setpriv") {
      DURVO_SKIP_WITHOUT("a second user: setpriv cannot change the user here");
    }
    std::string why;
    // The program too may lie below /tmp (a checkout there).
    binaryDir_ = DURVO_BINARY;
    binaryDir_.erase(binaryDir_.rfind('/'));
    if (!tmp_.Enter({root_, binaryDir_}, why)) DURVO_SKIP_WITHOUT("a private /tmp: " + why);
  }

  void TearDown() override {
    tmp_.Leave();
    ProgramTrust::TearDown();
  }

  // Runs a shell script as the other user (kNobody), in /tmp.
  static void AsOther(const std::string& script) {
    Outcome o = RunTool({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                         "/bin/sh", "-c", script},
                        "/tmp");
    ASSERT_TRUE(o.exited && o.status == 0) << script << "\n" << Describe(o);
  }

  // Empties the shared /tmp but for the scratch directory bound into it.
  void ClearTmp() {
    auto holds = [](const std::string& path, const std::string& kept) {
      return kept == path || kept.rfind(path + "/", 0) == 0;
    };
    for (const std::string& name : NamesIn("/tmp")) {
      const std::string path = "/tmp/" + name;
      if (!holds(path, root_) && !holds(path, binaryDir_)) RemoveTree(path);
    }
  }

  PrivateTmp tmp_;
  std::string binaryDir_;  // kept reachable inside, and never cleared
};

// Whatever another user put under the name of a list, report or lock file
// in a shared Temp (their own world-writable file, a second name of a file
// of ours, a link, a FIFO, a directory) is refused with the report of its
// path before anything runs, and left exactly as it was; nothing hangs.
TEST_F(ProgramSharedTemp, PlantedEntriesAreRefusedAndLeftAlone) {
  Profile("[durvo]\nTemp=/tmp\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n");
  File("a.txt", "mine");
  const std::string ours = "/tmp/ours";

  struct Kind {
    const char* what;
    std::function<void(const std::string&)> plant;
    std::vector<std::string> reasons;      // for list and report files
    std::vector<std::string> lockReasons;  // for durvo.lck; empty: not tried
  };
  const std::string exists = "File exists";
  const std::string loop = "Too many levels of symbolic links";
  // The lock file is opened with O_CREAT, which the system itself may refuse
  // for another user's entry in a sticky directory (fs.protected_regular,
  // fs.protected_fifos, and links on recent kernels).
  const std::string denied = "Permission denied";
  const std::vector<Kind> kinds = {
      {"another user's file of mode 0666",
       [](const std::string& p) { AsOther("echo theirs > " + p + " && chmod 666 " + p); },
       {exists},
       {exists, denied}},
      {"a second name of a file of ours",
       [&](const std::string& p) { ASSERT_EQ(link(ours.c_str(), p.c_str()), 0) << p; },
       {exists},
       {}},
      {"another user's link to a file of ours",
       [&](const std::string& p) { AsOther("ln -s " + ours + " " + p); },
       {loop},
       {loop, denied}},
      {"another user's FIFO",
       [](const std::string& p) { AsOther("mkfifo -m 666 " + p); },
       {exists},
       {exists, denied}},
      {"another user's directory",
       [](const std::string& p) { AsOther("mkdir " + p); },
       {exists},
       {"Is a directory"}},
  };
  struct Name {
    std::string name;
    std::vector<std::string> args;
  };
  const std::vector<Name> names = {
      {"durvo1.txt", {}}, {"unsaved.txt", {}}, {"saved.txt", {"/t"}}, {"durvo.lck", {}}};

  for (const Name& n : names) {
    for (const Kind& k : kinds) {
      const bool lock = n.name == "durvo.lck";
      const std::vector<std::string>& reasons = lock ? k.lockReasons : k.reasons;
      if (reasons.empty()) continue;
      SCOPED_TRACE(n.name + ": " + k.what);
      ClearTmp();
      RemoveTree(Marker());
      WriteAbs(ours, "ours\n");
      ASSERT_EQ(chmod(ours.c_str(), 0600), 0);
      const std::string planted = "/tmp/" + n.name;
      k.plant(planted);
      const EntryState before = StateOf(planted);
      const EntryState oursBefore = StateOf(ours);
      ASSERT_TRUE(before.exists);

      Launch launch;
      launch.args = n.args;
      launch.timeoutSeconds = 10;
      Outcome o = Run(launch);
      ASSERT_TRUE(o.exited) << Describe(o);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, "Processing .\n");
      const std::string err = AfterBanner(o.err);
      EXPECT_TRUE(std::any_of(reasons.begin(), reasons.end(), [&](const std::string& r) {
        return err == Report(planted, r);
      })) << err;
      EXPECT_FALSE(Exists(Marker())) << "a command ran";
      EXPECT_TRUE(StateOf(planted) == before) << "the planted entry was changed";
      EXPECT_TRUE(StateOf(ours) == oursBefore) << "our file was changed through it";
    }
  }
}

// The list wildcard 'TEMP/durvo'*.txt matches another user's files in a
// shared Temp too: the final deletion takes only the user's own plain files,
// so that a run as root leaves /tmp/durvo-notes.txt of another user alone,
// and another user's directory /tmp/durvoX.txt makes nothing fail.
TEST_F(ProgramSharedTemp, FinalDeletionSparesOtherUsersFiles) {
  Profile("[durvo]\nTemp=/tmp\nSaveList=@OUT@/copies/\nDump=cp %list% @OUT@/list%number%.txt\n");
  ASSERT_EQ(mkdir((outDir_ + "/copies").c_str(), 0700), 0);
  File("a.txt");
  AsOther("echo notes > /tmp/durvo-notes.txt && mkdir /tmp/durvoX.txt");
  const EntryState notes = StateOf("/tmp/durvo-notes.txt");

  Outcome o = Run(Launch{});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(AfterBanner(o.err), "");
  EXPECT_EQ(ListLines(), Names{"a.txt"});
  EXPECT_TRUE(StateOf("/tmp/durvo-notes.txt") == notes) << "another user's file was deleted";
  EXPECT_TRUE(Exists("/tmp/durvoX.txt"));
  EXPECT_FALSE(Exists("/tmp/durvo1.txt"));
  // The copy of the lists takes the run's own list, and nothing of theirs.
  EXPECT_EQ(Sorted(RegularFiles(outDir_ + "/copies")), Names{"durvo1.txt"});
}

// ---------------------------------------------------------------------------
// One run at a time per Temp directory.

// A run held by its Pre command keeps a second run with the same Temp off:
// that one says so and ends with 1 before it writes or runs anything, and
// the first run's archive holds exactly its own selection. Once the first
// run has ended, the Temp directory is free again.
TEST_F(ProgramTrust, SecondRunWithTheSameTempIsRefused) {
  const std::string ready = root_ + "/ready";
  const std::string gate = root_ + "/gate";
  ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // The held style's Pre keeps the gate open (so that the test can open it
  // without waiting), says it is there, and waits for a line through it.
  const std::string dump =
      "Dump=tar -cf @OUT@/archive%number%.tar --verbatim-files-from -T %list%\n";
  Profile(
      "[held]\nTemp=@TEMP@\n"
      "Pre=exec 3<>@ROOT@/gate; echo held > @ROOT@/ready; read go <&3\n" +
      dump + "[durvo]\nTemp=@TEMP@\nPre=echo $$ >> @ROOT@/pre-ran\n" + dump);
  File("a/one.txt", "1");
  File("a/deeper/two.txt", "22");
  File("b/three.txt", "333");
  File("b/four.txt", "4444");

  const int readyFd = open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readyFd, 0);
  Launch first;
  first.args = {"/sheld", "a"};
  Started running = Start(first);
  std::string got;
  const bool held = AwaitFifo(readyFd, "held", got);
  close(readyFd);
  if (!held) {
    Outcome o = Collect(running);
    FAIL() << "the first run never reached its Pre command\n" << Describe(o);
  }

  std::map<std::string, EntryState> before;
  for (const std::string& name : NamesIn(temp_)) before[name] = StateOf(TempFile(name));
  Launch second;
  second.args = {"b"};
  second.timeoutSeconds = 10;
  Outcome refused = Run(second);
  std::map<std::string, EntryState> after;
  for (const std::string& name : NamesIn(temp_)) after[name] = StateOf(TempFile(name));

  const int gateFd = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(gateFd, 0) << std::strerror(errno);
  ASSERT_EQ(write(gateFd, "go\n", 3), 3);
  close(gateFd);
  Outcome o = Collect(running);

  ASSERT_TRUE(refused.exited) << Describe(refused);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "Processing b\n");
  EXPECT_EQ(AfterBanner(refused.err),
            "durvo: " + TempFile("durvo.lck") + ": in use by another run\n");
  EXPECT_TRUE(before == after) << "the refused run changed the Temp directory";
  EXPECT_FALSE(Exists(root_ + "/pre-ran")) << "the refused run ran its Pre command";

  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Processing a\nSaving files in list #1...\n2 files (3 bytes) saved.\n\n\n");
  EXPECT_EQ(TarNames(outDir_ + "/archive1.tar"), (Names{"deeper/two.txt", "one.txt"}));

  // The lock file stays, and locks nothing once its run is over.
  EXPECT_TRUE(Exists(TempFile("durvo.lck")));
  Outcome later = Run(second);
  ASSERT_TRUE(later.exited) << Describe(later);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(Lines(Read(root_ + "/pre-ran")).size(), 1u);
  EXPECT_EQ(TarNames(outDir_ + "/archive1.tar"), (Names{"four.txt", "three.txt"}));
}

// The copy and the deletion take only the names durvo makes: the user's own
// files in Temp that only look like lists stay where they are, and are not
// copied.
TEST_F(ProgramTrust, OnlyListsAreCopiedAndDeleted) {
  Profile("[durvo]\nTemp=@TEMP@\nSaveList=@OUT@\nDump=true\n");
  File("x.txt", "xx");
  const std::vector<std::string> alike = {"durvo-notes.txt", "durvo-2025-plan.txt", "durvo.txt",
                                          "durvo1a.txt", "durvo 2.txt"};
  for (const std::string& name : alike) WriteAbs(TempFile(name), "mine\n");
  Outcome o = Run(Launch{});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_EQ(NamesIn(outDir_), Names{"durvo1.txt"});
  Names expected = alike;
  expected.push_back("durvo.lck");
  EXPECT_EQ(NamesIn(temp_), Sorted(expected));
  for (const std::string& name : alike) EXPECT_EQ(Read(TempFile(name)), "mine\n") << name;
}

// ---------------------------------------------------------------------------
// Temp paths that hold what the shell treats specially.

// The fixed copy and deletion commands name the list base quoted: a Temp
// path with a blank, a quote, a semicolon, a command substitution or a
// pattern character copies and deletes the run's own lists and nothing
// else. The decoys are what the same commands with the base unquoted would
// have deleted or run.
TEST_F(ProgramTrust, TempPathsTheShellWouldSplitOrExpand) {
  struct Case {
    const char* what;
    std::string dir;                  // the Temp directory, under the scratch root
    std::vector<std::string> decoys;  // files that must stay, from the scratch root
    std::vector<std::string> never;   // what must not come to exist
  };
  const std::vector<Case> cases = {
      // rm -f ROOT/my lists/durvo*.txt, run in the tree
      {"a blank", "my lists", {"my", "tree/lists/durvo-notes.txt"}, {}},
      {"a single quote", "it's", {}, {}},
      // rm -f ROOT/a;touch pwned;b/durvo*.txt
      {"semicolons", "a;touch pwned;b", {"tree/b/durvo2.txt"}, {"tree/pwned"}},
      {"a command substitution", "$(touch pwned)", {}, {"tree/pwned"}},
      // rm -f ROOT/st*r/durvo*.txt
      {"a pattern", "st*r", {"stXr/durvo1.txt", "stXr/durvo-old.txt"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewTree();
    RemoveTree(outDir_);
    ASSERT_EQ(mkdir(outDir_.c_str(), 0755), 0);
    File("x.txt", "xx");
    File("sub/y.txt", "y");
    const std::string temp = root_ + "/" + c.dir;
    RemoveTree(temp);
    ASSERT_EQ(mkdir(temp.c_str(), 0755), 0);
    for (const std::string& decoy : c.decoys) {
      const std::string path = root_ + "/" + decoy;
      const std::string::size_type slash = path.rfind('/');
      Outcome made = RunTool({"mkdir", "-p", path.substr(0, slash)});
      ASSERT_TRUE(made.exited && made.status == 0);
      WriteAbs(path, "decoy\n");
    }
    const Names selection = RegularFiles(tree_);
    long long bytes = 0;
    for (const std::string& file : selection)
      bytes += static_cast<long long>(Read(At(file)).size());
    Profile("[durvo]\nTemp=@ROOT@/" + c.dir + "\nSaveList=@OUT@\nDump=true\n");

    Outcome o = Run(Launch{});
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(AfterBanner(o.err), "");
    EXPECT_EQ(o.out, "Processing .\nSaving list files...\nSaving files in list #1...\n" +
                         std::to_string(selection.size()) + " files (" + std::to_string(bytes) +
                         " bytes) saved.\n\n");
    EXPECT_EQ(NamesIn(outDir_), Names{"durvo1.txt"});
    EXPECT_EQ(Sorted(Lines(Read(outDir_ + "/durvo1.txt"))), selection);
    EXPECT_EQ(NamesIn(temp), Names{"durvo.lck"}) << "the lists were not deleted";
    for (const std::string& decoy : c.decoys) {
      EXPECT_EQ(Read(root_ + "/" + decoy), "decoy\n") << decoy;
    }
    for (const std::string& path : c.never) EXPECT_FALSE(Exists(root_ + "/" + path)) << path;
  }
}

// ---------------------------------------------------------------------------
// A tree that changes under the walk.

// A subdirectory swapped, between the directory read and the step into it,
// for a link to a directory outside the tree, or for another directory
// moved in under its name: it is not entered, it is reported with its path
// from the starting directory, the rest of the tree is saved, and the dump
// command runs in the starting directory.
TEST_F(ProgramTrust, DirectorySwappedBeforeTheStepIntoIt) {
  if (Shim().empty()) DURVO_SKIP_WITHOUT("no C compiler to build the preloaded library");
  Profile("[durvo]\nTemp=@TEMP@\nDump=cp %list% @OUT@/list%number%.txt && pwd -P > @OUT@/pwd\n");
  struct Case {
    const char* what;
    const char* how;  // FAULT_SWAP_LINK or FAULT_SWAP_WITH
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a link to a directory outside", "FAULT_SWAP_LINK", "Not a directory"},
      {"a directory from outside moved in", "FAULT_SWAP_WITH", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewTree();
    const std::string outside = root_ + "/outside";
    const std::string away = root_ + "/away";
    RemoveTree(outside);
    RemoveTree(away);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((outside + "/deeper").c_str(), 0755), 0);
    WriteAbs(outside + "/secret.txt", "secret");
    WriteAbs(outside + "/deeper/secret2.txt", "secret");
    File("top.txt");
    File("sub/before.txt");
    File("sub/victim/inside.txt");
    File("sub/other/last.txt");
    File("later/l.txt");

    Launch launch;
    launch.env = ShimEnv(Shim());
    launch.env.push_back("FAULT_SWAP_DIR=victim");
    launch.env.push_back("FAULT_SWAP_AWAY=" + away);
    launch.env.push_back(std::string(c.how) + "=" + outside);
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    ASSERT_TRUE(Exists(away + "/inside.txt")) << "the library did not act";
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_EQ(AfterBanner(o.err), Report("sub/victim", c.reason));
    EXPECT_EQ(ListLines(),
              (Names{"later/l.txt", "sub/before.txt", "sub/other/last.txt", "top.txt"}));
    EXPECT_EQ(Read(outDir_ + "/pwd"), tree_ + "\n");
  }
}

// The directory the walk is in is moved elsewhere, so that ".." from it
// leads out of the tree, into a directory whose subdirectories have the
// names of the tree's own. The walk finds its way back by the path from
// the starting directory: the subdirectories after the moved one are still
// saved, nothing outside the tree is, and the dump command runs in the
// starting directory.
TEST_F(ProgramTrust, DirectoryMovedWhileTheWalkIsInIt) {
  if (Shim().empty()) DURVO_SKIP_WITHOUT("no C compiler to build the preloaded library");
  Profile("[durvo]\nTemp=@TEMP@\nDump=cp %list% @OUT@/list%number%.txt && pwd -P > @OUT@/pwd\n");
  for (const std::string& parent : Names{"", "p"}) {
    SCOPED_TRACE("below " + (parent.empty() ? std::string(".") : parent));
    NewTree();
    const std::string elsewhere = root_ + "/elsewhere";
    RemoveTree(elsewhere);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    const std::string prefix = parent.empty() ? "" : parent + "/";
    File("top.txt");
    File(prefix + "file.txt");
    for (const char* s : {"s1", "s2", "s3", "s4"}) {
      File(prefix + s + "/in-" + s + ".txt");
      File(prefix + s + "/deeper/more.txt");
      ASSERT_EQ(mkdir((elsewhere + "/" + s).c_str(), 0755), 0);
      WriteAbs(elsewhere + "/" + s + "/secret.txt", "secret");
    }
    WriteAbs(elsewhere + "/secret.txt", "secret");
    // The first subdirectory the walk enters moves; the others come after.
    const Names order = SubdirsInReadOrder(At(parent));
    ASSERT_FALSE(order.empty());
    const std::string moved = order.front();
    RemoveTree(elsewhere + "/" + moved);
    const Names selection = RegularFiles(tree_);

    Launch launch;
    launch.env = ShimEnv(Shim());
    launch.env.push_back("FAULT_MOVE_ON_ENTER=" + moved);
    launch.env.push_back("FAULT_MOVE=.=" + elsewhere + "/" + moved);
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    ASSERT_FALSE(Exists(At(prefix + moved))) << "the library did not act";
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(AfterBanner(o.err), "");
    // The moved directory's own files were read where it had gone, under
    // the path where the walk met it.
    EXPECT_EQ(ListLines(), selection);
    EXPECT_EQ(Read(outDir_ + "/pwd"), tree_ + "\n");
  }
}

// The way back up is by descriptor, to the very directory the walk came
// from: a subdirectory moved out of the tree while the walk is inside it,
// and the starting directory moved as well, leave the walk on its course.
// It lists what it met, ends where it started (wherever that is now), and
// the commands run there.
TEST_F(ProgramTrust, WayBackHeldThroughMoves) {
  if (Shim().empty()) DURVO_SKIP_WITHOUT("no C compiler to build the preloaded library");
  Profile("[durvo]\nTemp=@TEMP@\nDump=cp %list% @OUT@/list%number%.txt && pwd -P > @OUT@/pwd\n");
  const std::string elsewhere = root_ + "/elsewhere";
  Launch launch = MovesWhileInD(elsewhere);
  WriteAbs(elsewhere + "/decoy.txt", "decoy");
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o);
  ASSERT_TRUE(Exists(elsewhere + "/d/in.txt")) << "the library did not act";
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(AfterBanner(o.err), "");
  EXPECT_EQ(ListLines(), (Names{"d/in.txt", "e/e.txt", "top.txt"}));
  EXPECT_EQ(Read(outDir_ + "/pwd"), root_ + "/tree-moved\n");
}

// When the way back by descriptor is refused, the walk climbs by name and
// checks where it got. When that check fails and the starting directory
// cannot be found by its path either (it was moved too), the walk cannot go
// on where it belongs: the run says where it lost its way, runs nothing,
// deletes the cycle's lists and ends with 1.
TEST_F(ProgramTrust, WayBackLostEndsTheRun) {
  if (Shim().empty()) DURVO_SKIP_WITHOUT("no C compiler to build the preloaded library");
  Profile("[durvo]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=touch @ROOT@/ran\n");
  const std::string elsewhere = root_ + "/elsewhere";
  Launch launch = MovesWhileInD(elsewhere);
  launch.env.push_back("FAULT_FCHDIR_EACCES=tree-moved");
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o);
  ASSERT_TRUE(Exists(elsewhere + "/d/in.txt")) << "the library did not act";
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "Processing .\n");
  // The way back from d, then the way back to where the run started.
  EXPECT_EQ(AfterBanner(o.err), Report(tree_, "No such file or directory") + "durvo: " + tree_ +
                                    ": cannot return to the starting directory\n");
  EXPECT_FALSE(Exists(Marker())) << "a command ran";
  // After a fatal error the list is left as written, closed: it shows how
  // far the run got; only a stop signal takes the lists away.
  EXPECT_EQ(NamesIn(temp_), (Names{"durvo.lck", "durvo1.txt", "unsaved.txt"}));
}

// ---------------------------------------------------------------------------
// Exit status.

// Each kind of omission alone makes a finished run end with 2, reported
// with its path from the starting directory, while the rest is saved; a
// clean run ends with 0; a failed command with an omission ends with 1,
// and so does a profile too large to read, which leaves no dump command.
TEST_F(ProgramTrust, EachOmissionEndsWithStatusTwo) {
  if (Shim().empty()) DURVO_SKIP_WITHOUT("no C compiler to build the preloaded library");
  if (FindUnprivileged().prefix.empty()) {
    DURVO_SKIP_WITHOUT("no way to run without privileges here");
  }
  const std::string longDir(254, 'd');
  std::string deepPath;  // 16 levels of it, from the starting directory
  for (int i = 0; i < 16; ++i) deepPath += longDir + "/";
  const std::string longFile = "file-beyond-the-limit";

  struct Case {
    const char* what;
    std::function<void()> build;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::vector<std::string> env = {};
    bool asNobody = false;
    std::string profile = "";
  };
  const std::string defaultProfile =
      "[durvo]\nTemp=@TEMP@\nDump=cp %list% @OUT@/list%number%.txt\n";
  const std::vector<Case> cases = {
      {"a clean run", [] {}, {"/t"}, 0, ""},
      {"a missing directory argument",
       [] {},
       {"/t", "nope", "."},
       2,
       Report("nope", "No such file or directory")},
      {"a directory that cannot be read",
       [&] {
         Dir("docs/old/private");
         File("docs/old/private/p.txt");
         ASSERT_EQ(chmod(At("docs/old/private").c_str(), 0), 0);
       },
       {"/t"},
       2,
       Report("docs/old/private", "Permission denied"),
       {},
       true},
      {"a name with a control character",
       [&] { File("sub/bad\x01name"); },
       {"/t"},
       2,
       "durvo: sub/bad\\x01name: file name holds a control character; not saved\n"},
      {"a path too long",
       [&] {
         int fd = open(tree_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         for (int i = 0; i < 16; ++i) {
           ASSERT_EQ(mkdirat(fd, longDir.c_str(), 0755), 0);
           int child = openat(fd, longDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
           close(fd);
           ASSERT_GE(child, 0);
           fd = child;
         }
         for (const std::string& name : {longFile, std::string("ok")}) {
           int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
           ASSERT_GE(f, 0);
           close(f);
         }
         close(fd);
       },
       {"/t"},
       2,
       "durvo: " + deepPath + longFile + ": path too long; not saved\n"},
      {"a faulty durvo.cnf line",
       [&] { File("sub/durvo.cnf", "SkipFiles = *.o\nBogus = x\n"); },
       {"/t"},
       2,
       "sub/durvo.cnf, line 2: Bogus: Unknown keyword\n"},
      {"a durvo.cnf of 100 GB",
       [&] {
         File("sub/durvo.cnf");
         ASSERT_EQ(truncate(At("sub/durvo.cnf").c_str(), 100LL << 30), 0) << std::strerror(errno);
       },
       {"/t"},
       2,
       Report("sub/durvo.cnf", "File too large")},
      {"a status call failing otherwise than for a vanished entry",
       [&] { File("sub/flaky.txt"); },
       {"/t"},
       2,
       Report("sub/flaky.txt", "Permission denied"),
       {"FAULT_STAT_EACCES=flaky.txt"}},
      {"a failed command and an omission",
       [] {},
       {"nope", "."},
       1,
       Report("nope", "No such file or directory") +
           "durvo: command failed with exit status 1: false\n",
       {},
       false,
       "[durvo]\nTemp=@TEMP@\nDump=false\n"},
      {"a profile of 100 GB",
       [&] { ASSERT_EQ(truncate(profilePath_.c_str(), 100LL << 30), 0); },
       {"/t"},
       1,
       Report(profilePath_, "File too large") + "Error: no dump command for style \"durvo\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NewTree();
    Profile(c.profile.empty() ? defaultProfile : c.profile);
    File("a.txt");
    c.build();
    if (HasFatalFailure()) return;
    RemoveTree(TempFile("saved.txt"));

    Launch launch;
    launch.args = c.args;
    if (!c.env.empty()) {
      launch.env = ShimEnv(Shim());
      launch.env.insert(launch.env.end(), c.env.begin(), c.env.end());
    }
    if (c.asNobody) {
      ASSERT_TRUE(AsNobody(launch, root_));
    }
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o).substr(0, 3000);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(AfterBanner(o.err), c.err);
    if (c.status != 1) {
      const Names saved = Reported("saved.txt");
      EXPECT_NE(std::find(saved.begin(), saved.end(), "a.txt"), saved.end())
          << "the rest was not saved";
    }
    if (std::string(c.what).find("status call") != std::string::npos) {
      // Listed but not looked at: it may be a file to save.
      EXPECT_NE(o.out.find("1 modified files unsaved.\n"), std::string::npos) << o.out;
    }
    // Root again owns what the unprivileged run was given.
    RunTool({"chown", "-R", "0:0", root_});
  }
}

// ---------------------------------------------------------------------------
// Standard streams.

// Standard descriptors closed at the start are not taken by the lock, list
// or report files: nothing the console or a command prints lands in them.
TEST_F(ProgramTrust, ClosedStandardDescriptors) {
  Profile(
      "[durvo]\nTemp=@TEMP@\n"
      "Dump=cp %list% @OUT@/list%number%.txt; echo dump-out; echo dump-err >&2\n");
  File("a.txt", "aa");
  File("sub/b.txt", "b");
  File("ro.txt", "r");
  ReadOnly("ro.txt");

  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    SCOPED_TRACE("closed: " + std::to_string(closed.size()));
    for (const std::string& name : NamesIn(temp_)) RemoveTree(TempFile(name));
    RemoveTree(outDir_ + "/list1.txt");
    Launch launch;
    launch.closedFds = closed;
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
    if (closed.size() == 1) {
      EXPECT_EQ(AfterBanner(o.err), "dump-err\n");
    } else {
      EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(ListLines(), (Names{"a.txt", "sub/b.txt"}));
    EXPECT_EQ(Reported("unsaved.txt"), Names{"ro.txt"});
    EXPECT_EQ(Lines(Read(TempFile("unsaved.txt"))).size(), 2u) << Read(TempFile("unsaved.txt"));
    EXPECT_EQ(Read(TempFile("durvo.lck")), "");
  }
}

// Standard output that takes nothing (a full device, a pipe nobody reads):
// the cycle is done, the write error is reported, the status is 1, and a
// closed pipe does not kill the run.
TEST_F(ProgramTrust, StandardOutputThatCannotBeWritten) {
  File("a.txt", "aa");
  struct Case {
    const char* what;
    std::string file;
    bool brokenPipe;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a full device", "/dev/full", false, "No space left on device"},
      {"a pipe nobody reads", "", true, "Broken pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(outDir_ + "/list1.txt");
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"/t"}}) {
      Launch launch;
      launch.args = args;
      launch.outFile = c.file;
      launch.outBrokenPipe = c.brokenPipe;
      Outcome o = Run(launch);
      ASSERT_TRUE(o.exited) << Describe(o);
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(AfterBanner(o.err), Report("standard output", c.reason));
    }
    EXPECT_EQ(ListLines(), Names{"a.txt"});
    EXPECT_EQ(Reported("saved.txt"), Names{"a.txt"});
  }
}

// ---------------------------------------------------------------------------
// Stop signals.

// Waits for the end of a process that is not a child of this one (through
// `pidfd` where the system gives one); false when it still runs after the
// time.
bool AwaitEnd(pid_t pid, int pidfd, int seconds) {
  if (pidfd >= 0) {
    struct pollfd p = {pidfd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&p, 1, seconds * 1000);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::string::size_type close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0)) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A stop signal while a dump command runs, sent to durvo alone or to its
// whole process group: the command and what it started end too, nothing
// more runs, the lists are gone from Temp, and durvo says so and ends with
// 128 plus the signal number.
TEST_F(ProgramTrust, StopSignalDuringACommand) {
  const std::string ready = root_ + "/ready";
  // The command's own child says where it is, then becomes a long sleep:
  // left alone it would outlive durvo.
  Profile(
      "[durvo]\nTemp=@TEMP@\n"
      "Dump=cp %list% @OUT@/list%number%.txt; "
      "sh -c 'echo $$ > @ROOT@/ready; exec sleep 30' >/dev/null 2>&1; touch @ROOT@/ran\n"
      "Post=touch @ROOT@/ran\n");
  File("a.txt");
  File("sub/b.txt");

  struct Case {
    const char* what;
    int signal;
    bool group;
  };
  const std::vector<Case> cases = {
      {"SIGINT to durvo alone", SIGINT, false},
      {"SIGTERM to durvo alone", SIGTERM, false},
      {"SIGHUP to durvo alone", SIGHUP, false},
      {"SIGTERM to the process group", SIGTERM, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(ready);
    ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
    const int readyFd = open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readyFd, 0);
    Launch launch;
    launch.ownProcessGroup = true;
    launch.timeoutSeconds = 20;
    Started running = Start(launch);
    std::string got;
    const bool inCommand = AwaitFifo(readyFd, "\n", got);
    close(readyFd);
    const pid_t child = inCommand ? static_cast<pid_t>(std::stol(got)) : -1;
    const int pidfd = inCommand ? static_cast<int>(syscall(SYS_pidfd_open, child, 0)) : -1;
    if (inCommand) kill(c.group ? -running.pid : running.pid, c.signal);
    Outcome o = Collect(running);
    ASSERT_TRUE(inCommand) << Describe(o);

    const bool childEnded = AwaitEnd(child, pidfd, 5);
    if (!childEnded) kill(child, SIGKILL);
    if (pidfd >= 0) close(pidfd);
    EXPECT_TRUE(childEnded) << "the command's child runs on";
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 128 + c.signal);
    const Names err = Lines(AfterBanner(o.err));
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "durvo: interrupted");
    EXPECT_EQ(o.out.find(" saved."), std::string::npos) << o.out;
    EXPECT_TRUE(Exists(outDir_ + "/list1.txt")) << "the signal came before the command";
    for (const std::string& name : NamesIn(temp_)) {
      EXPECT_TRUE(name.rfind("durvo", 0) != 0 || name == "durvo.lck") << name << " is left";
    }
    EXPECT_FALSE(Exists(Marker())) << "the run went on after the signal";
  }
}

// ---------------------------------------------------------------------------
// Resources.

// An address space too small for a thread's stack (64 MiB here), and at
// the low end too small for much else. At every limit at which the program
// can be loaded at all, the run either saves everything with status 0 or
// says what failed and ends with 1, and is never killed by a signal. The
// limits step finely just above the lowest one that loads, where the first
// allocations of the run fail one by one.
TEST_F(ProgramTrust, AddressSpaceTooSmallForThreads) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows";
#endif
#endif
  if (!ToolExists("prlimit")) DURVO_SKIP_WITHOUT("prlimit");
  for (const char* name : {"a.txt", "b/b.txt", "b/c/c.txt", "d/d.txt", "e/e.txt", "f/g/h.txt"}) {
    File(name, "12");
  }
  const Names selection = RegularFiles(tree_);
  constexpr long long kKiB = 1 << 10;
  constexpr long long kMiB = 1 << 20;
  constexpr long long kStack = 64 * kMiB;

  int loaded = 0;
  int saved = 0;           // below the size of one thread's stack
  long long fineEnd = -1;  // the end of the fine steps, once the program loads
  for (long long limit = 4 * kMiB; limit <= 6 * kStack;) {
    SCOPED_TRACE("address space " + std::to_string(limit / kKiB) + " KiB");
    RemoveTree(outDir_ + "/list1.txt");
    Launch launch;
    launch.prefix = {"prlimit", "--as=" + std::to_string(limit),
                     "--stack=" + std::to_string(kStack), "--"};
    Outcome o = Run(launch);
    const bool loads = !(o.exited && o.status == 127 &&
                         o.err.find("error while loading shared libraries") != std::string::npos);
    // With no memory left even for the exception that would report it, the
    // C++ runtime ends the process itself; nothing of the run can help that.
    const bool runtimeGaveUp =
        o.signal == SIGABRT && o.err == "terminate called without an active exception\n";
    if (loads && !runtimeGaveUp) {
      ++loaded;
      if (fineEnd < 0) fineEnd = limit + 2 * kMiB;
      ASSERT_TRUE(o.exited) << Describe(o);
      if (o.status == 0) {
        EXPECT_EQ(ListLines(), selection);
        EXPECT_EQ(AfterBanner(o.err), "");
        if (limit < kStack) ++saved;
      } else {
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(AfterBanner(o.err), "") << "failed without a word: " << o.err;
      }
    }
    limit += fineEnd < 0       ? 256 * kKiB
             : limit < fineEnd ? 64 * kKiB
             : limit < kStack  ? 2 * kMiB
                               : kStack / 2;
  }
  EXPECT_GT(loaded, 0);
  // Where not even one thread fits, the walk reads every directory itself.
  EXPECT_GT(saved, 0);
}

// ---------------------------------------------------------------------------
// Stored DOS attributes and rules files.

// Stored DOS attribute values longer than 64 bytes, in the text form padded
// with NUL bytes and in Samba's binary form, are decoded like short ones:
// read-only and hidden files are reported, not saved.
TEST_F(ProgramTrust, LongStoredDosAttributes) {
  auto hex = [](const std::string& bytes) {
    std::string out = "0x";
    for (unsigned char b : bytes) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", b);
      out += two;
    }
    return out;
  };
  auto text = [](const std::string& value, size_t length) {
    std::string bytes = value;
    bytes.resize(length, '\0');
    return bytes;
  };
  // Versions 4 and 5: empty text, version at 2, valid flags at 8, attribute
  // at 12.
  auto samba = [](unsigned attrib, size_t length) {
    std::string bytes(length, '\0');
    bytes[2] = 5;
    bytes[4] = 5;
    bytes[8] = 1;
    bytes[12] = static_cast<char>(attrib);
    return bytes;
  };
  const std::vector<std::pair<std::string, std::string>> values = {
      {"text-ro-100", text("0x21", 100)},
      {"text-hidden-300", text("0x22", 300)},
      {"samba-ro-100", samba(0x21, 100)},
      {"samba-system-1000", samba(0x24, 1000)},
  };
  File("plain");
  for (const auto& [name, bytes] : values) {
    File(name);
    if (!SetfattrDos(name, hex(bytes))) {
      DURVO_SKIP_WITHOUT("setfattr, or user extended attributes on " + scratchBase_);
    }
  }
  Outcome o = Run({"/t"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Reported("saved.txt"), Names{"plain"});
  EXPECT_EQ(Reported("unsaved.txt"),
            (Names{"samba-ro-100", "samba-system-1000", "text-hidden-300", "text-ro-100"}));
}

// Escape sequences in a durvo.cnf line (clear the screen, set the window
// title) reach neither the error line nor the /c listing raw.
TEST_F(ProgramTrust, EscapeSequencesInConfigurationLines) {
  File("durvo.cnf",
       "\x1b[2J\x1b]0;owned\x07 = x\n"
       "SkipFiles = *.o \x1b[31mred\n");
  File("a.txt");
  Outcome o = Run({"/t", "/c"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 2);  // the faulty line is left out
  EXPECT_EQ(AfterBanner(o.err), "durvo.cnf, line 1: \\x1B[2J\\x1B]0;owned\\x07: Unknown keyword\n");
  for (const std::string* text : {&o.out, &o.err}) {
    EXPECT_EQ(text->find_first_of("\x1b\x07"), std::string::npos) << *text;
  }
  EXPECT_NE(o.out.find("*.O \\x1B[31MRED "), std::string::npos) << o.out;
}

// The empty unsaved report is removed at the end of the cycle; one that a
// Post command already removed is no failure, one that it replaced with
// something that cannot be removed so is reported, and neither changes the
// status.
TEST_F(ProgramTrust, EmptyReportRemovedByAPostCommand) {
  File("a.txt");
  struct Case {
    const char* what;
    std::string post;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"removed", "rm -f @TEMP@/unsaved.txt", ""},
      {"replaced by a directory", "rm -f @TEMP@/unsaved.txt && mkdir @TEMP@/unsaved.txt",
       Report(TempFile("unsaved.txt"), "Is a directory")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(TempFile("unsaved.txt"));
    Profile("[durvo]\nTemp=@TEMP@\nDump=cp %list% @OUT@/list%number%.txt\nPost=" + c.post + "\n");
    Outcome o = Run(Launch{});
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Processing .\nSaving files in list #1...\n1 files (1 bytes) saved.\n\n");
    EXPECT_EQ(AfterBanner(o.err), c.err);
    EXPECT_EQ(ListLines(), Names{"a.txt"});
  }
}

// ---------------------------------------------------------------------------
// What another user made: rules files, profiles, Temp directories and
// files in a SaveList destination.

// Another user's durvo.cnf links to a pipe of the kernel's that never ends
// (the tracer's trace_pipe, a "regular file"), to the page map of the
// process that reads it (a regular file of size 0 that holds 256 GiB), and
// to a file only root may read: none of them is followed, each directory
// is left out and reported at once, and nothing of the root-only file
// reaches a message. Root's own links to the pipe and the page map are
// followed, and still neither wait nor read past 64 MiB.
TEST_F(ProgramSharedTemp, RuleFileLinksOfAnotherUserAreNotFollowed) {
  const std::string tracing = "/tmp/tracing";
  ASSERT_EQ(mkdir(tracing.c_str(), 0755), 0);
  // tracefs is one for the whole system: mounted again here, and gone with
  // this mount namespace.
  const bool tracefs = mount("nodev", tracing.c_str(), "tracefs", 0, nullptr) == 0 &&
                       Exists(tracing + "/trace_pipe");
  WriteAbs("/tmp/rootsecret", "root:$6$notahash:19000:0:99999:7:::\n");
  ASSERT_EQ(chmod("/tmp/rootsecret", 0600), 0);
  std::string plant = "mkdir /tmp/home && cd /tmp/home && mkdir plain secret pagemap && ";
  plant += "echo k > plain/keep.txt && echo s > secret/s.txt && echo p > pagemap/p.txt && ";
  plant += "ln -s /tmp/rootsecret secret/durvo.cnf && ln -s /proc/self/pagemap pagemap/durvo.cnf";
  if (tracefs) {
    plant +=
        " && mkdir pipe && echo t > pipe/t.txt && ln -s " + tracing + "/trace_pipe pipe/durvo.cnf";
  }
  AsOther(plant);
  for (const char* own : {"own-pagemap", "own-pipe"}) {
    const std::string dir = std::string("/tmp/home/") + own;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    WriteAbs(dir + "/o.txt", "o");
  }
  ASSERT_EQ(symlink("/proc/self/pagemap", "/tmp/home/own-pagemap/durvo.cnf"), 0);
  if (tracefs) {
    ASSERT_EQ(symlink((tracing + "/trace_pipe").c_str(), "/tmp/home/own-pipe/durvo.cnf"), 0);
  }

  Launch launch;
  launch.args = {"/t", "--", "/tmp/home"};
  launch.timeoutSeconds = 20;
  const auto began = std::chrono::steady_clock::now();
  Outcome o = Run(launch);
  const auto took = std::chrono::steady_clock::now() - began;
  if (tracefs) umount2(tracing.c_str(), MNT_DETACH);
  ASSERT_TRUE(o.exited) << Describe(o).substr(0, 3000);
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(o.status, 2);
  const std::string notRegular = "Not a regular file";
  std::vector<std::string> blocks = {Report("/tmp/home/secret/durvo.cnf", notRegular),
                                     Report("/tmp/home/pagemap/durvo.cnf", notRegular),
                                     Report("/tmp/home/own-pagemap/durvo.cnf", "File too large")};
  if (tracefs) {
    blocks.push_back(Report("/tmp/home/pipe/durvo.cnf", notRegular));
    blocks.push_back(Report("/tmp/home/own-pipe/durvo.cnf", "Resource temporarily unavailable"));
  }
  std::string rest;
  EXPECT_TRUE(TakeBlocks(AfterBanner(o.err), blocks, rest)) << o.err;
  EXPECT_EQ(rest, "");
  EXPECT_EQ(o.err.find("notahash"), std::string::npos) << "the root-only file was read";
  EXPECT_EQ(Reported("saved.txt"), Names{"plain/keep.txt"});
  if (!tracefs) GTEST_SKIP() << "no tracefs to mount here: the kernel's pipe was not tried";
}

// A Temp directory that another user could rename, replace or write into,
// or one below such a directory, is not used: the run says so before it
// makes anything there (not even the default Temp below a home directory
// of another user's, as sudo -E gives it) and ends with 1, no command run.
// A relative Temp is judged in each cycle's starting directory. A sticky
// directory of root's, as /tmp is, may be Temp.
TEST_F(ProgramSharedTemp, TempOfAnotherUserIsNotUsed) {
  File("a.txt");
  struct Case {
    const char* what;
    std::string temp;  // the style's Temp; empty: the default
    std::string subject;
    std::vector<std::string> args = {};
    std::vector<std::string> env = {};
    std::string out = "Processing .\n";
  };
  const std::string rootDir = root_ + "/first/proj";  // a starting directory of root's
  const std::vector<Case> cases = {
      {"another user's directory", "/tmp/x", "/tmp/x"},
      {"a directory of root's in another user's", "/tmp/x/durvo", "/tmp/x/durvo"},
      {"root's directory that every user may write", "/tmp/open", "/tmp/open"},
      {"another user's link to root's directory", "/tmp/link", "/tmp/link"},
      {"the default below another user's home",
       "",
       "/tmp/home/.cache/durvo",
       {},
       {"HOME=/tmp/home"}},
      {"a relative Temp beside another user's starting directory",
       "../lists",
       "../lists",
       {"--", rootDir, "/tmp/home/proj"},
       {},
       "Processing " + rootDir + "\nSaving files in list #1...\n1 files (1 bytes) saved.\n\n\n" +
           "Processing /tmp/home/proj\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearTmp();
    RemoveTree(Marker());
    RemoveTree(root_ + "/first");
    for (const std::string& dir : {root_ + "/first", rootDir, root_ + "/first/lists"}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0) << dir;
    }
    WriteAbs(rootDir + "/r.txt", "r");
    AsOther("mkdir /tmp/x /tmp/home /tmp/home/proj && ln -s /tmp/rootdir /tmp/link");
    for (const char* dir : {"/tmp/x/durvo", "/tmp/open", "/tmp/rootdir", "/tmp/home/lists"}) {
      ASSERT_EQ(mkdir(dir, 0755), 0) << dir;
    }
    ASSERT_EQ(chmod("/tmp/open", 0777), 0);
    Profile((c.temp.empty() ? std::string("[durvo]\n") : "[durvo]\nTemp=" + c.temp + "\n") +
            "Dump=touch @ROOT@/ran-%number%\n");
    const std::map<std::string, Names> before = {
        {"/tmp/x", NamesIn("/tmp/x")},       {"/tmp/x/durvo", NamesIn("/tmp/x/durvo")},
        {"/tmp/open", NamesIn("/tmp/open")}, {"/tmp/rootdir", NamesIn("/tmp/rootdir")},
        {"/tmp/home", NamesIn("/tmp/home")}, {"/tmp/home/lists", NamesIn("/tmp/home/lists")}};

    Launch launch;
    launch.args = c.args;
    launch.env = c.env;
    launch.timeoutSeconds = 10;
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(AfterBanner(o.err),
              "durvo: " + c.subject + ": not used: another user may change it\n");
    for (const auto& [dir, names] : before) EXPECT_EQ(NamesIn(dir), names) << dir;
    // Only the relative case's first cycle, in root's own directory, ran.
    EXPECT_EQ(Exists(root_ + "/ran-1"), !c.args.empty());
    RemoveTree(root_ + "/ran-1");
  }

  // A sticky directory of root's, such as /tmp itself, is trusted.
  ASSERT_EQ(mkdir("/tmp/sticky", 01777), 0);
  ASSERT_EQ(chmod("/tmp/sticky", 01777), 0);
  Profile("[durvo]\nTemp=/tmp/sticky\nDump=cp %list% @OUT@/list%number%.txt\n");
  Outcome o = Run(Launch{});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ListLines(), Names{"a.txt"});
}

// Files and links another user put in a shared SaveList destination under
// the names of the copies are never written through: each is removed
// before its copy is made, and the copies are root's, readable by root
// only.
TEST_F(ProgramSharedTemp, SaveListNeverWritesThroughWhatIsThere) {
  Profile("[durvo]\nTemp=@TEMP@\nFileSize=1\nSaveList=/tmp/\nDump=true\n");
  File("a.txt", "a");
  File("b.txt", "b");
  WriteAbs("/tmp/victim", "root's own\n");
  AsOther(
      "echo theirs > /tmp/durvo1.txt && chmod 666 /tmp/durvo1.txt && "
      "ln -s /tmp/victim /tmp/durvo2.txt");
  // The planted file itself, whatever becomes of its name.
  const int planted = open("/tmp/durvo1.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(planted, 0);

  Outcome o = Run(Launch{});
  char buffer[64];
  const ssize_t n = pread(planted, buffer, sizeof buffer, 0);
  close(planted);
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "theirs\n")
      << "the planted file was written through";
  EXPECT_EQ(Read("/tmp/victim"), "root's own\n") << "the planted link was written through";
  Names copied;
  for (const char* name : {"/tmp/durvo1.txt", "/tmp/durvo2.txt"}) {
    const EntryState copy = StateOf(name);
    EXPECT_TRUE(S_ISREG(copy.mode)) << name;
    EXPECT_EQ(copy.uid, 0u) << name;
    EXPECT_EQ(copy.mode & 07777, 0600u) << name;
    copied.push_back(copy.content);
  }
  EXPECT_EQ(Sorted(copied), (Names{"a.txt\n", "b.txt\n"}));
}

// A profile whose commands another user may have written, named by DURVO
// or found in the user's configuration directory, is not used: the run
// says so, runs nothing and ends with 1. One of the user's own that only
// the user may write is used.
TEST_F(ProgramTrust, ProfileOfAnotherUserIsNotUsed) {
  constexpr unsigned kOther = 65534;  // nobody, and the group nogroup
  File("a.txt");
  const std::string text = "[durvo]\nTemp=" + temp_ + "\nPre=touch " + Marker() +
                           "\nDump=cp %list% " + outDir_ + "/list%number%.txt\n";
  const std::string config = root_ + "/config";
  const std::string found = config + "/durvo/durvo.ini";
  struct Case {
    const char* what;
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool inConfigDir;  // found through XDG_CONFIG_HOME rather than named by DURVO
    bool used;
  };
  const std::vector<Case> cases = {
      {"another user's", kOther, kOther, 0644, false, false},
      {"another user's, in the configuration directory", kOther, kOther, 0644, true, false},
      {"root's, that every user may write", 0, 0, 0666, false, false},
      {"root's, that a group with another member may write", 0, kOther, 0664, false, false},
      {"root's, that only root may write", 0, 0, 0644, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveTree(Marker());
    RemoveTree(config);
    RemoveTree(outDir_ + "/list1.txt");
    ASSERT_EQ(RunTool({"mkdir", "-p", config + "/durvo"}).status, 0);
    const std::string path = c.inConfigDir ? found : profilePath_;
    WriteAbs(path, text);
    if (chown(path.c_str(), c.uid, c.gid) != 0) DURVO_SKIP_WITHOUT("root, to give a file away");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);

    Launch launch;
    launch.profile = !c.inConfigDir;
    launch.env = {"XDG_CONFIG_HOME=" + config};
    Outcome o = Run(launch);
    ASSERT_TRUE(o.exited) << Describe(o);
    if (c.used) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(ListLines(), Names{"a.txt"});
      continue;
    }
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(AfterBanner(o.err),
              "durvo: " + path + ": not used: belongs to another user or others may write it\n");
    EXPECT_FALSE(Exists(Marker())) << "a command of the profile ran";
    EXPECT_FALSE(Exists(TempFile("unsaved.txt")));
  }
}

// Lists that a run killed with SIGKILL left in Temp are removed once the
// next run holds the lock: neither the copy to SaveList nor %lists% takes
// them, and what only looks like a list (durvo-notes.txt) stays.
TEST_F(ProgramTrust, ListsOfAKilledRunAreRemoved) {
  Profile("[durvo]\nTemp=@TEMP@\nSaveList=@OUT@/copies/\nDump=cat %lists% > @OUT@/all.txt\n");
  ASSERT_EQ(mkdir((outDir_ + "/copies").c_str(), 0700), 0);
  File("a.txt");
  File("sub/b.txt");
  for (int n = 1; n <= 5; ++n) {
    const std::string stale = TempFile("durvo" + std::to_string(n) + ".txt");
    WriteAbs(stale, "stale" + std::to_string(n) + ".txt\n");
    ASSERT_EQ(chmod(stale.c_str(), 0600), 0);
  }
  WriteAbs(TempFile("durvo-notes.txt"), "notes\n");

  Outcome o = Run(Launch{});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Processing .\nSaving list files...\nSaving files in list #1...\n"
            "2 files (2 bytes) saved.\n\n");
  // %lists% is the style's own pattern, and takes durvo-notes.txt too.
  EXPECT_EQ(Sorted(Lines(Read(outDir_ + "/all.txt"))), (Names{"a.txt", "notes", "sub/b.txt"}));
  EXPECT_EQ(NamesIn(outDir_ + "/copies"), Names{"durvo1.txt"});
  EXPECT_EQ(NamesIn(temp_), (Names{"durvo-notes.txt", "durvo.lck"}));
  EXPECT_EQ(Read(TempFile("durvo-notes.txt")), "notes\n");
}

// A dump command that outlives a durvo killed with SIGKILL still holds the
// lock of its Temp directory: the next run with that Temp is refused, ends
// with 1 and runs nothing, until that command is gone.
TEST_F(ProgramTrust, DumpOfAKilledRunKeepsTheNextRunOff) {
  const std::string ready = root_ + "/ready";
  ASSERT_EQ(mkfifo(ready.c_str(), 0600), 0);
  Profile(
      "[slow]\nTemp=@TEMP@\nDump=echo $$ > @ROOT@/ready; exec sleep 30 >/dev/null 2>&1\n"
      "[durvo]\nTemp=@TEMP@\nPre=touch @ROOT@/ran\nDump=cp %list% @OUT@/list%number%.txt\n");
  File("a.txt");
  const int readyFd = open(ready.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(readyFd, 0);
  Launch slow;
  slow.args = {"/sslow"};
  slow.ownProcessGroup = true;
  Started running = Start(slow);
  std::string got;
  const bool inDump = AwaitFifo(readyFd, "\n", got);
  close(readyFd);
  if (inDump) kill(running.pid, SIGKILL);  // durvo alone
  Outcome killed = Collect(running);
  ASSERT_TRUE(inDump) << Describe(killed);
  const pid_t dump = static_cast<pid_t>(std::stol(got));
  ASSERT_EQ(kill(dump, 0), 0) << "the dump command did not outlive durvo";

  Outcome refused = Run(Launch{});
  kill(dump, SIGKILL);
  ASSERT_TRUE(refused.exited) << Describe(refused);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "Processing .\n");
  EXPECT_EQ(AfterBanner(refused.err),
            "durvo: " + TempFile("durvo.lck") + ": in use by another run\n");
  EXPECT_FALSE(Exists(Marker())) << "the refused run ran its Pre command";

  // Once the command is gone, the Temp directory is free.
  const int lock = open(TempFile("durvo.lck").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  for (int i = 0; i < 500 && flock(lock, LOCK_EX | LOCK_NB) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(lock);
  Outcome later = Run(Launch{});
  ASSERT_TRUE(later.exited) << Describe(later);
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_EQ(ListLines(), Names{"a.txt"});
}

}  // namespace
}  // namespace program_test
