// Incremental saves on POSIX, where durvo keeps the archive attribute in a
// record of the files saved: what /i saves after runs with ClearArchive,
// files changed during a save, failing lists, records that cannot be
// trusted, stored DOS attributes, two runs recording at once, kill -9 at
// any point, and a randomized oracle over a changing tree.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run/host/record_format.h"
#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

using Names = std::vector<std::string>;

// A file changed within 100 ms of the walk is not taken as saved (the file
// system's clock moves in steps): the tests let their changes settle first.
void Settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// What a record file holds, when every part of it holds.
struct RecordCheck {
  bool valid = false;
  uint64_t files = 0;
  uint64_t dirs = 0;
};
RecordCheck CheckRecord(const std::string& bytes) {
  RecordCheck check;
  RecordHeader header;
  std::vector<IndexEntry> index;
  if (ParseHeader(bytes, bytes.size(), header) != RecordFault::kNone) return check;
  if (ParseIndex(std::string_view(bytes).substr(header.indexOffset), header, index) !=
      RecordFault::kNone) {
    return check;
  }
  uint64_t files = 0;
  for (const IndexEntry& entry : index) {
    SliceView slice;
    if (!slice.Parse(std::string_view(bytes).substr(entry.offset, entry.bytes), entry)) {
      return check;
    }
    files += slice.FileCount();
  }
  check.valid = files == header.fileCount;
  check.files = files;
  check.dirs = header.dirCount;
  return check;
}

class ProgramArchive : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    record_ = root_ + "/state/durvo/archive.rec";
    UseProfile();
  }

  // Every run keeps its record in the scratch directory, where the
  // default one is: XDG_STATE_HOME names it.
  Outcome Run(Launch launch) { return ProgramTest::Run(WithState(std::move(launch))); }
  Outcome Run(std::vector<std::string> args) {
    Launch launch;
    launch.args = std::move(args);
    return Run(std::move(launch));
  }
  Started Start(Launch launch) { return ProgramTest::Start(WithState(std::move(launch))); }
  Launch WithState(Launch launch) const {
    launch.env.push_back("XDG_STATE_HOME=" + root_ + "/state");
    return launch;
  }

  // The test profile with ClearArchive and the default record, this dump
  // command and `more` keys.
  void UseProfile(const std::string& dump = "cp %list% @OUT@/list%number%.txt",
                  const std::string& more = "") {
    Profile(
        "[durvo]\nTemp=@TEMP@\nClearArchive=1\n"
        "Dump=" +
        dump + "\nIncrementalDump=cp %list% @OUT@/incr%number%.txt\n" + more);
  }

  // What a test run with `args` would save.
  Names WouldSave(std::vector<std::string> args = {"/ti"}, int status = 0) {
    Outcome o = Run(args);
    EXPECT_TRUE(o.exited && o.status == status) << Describe(o);
    return Sorted(ReportPaths("saved.txt"));
  }

  // A run that must end with `status`; its standard error after the banner.
  std::string RunOk(std::vector<std::string> args, int status = 0) {
    Outcome o = Run(args);
    EXPECT_TRUE(o.exited) << Describe(o);
    EXPECT_EQ(o.status, status) << CommandLine(args) << "\n" << Describe(o);
    return AfterBanner(o.err);
  }

  std::string RecordBytes() const { return Exists(record_) ? Read(record_) : std::string(); }

  // The files of the tree that ExpectDistrusted expects, recorded; the
  // record's bytes in `good`.
  void RecordTwoFiles(std::string& good) {
    File("a.txt", "alpha");
    File("sub/b.txt", "beta");
    Settle();
    EXPECT_EQ(RunOk({}), "");
    good = RecordBytes();
    ASSERT_TRUE(CheckRecord(good).valid);
  }

  // Puts `bytes` in the record's place, a file of the user's own.
  void PlantRecord(const std::string& bytes) {
    unlink(record_.c_str());
    WriteAbs(record_, bytes);
    chmod(record_.c_str(), 0600);
  }

  // The record planted over RecordTwoFiles' cannot be trusted for the
  // reason `why`: a test run tells it and saves every file, and so does
  // the run that replaces it with a good record of the user's own, after
  // which nothing counts as modified.
  void ExpectDistrusted(const std::string& why) {
    const std::string told = "durvo: " + record_ + ": " + why + "; every file counts as modified\n";
    Outcome o = Run({"/ti"});
    EXPECT_TRUE(o.exited && o.status == 2) << Describe(o);
    EXPECT_EQ(AfterBanner(o.err), told);
    EXPECT_EQ(Sorted(ReportPaths("saved.txt")), (Names{"a.txt", "sub/b.txt"}));
    // Told once more by the run that replaces it, which says so again.
    EXPECT_EQ(RunOk({}, 2), told);
    EXPECT_TRUE(CheckRecord(RecordBytes()).valid);
    struct stat st;
    ASSERT_EQ(lstat(record_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == geteuid());
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(WouldSave(), Names{});
  }

  // Where the record `bytes` keeps the slice of the directory `key`.
  static size_t SliceAt(const std::string& bytes, uint64_t key) {
    RecordHeader header;
    std::vector<IndexEntry> index;
    EXPECT_EQ(ParseHeader(bytes, bytes.size(), header), RecordFault::kNone);
    EXPECT_EQ(ParseIndex(std::string_view(bytes).substr(header.indexOffset), header, index),
              RecordFault::kNone);
    for (const IndexEntry& entry : index) {
      if (entry.dirKey == key) return entry.offset;
    }
    ADD_FAILURE() << "no slice of that directory";
    return 0;
  }

  std::string record_;
};

