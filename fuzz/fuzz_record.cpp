// Fuzzes the archive record's reader and merge.
//
// Input: one byte that says what follows, then the bytes of a file:
//   'r' (or anything but 's'): a record. Reading its header, index and
//       slices never fails in any other way than saying it is truncated or
//       damaged; a record whose every part holds, merged with nothing, gives
//       a record whose every part holds, with the same files, and one whose
//       slice does not hold stops the merge as damaged. The lookup of a
//       listing in each slice that holds clears the archive attribute of an
//       entry only when the slice holds it as it is.
//   's': a spill of a list. Merged into no record, it gives a record whose
//       every part holds and which holds no more files than the spill
//       names, or it is refused as not a spill.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "run/host/mem_bytes.h"
#include "run/host/record_format.h"
#include "run/host/record_merge.h"

namespace {

struct Read {
  bool whole = false;  // header, index and every slice hold
  RecordHeader header;
  std::vector<IndexEntry> index;
  uint64_t files = 0;
};

Read ReadRecord(std::string_view bytes) {
  Read read;
  if (ParseHeader(bytes, bytes.size(), read.header) != RecordFault::kNone) return read;
  if (ParseIndex(bytes.substr(read.header.indexOffset), read.header, read.index) !=
      RecordFault::kNone) {
    return read;
  }
  for (const IndexEntry& entry : read.index) {
    SliceView slice;
    if (!slice.Parse(bytes.substr(entry.offset, entry.bytes), entry)) return read;
    read.files += slice.FileCount();
  }
  read.whole = true;
  return read;
}

// Looks a listing up in the slice: a few names, each that the slice holds
// with the fields it holds it with, "a" as they are and "b.txt" changed
// since, so that the check sees an attribute cleared and one kept.
void LookUp(const SliceView& slice) {
  DirListing listing;
  for (const char* name : {"a", "b.txt", ".", ".."}) {
    DirEntry& entry = listing.Append(name);
    entry.attrib = kAttrArchive;
    entry.clearable = true;
    const ptrdiff_t at = slice.FindFile(NameKey(entry.name));
    if (at < 0) continue;
    const RecordedFile held = slice.File(static_cast<size_t>(at));
    entry.id.device = held.device;
    entry.id.inode = held.inode;
    entry.size = held.size;
    entry.stamp.modified = held.modified;
    entry.stamp.changed = entry.name == "b.txt" ? held.changed ^ 1 : held.changed;
  }
  std::vector<GoneFact> gone;
  std::vector<uint8_t> marks;
  ApplySlice(slice, listing, true, gone, marks);
  for (size_t i = 0; i < listing.size(); ++i) {
    const DirEntry& entry = listing[i];
    const ptrdiff_t at = slice.FindFile(NameKey(entry.name));
    const bool held =
        at >= 0 && slice.File(static_cast<size_t>(at)) == RecordedOf(NameKey(entry.name), entry);
    FUZZ_CHECK(
        ((entry.attrib & kAttrArchive) == 0) == (held && entry.name != "." && entry.name != ".."),
        "the attribute is cleared exactly for what the slice holds", std::string(entry.name));
  }
  FUZZ_CHECK(gone.size() <= slice.FileCount() + slice.ChildCount(), "gone facts are the slice's",
             std::to_string(gone.size()));
}

void Record(std::string_view bytes) {
  const Read read = ReadRecord(bytes);
  if (read.header.indexOffset > bytes.size() || read.index.empty()) return;
  bool damaged = false;
  for (const IndexEntry& entry : read.index) {
    SliceView slice;
    if (slice.Parse(bytes.substr(entry.offset, entry.bytes), entry)) {
      LookUp(slice);
    } else {
      damaged = true;
    }
  }
  MemFile file{std::string(bytes)};
  RecordSource source{read.header, read.index, &file};
  MemSink sink;
  const MergeResult result = MergeRecord(&source, {}, {}, sink);
  if (damaged) {
    FUZZ_CHECK(result.end == MergeEnd::kOldDamaged, "a slice that does not hold stops the merge",
               fuzz::Show(bytes.substr(0, 64)));
    return;
  }
  FUZZ_CHECK(result.end == MergeEnd::kDone, "a record that holds merges", "");
  const Read again = ReadRecord(sink.bytes_);
  FUZZ_CHECK(again.whole, "the merged record holds", fuzz::Show(sink.bytes_.substr(0, 64)));
  FUZZ_CHECK(again.files == read.files, "the merged record has the same files",
             std::to_string(read.files) + " then " + std::to_string(again.files));
  FUZZ_CHECK(again.index.size() <= read.index.size(), "no directory comes from nowhere", "");
}

void Spill(std::string_view bytes) {
  MemFile file{std::string(bytes)};
  MemSink sink;
  const MergeResult result = MergeRecord(nullptr, {SpillSource{&file, bytes.size()}}, {}, sink);
  if (result.end != MergeEnd::kDone) {
    FUZZ_CHECK(result.end == MergeEnd::kSpillBad, "a spill is merged or refused", "");
    return;
  }
  const Read read = ReadRecord(sink.bytes_);
  FUZZ_CHECK(read.whole, "the record of a spill holds", fuzz::Show(sink.bytes_.substr(0, 64)));
  uint64_t items = 0;
  for (size_t at = bytes.find('F'); at != std::string_view::npos; at = bytes.find('F', at + 1)) {
    ++items;
  }
  FUZZ_CHECK(read.files <= items, "no more files than the spill names", std::to_string(read.files));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 's') {
    Spill(bytes);
  } else {
    Record(bytes);
  }
  return 0;
}
