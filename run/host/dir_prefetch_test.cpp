// The read-ahead of directories on a fake file system: what the walk gets
// back and when it must read a directory itself, that only directories the
// walk will enter are read (also those announced from below), and that
// forgotten work stays unread.
#include "run/host/dir_prefetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A directory of the fake file system: its entries (a trailing '/' marks a
// subdirectory), identity and times.
struct FakeDir {
  std::vector<std::string> entries;
  uint64_t inode = 0;
  int64_t modified = 1;
};

// Reads are counted per path as they begin and end; `hold` keeps every
// read waiting in the reader until it is cleared.
struct FakeDirs {
  std::map<std::string, FakeDir> dirs;
  std::mutex mutex;
  std::map<std::string, int> reads;
  std::map<std::string, int> finished;
  std::atomic<bool> hold{false};

  DirStamp StampOf(const std::string& path) {
    const FakeDir& d = dirs.at(path);
    return DirStamp{DirId{1, d.inode}, d.modified, d.modified};
  }

  bool Read(const DirPrefetcher::Target& target, DirListing& out, DirStamp& stamp) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++reads[target.path];
    }
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    struct Finish {
      FakeDirs& fs;
      const std::string& path;
      ~Finish() {
        std::lock_guard<std::mutex> lock(fs.mutex);
        ++fs.finished[path];
      }
    } finish{*this, target.path};
    auto it = dirs.find(target.path);
    if (it == dirs.end()) return false;
    out.Reset();
    for (const std::string& e : it->second.entries) {
      DirEntry& entry = out.Append();
      const bool isDir = e.back() == '/';
      entry.name = isDir ? e.substr(0, e.size() - 1) : e;
      entry.upperName = entry.name;
      entry.attrib = isDir ? kAttrDirectory : kAttrArchive;
      if (isDir) {
        const std::string child = target.path + "/" + entry.name;
        entry.id = DirId{1, dirs.count(child) != 0 ? dirs[child].inode : 999};
      }
    }
    stamp = StampOf(target.path);
    return true;
  }
  int Reads(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = reads.find(path);
    return it == reads.end() ? 0 : it->second;
  }
  // Read to the end: taking it then does not wait.
  bool Read(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = finished.find(path);
    return it != finished.end() && it->second > 0;
  }
};

// Enters every directory whose name does not start with "skip"; a
// directory holding "rules" has rules of its own.
class SkipTest : public EnterTest {
 public:
  bool OwnRules(const DirListing& entries) const override {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].name == "rules") return true;
    }
    return false;
  }
  bool Enters(const DirEntry& entry, size_t) const override {
    return (entry.attrib & kAttrDirectory) != 0 && entry.name.rfind("skip", 0) != 0;
  }
};

std::vector<std::string> Names(const DirListing& listing) {
  std::vector<std::string> names;
  for (size_t i = 0; i < listing.size(); ++i) names.push_back(listing[i].name);
  return names;
}

// Waits until `done` holds; the workers run on their own.
template <typename F>
bool Await(F done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Without the walk's lead, so that every directory the tests announce is
// the workers' to read.
constexpr ReadAheadPolicy kNoLead{.listings = 256, .entries = 32768, .lead = 0};

// A prefetcher with `workers` threads of the test's own, stopped and
// joined before it goes.
class Running : public DirPrefetcher {
 public:
  Running(unsigned workers, Reader reader, ReadAheadPolicy policy)
      : DirPrefetcher(WithWorkers(policy, workers), std::move(reader)) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Running() {
    Stop();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  static ReadAheadPolicy WithWorkers(ReadAheadPolicy policy, unsigned workers) {
    policy.workers = workers;
    return policy;
  }
  std::vector<std::thread> threads_;
};

class PrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.dirs = {
        {"/r/a", {{"x", "y", "sub/", "skipme/"}, 11}},
        {"/r/a/sub", {{"deep/", "f"}, 21}},
        {"/r/a/sub/deep", {{"g"}, 31}},
        {"/r/a/skipme", {{"h"}, 22}},
        {"/r/b", {{"z", "rules", "kid/"}, 12}},
        {"/r/b/kid", {{"k"}, 23}},
        {"/r/c", {{}, 13}},
    };
  }
  DirPrefetcher::Reader Reader() {
    return [this](const DirPrefetcher::Target& t, DirListing& out, DirStamp& stamp) {
      return fs.Read(t, out, stamp);
    };
  }
  // The walk's announcement of subdirectories of /r... at `depth`.
  std::vector<DirPrefetcher::Target> Targets(const std::vector<std::string>& paths) {
    std::vector<DirPrefetcher::Target> targets;
    for (const std::string& p : paths) {
      targets.push_back({p, DirId{1, fs.dirs.count(p) != 0 ? fs.dirs[p].inode : 999}, 0});
    }
    return targets;
  }
  void Ahead(DirPrefetcher& prefetch, size_t depth, const std::vector<std::string>& paths,
             std::shared_ptr<const EnterTest> below = nullptr) {
    std::vector<DirPrefetcher::Target> targets = Targets(paths);
    prefetch.Ahead(depth, targets, std::move(below));
  }
  FakeDirs fs;
};