// The headline: two /i runs in a row over an unchanged tree, and the second
// saves nothing; a change brings back that file alone.
TEST_F(ProgramArchive, ASecondIncrementalRunSavesOnlyWhatChanged) {
  File("a.txt", "alpha");
  File("docs/b.txt", "beta");
  File("docs/old/c.txt", "gamma");
  Settle();
  EXPECT_EQ(WouldSave(), (Names{"a.txt", "docs/b.txt", "docs/old/c.txt"}));
  EXPECT_EQ(RunOk({"/i"}), "");
  EXPECT_EQ(WouldSave(), Names{});
  EXPECT_EQ(RunOk({"/i"}), "");
  EXPECT_EQ(Read(outDir_ + "/incr1.txt"), "");

  std::ofstream(At("docs/b.txt"), std::ios::app) << "more";
  Settle();
  EXPECT_EQ(WouldSave(), Names{"docs/b.txt"});
  // A full run saves everything all the same.
  EXPECT_EQ(WouldSave({"/t"}), (Names{"a.txt", "docs/b.txt", "docs/old/c.txt"}));

  // The record is the user's alone, in directories made private.
  struct stat st;
  ASSERT_EQ(stat(record_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat((root_ + "/state/durvo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((root_ + "/state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // No spill is left beside the lists.
  EXPECT_EQ(Lines(RunTool({"sh", "-c", "ls"}, temp_).out), (Names{"durvo.lck", "saved.txt"}));
}

// --explain says where the archive attribute came from: the record, which
// holds a saved file unchanged, and not one changed since; and it reads the
// record only, writing nothing.
TEST_F(ProgramArchive, TheExplanationNamesTheRecord) {
  File("kept.txt", "k");
  File("changed.txt", "c");
  Settle();
  EXPECT_EQ(RunOk({"/i"}), "");
  std::ofstream(At("changed.txt"), std::ios::app) << "more";
  Settle();
  const std::string before = RecordBytes();
  Outcome o = Run({"/i", "--explain", "kept.txt", "changed.txt"});
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  EXPECT_NE(o.out.find("kept.txt: archive: clear: from the archive record, which holds the file "
                       "unchanged"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("changed.txt: archive: set: from the archive record, which does not hold "
                       "the file as it is now"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("kept.txt: verdict: dropped"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("changed.txt: verdict: saved"), std::string::npos) << o.out;
  EXPECT_EQ(RecordBytes(), before);
}

// The walk saw the file before the command wrote to it: it was saved as it
// was then, and stays modified.
TEST_F(ProgramArchive, AFileChangedWhileItsListIsSavedStaysModified) {
  UseProfile("cp %list% @OUT@/list.txt && printf more >> sub/x.txt");
  File("sub/x.txt", "x");
  File("y.txt", "y");
  Settle();
  EXPECT_EQ(RunOk({}), "");
  Settle();
  EXPECT_EQ(WouldSave(), Names{"sub/x.txt"});
}

TEST_F(ProgramArchive, AFailingDumpRecordsTheOtherListsOnly) {
  // One file per list; the dump of list 2 fails.
  UseProfile("cp %list% @OUT@/list%number%.txt && test %number% != 2", "FileSize=1\n");
  File("1.txt");
  File("2.txt");
  File("3.txt");
  Settle();
  const std::string err = RunOk({}, 1);
  EXPECT_NE(err.find("command failed with exit status 1"), std::string::npos) << err;
  const std::string second = Read(outDir_ + "/list2.txt");
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(WouldSave(), Names{second.substr(0, second.size() - 1)});
}

// A record that cannot be trusted is told with its path, counts as empty
// (every file modified) and makes the status 2; the next recording run
// replaces it with a good one. Each case plants its record over a good one
// (RecordTwoFiles).
TEST_F(ProgramArchive, ARecordThatCannotBeTrustedCountsAsEmptyAndIsReplaced) {
  std::string good;
  ASSERT_NO_FATAL_FAILURE(RecordTwoFiles(good));
  RecordHeader header;
  ASSERT_EQ(ParseHeader(good, good.size(), header), RecordFault::kNone);

  auto flip = [&](size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    PlantRecord(bytes);
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* told;
  } cases[] = {
      {"a link to a good record",
       [&] {
         WriteAbs(root_ + "/elsewhere.rec", good);
         unlink(record_.c_str());
         ASSERT_EQ(symlink((root_ + "/elsewhere.rec").c_str(), record_.c_str()), 0);
       },
       "a symbolic link, not followed"},
      {"a FIFO",
       [&] {
         unlink(record_.c_str());
         ASSERT_EQ(mkfifo(record_.c_str(), 0600), 0);
       },
       "not a regular file"},
      // Others could make any file count as saved.
      {"a record the group may write",
       [&] {
         PlantRecord(good);
         chmod(record_.c_str(), 0620);
       },
       "others may write it"},
      {"a record anyone may write",
       [&] {
         PlantRecord(good);
         chmod(record_.c_str(), 0602);
       },
       "others may write it"},
      {"a truncated record", [&] { PlantRecord(good.substr(0, good.size() - 5)); }, "truncated"},
      {"only part of a header", [&] { PlantRecord(good.substr(0, 20)); }, "truncated"},
      {"random bytes",
       [&] {
         std::mt19937 random(7);
         std::string bytes(good.size(), '\0');
         for (char& c : bytes) c = static_cast<char>(random());
         PlantRecord(bytes);
       },
       "damaged"},
      {"a byte of the header", [&] { flip(30); }, "damaged"},
      {"a byte of the index", [&] { flip(header.indexOffset + 3); }, "damaged"},
      // In the slice of the directory the walk starts in, which it reads.
      {"a byte of a slice", [&] { flip(SliceAt(good, DirKeyOf(tree_)) + 20); }, "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    ExpectDistrusted(c.told);
  }
}

// Another user's record, as the cases above; only root can give a file
// away to plant it.
TEST_F(ProgramArchive, ARecordOfAnotherUserCountsAsEmptyAndIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give the record to another user";
  std::string good;
  ASSERT_NO_FATAL_FAILURE(RecordTwoFiles(good));
  PlantRecord(good);
  ASSERT_EQ(chown(record_.c_str(), 65534, 65534), 0);
  ExpectDistrusted("belongs to another user");
}

// A directory in its place cannot be replaced: every recording is refused,
// and said so.
TEST_F(ProgramArchive, ADirectoryInPlaceOfTheRecordIsNeverWritten) {
  File("a.txt");
  ASSERT_EQ(system(("mkdir -p '" + record_ + "'").c_str()), 0);
  Settle();
  const std::string err = RunOk({}, 2);
  EXPECT_EQ(err, "durvo: " + record_ + ": not a regular file; every file counts as modified\n" +
                     "durvo: " + record_ + ": Is a directory; nothing recorded\n");
  EXPECT_EQ(WouldSave({"/ti"}, 2), Names{"a.txt"});
}

// A spill that is not one by the time its list is recorded (here the dump
// command overwrites it) is named in the notice, and nothing is recorded.
TEST_F(ProgramArchive, ABadSpillIsToldByItsOwnPath) {
  struct Case {
    const char* what;
    const char* spoil;
  } cases[] = {
      {"overwritten", "printf 'not a spill' > @TEMP@/durvo1.arc"},
      {"cut short", "truncate -s -3 @TEMP@/durvo1.arc"},
  };
  File("a.txt");
  Settle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseProfile(std::string("cp %list% @OUT@/list%number%.txt && ") + c.spoil);
    EXPECT_EQ(RunOk({}, 2), "durvo: " + TempFile("durvo1.arc") + ": damaged; nothing recorded\n");
    EXPECT_FALSE(Exists(record_));
    EXPECT_FALSE(Exists(record_ + ".new"));
    EXPECT_EQ(WouldSave(), Names{"a.txt"});
  }
}

// The spills a killed recording run left beside its lists go with them
// once the next run holds the lock; what only looks like a spill, and what
// is not a plain file of the user's own, stays.
TEST_F(ProgramArchive, SpillsOfAKilledRunGoWithItsLists) {
  File("a.txt");
  for (const char* name : {"durvo2.txt", "durvo2.arc", "durvo12.arc", "durvo.arc", "durvo-x.arc"}) {
    WriteAbs(TempFile(name), "left by a killed run");
    ASSERT_EQ(chmod(TempFile(name).c_str(), 0600), 0);
  }
  const std::string victim = root_ + "/victim";
  WriteAbs(victim, "keep");
  ASSERT_EQ(symlink(victim.c_str(), TempFile("durvo4.arc").c_str()), 0);
  ASSERT_EQ(link(victim.c_str(), TempFile("durvo5.arc").c_str()), 0);
  EXPECT_EQ(RunOk({}), "");
  EXPECT_EQ(Sorted(Lines(RunTool({"ls", "-A"}, temp_).out)),
            (Names{"durvo-x.arc", "durvo.arc", "durvo.lck", "durvo4.arc", "durvo5.arc"}));
  EXPECT_EQ(Read(victim), "keep");
}

// A record the style names lies where it says: a relative path is taken
// from where the run starts (not from each argument's directory), and a
// directory that is not there is not made (it may be an unmounted disk's).
TEST_F(ProgramArchive, ARecordTheStyleNamesIsUsedAsNamed) {
  UseProfile("cp %list% @OUT@/list%number%.txt", "ArchiveRecord=../named.rec\n");
  File("sub/a.txt");
  File("other/b.txt");
  Settle();
  EXPECT_EQ(RunOk({"sub", "other"}), "");
  EXPECT_TRUE(CheckRecord(Read(root_ + "/named.rec")).valid);
  EXPECT_FALSE(Exists(record_));
  EXPECT_EQ(WouldSave({"/ti", "sub", "other"}), Names{});

  UseProfile("cp %list% @OUT@/list%number%.txt", "ArchiveRecord=@ROOT@/mnt/disk/archive.rec\n");
  EXPECT_EQ(RunOk({}, 2),
            "durvo: " + root_ + "/mnt/disk: No such file or directory; nothing recorded\n");
  EXPECT_FALSE(Exists(root_ + "/mnt"));
}

// What another user could plant beside the record (in a directory shared
// by mistake) is never written through: the run records nothing and says
// so, and the file the link leads to stays as it was.
TEST_F(ProgramArchive, WhatIsPlantedBesideTheRecordIsLeftAlone) {
  File("a.txt");
  Settle();
  const std::string victim = root_ + "/victim";
  for (const char* planted : {".new", ".lck"}) {
    SCOPED_TRACE(planted);
    WriteAbs(victim, "keep");
    ASSERT_EQ(system(("mkdir -p '" + root_ + "/state/durvo'").c_str()), 0);
    const std::string path = record_ + planted;
    unlink(path.c_str());
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    const std::string err = RunOk({}, 2);
    EXPECT_EQ(err.rfind("durvo: " + path + ": ", 0), 0u) << err;
    EXPECT_NE(err.find("; nothing recorded\n"), std::string::npos) << err;
    EXPECT_EQ(Read(victim), "keep");
    EXPECT_FALSE(Exists(record_));
    struct stat st;
    EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link is gone";
    unlink(path.c_str());
  }
}

// A symbolic link to a file is listed as today's walk lists it, and
// recorded as such: saved once, it is left alone until it leads elsewhere.
TEST_F(ProgramArchive, ALinkToAFileIsRecordedUntilItLeadsElsewhere) {
  File("target.txt", "t");
  File("other.txt", "o");
  Link("target.txt", "link.txt");
  Settle();
  EXPECT_EQ(RunOk({}), "");
  EXPECT_EQ(WouldSave(), Names{});
  ASSERT_EQ(unlink(At("link.txt").c_str()), 0);
  Link("other.txt", "link.txt");
  Settle();
  EXPECT_EQ(WouldSave(), Names{"link.txt"});
}

// Files with a stored DOS attribute keep their Samba behaviour: the stored
// value decides, recorded or not.
TEST_F(ProgramArchive, AStoredDosAttributeDecidesAlone) {
  File("stored-modified.txt");
  File("stored-saved.txt");
  File("samba-saved.txt");
  File("plain.txt");
  if (!SetfattrDos("stored-modified.txt", "\"0x20\"") ||
      !SetfattrDos("stored-saved.txt", "\"0x0\"")) {
    DURVO_SKIP_WITHOUT("setfattr and user extended attributes on " + root_);
  }
  if (!SambaDos("samba-saved.txt", 0x0)) DURVO_SKIP_WITHOUT("python3-samba");
  Settle();
  EXPECT_EQ(WouldSave(), (Names{"plain.txt", "stored-modified.txt"}));
  EXPECT_EQ(RunOk({}), "");
  EXPECT_EQ(WouldSave(), Names{"stored-modified.txt"});
  // The record never applies to them: cleared by Samba, a file is saved.
  ASSERT_TRUE(SetfattrDos("stored-saved.txt", "\"0x20\""));
  EXPECT_EQ(WouldSave(), (Names{"stored-modified.txt", "stored-saved.txt"}));
}

// Two runs with Temp directories of their own record into one record at
// the same time; each merges with what the other wrote.
TEST_F(ProgramArchive, TwoRunsRecordingAtOnceKeepEachOthersFiles) {
  for (int i = 0; i < 40; ++i) {
    File("a/" + std::to_string(i) + ".txt");
    File("b/" + std::to_string(i) + ".txt");
  }
  Settle();
  // Each dump waits until both runs are in theirs.
  const std::string wait =
      "touch @ROOT@/in-%s; while [ ! -e @ROOT@/in-a ] || [ ! -e @ROOT@/in-b ]; "
      "do sleep 0.01; done";
  std::vector<Started> runs;
  for (const char* name : {"a", "b"}) {
    const std::string temp = root_ + "/tmp-" + name;
    ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
    std::string dump = wait;
    Replace(dump, "%s", name);
    std::string profile = "[durvo]\nTemp=" + temp + "\nClearArchive=1\nDump=" + dump + "\n";
    Replace(profile, "@ROOT@", root_);
    const std::string path = root_ + "/" + name + ".ini";
    WriteAbs(path, profile);
    Launch launch;
    launch.args = {name};
    launch.profile = false;
    launch.env = {"DURVO=" + path};
    runs.push_back(Start(launch));
  }
  for (Started& run : runs) {
    Outcome o = Collect(run);
    EXPECT_TRUE(o.exited && o.status == 0) << Describe(o);
  }
  EXPECT_EQ(WouldSave(), Names{});
  EXPECT_EQ(CheckRecord(RecordBytes()).files, 80u);
}

// kill -9 anywhere in recording runs: the record is always the old one or
// a whole new one, and what the next /i would save is exactly what no run
// has recorded yet.
TEST_F(ProgramArchive, KillNineLeavesTheOldRecordOrTheNew) {
#if defined(__SANITIZE_ADDRESS__)
  const int dirs = 8;
#else
  const int dirs = 20;
#endif
  for (int d = 0; d < dirs; ++d) {
    for (int f = 0; f < 50; ++f) File("d" + std::to_string(d) + "/f" + std::to_string(f));
  }
  Settle();
  auto timed = [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunOk({}), "");
    return std::chrono::steady_clock::now() - start;
  };
  const auto took = timed();
  ASSERT_TRUE(CheckRecord(RecordBytes()).valid);
  // A renamed directory's files keep their times: under a new path they
  // are modified, and recordable at once; back under a path the record
  // holds them by, they are as saved.
  std::vector<std::string> names;
  for (int d = 0; d < dirs; ++d) names.push_back("d" + std::to_string(d));
  auto paths = [](const std::vector<std::string>& dirNames) {
    std::set<std::string> all;
    for (const std::string& dir : dirNames) {
      for (int f = 0; f < 50; ++f) all.insert(dir + "/f" + std::to_string(f));
    }
    return all;
  };
  // The paths of the record, as of the last run that replaced it.
  std::set<std::string> recorded = paths(names);
  std::mt19937 random(2024);
  int kept = 0;
  int cut = 0;
  struct stat leftover {};
  int replaced = 0;
  for (int round = 0; round < 50; ++round) {
    const size_t which = random() % names.size();
    const std::string from = names[which];
    const std::string to =
        from.find('x') == std::string::npos ? from + "x" : from.substr(0, from.find('x'));
    ASSERT_EQ(rename(At(from).c_str(), At(to).c_str()), 0);
    names[which] = to;

    const std::string before = RecordBytes();
    Launch launch;
    launch.ownProcessGroup = true;
    Started run = Start(launch);
    // Anywhere in a run, or after its end.
    const auto delay = took * 2.0 * (random() % 1000) / 1000.0;
    std::this_thread::sleep_for(delay);
    kill(-run.pid, SIGKILL);
    Outcome o = Collect(run);
    const std::string after = RecordBytes();
    // Killed while it wrote the new record: a leftover of this round's
    // (which the next recording run replaces, as ALeftoverNewRecordIsReplaced
    // shows).
    struct stat st;
    if (lstat((record_ + ".new").c_str(), &st) == 0 &&
        (st.st_ino != leftover.st_ino || st.st_mtim.tv_nsec != leftover.st_mtim.tv_nsec)) {
      ++cut;
      leftover = st;
    }
    if (after == before) {
      ++kept;
    } else {
      const RecordCheck check = CheckRecord(after);
      ASSERT_TRUE(check.valid) << "round " << round << ", " << after.size() << " bytes";
      // The old paths of the renamed directory are gone from it.
      EXPECT_EQ(check.files, static_cast<uint64_t>(dirs) * 50) << "round " << round;
      ++replaced;
      recorded = paths(names);
    }
    Names expected;
    for (const std::string& path : paths(names)) {
      if (recorded.count(path) == 0) expected.push_back(path);
    }
    ASSERT_EQ(WouldSave(), expected) << "round " << round << ": " << Describe(o);
  }
  // Both ends must have been reached: runs killed before the rename, which
  // left the record as it was, and runs that replaced it. How many were cut
  // while they wrote the new record depends on the machine, and is only
  // reported.
  RecordProperty("kept", kept);
  RecordProperty("replaced", replaced);
  RecordProperty("cut while writing", cut);
  EXPECT_GT(kept, 0);
  EXPECT_GT(replaced, 0);
}

// A run killed while it wrote the new record leaves it beside the record
// (PATH.new, the user's own). It is not the record: the lookups never read
// it, and the next run that records makes it anew and renames it over the
// record, without a word.
TEST_F(ProgramArchive, ALeftoverNewRecordIsReplaced) {
  File("a.txt", "alpha");
  File("b.txt", "beta");
  Settle();
  EXPECT_EQ(RunOk({}), "");
  const std::string good = RecordBytes();
  const std::string fresh = record_ + ".new";
  const std::string half = good.substr(0, good.size() / 2);
  WriteAbs(fresh, half);
  ASSERT_EQ(chmod(fresh.c_str(), 0600), 0);

  EXPECT_EQ(WouldSave(), Names{});
  EXPECT_EQ(RecordBytes(), good);
  EXPECT_EQ(Read(fresh), half);

  std::ofstream(At("b.txt"), std::ios::app) << "more";
  Settle();
  EXPECT_EQ(RunOk({"/i"}), "");
  EXPECT_EQ(Read(outDir_ + "/incr1.txt"), "b.txt\n");
  EXPECT_FALSE(Exists(fresh));
  const RecordCheck check = CheckRecord(RecordBytes());
  EXPECT_TRUE(check.valid);
  EXPECT_EQ(check.files, 2u);
  EXPECT_EQ(WouldSave(), Names{});
}

// Smaller trees where the sanitizers make every run slow.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A tree of a few thousand files changes at random between runs that
// alternate full and /i, all with ClearArchive and a dump that copies the
// files. What the test knows of each file decides, not the record: after
// each run, no file changed since its last save is missing from the list,
// and an /i run lists no file left as it was since then. A file that
// shares its inode with one that changed may count either way: its change
// time moved, its content did not.
TEST_F(ProgramArchive, RandomChangesNeverHideAChangedFile) {
  UseProfile("tar -cf @OUT@/save.tar --verbatim-files-from -T %list% && cp %list% @OUT@/list.txt");
  const int topDirs = kSanitized ? 4 : 10;
  const int filesPerDir = kSanitized ? 25 : 75;
  enum State { kClean, kDirty, kMaybe };
  struct Known {
    int inode;
    State state;
  };
  std::map<std::string, Known> files;
  std::vector<std::string> dirs;
  int nextInode = 0;
  int nextName = 0;
  for (int d = 0; d < topDirs; ++d) {
    for (const std::string& dir : {"d" + std::to_string(d), "d" + std::to_string(d) + "/s",
                                   "d" + std::to_string(d) + "/s/t"}) {
      dirs.push_back(dir);
      for (int f = 0; f < filesPerDir; ++f) {
        const std::string path = dir + "/f" + std::to_string(f) + ".dat";
        File(path, "content " + path);
        files[path] = Known{nextInode++, kDirty};
      }
    }
  }
  std::mt19937 random(1995);
  auto pick = [&](auto& container) {
    auto it = container.begin();
    std::advance(it, random() % container.size());
    return it;
  };
  // The others that share a changed file's inode: their change time moved.
  auto shared = [&](const std::string& path, int inode) {
    for (auto& [other, known] : files) {
      if (other != path && known.inode == inode && known.state == kClean) known.state = kMaybe;
    }
  };
  auto all = [&](int inode) {
    for (auto& [other, known] : files) {
      if (known.inode == inode) known.state = kDirty;
    }
  };
  auto fresh = [&](const std::string& dir) { return dir + "/n" + std::to_string(nextName++); };
  auto change = [&]() {
    const std::string path = pick(files)->first;
    const Known known = files[path];
    const std::string full = At(path);
    switch (random() % 8) {
      case 0: {  // content rewritten, size and modification time put back
        struct stat st;
        ASSERT_EQ(stat(full.c_str(), &st), 0);
        std::string content = Read(full);
        for (char& c : content) c = static_cast<char>(c ^ 1);
        WriteAbs(full, content);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, full.c_str(), times, 0), 0);
        all(known.inode);
        break;
      }
      case 1:    // renamed within its directory
      case 2: {  // or into another
        const std::string dir = random() % 2 == 0 ? path.substr(0, path.rfind('/')) : *pick(dirs);
        const std::string to = fresh(dir);
        ASSERT_EQ(rename(full.c_str(), At(to).c_str()), 0) << path << " " << to;
        files.erase(path);
        files[to] = Known{known.inode, kDirty};
        shared(to, known.inode);
        break;
      }
      case 3: {  // deleted and made again
        const std::string content = Read(full);
        ASSERT_EQ(unlink(full.c_str()), 0);
        shared(path, known.inode);
        WriteAbs(full, content);
        files[path] = Known{nextInode++, kDirty};
        break;
      }
      case 4: {  // replaced by a file of the same size
        const std::string temp = full + ".new";
        WriteAbs(temp, std::string(Read(full).size(), 'r'));
        ASSERT_EQ(rename(temp.c_str(), full.c_str()), 0);
        shared(path, known.inode);
        files[path] = Known{nextInode++, kDirty};
        break;
      }
      case 5: {  // permissions changed
        struct stat st;
        ASSERT_EQ(stat(full.c_str(), &st), 0);
        ASSERT_EQ(chmod(full.c_str(), (st.st_mode & 07777) ^ 020), 0);
        all(known.inode);
        break;
      }
      case 6: {  // a second name for it
        const std::string to = fresh(*pick(dirs));
        ASSERT_EQ(link(full.c_str(), At(to).c_str()), 0);
        files[to] = Known{known.inode, kDirty};
        shared(to, known.inode);
        break;
      }
      case 7: {  // a directory renamed, with everything below it
        const std::string dir = *pick(dirs);
        const std::string to = dir.substr(0, dir.rfind('/') + 1) + "r" + std::to_string(nextName++);
        ASSERT_EQ(rename(At(dir).c_str(), At(to).c_str()), 0);
        auto moved = [&](const std::string& p) {
          return p.rfind(dir + "/", 0) == 0 ? to + p.substr(dir.size()) : p;
        };
        for (std::string& d : dirs) d = d == dir ? to : moved(d);
        std::map<std::string, Known> renamed;
        for (auto& [p, k] : files) {
          const std::string now = moved(p);
          renamed[now] = now == p ? k : Known{k.inode, kDirty};
        }
        files.swap(renamed);
        break;
      }
    }
  };

  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; round > 0 && i < 25; ++i) {
      change();
      if (HasFatalFailure()) return;
    }
    Settle();
    const bool incremental = round % 2 == 1;
    EXPECT_EQ(RunOk(incremental ? std::vector<std::string>{"/i"} : std::vector<std::string>{}), "");
    const Names listedLines = Lines(Read(outDir_ + (incremental ? "/incr1.txt" : "/list.txt")));
    const std::set<std::string> listed(listedLines.begin(), listedLines.end());
    Names missing;
    Names extra;
    for (const auto& [path, known] : files) {
      const bool mustList = !incremental || known.state == kDirty;
      const bool mayList = mustList || known.state == kMaybe;
      if (mustList && listed.count(path) == 0) missing.push_back(path);
      if (!mayList && listed.count(path) != 0) extra.push_back(path);
    }
    for (const std::string& path : listed) {
      if (files.count(path) == 0) extra.push_back(path);
    }
    ASSERT_EQ(missing, Names{}) << "changed since their last save, not listed";
    ASSERT_EQ(extra, Names{}) << "listed, not changed since their last save";
    for (auto& [path, known] : files) known.state = kClean;
  }
  // Entries of files gone from the directories walked are gone from the
  // record too.
  EXPECT_EQ(CheckRecord(RecordBytes()).files, files.size());
}

}  // namespace
}  // namespace program_test
