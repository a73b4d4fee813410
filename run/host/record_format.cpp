// The archive record's format: keys, checksums, the header, the index, the
// slices, the lookup of one directory's listing, and the spill of a list.
#include "run/host/record_format.h"

#include <algorithm>
#include <cstring>

namespace {

// Encodes the record and the spill to bytes, reads them back with checks, and applies a recorded
// slice to a directory's listing. A record is read from the outside in: ParseHeader yields the
// header that ParseIndex needs, and ParseIndex yields the entries that SliceView::Parse holds each
// slice against. A SliceView only points into the bytes it was given, so these must outlive it.
// ApplySlice then looks up a listing's names in the view. A spill is read in order instead, Start
// first and then Next until it reports the end or a bad item.
constexpr char kMagic[8] = {'D', 'U', 'R', 'V', 'O', 'R', 'E', 'C'};

// Spreads the bits of a word over all of it: a change of one input bit
// changes each output bit with even odds.
uint64_t Mix(uint64_t x) {
  // Each step can be undone (a shift folded in, a product with an odd number), so two different
  // words never mix to the same result.
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93u;
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93u;
  x ^= x >> 32;
  return x;
}

// A hash of the bytes, a word at a time, with the length folded in so that
// trailing zero bytes count.
uint64_t HashBytes(std::string_view bytes, uint64_t seed) {
  // The length sets apart inputs whose padded words agree: "a" and "a" with a zero byte after it
  // both load the tail 0x61.
  uint64_t h = seed ^ (static_cast<uint64_t>(bytes.size()) * 0x9e3779b97f4a7c15u);
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    h = (h ^ GetU64(bytes.data() + i)) * 0xff51afd7ed558ccdu;
    h ^= h >> 29;
  }
  if (i < bytes.size()) {
    // The last one to seven bytes go into a zeroed word, since GetU64 on them directly would read
    // past the end of the view.
    char tail[8] = {};
    std::memcpy(tail, bytes.data() + i, bytes.size() - i);
    h = (h ^ GetU64(tail)) * 0xff51afd7ed558ccdu;
    h ^= h >> 29;
  }
  return Mix(h);
}

void PutI64(std::string& out, int64_t value) {
  PutU64(out, static_cast<uint64_t>(value));
}

int64_t GetI64(const char* at) {
  return static_cast<int64_t>(GetU64(at));
}

void PutFile(const RecordedFile& file, std::string& out) {
  PutU64(out, file.nameKey);
  PutU64(out, file.device);
  PutU64(out, file.inode);
  PutI64(out, file.size);
  PutI64(out, file.modified);
  PutI64(out, file.changed);
}

// The position of `key` among `count` records of `stride` bytes whose
// first eight bytes are their keys in ascending order, or -1.
ptrdiff_t FindKey(const char* records, size_t count, size_t stride, uint64_t key) {
  // The key, if present, lies in [low, high). Among keys 10 and 20, a search for 15 looks at 20
  // (high becomes 1), then at 10 (low becomes 1), and ends with -1. With a count of 0 nothing is
  // read.
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const uint64_t at = GetU64(records + mid * stride);
    if (at == key) return static_cast<ptrdiff_t>(mid);
    if (at < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return -1;
}

// Whether the first eight bytes of `count` records of `stride` bytes
// ascend strictly.
bool Ascending(const char* records, size_t count, size_t stride) {
  for (size_t i = 1; i < count; ++i) {
    // Equal neighbours fail too, so a key appears once and FindKey has one possible answer. Lists
    // of no or one record pass.
    if (GetU64(records + (i - 1) * stride) >= GetU64(records + i * stride)) return false;
  }
  return true;
}

}  // namespace

uint64_t NameKey(std::string_view name) {
  return HashBytes(name, 0x243f6a8885a308d3u);
}

// The parent's key is rotated and multiplied before the name's key is folded in, so the two play
// different parts. A directory's key is thus built from the root down, one component at a time.
uint64_t ChildKey(uint64_t dirKey, uint64_t nameKey) {
  // Not symmetric: a/b and b/a differ.
  return Mix((dirKey << 23 | dirKey >> 41) * 0x9e3779b97f4a7c15u ^ nameKey);
}

// Empty components are skipped, so "" and "/" both give kRootKey. A "." or ".." is hashed like any
// other name, so such a path gets a key other than that of the directory it leads to.
uint64_t DirKeyOf(std::string_view absolute) {
  uint64_t key = kRootKey;
  size_t i = 0;
  while (i < absolute.size()) {
    while (i < absolute.size() && absolute[i] == '/') ++i;
    const size_t start = i;
    while (i < absolute.size() && absolute[i] != '/') ++i;
    if (i > start) key = ChildKey(key, NameKey(absolute.substr(start, i - start)));
  }
  return key;
}

