// The real program reading directories ahead on its worker threads, against
// the same program on one CPU, where it starts none: the read-ahead opens no
// directory the walk does not enter, hands over no listing older than the
// directory, costs no file under a descriptor or memory limit or when no
// thread can start, lists every file that stays unchanged while the tree is
// changed around it during the walk, and holds no more memory for it than a
// bound per worker, however large the directories it reads ahead.
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fault_util.h"
#include "tests/program.h"
#include "tests/skip.h"

namespace program_test {
namespace {

using Names = std::vector<std::string>;

std::vector<int> AllowedCpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Makes an empty file; for the thread that changes the tree, where a failed
// assertion could not end the test.
void Touch(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
}

// The names of a directory in the order a directory search returns them,
// which is the order the walk enters them in.
Names SearchOrder(const std::string& dir) {
  Names names;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

class ProgramReadAhead : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    cpus_ = AllowedCpus();
  }

  // With more than one CPU the program reads ahead; on one it does not.
  bool CanReadAhead() const { return cpus_.size() >= 2; }

  // The same run pinned to one CPU: the walk without read-ahead.
  Launch OnOneCpu(Launch launch) const {
    launch.prefix.insert(launch.prefix.begin(), {"taskset", "-c", std::to_string(cpus_[0])});
    return launch;
  }

  static Launch TestMode(std::vector<std::string> args = {}) {
    Launch launch;
    launch.args = {"/t"};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    return launch;
  }

  // A run and its report files, to hold against another.
  struct Result {
    Outcome outcome;
    Names saved;
    Names unsaved;
  };
  Result RunFor(Launch launch) {
    Result r;
    r.outcome = Run(std::move(launch));
    r.saved = Sorted(ReportPaths("saved.txt"));
    r.unsaved = Sorted(ReportPaths("unsaved.txt"));
    return r;
  }
  static void ExpectSame(const Result& got, const Result& want) {
    EXPECT_EQ(got.outcome.exited, want.outcome.exited) << Describe(got.outcome);
    EXPECT_EQ(got.outcome.status, want.outcome.status) << Describe(got.outcome);
    EXPECT_EQ(got.outcome.out, want.outcome.out);
    EXPECT_EQ(AfterBanner(got.outcome.err), AfterBanner(want.outcome.err));
    EXPECT_EQ(got.saved, want.saved);
    EXPECT_EQ(got.unsaved, want.unsaved);
  }

  // A tree of `width` directories per level, `depth` levels deep, with
  // `files` files in each; the file names tell where they belong.
  void Bushy(const std::string& top, int width, int depth, int files) {
    std::vector<std::string> level = {top};
    for (int d = 0; d < depth; ++d) {
      std::vector<std::string> next;
      for (const std::string& parent : level) {
        for (int i = 0; i < width; ++i) {
          const std::string dir = parent + (parent.empty() ? "" : "/") + "d" + std::to_string(i);
          for (int f = 0; f < files; ++f) File(dir + "/f" + std::to_string(f) + ".txt");
          next.push_back(dir);
        }
      }
      level = std::move(next);
    }
  }

