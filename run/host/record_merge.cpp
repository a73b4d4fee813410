// The merge of an archive record with the spills of the lists just saved.
#include "run/host/record_merge.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

namespace {

// The files of one directory in one spill: `count` file items from the
// item at `offset`.
struct Group {
  uint64_t dirKey = 0;
  uint32_t spill = 0;
  uint32_t count = 0;
  uint64_t offset = 0;
};

// A directory's child on the way to a recorded file.
struct Edge {
  uint64_t parent = 0;
  uint64_t nameKey = 0;
  uint64_t child = 0;
};

// Reads a spill from the front, for SpillReader.
struct Cursor {
  ByteFile* file;
  uint64_t size;
  uint64_t at = 0;
  bool failed = false;
};

size_t ReadCursor(void* source, char* buffer, size_t size) {
  Cursor& cursor = *static_cast<Cursor*>(source);
  const uint64_t left = cursor.size - cursor.at;
  const size_t n = left < size ? static_cast<size_t>(left) : size;
  if (n == 0 || cursor.failed) return 0;
  if (!cursor.file->ReadAt(cursor.at, n, buffer)) {
    cursor.failed = true;
    return 0;
  }
  cursor.at += n;
  return n;
}

// The name and directory keys of the components of a directory path below
// the directory `base`, each after its parent's.
void PathKeys(std::string_view path, uint64_t base,
              std::vector<std::pair<uint64_t, uint64_t>>& out) {
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) {
      const uint64_t name = NameKey(path.substr(start, i - start));
      const uint64_t parent = out.empty() ? base : out.back().second;
      out.emplace_back(name, ChildKey(parent, name));
    }
  }
}

// The way from the root to the directory whose files a spill brings now:
// the components of the cycle's start and then those below it, each as
// its name key and directory key, and how much of the way has its edges
// out already.
class SpillWay {
 public:
  // The way to the cycle's start `startDir` (absolute), no edge of it out.
  void Start(std::string_view startDir) {
    start_.clear();
    PathKeys(startDir, kRootKey, start_);
    startKey_ = start_.empty() ? kRootKey : start_.back().second;
    here_ = start_;
    emitted_ = 0;
  }
  // On to the directory `dirPath`, a path from the start.
  void MoveTo(std::string_view dirPath) {
    below_.clear();
    PathKeys(dirPath, startKey_, below_);
    // Levels shared with the directory before keep their edges.
    size_t same = start_.size();
    while (same < here_.size() && same - start_.size() < below_.size() &&
           here_[same] == below_[same - start_.size()]) {
      ++same;
    }
    here_.resize(same);
    for (size_t i = same - start_.size(); i < below_.size(); ++i) here_.push_back(below_[i]);
    emitted_ = std::min(emitted_, same);
  }
  // Puts out the edges of the way that are not out yet; the key of the
  // directory it leads to.
  uint64_t Emit(std::vector<Edge>& edges) {
    for (; emitted_ < here_.size(); ++emitted_) {
      const uint64_t parent = emitted_ == 0 ? kRootKey : here_[emitted_ - 1].second;
      edges.push_back(Edge{parent, here_[emitted_].first, here_[emitted_].second});
    }
    return here_.empty() ? kRootKey : here_.back().second;
  }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> start_;
  std::vector<std::pair<uint64_t, uint64_t>> here_;
  std::vector<std::pair<uint64_t, uint64_t>> below_;  // room reused by MoveTo
  uint64_t startKey_ = kRootKey;
  size_t emitted_ = 0;
};

// Reads the spills' items: the groups of files and the edges on the way
// to each group's directory.
MergeEnd ScanSpills(const std::vector<SpillSource>& spills, std::vector<Group>& groups,
                    std::vector<Edge>& edges, size_t& bad) {
  std::string startDir;
  std::string dirPath;
  RecordedFile file;
  SpillWay way;
  for (size_t s = 0; s < spills.size(); ++s) {
    if (spills[s].size == 0) continue;  // no file of the list to record
    Cursor cursor{spills[s].file, spills[s].size};
    SpillReader reader(ReadCursor, &cursor);
    if (!reader.Start(startDir) || startDir.empty() || startDir[0] != '/') {
      bad = s;
      return cursor.failed ? MergeEnd::kReadFailed : MergeEnd::kSpillBad;
    }
    way.Start(startDir);
    bool open = false;  // a group of the directory the way leads to is being counted
    for (;;) {
      uint64_t offset = 0;
      const SpillReader::Item item = reader.Next(dirPath, file, offset);
      if (item == SpillReader::Item::kEnd) break;
      if (item == SpillReader::Item::kBad) {
        bad = s;
        return cursor.failed ? MergeEnd::kReadFailed : MergeEnd::kSpillBad;
      }
      if (item == SpillReader::Item::kDir) {
        open = false;
        way.MoveTo(dirPath);
        continue;
      }
      if (!open) {
        // The first file of a directory: the way to it is recorded too.
        groups.push_back(Group{way.Emit(edges), static_cast<uint32_t>(s), 0, offset});
        open = true;
      }
      ++groups.back().count;
    }
    if (cursor.failed) {
      bad = s;
      return MergeEnd::kReadFailed;
    }
  }
  return MergeEnd::kDone;
}