uint64_t Checksum(std::string_view bytes) {
  return HashBytes(bytes, 0x452821e638d01377u);
}

uint32_t Checksum32(std::string_view bytes) {
  const uint64_t sum = Checksum(bytes);
  // Folds the upper half into the lower, so that all 64 bits count in the 32 kept.
  return static_cast<uint32_t>(sum ^ sum >> 32);
}

void PutU32(std::string& out, uint32_t value) {
  // Lowest byte first by shifting, so the format is the same whatever the machine's own byte
  // order.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void PutU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint32_t GetU32(const char* at) {
  uint32_t value = 0;
  // The cast to unsigned char matters where char is signed: a byte of 0x80 would otherwise widen
  // to a negative number and set all the higher bits.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(at[i]);
  return value;
}

uint64_t GetU64(const char* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(at[i]);
  return value;
}

// `out` is written only when every check has passed; on a fault the caller's header stays as it
// was.
RecordFault ParseHeader(std::string_view bytes, uint64_t actualSize, RecordHeader& out) {
  if (bytes.size() < kHeaderBytes || actualSize < kHeaderBytes) return RecordFault::kTruncated;
  const char* at = bytes.data();
  if (std::memcmp(at, kMagic, sizeof kMagic) != 0) return RecordFault::kDamaged;
  // The header's checksum covers the 56 bytes before it. It is checked before any count is read,
  // so the fields below are those that were written.
  if (Checksum(bytes.substr(0, 56)) != GetU64(at + 56)) return RecordFault::kDamaged;
  if (GetU32(at + 8) != kRecordVersion || GetU32(at + 12) != kHeaderBytes) {
    return RecordFault::kDamaged;
  }
  RecordHeader header;
  header.dirCount = GetU64(at + 16);
  header.fileCount = GetU64(at + 24);
  header.indexOffset = GetU64(at + 32);
  header.fileBytes = GetU64(at + 40);
  header.indexChecksum = GetU64(at + 48);
  // Sizes that hold together, without an overflow on the way.
  const uint64_t maxDirs = UINT64_MAX / kIndexEntryBytes;
  // The count is bounded first so that its product cannot wrap, and the product is bounded before
  // it is added. With 2 directories and the index at 200, the file must be 200 + 2 * 24 = 248
  // bytes. The last condition allows at most (200 - 64) / 16 = 8 directories, as each slice has at
  // least its head.
  if (header.indexOffset < kHeaderBytes || header.dirCount > maxDirs ||
      header.indexOffset > UINT64_MAX - header.dirCount * kIndexEntryBytes ||
      header.indexOffset + header.dirCount * kIndexEntryBytes != header.fileBytes ||
      header.dirCount > (header.indexOffset - kHeaderBytes) / kSliceHeadBytes) {
    return RecordFault::kDamaged;
  }
  // A file that is too short was cut off and is told apart from one with bytes to spare, which no
  // cut explains.
  if (actualSize < header.fileBytes) return RecordFault::kTruncated;
  if (actualSize > header.fileBytes) return RecordFault::kDamaged;
  out = header;
  return RecordFault::kNone;
}

std::string EncodeHeader(const RecordHeader& header) {
  std::string out(kMagic, sizeof kMagic);
  PutU32(out, kRecordVersion);
  PutU32(out, kHeaderBytes);
  PutU64(out, header.dirCount);
  PutU64(out, header.fileCount);
  PutU64(out, header.indexOffset);
  PutU64(out, header.fileBytes);
  PutU64(out, header.indexChecksum);
  // The checksum is taken before PutU64 appends, so it covers the 8 + 4 + 4 + 5 * 8 = 56 bytes so
  // far and brings the header to 64.
  PutU64(out, Checksum(out));
  return out;
}

// The header should have passed ParseHeader, which bounds dirCount so that the product below
// cannot wrap. On any fault `out` is left empty.
RecordFault ParseIndex(std::string_view bytes, const RecordHeader& header,
                       std::vector<IndexEntry>& out) {
  out.clear();
  if (bytes.size() != header.dirCount * kIndexEntryBytes) return RecordFault::kTruncated;
  if (Checksum(bytes) != header.indexChecksum) return RecordFault::kDamaged;
  out.resize(header.dirCount);
  for (size_t i = 0; i < out.size(); ++i) {
    const char* at = bytes.data() + i * kIndexEntryBytes;
    IndexEntry& entry = out[i];
    entry.dirKey = GetU64(at);
    entry.offset = GetU64(at + 8);
    entry.bytes = GetU32(at + 16);
    entry.checksum = GetU32(at + 20);
    // The offset is held against indexOffset before it is subtracted from it, as the unsigned
    // difference would wrap. With the index at 164, a slice at 114 may have 50 bytes but not 51.
    // Strictly ascending keys also rule out a directory listed twice.
    if ((i > 0 && out[i - 1].dirKey >= entry.dirKey) || entry.offset < kHeaderBytes ||
        entry.bytes < kSliceHeadBytes || entry.offset > header.indexOffset ||
        entry.bytes > header.indexOffset - entry.offset) {
      out.clear();
      return RecordFault::kDamaged;
    }
  }
  return RecordFault::kNone;
}