  std::vector<int> cpus_;
};

// Directories that the rules, the attributes or the names leave out are
// never opened, neither by the walk nor by a worker reading ahead; those
// the walk enters are read ahead, also below the first level.
TEST_F(ProgramReadAhead, OpensNoDirectoryTheWalkDoesNotEnter) {
  if (!CanReadAhead()) GTEST_SKIP() << "one CPU: no read-ahead";
  if (!ToolExists("strace")) DURVO_SKIP_WITHOUT("strace");
  File("durvo.cnf", "SkipAllDirs = slow*\nSkipDirs + cache\n");
  Bushy("", 4, 3, 2);
  for (const char* skipped :
       {"slowmount/a/b/f.txt", "cache/x/y/f.txt", "d1/slowish/z/f.txt", "d2/d3/slowpoke/q/f.txt",
        "picky/outside/o/f.txt", ".hidden/h/f.txt", "d0/.dot/k/f.txt", "ctl\x01name/c/f.txt"}) {
    File(skipped);
  }
  // SkipDirs holds for its own directory only; SaveDirs narrows one.
  File("d1/cache/kept.txt");
  // The walk stays in the top directory with its files while the workers
  // read on below.
  for (int i = 0; i < 3000; ++i) File("top" + std::to_string(i));
  File("picky/durvo.cnf", "SaveDirs = in*\n");
  File("picky/inside/i/f.txt");
  const std::string log = root_ + "/strace.log";
  Launch launch = TestMode();
  // Only the opens are traced, so that the walk and the workers keep their
  // pace; with -y each shows the directory it opened by its whole path,
  // however it was named.
  launch.prefix = {"strace", "-f",          "-qq", "-y", "--seccomp-bpf", "-e", "trace=open,openat",
                   "-e",     "signal=none", "-o",  log};
  launch.env = {"ASAN_OPTIONS=detect_leaks=0"};  // no leak check under a tracer
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 2) << Describe(o);  // the name with a control character

  const std::set<std::string> notEntered = {
      "slowmount",     "cache",   "d1/slowish", "d2/d3/slowpoke",
      "picky/outside", ".hidden", "d0/.dot",    "ctl"};
  int readAhead = 0;
  // A call that another thread's interrupts is written in two lines, its
  // start and its end, joined here by the thread's number.
  std::map<std::string, std::string> unfinished;
  for (std::string line : Lines(Read(log))) {
    const std::string thread = line.substr(0, line.find(' '));
    if (line.find("<unfinished ...>") != std::string::npos) {
      unfinished[thread] = line;
      continue;
    }
    if (line.find(" resumed>") != std::string::npos) {
      auto start = unfinished.find(thread);
      if (start == unfinished.end()) continue;
      line = start->second + line;
      unfinished.erase(start);
    }
    if (line.find("O_DIRECTORY") == std::string::npos) continue;
    // "= 7</tree/d1>": what the open gave.
    const size_t result = line.rfind("= ");
    const size_t open = line.find('<', result);
    const size_t close = line.rfind('>');
    if (result == std::string::npos || open == std::string::npos || close < open) continue;
    const std::string path = line.substr(open + 1, close - open - 1);
    if (path.rfind(tree_ + "/", 0) != 0) continue;
    const std::string rel = path.substr(tree_.size() + 1);
    // The walk steps by a name in its current directory; a worker opens by
    // the whole path, or by a name in a directory of its own.
    if (line.find("(AT_FDCWD") == std::string::npos || line.find(", \"/") != std::string::npos) {
      ++readAhead;
    }
    for (const std::string& skipped : notEntered) {
      EXPECT_FALSE(rel == skipped || rel.rfind(skipped + "/", 0) == 0) << line;
    }
  }
  // 84 directories of the bushy part, picky and picky/inside/i among them,
  // are read by the workers, not all by the walk.
  EXPECT_GT(readAhead, 20) << "nothing was read ahead";
  const Names saved = ReportPaths("saved.txt");
  EXPECT_EQ(std::count_if(saved.begin(), saved.end(),
                          [](const std::string& p) { return p.find("slow") != std::string::npos; }),
            0);
  EXPECT_EQ(std::count(saved.begin(), saved.end(), "d1/cache/kept.txt"), 1);
  EXPECT_EQ(std::count(saved.begin(), saved.end(), "picky/inside/i/f.txt"), 1);
}