bool Contains(const std::vector<uint64_t>& sorted, uint64_t key) {
  return std::binary_search(sorted.begin(), sorted.end(), key);
}

void SortUnique(std::vector<uint64_t>& keys) {
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

// Reads slices of the old record, mostly front to back, through a window.
class SliceReader {
 public:
  explicit SliceReader(const RecordSource& old) : old_(old) {}
  // The slice of index entry `i`; false when it cannot be read or does
  // not hold.
  bool Read(size_t i, SliceView& slice) {
    const IndexEntry& entry = old_.index[i];
    const char* bytes = nullptr;
    if (entry.offset >= windowAt_ && entry.offset + entry.bytes <= windowAt_ + window_.size()) {
      bytes = window_.data() + (entry.offset - windowAt_);
    } else if (entry.bytes > kWindow) {
      single_.resize(entry.bytes);
      if (!old_.file->ReadAt(entry.offset, entry.bytes, single_.data())) return false;
      bytes = single_.data();
    } else {
      const uint64_t end = old_.header.indexOffset;
      const size_t size = static_cast<size_t>(std::min<uint64_t>(kWindow, end - entry.offset));
      window_.resize(size);
      windowAt_ = entry.offset;
      if (!old_.file->ReadAt(windowAt_, size, window_.data())) {
        window_.clear();
        return false;
      }
      bytes = window_.data();
    }
    return slice.Parse(std::string_view(bytes, entry.bytes), entry);
  }
  // The position of `key` in the index, or -1.
  ptrdiff_t Find(uint64_t key) const {
    auto it = std::lower_bound(old_.index.begin(), old_.index.end(), key,
                               [](const IndexEntry& e, uint64_t k) { return e.dirKey < k; });
    if (it == old_.index.end() || it->dirKey != key) return -1;
    return it - old_.index.begin();
  }

 private:
  static constexpr size_t kWindow = 256 * 1024;
  const RecordSource& old_;
  std::string window_;
  uint64_t windowAt_ = 0;
  std::string single_;
};

// The files of `count` groups from `first`, sorted by name key; a file in
// a later group wins over one of the same name in an earlier one. A spill
// that cannot be read again, or no longer holds the files the scan found
// there, stops it (its index in `bad`).
MergeEnd GroupFiles(const std::vector<Group>& groups, size_t first, size_t count,
                    const std::vector<SpillSource>& spills, std::vector<RecordedFile>& out,
                    std::string& scratch, size_t& bad) {
  out.clear();
  constexpr size_t kItem = 1 + kFileBytes;
  for (size_t g = first; g < first + count; ++g) {
    const Group& group = groups[g];
    bad = group.spill;
    scratch.resize(static_cast<size_t>(group.count) * kItem);
    if (!spills[group.spill].file->ReadAt(group.offset, scratch.size(), scratch.data())) {
      return MergeEnd::kReadFailed;
    }
    for (size_t i = 0; i < group.count; ++i) {
      const char* at = scratch.data() + i * kItem;
      if (at[0] != 'F') return MergeEnd::kSpillBad;
      out.push_back(RecordedFileAt(at + 1));
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const RecordedFile& a, const RecordedFile& b) {
    return a.nameKey < b.nameKey;
  });
  // The last of equal keys stays.
  size_t kept = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (kept > 0 && out[kept - 1].nameKey == out[i].nameKey) {
      out[kept - 1] = out[i];
    } else {
      out[kept++] = out[i];
    }
  }
  out.resize(kept);
  return MergeEnd::kDone;
}

// Merges two lists sorted by name key; an entry of `added` takes the place
// of one of `kept` with the same key.
template <typename T>
void MergeByName(std::vector<T>& kept, const std::vector<T>& added, std::vector<T>& scratch) {
  scratch.clear();
  scratch.reserve(kept.size() + added.size());
  size_t a = 0;
  size_t k = 0;
  while (k < kept.size() || a < added.size()) {
    if (a < added.size() && (k == kept.size() || added[a].nameKey <= kept[k].nameKey)) {
      if (k < kept.size() && added[a].nameKey == kept[k].nameKey) ++k;
      scratch.push_back(added[a++]);
    } else {
      scratch.push_back(kept[k++]);
    }
  }
  kept.swap(scratch);
}