void AppendIndexEntry(const IndexEntry& entry, std::string& out) {
  PutU64(out, entry.dirKey);
  PutU64(out, entry.offset);
  PutU32(out, entry.bytes);
  PutU32(out, entry.checksum);
}

// The view may be used only after this returns true. The size and checksum come first, so the
// counts are read from bytes that match the index entry.
bool SliceView::Parse(std::string_view bytes, const IndexEntry& entry) {
  if (bytes.size() != entry.bytes || bytes.size() < kSliceHeadBytes) return false;
  if (Checksum32(bytes) != entry.checksum) return false;
  const char* at = bytes.data();
  if (GetU64(at) != entry.dirKey) return false;
  const uint64_t children = GetU32(at + 8);
  const uint64_t files = GetU32(at + 12);
  // The counts are widened to 64 bits, so this sum cannot overflow. One child and two files make
  // 16 + 16 + 2 * 48 = 128 bytes.
  if (kSliceHeadBytes + children * kChildBytes + files * kFileBytes != bytes.size()) return false;
  children_ = at + kSliceHeadBytes;
  files_ = children_ + children * kChildBytes;
  // FindFile and FindChild search by halves and would miss keys in an unsorted list, which a
  // matching checksum does not rule out.
  if (!Ascending(children_, children, kChildBytes) || !Ascending(files_, files, kFileBytes)) {
    return false;
  }
  dirKey_ = entry.dirKey;
  childCount_ = children;
  fileCount_ = files;
  return true;
}

// The offsets follow the order in which PutFile writes the fields; the two must change together,
// and kFileBytes with them.
RecordedFile RecordedFileAt(const char* at) {
  RecordedFile file;
  file.nameKey = GetU64(at);
  file.device = GetU64(at + 8);
  file.inode = GetU64(at + 16);
  file.size = GetI64(at + 24);
  file.modified = GetI64(at + 32);
  file.changed = GetI64(at + 40);
  return file;
}

// The position is not checked here: it must be below ChildCount, as for File and FileKey below
// FileCount.
RecordedChild SliceView::Child(size_t i) const {
  const char* at = children_ + i * kChildBytes;
  return RecordedChild{GetU64(at), GetU64(at + 8)};
}

RecordedFile SliceView::File(size_t i) const {
  return RecordedFileAt(files_ + i * kFileBytes);
}

uint64_t SliceView::FileKey(size_t i) const {
  return GetU64(files_ + i * kFileBytes);
}

ptrdiff_t SliceView::FindFile(uint64_t nameKey) const {
  return FindKey(files_, fileCount_, kFileBytes, nameKey);
}

ptrdiff_t SliceView::FindChild(uint64_t nameKey) const {
  return FindKey(children_, childCount_, kChildBytes, nameKey);
}

// Nothing is sorted here: lists out of order are written as they stand, and SliceView::Parse then
// refuses the slice.
void AppendSlice(uint64_t dirKey, const std::vector<RecordedChild>& children,
                 const std::vector<RecordedFile>& files, std::string& out) {
  PutU64(out, dirKey);
  PutU32(out, static_cast<uint32_t>(children.size()));
  PutU32(out, static_cast<uint32_t>(files.size()));
  for (const RecordedChild& child : children) {
    PutU64(out, child.nameKey);
    PutU64(out, child.dirKey);
  }
  for (const RecordedFile& file : files) PutFile(file, out);
}

RecordedFile RecordedOf(uint64_t nameKey, const DirEntry& entry) {
  return RecordedFile{nameKey,    entry.id.device,      entry.id.inode,
                      entry.size, entry.stamp.modified, entry.stamp.changed};
}