// The run's own list files, made in a Temp directory inside the tree while
// the walk goes on, are listed as the walk without read-ahead lists them:
// the directory was read ahead long before the walk got there.
TEST_F(ProgramReadAhead, ListsFilesMadeAfterTheDirectoryWasReadAhead) {
  if (!CanReadAhead()) GTEST_SKIP() << "one CPU: no read-ahead";
  for (const char* top : {"a", "b", "c", "d", "e"}) Bushy(top, 3, 2, 3);
  // Temp in the top directory the walk enters last.
  const std::string last = SearchOrder(tree_).back();
  const std::string temp = At(last + "/spool/lists");
  Dir(last + "/spool/lists");
  Profile("[durvo]\nTemp=" + temp + "\nFileSize=60\nDump=cat %list% >> @OUT@/all.txt\n");
  Launch launch;
  Outcome want = Run(OnOneCpu(launch));
  ASSERT_TRUE(want.exited) << Describe(want);
  ASSERT_EQ(want.status, 0) << Describe(want);
  const Names wanted = Sorted(Lines(Read(outDir_ + "/all.txt")));
  const long lists = std::count_if(wanted.begin(), wanted.end(), [&](const std::string& p) {
    return p.find("spool/lists/durvo") != std::string::npos;
  });
  ASSERT_GT(lists, 20) << "too few lists made during the walk to tell";
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(unlink((outDir_ + "/all.txt").c_str()), 0);
    Outcome got = Run(launch);
    ASSERT_TRUE(got.exited) << Describe(got);
    EXPECT_EQ(got.status, 0) << Describe(got);
    EXPECT_EQ(Sorted(Lines(Read(outDir_ + "/all.txt"))), wanted);
  }
}

// A file removed from a directory after a worker read it, before the walk
// got there, is not listed: the listing read ahead is older than the
// directory and is read again.
TEST_F(ProgramReadAhead, DropsAListingOlderThanItsDirectory) {
  if (!CanReadAhead()) GTEST_SKIP() << "one CPU: no read-ahead";
  const std::string shim = BuildFaultShim(root_);
  if (shim.empty()) DURVO_SKIP_WITHOUT("no C compiler to build the preloaded library");
  // Many files in the top directory keep the walk there while the workers
  // read both subdirectories.
  for (int i = 0; i < 3000; ++i) File("top" + std::to_string(i));
  for (const char* name : {"x/keep.txt", "x/gone.txt", "x/deeper/k.txt", "v/keep.txt", "v/gone.txt",
                           "v/deeper/k.txt"}) {
    File(name);
  }
  // Changed long enough ago that a worker's listing is taken for current.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  Launch launch = TestMode();
  launch.env = ShimEnv(shim);
  launch.env.push_back("FAULT_VANISH_ON_ENTER=x=../v/gone.txt,v=../x/gone.txt");
  Outcome o = Run(launch);
  ASSERT_TRUE(o.exited) << Describe(o);
  EXPECT_EQ(o.status, 0) << Describe(o);
  const Names saved = Sorted(ReportPaths("saved.txt"));
  EXPECT_EQ(saved, RegularFiles(tree_));
  EXPECT_EQ(std::count_if(saved.begin(), saved.end(),
                          [](const std::string& p) { return p.find("gone") != std::string::npos; }),
            1);
}

// Under descriptor limits from too few for the walk itself to plenty, the
// run with read-ahead lists, reports and ends as the run without it.
TEST_F(ProgramReadAhead, DescriptorLimitsCostNoFile) {
  if (!CanReadAhead()) GTEST_SKIP() << "one CPU: no read-ahead";
  Bushy("", 3, 4, 2);
  File("d0/durvo.cnf", "SkipFiles = f1.txt\n");
  for (int limit = 6; limit <= 20; ++limit) {
    SCOPED_TRACE("open files " + std::to_string(limit));
    Launch launch = TestMode();
    launch.openFileLimit = limit;
    const Result want = RunFor(OnOneCpu(launch));
    const Result got = RunFor(launch);
    ExpectSame(got, want);
  }
}