// One merge: what the spills bring and what is gone, sorted by directory,
// and then the new record's slices written in the order of their keys,
// each read, changed and written in turn.
class Merger {
 public:
  Merger(const RecordSource* old, const std::vector<SpillSource>& spills, ByteSink& out)
      : old_(old), spills_(spills), out_(out) {
    if (old_ != nullptr) reader_.emplace(*old_);
  }

  MergeResult Run(const std::vector<GoneFact>& gone);

 private:
  // The groups and edges by directory, and every directory they name.
  void SortWhatComes();
  // The files gone, by directory, and the directories gone with everything
  // below them in the old record, unless the spills bring them back.
  MergeEnd FindWhatGoes(const std::vector<GoneFact>& gone);
  // The old directory's children and files, less what is gone.
  MergeEnd TakeOld(uint64_t key);
  // What the spills bring to the directory: its children on the way to
  // recorded files, and its files, each in place of an old one; `bad` is
  // the spill that stopped it.
  MergeEnd TakeNew(uint64_t key, size_t& bad);
  // The new record, its header last.
  MergeEnd Write(RecordHeader& header, size_t& bad);

  const RecordSource* old_;
  const std::vector<SpillSource>& spills_;
  ByteSink& out_;
  std::optional<SliceReader> reader_;
  std::vector<Group> groups_;
  std::vector<Edge> edges_;
  std::vector<uint64_t> present_;  // every directory the spills name, sorted
  std::vector<GoneFact> goneFiles_;
  std::vector<uint64_t> dropped_;  // sorted
  size_t oldAt_ = 0;
  size_t groupAt_ = 0;
  size_t edgeAt_ = 0;
  size_t goneAt_ = 0;
  // The directory being written, and room reused from one to the next.
  std::vector<RecordedChild> children_;
  std::vector<RecordedFile> files_;
  std::vector<RecordedFile> added_;
  std::vector<RecordedChild> childScratch_;
  std::vector<RecordedFile> fileScratch_;
  std::string bytes_;
};

MergeResult Merger::Run(const std::vector<GoneFact>& gone) {
  MergeResult result;
  result.end = ScanSpills(spills_, groups_, edges_, result.badSpill);
  if (result.end != MergeEnd::kDone) return result;
  SortWhatComes();
  result.end = FindWhatGoes(gone);
  if (result.end != MergeEnd::kDone) return result;
  result.end = Write(result.written, result.badSpill);
  return result;
}

void Merger::SortWhatComes() {
  std::stable_sort(groups_.begin(), groups_.end(),
                   [](const Group& a, const Group& b) { return a.dirKey < b.dirKey; });
  std::sort(edges_.begin(), edges_.end(), [](const Edge& a, const Edge& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.nameKey < b.nameKey;
  });
  edges_.erase(std::unique(edges_.begin(), edges_.end(),
                           [](const Edge& a, const Edge& b) {
                             return a.parent == b.parent && a.nameKey == b.nameKey;
                           }),
               edges_.end());
  present_.reserve(groups_.size() + 2 * edges_.size());
  for (const Group& group : groups_) present_.push_back(group.dirKey);
  for (const Edge& edge : edges_) {
    present_.push_back(edge.parent);
    present_.push_back(edge.child);
  }
  SortUnique(present_);
}

MergeEnd Merger::FindWhatGoes(const std::vector<GoneFact>& gone) {
  for (const GoneFact& fact : gone) {
    if (fact.childKey == 0) {
      goneFiles_.push_back(fact);
    } else if (!Contains(present_, fact.childKey)) {
      dropped_.push_back(fact.childKey);
    }
  }
  std::sort(goneFiles_.begin(), goneFiles_.end(), [](const GoneFact& a, const GoneFact& b) {
    return a.dirKey != b.dirKey ? a.dirKey < b.dirKey : a.nameKey < b.nameKey;
  });
  if (reader_ && !dropped_.empty()) {
    std::unordered_set<uint64_t> seen(dropped_.begin(), dropped_.end());
    std::vector<uint64_t> queue(seen.begin(), seen.end());
    SliceView slice;
    while (!queue.empty()) {
      const ptrdiff_t at = reader_->Find(queue.back());
      queue.pop_back();
      if (at < 0) continue;
      if (!reader_->Read(static_cast<size_t>(at), slice)) return MergeEnd::kOldDamaged;
      for (size_t i = 0; i < slice.ChildCount(); ++i) {
        const uint64_t child = slice.Child(i).dirKey;
        if (!Contains(present_, child) && seen.insert(child).second) queue.push_back(child);
      }
    }
    dropped_.assign(seen.begin(), seen.end());
  }
  SortUnique(dropped_);
  return MergeEnd::kDone;
}