void ApplySlice(const SliceView& slice, DirListing& listing, bool complete,
                std::vector<GoneFact>& gone, std::vector<uint8_t>& marks) {
  // One mark per file and child of the slice that an entry names.
  const size_t files = slice.FileCount();
  // The files' marks come first, then the children's: with 2 files and 1 child, the child's mark
  // is at 2. Assigning also wipes what an earlier call left in the reused room.
  marks.assign(files + slice.ChildCount(), 0);
  for (size_t i = 0; i < listing.size(); ++i) {
    DirEntry& entry = listing.At(i);
    if (entry.name == "." || entry.name == "..") continue;
    const uint64_t key = NameKey(entry.name);
    const ptrdiff_t file = slice.FindFile(key);
    if (file >= 0) {
      // Marked before the comparison, because a file that changed is still there and must not
      // count as gone.
      marks[static_cast<size_t>(file)] = 1;
      // The name keys already agree, so device, inode, size and both times decide. One difference
      // keeps the archive attribute set.
      if (entry.clearable && (entry.attrib & kAttrArchive) != 0 &&
          slice.File(static_cast<size_t>(file)) == RecordedOf(key, entry)) {
        entry.attrib &= static_cast<uint8_t>(~kAttrArchive);
      }
    }
    if (slice.ChildCount() > 0) {
      const ptrdiff_t child = slice.FindChild(key);
      // The name is looked up among the children whatever the entry's kind, so a child directory
      // replaced by a file of the same name is not reported gone.
      if (child >= 0) marks[files + static_cast<size_t>(child)] = 1;
    }
  }
  // A listing cut short proves nothing about the names it lacks.
  if (!complete) return;
  for (size_t i = 0; i < files; ++i) {
    if (marks[i] == 0) gone.push_back(GoneFact{slice.DirKey(), slice.FileKey(i), 0});
  }
  for (size_t i = 0; i < slice.ChildCount(); ++i) {
    if (marks[files + i] == 0) {
      const RecordedChild child = slice.Child(i);
      gone.push_back(GoneFact{slice.DirKey(), child.nameKey, child.dirKey});
    }
  }
}

void AppendSpillHeader(std::string_view startDir, std::string& out) {
  out.append(kSpillMagic);
  PutU32(out, static_cast<uint32_t>(startDir.size()));
  out.append(startDir);
}

void AppendSpillDir(std::string_view dirPath, std::string& out) {
  out.push_back('D');
  PutU32(out, static_cast<uint32_t>(dirPath.size()));
  out.append(dirPath);
}

void AppendSpillFile(const RecordedFile& file, std::string& out) {
  // The item names no directory: it belongs to the last 'D' item before it, so the order of the
  // appends carries meaning.
  out.push_back('F');
  PutFile(file, out);
}

// May move or reallocate buffer_, so pointers into it do not survive a call; callers index from
// pos_ again. The loop is needed because a read may give fewer bytes than asked.
bool SpillReader::Want(size_t size) {
  while (buffer_.size() - pos_ < size) {
    if (ended_) return false;
    // What is read stays, and the consumed part goes, once it is large.
    if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
      buffer_.erase(0, pos_);
      consumed_ += pos_;
      pos_ = 0;
    }
    const size_t have = buffer_.size();
    buffer_.resize(have + 64 * 1024);
    const size_t got = read_(source_, buffer_.data() + have, 64 * 1024);
    buffer_.resize(have + got);
    // Remembered, so that the source is not read again after its end.
    if (got == 0) ended_ = true;
  }
  return true;
}

bool SpillReader::Start(std::string& startDir) {
  if (!Want(kSpillMagic.size() + 4)) return false;
  if (std::string_view(buffer_).substr(pos_, kSpillMagic.size()) != kSpillMagic) return false;
  const uint32_t length = GetU32(buffer_.data() + pos_ + kSpillMagic.size());
  // Refused before anything is read for it: a damaged length would have
  // up to 4 GiB of the stream taken in.
  if (length > kSpillPathBytes) return false;
  pos_ += kSpillMagic.size() + 4;
  if (!Want(length)) return false;
  startDir.assign(buffer_, pos_, length);
  pos_ += length;
  return true;
}

SpillReader::Item SpillReader::Next(std::string& dirPath, RecordedFile& file, uint64_t& offset) {
  if (!Want(1)) return Item::kEnd;
  // The place of the item's tag in the whole stream. Want moves bytes from pos_ to consumed_ when
  // it drops them, so the sum does not change.
  offset = consumed_ + pos_;
  const char tag = buffer_[pos_];
  if (tag == 'F') {
    // A stream that ends inside an item is bad; only an end between items is kEnd.
    if (!Want(1 + kFileBytes)) return Item::kBad;
    file = RecordedFileAt(buffer_.data() + pos_ + 1);
    pos_ += 1 + kFileBytes;
    return Item::kFile;
  }
  if (tag != 'D' || !Want(5)) return Item::kBad;
  const uint32_t length = GetU32(buffer_.data() + pos_ + 1);
  // A path longer than any the walk lists is no spill of ours.
  if (length > kSpillPathBytes || !Want(5 + static_cast<size_t>(length))) return Item::kBad;
  dirPath.assign(buffer_, pos_ + 5, length);
  pos_ += 5 + length;
  return Item::kDir;
}
