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

// Reads the spills' items: the groups of files and the edges on the way
// to each group's directory.
MergeEnd ScanSpills(const std::vector<SpillSource>& spills, std::vector<Group>& groups,
                    std::vector<Edge>& edges, size_t& bad) {
  std::string startDir;
  std::string dirPath;
  RecordedFile file;
  // The path of the directory whose files come now: the start's components
  // and then those below it, each with its key.
  std::vector<std::pair<uint64_t, uint64_t>> start;
  std::vector<std::pair<uint64_t, uint64_t>> here;
  // How much of `here` has its edges out already.
  size_t emitted = 0;
  for (size_t s = 0; s < spills.size(); ++s) {
    if (spills[s].size == 0) continue;  // no file of the list to record
    Cursor cursor{spills[s].file, spills[s].size};
    SpillReader reader(ReadCursor, &cursor);
    if (!reader.Start(startDir) || startDir.empty() || startDir[0] != '/') {
      bad = s;
      return cursor.failed ? MergeEnd::kReadFailed : MergeEnd::kSpillBad;
    }
    start.clear();
    PathKeys(startDir, kRootKey, start);
    const uint64_t startKey = start.empty() ? kRootKey : start.back().second;
    here = start;
    emitted = 0;
    bool open = false;  // a group of the directory `here` is being counted
    std::vector<std::pair<uint64_t, uint64_t>> below;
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
        below.clear();
        PathKeys(dirPath, startKey, below);
        // Levels shared with the directory before keep their edges.
        size_t same = start.size();
        while (same < here.size() && same - start.size() < below.size() &&
               here[same] == below[same - start.size()]) {
          ++same;
        }
        here.resize(same);
        for (size_t i = same - start.size(); i < below.size(); ++i) here.push_back(below[i]);
        emitted = std::min(emitted, same);
        continue;
      }
      if (!open) {
        // The first file of a directory: the way to it is recorded too.
        for (; emitted < here.size(); ++emitted) {
          const uint64_t parent = emitted == 0 ? kRootKey : here[emitted - 1].second;
          edges.push_back(Edge{parent, here[emitted].first, here[emitted].second});
        }
        const uint64_t key = here.empty() ? kRootKey : here.back().second;
        groups.push_back(Group{key, static_cast<uint32_t>(s), 0, offset});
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
// a later group wins over one of the same name in an earlier one.
bool GroupFiles(const std::vector<Group>& groups, size_t first, size_t count,
                const std::vector<SpillSource>& spills, std::vector<RecordedFile>& out,
                std::string& scratch) {
  out.clear();
  constexpr size_t kItem = 1 + kFileBytes;
  for (size_t g = first; g < first + count; ++g) {
    const Group& group = groups[g];
    scratch.resize(static_cast<size_t>(group.count) * kItem);
    if (!spills[group.spill].file->ReadAt(group.offset, scratch.size(), scratch.data())) {
      return false;
    }
    for (size_t i = 0; i < group.count; ++i) {
      const char* at = scratch.data() + i * kItem;
      if (at[0] != 'F') return false;
      RecordedFile file;
      file.nameKey = GetU64(at + 1);
      file.device = GetU64(at + 9);
      file.inode = GetU64(at + 17);
      file.size = static_cast<int64_t>(GetU64(at + 25));
      file.modified = static_cast<int64_t>(GetU64(at + 33));
      file.changed = static_cast<int64_t>(GetU64(at + 41));
      out.push_back(file);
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
  return true;
}

}  // namespace

MergeResult MergeRecord(const RecordSource* old, const std::vector<SpillSource>& spills,
                        const std::vector<GoneFact>& gone, ByteSink& out) {
  MergeResult result;
  std::vector<Group> groups;
  std::vector<Edge> edges;
  result.end = ScanSpills(spills, groups, edges, result.badSpill);
  if (result.end != MergeEnd::kDone) return result;
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.dirKey < b.dirKey; });
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) {
    return a.parent != b.parent ? a.parent < b.parent : a.nameKey < b.nameKey;
  });
  edges.erase(std::unique(edges.begin(), edges.end(),
                          [](const Edge& a, const Edge& b) {
                            return a.parent == b.parent && a.nameKey == b.nameKey;
                          }),
              edges.end());

  // Every directory the new record holds for the spills: those with files
  // and those on the way to them.
  std::vector<uint64_t> present;
  present.reserve(groups.size() + 2 * edges.size() + 1);
  for (const Group& group : groups) present.push_back(group.dirKey);
  for (const Edge& edge : edges) {
    present.push_back(edge.parent);
    present.push_back(edge.child);
  }
  SortUnique(present);

  // What is gone: files by directory, and directories with everything
  // below them, unless the spills bring them back.
  std::vector<GoneFact> goneFiles;
  std::vector<uint64_t> dropped;
  for (const GoneFact& fact : gone) {
    if (fact.childKey == 0) {
      goneFiles.push_back(fact);
    } else if (!Contains(present, fact.childKey)) {
      dropped.push_back(fact.childKey);
    }
  }
  std::sort(goneFiles.begin(), goneFiles.end(), [](const GoneFact& a, const GoneFact& b) {
    return a.dirKey != b.dirKey ? a.dirKey < b.dirKey : a.nameKey < b.nameKey;
  });
  std::optional<SliceReader> reader;
  if (old != nullptr) reader.emplace(*old);
  if (reader && !dropped.empty()) {
    std::unordered_set<uint64_t> seen(dropped.begin(), dropped.end());
    std::vector<uint64_t> queue(seen.begin(), seen.end());
    SliceView slice;
    while (!queue.empty()) {
      const uint64_t key = queue.back();
      queue.pop_back();
      const ptrdiff_t at = reader->Find(key);
      if (at < 0) continue;
      if (!reader->Read(static_cast<size_t>(at), slice)) {
        result.end = MergeEnd::kOldDamaged;
        return result;
      }
      for (size_t i = 0; i < slice.ChildCount(); ++i) {
        const uint64_t child = slice.Child(i).dirKey;
        if (!Contains(present, child) && seen.insert(child).second) queue.push_back(child);
      }
    }
    dropped.assign(seen.begin(), seen.end());
  }
  SortUnique(dropped);

  // The slices, in the order of their keys.
  RecordHeader header;
  std::string index;
  std::string bytes(kHeaderBytes, '\0');
  if (!out.Write(bytes)) {
    result.end = MergeEnd::kWriteFailed;
    return result;
  }
  uint64_t offset = kHeaderBytes;
  size_t oldAt = 0;
  size_t presentAt = 0;
  size_t groupAt = 0;
  size_t edgeAt = 0;
  size_t goneAt = 0;
  std::vector<RecordedChild> children;
  std::vector<RecordedFile> files;
  std::vector<RecordedFile> added;
  std::string scratch;
  SliceView slice;
  const size_t oldCount = old != nullptr ? old->index.size() : 0;
  for (;;) {
    // Skip the old directories that are dropped.
    while (oldAt < oldCount && Contains(dropped, old->index[oldAt].dirKey)) ++oldAt;
    const bool haveOld = oldAt < oldCount;
    const bool haveNew = presentAt < present.size();
    if (!haveOld && !haveNew) break;
    uint64_t key;
    if (haveOld && haveNew) {
      key = std::min(old->index[oldAt].dirKey, present[presentAt]);
    } else {
      key = haveOld ? old->index[oldAt].dirKey : present[presentAt];
    }
    children.clear();
    files.clear();
    if (haveOld && old->index[oldAt].dirKey == key) {
      if (!reader->Read(oldAt, slice)) {
        result.end = MergeEnd::kOldDamaged;
        return result;
      }
      for (size_t i = 0; i < slice.ChildCount(); ++i) {
        const RecordedChild child = slice.Child(i);
        if (!Contains(dropped, child.dirKey)) children.push_back(child);
      }
      while (goneAt < goneFiles.size() && goneFiles[goneAt].dirKey < key) ++goneAt;
      for (size_t i = 0; i < slice.FileCount(); ++i) {
        const uint64_t name = slice.FileKey(i);
        while (goneAt < goneFiles.size() && goneFiles[goneAt].dirKey == key &&
               goneFiles[goneAt].nameKey < name) {
          ++goneAt;
        }
        const bool isGone = goneAt < goneFiles.size() && goneFiles[goneAt].dirKey == key &&
                            goneFiles[goneAt].nameKey == name;
        if (!isGone) files.push_back(slice.File(i));
      }
      ++oldAt;
    }
    if (haveNew && present[presentAt] == key) {
      ++presentAt;
      // The children on the way to recorded files, merged by name.
      while (edgeAt < edges.size() && edges[edgeAt].parent < key) ++edgeAt;
      if (edgeAt < edges.size() && edges[edgeAt].parent == key) {
        std::vector<RecordedChild> merged;
        size_t c = 0;
        while (c < children.size() || (edgeAt < edges.size() && edges[edgeAt].parent == key)) {
          const bool edgeNext = edgeAt < edges.size() && edges[edgeAt].parent == key;
          if (edgeNext && (c == children.size() || edges[edgeAt].nameKey <= children[c].nameKey)) {
            if (c < children.size() && edges[edgeAt].nameKey == children[c].nameKey) ++c;
            merged.push_back(RecordedChild{edges[edgeAt].nameKey, edges[edgeAt].child});
            ++edgeAt;
          } else {
            merged.push_back(children[c++]);
          }
        }
        children.swap(merged);
      }
      // The files the spills bring, each in place of the old one.
      while (groupAt < groups.size() && groups[groupAt].dirKey < key) ++groupAt;
      size_t count = 0;
      while (groupAt + count < groups.size() && groups[groupAt + count].dirKey == key) ++count;
      if (count > 0) {
        if (!GroupFiles(groups, groupAt, count, spills, added, scratch)) {
          result.end = MergeEnd::kReadFailed;
          return result;
        }
        groupAt += count;
        std::vector<RecordedFile> merged;
        merged.reserve(files.size() + added.size());
        size_t a = 0;
        size_t f = 0;
        while (f < files.size() || a < added.size()) {
          if (a < added.size() && (f == files.size() || added[a].nameKey <= files[f].nameKey)) {
            if (f < files.size() && added[a].nameKey == files[f].nameKey) ++f;
            merged.push_back(added[a++]);
          } else {
            merged.push_back(files[f++]);
          }
        }
        files.swap(merged);
      }
    }
    if (children.empty() && files.empty()) continue;
    bytes.clear();
    AppendSlice(key, children, files, bytes);
    if (!out.Write(bytes)) {
      result.end = MergeEnd::kWriteFailed;
      return result;
    }
    AppendIndexEntry(
        IndexEntry{key, offset, static_cast<uint32_t>(bytes.size()), Checksum32(bytes)}, index);
    offset += bytes.size();
    ++header.dirCount;
    header.fileCount += files.size();
  }
  header.indexOffset = offset;
  header.fileBytes = offset + index.size();
  header.indexChecksum = Checksum(index);
  if (!out.Write(index) || !out.WriteAt(0, EncodeHeader(header))) {
    result.end = MergeEnd::kWriteFailed;
    return result;
  }
  result.written = header;
  return result;
}