MergeEnd Merger::TakeOld(uint64_t key) {
  SliceView slice;
  if (!reader_->Read(oldAt_++, slice)) return MergeEnd::kOldDamaged;
  for (size_t i = 0; i < slice.ChildCount(); ++i) {
    const RecordedChild child = slice.Child(i);
    if (!Contains(dropped_, child.dirKey)) children_.push_back(child);
  }
  while (goneAt_ < goneFiles_.size() && goneFiles_[goneAt_].dirKey < key) ++goneAt_;
  for (size_t i = 0; i < slice.FileCount(); ++i) {
    const uint64_t name = slice.FileKey(i);
    while (goneAt_ < goneFiles_.size() && goneFiles_[goneAt_].dirKey == key &&
           goneFiles_[goneAt_].nameKey < name) {
      ++goneAt_;
    }
    const bool isGone = goneAt_ < goneFiles_.size() && goneFiles_[goneAt_].dirKey == key &&
                        goneFiles_[goneAt_].nameKey == name;
    if (!isGone) files_.push_back(slice.File(i));
  }
  return MergeEnd::kDone;
}

MergeEnd Merger::TakeNew(uint64_t key, size_t& bad) {
  while (edgeAt_ < edges_.size() && edges_[edgeAt_].parent < key) ++edgeAt_;
  std::vector<RecordedChild> ways;
  for (; edgeAt_ < edges_.size() && edges_[edgeAt_].parent == key; ++edgeAt_) {
    ways.push_back(RecordedChild{edges_[edgeAt_].nameKey, edges_[edgeAt_].child});
  }
  if (!ways.empty()) MergeByName(children_, ways, childScratch_);
  while (groupAt_ < groups_.size() && groups_[groupAt_].dirKey < key) ++groupAt_;
  size_t count = 0;
  while (groupAt_ + count < groups_.size() && groups_[groupAt_ + count].dirKey == key) ++count;
  if (count == 0) return MergeEnd::kDone;
  const MergeEnd end = GroupFiles(groups_, groupAt_, count, spills_, added_, bytes_, bad);
  if (end != MergeEnd::kDone) return end;
  groupAt_ += count;
  MergeByName(files_, added_, fileScratch_);
  return MergeEnd::kDone;
}

MergeEnd Merger::Write(RecordHeader& header, size_t& bad) {
  bytes_.assign(kHeaderBytes, '\0');
  if (!out_.Write(bytes_)) return MergeEnd::kWriteFailed;
  uint64_t offset = kHeaderBytes;
  std::string index;
  size_t presentAt = 0;
  const size_t oldCount = old_ != nullptr ? old_->index.size() : 0;
  for (;;) {
    while (oldAt_ < oldCount && Contains(dropped_, old_->index[oldAt_].dirKey)) ++oldAt_;
    const bool haveOld = oldAt_ < oldCount;
    const bool haveNew = presentAt < present_.size();
    if (!haveOld && !haveNew) break;
    const uint64_t key = !haveOld   ? present_[presentAt]
                         : !haveNew ? old_->index[oldAt_].dirKey
                                    : std::min(old_->index[oldAt_].dirKey, present_[presentAt]);
    children_.clear();
    files_.clear();
    MergeEnd end = MergeEnd::kDone;
    if (haveOld && old_->index[oldAt_].dirKey == key) end = TakeOld(key);
    if (end == MergeEnd::kDone && haveNew && present_[presentAt] == key) {
      ++presentAt;
      end = TakeNew(key, bad);
    }
    if (end != MergeEnd::kDone) return end;
    // A directory with nothing in it is left out.
    if (children_.empty() && files_.empty()) continue;
    bytes_.clear();
    AppendSlice(key, children_, files_, bytes_);
    if (!out_.Write(bytes_)) return MergeEnd::kWriteFailed;
    AppendIndexEntry(
        IndexEntry{key, offset, static_cast<uint32_t>(bytes_.size()), Checksum32(bytes_)}, index);
    offset += bytes_.size();
    ++header.dirCount;
    header.fileCount += files_.size();
  }
  header.indexOffset = offset;
  header.fileBytes = offset + index.size();
  header.indexChecksum = Checksum(index);
  if (!out_.Write(index) || !out_.WriteAt(0, EncodeHeader(header))) {
    return MergeEnd::kWriteFailed;
  }
  return MergeEnd::kDone;
}

}  // namespace

MergeResult MergeRecord(const RecordSource* old, const std::vector<SpillSource>& spills,
                        const std::vector<GoneFact>& gone, ByteSink& out) {
  return Merger(old, spills, out).Run(gone);
}