// Threads that cannot be started leave a walk without read-ahead: with the
// system refusing every new thread, and under an address-space limit just
// large enough for the walk on one CPU.
TEST_F(ProgramReadAhead, ThreadsThatCannotStartCostNoFile) {
  if (!CanReadAhead()) GTEST_SKIP() << "one CPU: no read-ahead";
  if (!ToolExists("strace")) DURVO_SKIP_WITHOUT("strace");
  Bushy("", 3, 3, 2);
  const Result want = RunFor(OnOneCpu(TestMode()));
  ASSERT_EQ(want.outcome.status, 0) << Describe(want.outcome);
  {
    SCOPED_TRACE("no thread can be made");
    Launch refused = TestMode();
    refused.prefix = {"strace",
                      "-f",
                      "-qq",
                      "-o",
                      "/dev/null",
                      "-e",
                      "trace=clone,clone3",
                      "-e",
                      "inject=clone,clone3:error=EAGAIN"};
    // No leak check at the end: it wants a thread, and no tracer.
    refused.env = {"ASAN_OPTIONS=detect_leaks=0"};
    ExpectSame(RunFor(refused), want);
  }
#if !defined(__SANITIZE_ADDRESS__)
  // The least address space, in steps of 1 MiB, the walk on one CPU needs;
  // a sanitized program reserves more than any limit allows.
  auto limited = [](long mib) {
    Launch launch = TestMode();
    launch.prefix = {"prlimit", "--as=" + std::to_string(mib << 20)};
    return launch;
  };
  long low = 1;
  long high = 1024;
  const Result fits = RunFor(OnOneCpu(limited(high)));
  ASSERT_EQ(fits.outcome.status, 0) << Describe(fits.outcome);
  while (high - low > 1) {
    const long mid = (low + high) / 2;
    Outcome o = Run(OnOneCpu(limited(mid)));
    (o.exited && o.status == 0 ? high : low) = mid;
  }
  for (long mib : {high, high + 1, high + 2}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    ExpectSame(RunFor(limited(mib)), want);
  }
#endif
}

