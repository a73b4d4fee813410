// The shipped sample profile on real trees of hostile names: every style
// saves several directory arguments whose paths differ only where a naive
// archive name would make them one, each archive (or copy) is restored into
// a scratch directory and must hold exactly the names of the lists its
// commands were given, files with their content and symbolic links as
// links, and nothing it makes can be read by another user. HOME is a
// scratch directory with a blank in it, so the archives and the default
// Temp lie there.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Names that an archiver, a copier's list reader or a shell could take for
// something else: comments of rsync's --files-from, options, blanks at
// either end, quotes, wildcards, backslashes, bytes that are no UTF-8.
const Names kHostile = {
    "#x",
    ";x",
    "#1 notes.txt",
    "-x",
    "--x",
    "-C",
    "--to-command=touch pwned",
    " leading blank",
    "trailing blank ",
    "two  blanks",
    "quote ' single",
    "quote \" double",
    "*",
    "?",
    "[",
    "[ab]",
    "a",
    "b",
    "back\\slash",
    "trailing\\",
    "back\\n",
    "dollar $HOME.txt",
    "caf\xe9 latin-1",
    "\xff\xfe",
    "Ünïcödé ß.txt",
    "with blank.txt",
    "sub dir/report.doc",
    "sub dir/-v",
    "sub dir/#y",
    "deep/er/deep.txt",
};

// The directory arguments, saved in this order in one run. Their paths
// differ only in '/', '_', '%' and a newline, which a name made of the path
// with '/' turned into '_' mixes up; "s" comes after "s-part-1", whose
// parts a careless cleanup of the parts of "s" would take.
const Names kTrees = {"a/b", "a_b", "a_/b", "a/_b", "a%5fb", "n\nl", "n%0al", "s-part-1", "s"};

// The directory of a tree below a style's own: its absolute path with '%',
// '_' and newlines escaped and then every '/' written '_', as the sample
// profile names it.
std::string TreeName(const std::string& path) {
  std::string name;
  for (char c : path) {
    if (c == '%') {
      name += "%25";
    } else if (c == '_') {
      name += "%5f";
    } else if (c == '\n') {
      name += "%0a";
    } else if (c == '/') {
      name += '_';
    } else {
      name += c;
    }
  }
  return name;
}

