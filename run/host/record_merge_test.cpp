// The merge of an archive record with the spills of the lists saved, in
// memory: what the new record holds for each directory, what it drops,
// and the faults that stop it.
#include "run/host/record_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "run/host/mem_bytes.h"

namespace {

RecordedFile File(const std::string& name, uint64_t inode) {
  return RecordedFile{NameKey(name), 7, inode, 10, 1000, 2000};
}

// A spill of the cycle that started in `start`: each directory's path
// from there with its files.
std::string Spill(const std::string& start,
                  const std::vector<std::pair<std::string, std::vector<RecordedFile>>>& dirs) {
  std::string bytes;
  AppendSpillHeader(start, bytes);
  for (const auto& [path, files] : dirs) {
    AppendSpillDir(path, bytes);
    for (const RecordedFile& file : files) AppendSpillFile(file, bytes);
  }
  return bytes;
}

// A record read back whole: every slice must hold.
struct Record {
  RecordHeader header;
  std::map<uint64_t, std::string> slices;  // by directory key
  std::vector<IndexEntry> index;

  bool Load(const std::string& bytes) {
    if (ParseHeader(bytes, bytes.size(), header) != RecordFault::kNone) return false;
    if (ParseIndex(std::string_view(bytes).substr(header.indexOffset), header, index) !=
        RecordFault::kNone) {
      return false;
    }
    uint64_t files = 0;
    for (const IndexEntry& e : index) {
      slices[e.dirKey] = bytes.substr(e.offset, e.bytes);
      SliceView view;
      if (!view.Parse(slices[e.dirKey], e)) return false;
      files += view.FileCount();
    }
    return files == header.fileCount;
  }
  bool Has(const std::string& dir) const { return slices.count(DirKeyOf(dir)) > 0; }
  // The inodes of the directory's files by name key, and its children's
  // name keys; empty when it has no slice.
  std::map<uint64_t, uint64_t> Files(const std::string& dir) const {
    std::map<uint64_t, uint64_t> out;
    View(dir, [&](const SliceView& v) {
      for (size_t i = 0; i < v.FileCount(); ++i) out[v.File(i).nameKey] = v.File(i).inode;
    });
    return out;
  }
  std::vector<uint64_t> Children(const std::string& dir) const {
    std::vector<uint64_t> out;
    View(dir, [&](const SliceView& v) {
      for (size_t i = 0; i < v.ChildCount(); ++i) {
        out.push_back(v.Child(i).nameKey);
        EXPECT_EQ(v.Child(i).dirKey, ChildKey(DirKeyOf(dir), v.Child(i).nameKey));
      }
    });
    return out;
  }
  template <typename F>
  void View(const std::string& dir, F f) const {
    const uint64_t key = DirKeyOf(dir);
    auto it = slices.find(key);
    if (it == slices.end()) return;
    for (const IndexEntry& e : index) {
      SliceView v;
      if (e.dirKey == key && v.Parse(it->second, e)) f(v);
    }
  }
};

std::vector<uint64_t> Keys(std::vector<std::string> names) {
  std::vector<uint64_t> keys;
  for (const std::string& name : names) keys.push_back(NameKey(name));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Merges `old` (bytes of a record, or empty for none) with the spills.
MergeResult Merge(const std::string& old, std::vector<std::string> spillBytes,
                  const std::vector<GoneFact>& gone, std::string& out) {
  MemFile oldFile(old);
  RecordSource source;
  const bool haveOld = !old.empty();
  if (haveOld) {
    EXPECT_EQ(ParseHeader(old, old.size(), source.header), RecordFault::kNone);
    EXPECT_EQ(ParseIndex(std::string_view(old).substr(source.header.indexOffset), source.header,
                         source.index),
              RecordFault::kNone);
    source.file = &oldFile;
  }
  std::vector<MemFile> files;
  files.reserve(spillBytes.size());
  std::vector<SpillSource> spills;
  for (std::string& bytes : spillBytes) {
    files.emplace_back(bytes);
    spills.push_back(SpillSource{&files.back(), files.back().Size()});
  }
  MemSink sink;
  MergeResult result = MergeRecord(haveOld ? &source : nullptr, spills, gone, sink);
  out = sink.bytes_;
  return result;
}

std::string MergeOk(const std::string& old, std::vector<std::string> spills,
                    const std::vector<GoneFact>& gone = {}) {
  std::string out;
  EXPECT_EQ(Merge(old, std::move(spills), gone, out).end, MergeEnd::kDone);
  return out;
}

TEST(RecordMerge, FilesGoInWithEveryDirectoryOnTheWayToThem) {
  const std::string bytes = MergeOk("", {Spill("/home/me", {{"", {File("x", 1)}}}),
                                         Spill("/home/me", {{"a/b/", {File("y", 2)}}})});
  Record record;
  ASSERT_TRUE(record.Load(bytes));
  EXPECT_EQ(record.header.dirCount, 5u);  // /, /home, /home/me, a, a/b
  EXPECT_EQ(record.header.fileCount, 2u);
  EXPECT_EQ(record.Children("/"), Keys({"home"}));
  EXPECT_EQ(record.Children("/home"), Keys({"me"}));
  EXPECT_EQ(record.Files("/home/me"), (std::map<uint64_t, uint64_t>{{NameKey("x"), 1}}));
  EXPECT_EQ(record.Children("/home/me"), Keys({"a"}));
  EXPECT_TRUE(record.Files("/home/me/a").empty());
  EXPECT_EQ(record.Children("/home/me/a"), Keys({"b"}));
  EXPECT_EQ(record.Files("/home/me/a/b"), (std::map<uint64_t, uint64_t>{{NameKey("y"), 2}}));
}

TEST(RecordMerge, AFileSavedAgainTakesItsNewFieldsAndTheRestStays) {
  const std::string old = MergeOk("", {Spill("/t", {{"", {File("x", 1), File("z", 3)}}}),
                                       Spill("/srv", {{"", {File("q", 4)}}})});
  // The same file twice in one spill: the later one wins.
  const std::string bytes =
      MergeOk(old, {Spill("/t", {{"", {File("x", 9), File("w", 5)}}, {"", {File("w", 6)}}})});
  Record record;
  ASSERT_TRUE(record.Load(bytes));
  EXPECT_EQ(record.Files("/t"), (std::map<uint64_t, uint64_t>{
                                    {NameKey("x"), 9}, {NameKey("z"), 3}, {NameKey("w"), 6}}));
  EXPECT_EQ(record.Files("/srv"), (std::map<uint64_t, uint64_t>{{NameKey("q"), 4}}));
  EXPECT_EQ(record.Children("/"), Keys({"srv", "t"}));
}

TEST(RecordMerge, WhatIsGoneIsDroppedWithEverythingBelowIt) {
  const std::string old = MergeOk("", {Spill("/t", {{"", {File("a", 1), File("b", 2)}},
                                                    {"sub/", {File("c", 3)}},
                                                    {"sub/deep/", {File("d", 4)}},
                                                    {"other/", {File("e", 5)}}})});
  const uint64_t t = DirKeyOf("/t");
  const std::vector<GoneFact> gone = {
      {t, NameKey("b"), 0},
      {t, NameKey("sub"), ChildKey(t, NameKey("sub"))},
      // Told twice, by two workers that read the same directory.
      {t, NameKey("b"), 0},
  };
  Record record;
  ASSERT_TRUE(record.Load(MergeOk(old, {Spill("/srv", {{"", {File("q", 6)}}})}, gone)));
  EXPECT_EQ(record.Files("/t"), (std::map<uint64_t, uint64_t>{{NameKey("a"), 1}}));
  EXPECT_EQ(record.Children("/t"), Keys({"other"}));
  EXPECT_FALSE(record.Has("/t/sub"));
  EXPECT_FALSE(record.Has("/t/sub/deep"));
  EXPECT_EQ(record.Files("/t/other"), (std::map<uint64_t, uint64_t>{{NameKey("e"), 5}}));

  // A directory gone and made again with a file the spill brings stays.
  ASSERT_TRUE(record.Load(MergeOk(old, {Spill("/t", {{"sub/", {File("new", 7)}}})}, gone)));
  EXPECT_EQ(record.Files("/t/sub")[NameKey("new")], 7u);
  EXPECT_EQ(record.Children("/t"), Keys({"other", "sub"}));

  // A directory left with nothing in it is left out.
  Record emptied;
  ASSERT_TRUE(emptied.Load(MergeOk(old, {Spill("/srv", {{"", {File("q", 6)}}})},
                                   {{DirKeyOf("/t/other"), NameKey("e"), 0}})));
  EXPECT_FALSE(emptied.Has("/t/other"));
  EXPECT_EQ(emptied.Files("/t/sub/deep"), (std::map<uint64_t, uint64_t>{{NameKey("d"), 4}}));
}

TEST(RecordMerge, ADamagedOldSliceOrAForeignSpillStopsIt) {
  const std::string old =
      MergeOk("", {Spill("/t", {{"", {File("a", 1)}}, {"s/", {File("b", 2)}}})});
  std::string damaged = old;
  damaged[kHeaderBytes + 20] ^= 1;  // in the first slice
  std::string out;
  EXPECT_EQ(Merge(damaged, {Spill("/t", {{"", {File("c", 3)}}})}, {}, out).end,
            MergeEnd::kOldDamaged);

  std::string foreign = Spill("/t", {{"", {File("c", 3)}}});
  foreign[foreign.size() - kFileBytes - 1] = 'X';  // the tag of its file
  const MergeResult result = Merge(old, {Spill("/t", {}), foreign}, {}, out);
  EXPECT_EQ(result.end, MergeEnd::kSpillBad);
  EXPECT_EQ(result.badSpill, 1u);
  EXPECT_EQ(Merge(old, {"not a spill"}, {}, out).end, MergeEnd::kSpillBad);
}

// A spill whose bytes are `first` for the scan's read and `later` for the
// reads after it (empty: they fail), as a spill changed under the merge.
class ChangingFile : public ByteFile {
 public:
  ChangingFile(std::string first, std::string later)
      : first_(std::move(first)), later_(std::move(later)) {}
  bool ReadAt(uint64_t offset, size_t size, char* out) override {
    MemFile now(reads_++ == 0 ? first_ : later_);
    return now.ReadAt(offset, size, out);
  }

 private:
  std::string first_;
  std::string later_;
  int reads_ = 0;
};

// Which spill stopped the merge is told, whether its fault shows in the
// scan or when its files are read again for their directory.
TEST(RecordMerge, TheSpillThatStopsItIsTheOneNamed) {
  const std::string good = Spill("/t", {{"", {File("a", 1)}}});
  const std::string spill = Spill("/t", {{"s/", {File("b", 2), File("c", 3)}}});
  std::string retagged = spill;
  retagged[retagged.size() - kFileBytes - 1] = 'X';  // the tag of its last file
  struct Case {
    const char* what;
    std::string first;
    std::string later;
    MergeEnd end;
  } cases[] = {
      {"unreadable from the start", "", "", MergeEnd::kReadFailed},
      {"unreadable later", spill, "", MergeEnd::kReadFailed},
      {"changed", spill, retagged, MergeEnd::kSpillBad},
  };
  for (const Case& c : cases) {
    MemFile first(good);
    ChangingFile second(c.first, c.later);
    MemSink sink;
    const MergeResult result = MergeRecord(
        nullptr, {SpillSource{&first, first.Size()}, SpillSource{&second, spill.size()}}, {}, sink);
    EXPECT_EQ(result.end, c.end) << c.what;
    EXPECT_EQ(result.badSpill, 1u) << c.what;
  }
}

}  // namespace