TEST_F(PrefetchTest, HandsOverOnlyAListingOfTheDirectoryAsItStillIs) {
  struct Case {
    const char* what;
    DirStamp (*change)(DirStamp);
    bool handedOver;
  };
  const Case cases[] = {
      {"unchanged", [](DirStamp s) { return s; }, true},
      {"another directory",
       [](DirStamp s) {
         s.id.inode += 100;
         return s;
       },
       false},
      {"another device",
       [](DirStamp s) {
         s.id.device += 1;
         return s;
       },
       false},
      {"modified since",
       [](DirStamp s) {
         s.modified += 1;
         return s;
       },
       false},
      {"changed since",
       [](DirStamp s) {
         s.changed += 1;
         return s;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDirs local;
    local.dirs = fs.dirs;
    Running prefetch(
        2,
        [&local](const DirPrefetcher::Target& t, DirListing& out, DirStamp& stamp) {
          return local.Read(t, out, stamp);
        },
        kNoLead);
    std::vector<DirPrefetcher::Target> targets = {{"/r/a", DirId{1, 11}, 0}};
    prefetch.Ahead(0, targets, nullptr);
    ASSERT_TRUE(Await([&] { return local.Read("/r/a"); }));
    DirListing out;
    out.Append().name = "stale";
    const DirStamp now = c.change(local.StampOf("/r/a"));
    if (now.id != local.StampOf("/r/a").id) {
      // A directory of another identity was not announced at all.
      EXPECT_FALSE(prefetch.Take(0, now, out));
      continue;
    }
    EXPECT_EQ(prefetch.Take(0, now, out), c.handedOver);
    EXPECT_EQ(Names(out), c.handedOver ? (std::vector<std::string>{"x", "y", "sub", "skipme"})
                                       : std::vector<std::string>{"stale"});
    // Taken once: asked again, it is the walk's to read.
    EXPECT_FALSE(prefetch.Take(0, local.StampOf("/r/a"), out));
  }
}

TEST_F(PrefetchTest, UnreadableOrUnannouncedDirectoriesAreTheWalksToRead) {
  Running prefetch(1, Reader(), kNoLead);
  Ahead(prefetch, 0, {"/r/gone", "/r/c"});
  ASSERT_TRUE(Await([&] { return fs.Read("/r/c") && fs.Read("/r/gone"); }));
  DirListing out;
  EXPECT_FALSE(prefetch.Take(0, DirStamp{DirId{1, 999}, 0, 0}, out));  // could not be read
  EXPECT_TRUE(prefetch.Take(0, fs.StampOf("/r/c"), out));
  EXPECT_FALSE(prefetch.Take(0, DirStamp{DirId{1, 4242}, 0, 0}, out));  // never announced
  // Only for the directory at the depth it was announced from.
  Ahead(prefetch, 3, {"/r/a"});
  ASSERT_TRUE(Await([&] { return fs.Read("/r/a"); }));
  EXPECT_FALSE(prefetch.Take(2, fs.StampOf("/r/a"), out));
}

TEST_F(PrefetchTest, WaitsForAReadUnderWay) {
  fs.hold = true;
  Running prefetch(1, Reader(), kNoLead);
  Ahead(prefetch, 0, {"/r/a"});
  ASSERT_TRUE(Await([&] { return fs.Reads("/r/a") == 1; }));  // begun, held in the reader
  std::atomic<bool> released{false};
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    released = true;
    fs.hold = false;
  });
  DirListing out;
  const bool ok = prefetch.Take(0, fs.StampOf("/r/a"), out);
  EXPECT_TRUE(released);  // Take came back only once the read was done
  release.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"x", "y", "sub", "skipme"}));
}

