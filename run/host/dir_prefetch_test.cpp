// The read-ahead of directories: what the walk gets back, in which cases it
// must read a directory itself, and that dropped work is forgotten.
#include "run/host/dir_prefetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A fake file system: each directory path lists its entry names, and its
// identity is its inode number. Reads are counted per path.
struct FakeDirs {
  std::map<std::string, std::vector<std::string>> dirs;
  std::map<std::string, uint64_t> inodes;
  std::mutex mutex;
  std::map<std::string, int> reads;
  std::atomic<bool> slow{false};
  std::atomic<bool> hold{false};  // reads wait while it is set
  // Reads started, listings the test has (or is about to have) taken, and
  // the most started and not taken at any moment.
  std::atomic<int> started{0};
  std::atomic<int> taken{0};
  std::atomic<int> mostHeld{0};

  bool Read(const std::string& path, DirListing& out, DirId& id) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++reads[path];
    }
    int held = ++started - taken;
    for (int most = mostHeld; held > most && !mostHeld.compare_exchange_weak(most, held);) {
    }
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto it = dirs.find(path);
    if (it == dirs.end()) return false;
    out.Reset();
    for (const std::string& name : it->second) out.Append().name = name;
    id = DirId{1, inodes[path]};
    return true;
  }
  int Reads(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    return reads[path];
  }
};

std::vector<std::string> Names(const DirListing& listing) {
  std::vector<std::string> names;
  for (size_t i = 0; i < listing.size(); ++i) names.push_back(listing[i].name);
  return names;
}

// Waits until the fake was asked for `path` (the workers run on their own).
void AwaitRead(FakeDirs& fs, const std::string& path) {
  for (int i = 0; i < 2000 && fs.Reads(path) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

class PrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.dirs = {{"/r/a", {"x", "y"}}, {"/r/b", {"z"}}, {"/r/c", {}}};
    fs.inodes = {{"/r/a", 11}, {"/r/b", 12}, {"/r/c", 13}};
  }
  DirPrefetcher::Reader Reader() {
    return [this](const std::string& p, DirListing& out, DirId& id) { return fs.Read(p, out, id); };
  }
  FakeDirs fs;
};

TEST_F(PrefetchTest, HandsOverWhatWasReadAheadForTheSameDirectory) {
  DirPrefetcher prefetch(2, Reader());
  prefetch.Ahead("/r", {"/r/a", "/r/b", "/r/c"});
  AwaitRead(fs, "/r/a");
  DirListing out;
  out.Append().name = "stale";
  ASSERT_TRUE(prefetch.Take("/r/a", DirId{1, 11}, out));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"x", "y"}));
  AwaitRead(fs, "/r/b");
  ASSERT_TRUE(prefetch.Take("/r/b", DirId{1, 12}, out));
  EXPECT_EQ(Names(out), (std::vector<std::string>{"z"}));
  // Taken once: a second ask is the walk's own read.
  EXPECT_FALSE(prefetch.Knows("/r/b"));
  EXPECT_TRUE(prefetch.Knows("/r/c"));
  EXPECT_FALSE(prefetch.Take("/r/b", DirId{1, 12}, out));
  EXPECT_EQ(fs.Reads("/r/a"), 1);
}

TEST_F(PrefetchTest, RefusesAListingOfADifferentOrUnreadableDirectory) {
  DirPrefetcher prefetch(1, Reader());
  fs.dirs.erase("/r/c");
  prefetch.Ahead("/r", {"/r/a", "/r/c"});
  AwaitRead(fs, "/r/a");
  AwaitRead(fs, "/r/c");
  DirListing out;
  EXPECT_FALSE(prefetch.Take("/r/a", DirId{1, 99}, out));  // replaced since it was read
  EXPECT_FALSE(prefetch.Take("/r/c", DirId{1, 13}, out));  // could not be read
  EXPECT_FALSE(prefetch.Take("/r/unknown", DirId{1, 1}, out));
  EXPECT_EQ(out.size(), 0u);
}

TEST_F(PrefetchTest, WaitsForAReadUnderWay) {
  fs.hold = true;
  DirPrefetcher prefetch(1, Reader());
  prefetch.Ahead("/r", {"/r/a"});
  AwaitRead(fs, "/r/a");  // started, and held in the reader
  std::atomic<bool> released{false};
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    released = true;
    fs.hold = false;
  });
  DirListing out;
  const bool ok = prefetch.Take("/r/a", DirId{1, 11}, out);
  EXPECT_TRUE(released);  // Take came back only once the read was done
  release.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"x", "y"}));
}

TEST_F(PrefetchTest, DroppedSubdirectoriesAreForgottenAndNeverHandedOver) {
  fs.slow = true;
  DirPrefetcher prefetch(1, Reader());
  prefetch.Ahead("/r", {"/r/a", "/r/b", "/r/c"});
  AwaitRead(fs, "/r/a");
  prefetch.Drop("/r");
  DirListing out;
  for (const char* p : {"/r/a", "/r/b", "/r/c"}) {
    EXPECT_FALSE(prefetch.Take(p, DirId{1, fs.inodes[p]}, out)) << p;
  }
  // Queued ones were never read at all.
  EXPECT_EQ(fs.Reads("/r/c"), 0);
}

TEST_F(PrefetchTest, HoldsNoMoreListingsThanItsBound) {
  for (int i = 0; i < 50; ++i) {
    std::string p = "/r/d" + std::to_string(i);
    fs.dirs[p] = {"f"};
    fs.inodes[p] = 100 + i;
  }
  std::vector<std::string> kids;
  for (int i = 0; i < 50; ++i) kids.push_back("/r/d" + std::to_string(i));
  DirPrefetcher prefetch(4, Reader(), 5);
  prefetch.Ahead("/r", kids);
  // Taking them in order frees room for the rest; every one comes through,
  // and never are more than five read and not taken.
  DirListing out;
  for (int i = 0; i < 50; ++i) {
    AwaitRead(fs, kids[i]);
    ++fs.taken;  // counted before, so that a read started at once stays in bounds
    EXPECT_TRUE(prefetch.Take(kids[i], DirId{1, fs.inodes[kids[i]]}, out)) << kids[i];
  }
  EXPECT_LE(fs.mostHeld, 5);
}

}  // namespace
