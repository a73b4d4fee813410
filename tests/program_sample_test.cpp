// The shipped sample profile, used as it is, on real trees: every style
// saves two directory arguments, each archive (or copy) is restored into a
// scratch directory and compared with durvo's own selection, names and
// contents, and nothing it makes can be read by another user. HOME is a
// scratch directory, so the archives and the default Temp lie there.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Names an archiver or a shell could take for something else.
const Names kAwkward = {
    "with blank.txt",     "-leading dash.txt", "--to-command=touch pwned", "-C",
    "quote ' and \".txt", "dollar $HOME.txt",  "back\\tslash.txt",         "Ünïcödé ß.txt",
    "sub dir/report.doc", "sub dir/-v",        "a/b/c/deep.txt",
};

class ProgramSample : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // A blank in HOME, and so in the default Temp and the archives' paths:
    // an unquoted %list% or $HOME would split there.
    home_ = root_ + "/my home";
    backups_ = home_ + "/backups/durvo";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    // Both trees: the awkward names, a link, a sparse file, and files the
    // rules leave out (hidden, read-only, a pattern of a durvo.cnf).
    for (const std::string dir : {"one", "two"}) {
      for (const std::string& name : kAwkward) File(dir + "/" + name, dir + ":" + name + "\n");
      Link("with blank.txt", dir + "/link.txt");
      File(dir + "/.hidden", "h");
      File(dir + "/ro.txt", "r");
      ReadOnly(dir + "/ro.txt");
      File(dir + "/durvo.cnf", "SkipAllFiles = *.o\n");
      File(dir + "/sub dir/skip.o", "o");
      ASSERT_EQ(RunTool({"sh", "-c",
                         "truncate -s 4M sparse.img && printf end >> sparse.img && "
                         "printf start | dd of=sparse.img conv=notrunc status=none"},
                        At(dir))
                    .status,
                0);
    }
  }

  Outcome RunSample(std::vector<std::string> args) {
    Launch launch;
    launch.profile = false;
    launch.env = {"DURVO=" + std::string(DURVO_SOURCE_DIR) + "/sample/durvo.ini", "HOME=" + home_};
    launch.args = std::move(args);
    launch.timeoutSeconds = 60;
    return Run(launch);
  }

  // What durvo selects in one tree for a style: the paths of saved.txt.
  Names Selection(const std::string& style, const std::string& dir, bool incremental = false) {
    std::vector<std::string> args = {"/t", "/s" + style};
    if (incremental) args.insert(args.begin(), "/i");
    args.push_back(dir);
    Outcome o = RunSample(args);
    EXPECT_TRUE(o.exited && o.status == 0) << Describe(o);
    return Sorted(ReportedPaths(Read(home_ + "/.cache/durvo/saved.txt")));
  }

  // Every entry but directories below `root`, relative, sorted.
  static Names Entries(const std::string& root) {
    Names names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_directory() || it->is_symlink()) {
        names.push_back(it->path().lexically_relative(root).string());
      }
    }
    EXPECT_FALSE(error) << root << ": " << error.message();
    return Sorted(names);
  }

  // The restored tree holds exactly the selection, each file with the
  // content of the original (through a link where the original is one).
  void ExpectRestored(const std::string& restored, const std::string& dir, const Names& selection) {
    EXPECT_EQ(Entries(restored), selection);
    for (const std::string& path : selection) {
      EXPECT_EQ(Read(restored + "/" + path), Read(At(dir + "/" + path))) << path;
    }
  }

  // No group or other bit on anything at the top of ~/backups/durvo (the
  // archives, the copies' directories, the list copies' directory) or on a
  // list copy, and the directory itself 0700.
  void ExpectPrivate() {
    struct stat st;
    ASSERT_EQ(lstat(backups_.c_str(), &st), 0) << backups_;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << backups_;
    for (const auto& entry : fs::directory_iterator(backups_)) {
      ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << entry.path() << " mode " << std::oct << st.st_mode;
      if (entry.path().filename() == "lists") {
        for (const auto& copy : fs::directory_iterator(entry.path())) {
          ASSERT_EQ(lstat(copy.path().c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 077, 0u) << copy.path();
        }
      }
    }
  }

  // The name the sample gives an archive of the tree `dir`: its absolute
  // path with every '/' made '_'.
  std::string Stem(const std::string& dir) const {
    std::string stem = At(dir);
    for (char& c : stem) {
      if (c == '/') c = '_';
    }
    return backups_ + "/" + stem;
  }

  std::string Today() const {
    Outcome o = RunTool({"date", "+%y%m%d"});
    return Lines(o.out).empty() ? std::string() : Lines(o.out)[0];
  }

  std::string Restore(const std::string& name) {
    std::string dir = root_ + "/restore-" + name;
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    return dir;
  }

  std::string home_;
  std::string backups_;
};