// While the walk runs, the tree around the files under test changes
// thousands of times: directories are renamed, made and removed, and files
// come and go beside the ones under test. Every file that stays unchanged is
// listed exactly as the walk without read-ahead lists it, under its own path
// and once; whatever is reported concerns only what changed.
TEST_F(ProgramReadAhead, ChangesDuringTheWalkCostNoUnchangedFile) {
  if (!CanReadAhead()) GTEST_SKIP() << "one CPU: no read-ahead";
  // The files under test: s<i>/t<j>/s<i>t<j>f<k>.txt, some left out by
  // rules. Beside the t<j> are the directories that change during the walk
  // (c<k>, and n... as they are made), so that a listing of one of those
  // handed to a t<j> would show.
  File("durvo.cnf", "SkipAllFiles = *.tmp\n");
  File("s3/durvo.cnf", "SkipDirs = t1\n");
  std::vector<std::string> changingRoots;
  for (int i = 0; i < 24; ++i) {
    const std::string s = "s" + std::to_string(i);
    for (int j = 0; j < 6; ++j) {
      const std::string t = s + "/t" + std::to_string(j);
      for (int k = 0; k < 4; ++k) {
        File(t + "/" + s + "t" + std::to_string(j) + "f" + std::to_string(k) + ".txt");
      }
      File(t + "/" + s + "t" + std::to_string(j) + ".tmp");
    }
    changingRoots.push_back(At(s));
    for (int c = 0; c < 8; ++c) File(s + "/c" + std::to_string(c) + "/x/y.txt");
  }
  const Result reference = RunFor(OnOneCpu(TestMode()));
  ASSERT_EQ(reference.outcome.status, 0) << Describe(reference.outcome);
  // What the changes touch: a c... or n... directory, or a new... file.
  auto changing = [](const std::string& path) {
    const size_t slash = path.find('/');
    const char second = slash == std::string::npos ? '\0' : path[slash + 1];
    return second == 'c' || second == 'n' || path.find("/new") != std::string::npos;
  };
  auto underTest = [&](const std::string& path) { return !changing(path); };
  Names want;
  std::copy_if(reference.saved.begin(), reference.saved.end(), std::back_inserter(want), underTest);
  ASSERT_EQ(want.size(), 24u * 6 * 4 - 4 + 2);  // s3/t1 is skipped; the durvo.cnf files
  std::map<std::string, std::string> home;      // file name -> its path
  for (const std::string& p : want) {
    if (p.find("durvo.cnf") == std::string::npos) home[p.substr(p.rfind('/') + 1)] = p;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(150));

  std::atomic<int> changes{0};  // made while the walk ran
  for (unsigned round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<bool> done{false};
    std::thread changer([&, round] {
      std::mt19937 random(round);
      std::vector<std::string> dirs;  // what the changer may rename or remove
      for (const std::string& r : changingRoots) {
        for (const auto& name : SearchOrder(r)) {
          if (name[0] == 'c' || name[0] == 'n') dirs.push_back(r + "/" + name);
        }
      }
      int made = 0;
      // As many as fit in the walk, and a few more.
      for (int n = 0; n < 2000 && !(done && n >= 100); ++n) {
        if (!done) ++changes;
        const std::string root = changingRoots[random() % changingRoots.size()];
        const std::string fresh =
            root + "/n" + std::to_string(round) + "_" + std::to_string(++made);
        switch (random() % 5) {
          case 0:
          case 1:
            if (!dirs.empty()) {  // renamed, within its subtree or to another
              const size_t at = random() % dirs.size();
              if (rename(dirs[at].c_str(), fresh.c_str()) == 0) dirs[at] = fresh;
            }
            break;
          case 2:  // made, with a file in it
            if (mkdir(fresh.c_str(), 0755) == 0) {
              Touch(fresh + "/f.txt");
              dirs.push_back(fresh);
            }
            break;
          case 3:
            if (!dirs.empty()) {  // removed with all it holds
              const size_t at = random() % dirs.size();
              RemoveTree(dirs[at]);
              dirs.erase(dirs.begin() + static_cast<long>(at));
            }
            break;
          case 4: {  // a file made and removed beside the files under test
            const std::string beside =
                At("s" + std::to_string(random() % 24) + "/t" + std::to_string(random() % 6) +
                   "/new" + std::to_string(made));
            Touch(beside);
            if (random() % 2 == 0) unlink(beside.c_str());
            break;
          }
        }
      }
    });
    Outcome o = Run(TestMode());
    done = true;
    changer.join();
    ASSERT_TRUE(o.exited) << Describe(o);
    EXPECT_TRUE(o.status == 0 || o.status == 2) << Describe(o);
    for (const std::string& line : Lines(AfterBanner(o.err))) {
      if (line.empty()) continue;
      const size_t path = line.find(": ") + 2;
      EXPECT_TRUE(changing(line.substr(path, line.find(": ", path) - path))) << line;
    }
    const Names saved = Sorted(ReportPaths("saved.txt"));
    Names got;
    std::copy_if(saved.begin(), saved.end(), std::back_inserter(got), underTest);
    EXPECT_EQ(got, want);
    for (const std::string& p : saved) {
      auto it = home.find(p.substr(p.rfind('/') + 1));
      if (it != home.end()) {
        EXPECT_EQ(p, it->second) << "listed under another path";
      }
    }
  }
  EXPECT_GE(changes, 2000) << "the walk was over before the tree had changed much";
}

// Directories of tens of thousands of entries, made and removed on tmpfs
// where it can be written: there that takes about a second, on a
// journalling disk file system several.
class ProgramReadAheadMemory : public ProgramReadAhead {
 protected:
  ProgramReadAheadMemory() { UseMemoryFileSystem(); }