class ProgramSample : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // A blank in HOME, and so in the default Temp and the archives' paths:
    // an unquoted %list% or $HOME would split there.
    home_ = root_ + "/my home";
    backups_ = home_ + "/.local/share/durvo/backups";
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    WriteAbs(root_ + "/stale.txt", "a part of an earlier run\n");
    for (const std::string& dir : kTrees) {
      // The content names the tree, so that one tree's file restored in
      // another's place shows.
      for (const std::string& name : kHostile) File(dir + "/" + name, dir + ":" + name + "\n");
      Link("with blank.txt", dir + "/link.txt");
      Link("sub dir", dir + "/dirlink");
      Link("nowhere", dir + "/dangling");
      // Links that lead out of the tree, to another user's file beside it
      // and to one only root may read: a restore must hold the links, not
      // what they lead to.
      const std::string::size_type slash = dir.rfind('/');
      File((slash == std::string::npos ? std::string() : dir.substr(0, slash + 1)) +
               "bob/secret.txt",
           "not in any tree\n");
      Link("../bob/secret.txt", dir + "/steal");
      Link("/etc/shadow", dir + "/shadow");
      // What the rules leave out: hidden, read-only, a pattern of a
      // durvo.cnf.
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

  // A run with the test profile (SampleWithListCopies), or with the sample
  // profile itself.
  Launch SampleLaunch(std::vector<std::string> args, bool sampleItself = false) const {
    Launch launch;
    launch.profile = !sampleItself;
    // A user's locale, in which the names that are no UTF-8 are invalid.
    launch.prefix = {"env", "LC_ALL=C.UTF-8"};
    launch.env = {"HOME=" + home_};
    if (sampleItself) {
      launch.env.push_back("DURVO=" + std::string(DURVO_SOURCE_DIR) + "/sample/durvo.ini");
    }
    launch.args = std::move(args);
    launch.timeoutSeconds = 120;
    return launch;
  }

  // The sample profile as it is, with one command added to each style that
  // runs before its dumps: it keeps a copy of the cycle's lists, as the walk
  // wrote them and the dumps read them, in @OUT@/lists, numbered by cycle
  // from 1.
  void SampleWithListCopies() {
    const std::string peek =
        "t=\"$HOME/.cache/durvo\" && n=$(($(ls -- '@OUT@/lists' | wc -l) + 1)) && "
        "cat \"$t/\"durvo[0-9]*.txt > \"@OUT@/lists/$n\"";
    std::string text;
    for (const std::string& line :
         Lines(Read(std::string(DURVO_SOURCE_DIR) + "/sample/durvo.ini"))) {
      text += line + "\n";
      if (line.rfind('[', 0) == 0 && line != "[preview]") {
        text += "PreDump=" + peek + "\nPreIncrementalDump=" + peek + "\n";
      }
    }
    Profile(text);
  }

  // The lines of cycle `n`'s lists (from 1).
  Names Listed(int n) const { return Sorted(Lines(Read(outDir_ + "/lists/" + std::to_string(n)))); }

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

  static std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
  }

  // The restored tree holds exactly the listed names: each link a link to
  // the same target, each file with the content of the original. unzip 6.0
  // drops the byte 0xFF from a name as it extracts it, so after unzip a
  // name that holds one is left out on both sides (the archive's own
  // listing shows it is stored).
  void ExpectRestored(const std::string& restored, const std::string& dir, Names listed,
                      bool unzipped) {
    Names entries = Entries(restored);
    if (unzipped) {
      for (auto it = listed.begin(); it != listed.end();) {
        if (it->find('\xff') == std::string::npos) {
          ++it;
          continue;
        }
        std::string mangled = *it;
        std::erase(mangled, '\xff');
        std::erase(entries, mangled);
        it = listed.erase(it);
      }
    }
    EXPECT_EQ(entries, listed);
    for (const std::string& path : listed) {
      const std::string original = At(dir + "/" + path);
      const std::string copy = restored + "/" + path;
      if (fs::is_symlink(original)) {
        EXPECT_TRUE(fs::is_symlink(copy)) << path << ": not restored as a link";
        EXPECT_EQ(LinkTarget(copy), LinkTarget(original)) << path;
      } else {
        EXPECT_FALSE(fs::is_symlink(copy)) << path;
        EXPECT_EQ(Read(copy), Read(original)) << path;
      }
    }
  }

  // The backups directory and the style's are 0700; an archive, and a list
  // copy, has no group or other bit. (A copy made by rsync or cp keeps the
  // modes of what it copies, inside the private directories.)
  void ExpectPrivate(const std::string& style, bool copies) {
    for (const std::string& dir : {backups_, backups_ + "/" + style}) {
      struct stat st;
      ASSERT_EQ(lstat(dir.c_str(), &st), 0) << dir;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
    if (copies) return;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(backups_ + "/" + style, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      struct stat st;
      ASSERT_EQ(lstat(it->path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 077, 0u) << it->path() << " mode " << std::oct << st.st_mode;
    }
  }

  // Where a style keeps what it made of the tree `dir`.
  std::string Kept(const std::string& style, const std::string& dir) const {
    return backups_ + "/" + style + "/" + TreeName(At(dir));
  }

  std::string Today() const {
    Outcome o = RunTool({"date", "+%y%m%d"});
    return Lines(o.out).empty() ? std::string() : Lines(o.out)[0];
  }

  std::string home_;
  std::string backups_;
};

// Each style on every tree in one run: one archive (or copy) per tree,
// each holding exactly what that tree's lists named.
TEST_F(ProgramSample, EveryStyleRestoresExactlyWhatItsListsName) {
  for (const char* tool : {"tar", "zip", "unzip", "rsync", "xargs", "truncate", "sed"}) {
    if (!ToolExists(tool)) DURVO_SKIP_WITHOUT(std::string(tool) + " is not installed");
  }
  SampleWithListCopies();
  const std::string today = Today();
  struct Case {
    std::vector<std::string> options;
    std::string style;
    // The restore of what was kept in `kept` into `into`, a shell command.
    std::string (*restore)(const std::string& kept, const std::string& today,
                           const std::string& into);
    bool copies = false;  // a copy, not an archive
  };
  const std::vector<Case> cases = {
      {{},
       "durvo",
       [](const std::string& k, const std::string& t, const std::string& into) {
         return "tar -xf '" + k + "/" + t + ".tar' -C '" + into + "'";
       }},
      {{"/sincremental"},
       "incremental",
       [](const std::string& k, const std::string& t, const std::string& into) {
         return "tar -xf '" + k + "/full-" + t + ".tar.gz' -C '" + into + "'";
       }},
      {{"/i", "/sincremental"},
       "incremental",
       [](const std::string& k, const std::string& t, const std::string& into) {
         // Exactly one incremental archive of today, and nothing half made.
         return "set -- '" + k + "'/*; [ $# = 1 ] && case $1 in */incr-" + t +
                "-[0-9][0-9][0-9][0-9][0-9][0-9]-[0-9]*.tar.gz) tar -xf \"$1\" -C '" + into +
                "';; *) exit 1;; esac";
       }},
      {{"/ssplit"},
       "split",
       [](const std::string& k, const std::string&, const std::string& into) {
         return "for p in '" + k + "'/part-*.tar; do tar -xf \"$p\" -C '" + into +
                "' || exit; done";
       }},
      {{"/skeeplists"},
       "keeplists",
       [](const std::string& k, const std::string& t, const std::string& into) {
         return "tar -xf '" + k + "/" + t + ".tar' -C '" + into + "'";
       }},
      {{"/szip"},
       "zip",
       [](const std::string& k, const std::string& t, const std::string& into) {
         return "unzip -q '" + k + "/" + t + ".zip' -d '" + into + "'";
       }},
      {{"/srsync"},
       "rsync",
       [](const std::string& k, const std::string&, const std::string& into) {
         return "cp -a '" + k + "'/. '" + into + "'";
       },
       true},
      {{"/i", "/srsync"},
       "rsync",
       [](const std::string& k, const std::string&, const std::string& into) {
         return "cp -a '" + k + "'/. '" + into + "'";
       },
       true},
      {{"/scp"},
       "cp",
       [](const std::string& k, const std::string&, const std::string& into) {
         return "cp -a '" + k + "'/. '" + into + "'";
       },
       true},
  };
  int restores = 0;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    RemoveTree(home_ + "/.local");
    RemoveTree(outDir_);
    for (const std::string& dir : {outDir_, outDir_ + "/lists"}) {
      ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    }
    if (c.style == "split") {
      // A part left by an earlier run with more lists: it must go.
      ASSERT_EQ(
          RunTool({"sh", "-c",
                   "umask 077 && mkdir -p \"$1\" && tar -cf \"$1/part-7.tar\" -C \"$2\" stale.txt",
                   "sh", Kept("split", "s"), root_})
              .status,
          0);
    }

    std::vector<std::string> args = c.options;
    args.push_back("--");
    args.insert(args.end(), kTrees.begin(), kTrees.end());
    Outcome o = Run(SampleLaunch(args));
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, 0) << Describe(o);

    for (size_t i = 0; i < kTrees.size(); ++i) {
      const std::string& dir = kTrees[i];
      SCOPED_TRACE(dir);
      const Names listed = Listed(static_cast<int>(i) + 1);
      // The lists are what the rules say, and hold every awkward name and
      // every kind of link, which every style stores as a link.
      for (const std::string& name : kHostile) {
        EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1) << name;
      }
      for (const char* name : {"link.txt", "dirlink", "dangling", "steal", "shadow"}) {
        EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1) << name;
      }
      EXPECT_EQ(std::count(listed.begin(), listed.end(), "ro.txt"), 0);
      EXPECT_EQ(std::count(listed.begin(), listed.end(), "sub dir/skip.o"), 0);

      const std::string into = root_ + "/restore-" + std::to_string(restores++);
      ASSERT_EQ(mkdir(into.c_str(), 0700), 0);
      Outcome restored = RunTool({"sh", "-c", c.restore(Kept(c.style, dir), today, into)});
      ASSERT_EQ(restored.status, 0) << restored.err;
      ExpectRestored(into, dir, listed, c.style == "zip");
      if (c.style == "zip") {
        Outcome stored = RunTool({"unzip", "-Z1", Kept("zip", dir) + "/" + today + ".zip"});
        EXPECT_EQ(Sorted(Lines(stored.out)), listed);
      }

      if (c.style == "keeplists") {
        // The list copy: the walk's lists, made before any command ran.
        EXPECT_EQ(Sorted(Lines(Read(Kept("keeplists", dir) + "/lists/durvo1.txt"))), listed);
      }
      if (c.style == "incremental" && c.options.size() == 1 && dir == "s") {
        // --sparse: the holes of the sparse file stay holes.
        struct stat original;
        struct stat copy;
        ASSERT_EQ(stat(At(dir + "/sparse.img").c_str(), &original), 0);
        ASSERT_EQ(stat((into + "/sparse.img").c_str(), &copy), 0);
        if (original.st_blocks * 512 < original.st_size) {
          EXPECT_LT(copy.st_blocks * 512, copy.st_size) << "the restored sparse file is dense";
        }
      }
      EXPECT_FALSE(Exists(At(dir + "/pwned")));
    }
    // One directory per tree, and nothing else, in the style's directory.
    Names kept;
    for (const auto& entry : fs::directory_iterator(backups_ + "/" + c.style)) {
      kept.push_back(entry.path().filename().string());
    }
    Names expected;
    for (const std::string& dir : kTrees) expected.push_back(TreeName(At(dir)));
    EXPECT_EQ(Sorted(kept), Sorted(expected));
    ExpectPrivate(c.style, c.copies);
  }
}

// The preview style runs nothing and makes nothing but the unsaved report;
// the summary says what would be saved.
TEST_F(ProgramSample, PreviewMakesNothing) {
  Outcome o = Run(SampleLaunch({"/spreview", "--", "a/b"}, true));
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_NE(o.out.find(" to be saved.\n"), std::string::npos) << o.out;
  EXPECT_FALSE(Exists(home_ + "/.local"));
  EXPECT_FALSE(Exists(home_ + "/.cache/durvo/saved.txt"));
  EXPECT_EQ(Sorted(ReportedPaths(Read(home_ + "/.cache/durvo/unsaved.txt"))),
            (Names{".hidden", "ro.txt", "sub dir/skip.o"}));
}

}  // namespace
}  // namespace program_test