// Each archiving style on two directory arguments: two archives, each the
// selection of its own tree, restored name for name and byte for byte.
TEST_F(ProgramSample, EveryStyleRestoresItsSelection) {
  for (const char* tool : {"tar", "zip", "unzip", "rsync", "xargs", "truncate"}) {
    if (!ToolExists(tool)) DURVO_SKIP_WITHOUT(std::string(tool) + " is not installed");
  }
  const std::string today = Today();
  struct Case {
    std::vector<std::string> options;
    std::string style;
    // The restore of tree `dir`'s archive into `into`, a shell command.
    std::string (*restore)(const std::string& stem, const std::string& today,
                           const std::string& into);
    bool keepsLinks = true;  // cp copies what a link points to
  };
  const std::vector<Case> cases = {
      {{},
       "durvo",
       [](const std::string& s, const std::string& t, const std::string& into) {
         return "tar -xf '" + s + "-" + t + ".tar' -C '" + into + "'";
       }},
      {{"/sincremental"},
       "incremental",
       [](const std::string& s, const std::string& t, const std::string& into) {
         return "tar -xf '" + s + "-full-" + t + ".tar.gz' -C '" + into + "'";
       }},
      {{"/i", "/sincremental"},
       "incremental",
       [](const std::string& s, const std::string& t, const std::string& into) {
         return "tar -xf '" + s + "-incr-" + t + ".tar.gz' -C '" + into + "'";
       }},
      {{"/ssplit"},
       "split",
       [](const std::string& s, const std::string&, const std::string& into) {
         return "for p in '" + s + "-part-'*.tar; do tar -xf \"$p\" -C '" + into +
                "' || exit; done";
       }},
      {{"/skeeplists"},
       "keeplists",
       [](const std::string& s, const std::string& t, const std::string& into) {
         return "tar -xf '" + s + "-kept-" + t + ".tar' -C '" + into + "'";
       }},
      {{"/szip"},
       "zip",
       [](const std::string& s, const std::string& t, const std::string& into) {
         return "unzip -q '" + s + "-" + t + ".zip' -d '" + into + "'";
       }},
      {{"/srsync"},
       "rsync",
       [](const std::string& s, const std::string&, const std::string& into) {
         return "cp -a '" + s + "'/. '" + into + "'";
       }},
      {{"/i", "/srsync"},
       "rsync",
       [](const std::string& s, const std::string&, const std::string& into) {
         return "cp -a '" + s + "'/. '" + into + "'";
       }},
      {{"/scp"},
       "cp",
       [](const std::string& s, const std::string&, const std::string& into) {
         return "cp -a '" + s + "-copy'/. '" + into + "'";
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown + "one two");
    RemoveTree(home_ + "/backups");
    // No style's run sees what an earlier one recorded (ClearArchive).
    RemoveTree(home_ + "/.local/state");
    const bool incremental = !c.options.empty() && c.options[0] == "/i";
    const Names one = Selection(c.style, "one", incremental);
    const Names two = Selection(c.style, "two", incremental);
    ASSERT_FALSE(one.empty());
    // The selection is what the rules say; the restores are compared with it.
    EXPECT_EQ(std::count(one.begin(), one.end(), "ro.txt"), 0);
    EXPECT_EQ(std::count(one.begin(), one.end(), "sub dir/skip.o"), 0);
    EXPECT_EQ(std::count(one.begin(), one.end(), "--to-command=touch pwned"), 1);

    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"one", "two"});
    Outcome o = RunSample(args);
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 0) << Describe(o);

    for (const auto& [dir, selection] : {std::pair{"one", one}, std::pair{"two", two}}) {
      SCOPED_TRACE(dir);
      const std::string into = Restore(std::to_string(n++) + "-" + dir);
      Outcome restored = RunTool({"sh", "-c", c.restore(Stem(dir), today, into)});
      ASSERT_EQ(restored.status, 0) << restored.err;
      ExpectRestored(into, dir, selection);
      EXPECT_EQ(fs::is_symlink(into + "/link.txt"), c.keepsLinks);
    }
    ExpectPrivate();
    if (c.style == "keeplists") {
      // The list copy of the last cycle: the second tree's selection.
      EXPECT_EQ(Sorted(Lines(Read(backups_ + "/lists/durvo1.txt"))), two);
    }
    if (c.style == "incremental") {
      // --sparse: the holes of the sparse file stay holes.
      struct stat original;
      struct stat copy;
      ASSERT_EQ(stat(At("one/sparse.img").c_str(), &original), 0);
      ASSERT_EQ(
          stat((root_ + "/restore-" + std::to_string(n - 2) + "-one/sparse.img").c_str(), &copy),
          0);
      if (original.st_blocks * 512 < original.st_size) {
        EXPECT_LT(copy.st_blocks * 512, copy.st_size) << "the restored sparse file is dense";
      }
    }
    EXPECT_FALSE(Exists(At("one/pwned")));
    EXPECT_FALSE(Exists(At("two/pwned")));
  }
}

// The preview style runs nothing and makes nothing but the unsaved report;
// the summary says what would be saved.
TEST_F(ProgramSample, PreviewMakesNothing) {
  Outcome o = RunSample({"/spreview", "one"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_NE(o.out.find(" to be saved.\n"), std::string::npos) << o.out;
  EXPECT_FALSE(Exists(home_ + "/backups"));
  EXPECT_FALSE(Exists(home_ + "/.cache/durvo/saved.txt"));
  EXPECT_EQ(Sorted(ReportedPaths(Read(home_ + "/.cache/durvo/unsaved.txt"))),
            (Names{".hidden", "ro.txt", "sub dir/skip.o"}));
}

}  // namespace
}  // namespace program_test