// A worker that read a directory without rules of its own announces what
// the walk's test enters below it, and reads on from there; it never reads
// what the test leaves out, nor below a directory with rules of its own.
TEST_F(PrefetchTest, ReadsOnBelowWhatTheWalksTestEnters) {
  auto below = std::make_shared<SkipTest>();
  Running prefetch(2, Reader(), kNoLead);
  Ahead(prefetch, 0, {"/r/a", "/r/b"}, below);
  ASSERT_TRUE(Await([&] { return fs.Read("/r/a/sub/deep") && fs.Read("/r/b"); }));
  // The walk goes down /r/a: every listing is there without it announcing
  // anything, and announcing the same changes nothing.
  DirListing out;
  ASSERT_TRUE(prefetch.Take(0, fs.StampOf("/r/a"), out));
  Ahead(prefetch, 1, {"/r/a/sub"}, below);
  ASSERT_TRUE(prefetch.Take(1, fs.StampOf("/r/a/sub"), out));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"deep", "f"}));
  ASSERT_TRUE(prefetch.Take(2, fs.StampOf("/r/a/sub/deep"), out));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"g"}));
  prefetch.Left(3);
  prefetch.Left(2);
  prefetch.Left(1);
  ASSERT_TRUE(prefetch.Take(0, fs.StampOf("/r/b"), out));
  // /r/b has rules of its own: what it holds is read once the walk says.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(fs.Reads("/r/b/kid"), 0);
  Ahead(prefetch, 1, {"/r/b/kid"}, below);
  ASSERT_TRUE(Await([&] { return fs.Read("/r/b/kid"); }));
  EXPECT_TRUE(prefetch.Take(1, fs.StampOf("/r/b/kid"), out));
  EXPECT_EQ(fs.Reads("/r/a/skipme"), 0);
  for (const auto& [path, count] : fs.reads) EXPECT_EQ(count, 1) << path;
}

// What the walk announces itself replaces what a worker announced from a
// listing the walk did not use (the directory changed since it was read).
TEST_F(PrefetchTest, TheWalksOwnAnnouncementReplacesOneFromAnUnusedListing) {
  auto below = std::make_shared<SkipTest>();
  Running prefetch(1, Reader(), kNoLead);
  Ahead(prefetch, 0, {"/r/a"}, below);
  ASSERT_TRUE(Await([&] { return fs.Read("/r/a/sub/deep"); }));
  fs.dirs["/r/a"].modified = 2;
  fs.dirs["/r/a/new"] = {{"n"}, 41};
  DirListing out;
  EXPECT_FALSE(prefetch.Take(0, fs.StampOf("/r/a"), out));
  Ahead(prefetch, 1, {"/r/a/new", "/r/a/sub"}, below);
  ASSERT_TRUE(Await([&] { return fs.Read("/r/a/new"); }));
  EXPECT_TRUE(prefetch.Take(1, fs.StampOf("/r/a/new"), out));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"n"}));
}

TEST_F(PrefetchTest, PassedOverAndLeftDirectoriesAreForgotten) {
  fs.hold = true;
  for (int i = 0; i < 20; ++i) fs.dirs["/r/d" + std::to_string(i)] = {{"f"}, 100u + i};
  std::vector<std::string> kids;
  for (int i = 0; i < 20; ++i) kids.push_back("/r/d" + std::to_string(i));
  Running prefetch(1, Reader(), kNoLead);
  Ahead(prefetch, 0, kids);
  ASSERT_TRUE(Await([&] { return fs.Reads("/r/d0") == 1; }));  // held there
  // d0 to d9 could not be entered; d10 was, and then the walk left /r.
  DirListing out;
  EXPECT_FALSE(prefetch.Take(0, fs.StampOf("/r/d10"), out));  // not begun: the walk's
  prefetch.Left(0);
  fs.hold = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Only the read under way was made, also of the batch the worker held.
  int read = 0;
  for (const std::string& k : kids) read += fs.Reads(k);
  EXPECT_EQ(read, 1);
  for (const std::string& k : kids) EXPECT_FALSE(prefetch.Take(0, fs.StampOf(k), out)) << k;
}

TEST_F(PrefetchTest, HoldsNoMoreListingsThanItsBound) {
  std::vector<std::string> kids;
  for (int i = 0; i < 50; ++i) {
    std::string p = "/r/d" + std::to_string(i);
    fs.dirs[p] = {{"f"}, 100u + i};
    kids.push_back(p);
  }
  Running prefetch(4, Reader(), ReadAheadPolicy{.listings = 5, .entries = 1000, .lead = 0});
  Ahead(prefetch, 0, kids);
  // Never more than five read and not taken; taking them in order makes
  // room for the rest, and every one comes through.
  DirListing out;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(Await([&] { return fs.Read(kids[i]); })) << kids[i];
    int read = 0;
    for (const std::string& k : kids) read += fs.Reads(k);
    EXPECT_LE(read - i, 5);
    EXPECT_TRUE(prefetch.Take(0, fs.StampOf(kids[i]), out)) << kids[i];
  }
}

}  // namespace