  // A directory `rel` of `count` entries, hard links to a few empty files,
  // so that the entries take no inode each.
  void Links(const std::string& rel, int count) {
    Dir(rel);
    const std::string dir = At(rel) + "/";
    std::string first;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Entry-%06d.txt", i);
      // A file takes at most 65,000 links on some file systems.
      if (i % 60000 == 0) {
        first = dir + name;
        Touch(first);
        continue;
      }
      ASSERT_EQ(link(first.c_str(), (dir + name).c_str()), 0) << dir + name;
    }
  }

  static Launch Limited(Launch launch, long mib) {
    launch.prefix.insert(launch.prefix.end(), {"prlimit", "--as=" + std::to_string(mib << 20)});
    return launch;
  }

  // Runs `launch` into `result`; its peak resident memory in KiB as time(1)
  // has it from its own wait for the program (a child of this test would
  // start from the test's own peak), or -1 when that cannot be read.
  long PeakKiB(Launch launch, Result& result) {
    const std::string file = root_ + "/peak.txt";
    launch.prefix.insert(launch.prefix.begin(), {"time", "-f", "%M", "-o", file});
    result = RunFor(std::move(launch));
    const std::string text = Read(file);
    char* end = nullptr;
    const long kib = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() ? kib : -1;
  }

  // The least address space, in steps of 1 MiB, with which `launch` ends
  // with status 0; -1 when not even 256 MiB are enough.
  long LeastAddressSpace(const Launch& launch) {
    long low = 1;
    long high = 256;
    Outcome o = Run(Limited(launch, high));
    if (!(o.exited && o.status == 0)) return -1;
    while (high - low > 1) {
      const long mid = (low + high) / 2;
      o = Run(Limited(launch, mid));
      (o.exited && o.status == 0 ? high : low) = mid;
    }
    return high;
  }
};

// Siblings of 30,000 entries each, more of them than there are workers to
// read them at once: a worker that read one whole would hold 3 MiB and
// more. The run with read-ahead lists, reports and ends as the walk without
// it, and takes at most 2 MiB a worker more at its peak; under an
// address-space limit that leaves, besides what the walk on one CPU needs
// for one of them, 2 MiB a worker, it still does.
TEST_F(ProgramReadAheadMemory, SiblingsLargerThanAListingAheadStayWithinABoundPerWorker) {
  DURVO_SKIP_UNDER_ADDRESS_SANITIZER();
  if (!CanReadAhead()) GTEST_SKIP() << "one CPU: no read-ahead";
  if (!ToolExists("prlimit")) DURVO_SKIP_WITHOUT("prlimit");
  if (!ToolExists("time")) DURVO_SKIP_WITHOUT("time");
  constexpr int kSiblings = 5;
  constexpr int kEntries = 30000;
  for (int s = 0; s < kSiblings; ++s) Links("s" + std::to_string(s), kEntries);
  const long workers = std::min<long>(static_cast<long>(cpus_.size()) - 1, 4);
  {
    SCOPED_TRACE("peak resident memory; workers: " + std::to_string(workers));
    Result alone;
    const long aloneKiB = PeakKiB(OnOneCpu(TestMode()), alone);
    ASSERT_EQ(alone.outcome.status, 0) << Describe(alone.outcome);
    ASSERT_EQ(alone.saved.size(), static_cast<size_t>(kSiblings * kEntries));
    Result ahead;
    const long aheadKiB = PeakKiB(TestMode(), ahead);
    ExpectSame(ahead, alone);
    ASSERT_GT(aloneKiB, 0);
    ASSERT_GT(aheadKiB, 0);
    EXPECT_LE(aheadKiB - aloneKiB, 2 * 1024 * workers)
        << "without read-ahead " << aloneKiB << " KiB, with it " << aheadKiB << " KiB";
  }
  Launch inOne = TestMode();
  inOne.cwd = At("s0");
  const long one = LeastAddressSpace(OnOneCpu(inOne));
  ASSERT_GT(one, 0) << "the walk of one sibling does not fit in 256 MiB";
  // 1 MiB more for the rest of the tree: the walk reads its siblings one by
  // one into the same room.
  const long walk = one + 1;
  const Result want = RunFor(OnOneCpu(Limited(TestMode(), walk)));
  ASSERT_EQ(want.outcome.status, 0) << Describe(want.outcome);
  ASSERT_EQ(want.saved.size(), static_cast<size_t>(kSiblings * kEntries));
  SCOPED_TRACE("address space: the walk alone needs " + std::to_string(walk) +
               " MiB; workers: " + std::to_string(workers));
  ExpectSame(RunFor(Limited(TestMode(), walk + 2 * workers)), want);
}

}  // namespace
}  // namespace program_test
