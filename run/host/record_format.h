// The archive record's format: where no file system keeps the archive
// attribute, the host keeps it in a record of the files saved, each with
// the device, inode, size and times the walk saw when it listed it. The
// record is one file, read a directory at a time and never whole:
//
//   header  64 bytes: "DURVOREC", version, header size, directory and file
//           counts, the index's offset, the file's size, the index's
//           checksum, the header's own checksum
//   slices  one per directory: its key, its child directories (name key,
//           directory key), its files (name key, device, inode, size,
//           modification and change time in nanoseconds), each sorted by
//           name key
//   index   one entry per slice, sorted by directory key: key, offset,
//           size, checksum
//
// All numbers are little-endian. Keys are 64-bit hashes: a directory's of
// its absolute path taken as components, a file's of its name within its
// directory. A key that two paths share can make a file count as
// modified, never the reverse, since the device, inode, size and times
// decide. A directory keeps its child directories so that a subtree gone
// from a directory walked in full can be dropped with everything in it.
//
// This unit parses from bytes and encodes into bytes; reading and writing
// the files is the host's (run/host/posix_record.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/host/host.h"

// Keys.
// The key of a name within its directory.
uint64_t NameKey(std::string_view name);
// The key of the directory `nameKey` inside the directory `dirKey`.
uint64_t ChildKey(uint64_t dirKey, uint64_t nameKey);
// The root directory's key.
inline constexpr uint64_t kRootKey = 0x6a09e667f3bcc908u;
// The key of an absolute directory path: its components, whatever
// separators (one or more '/') stand between them.
uint64_t DirKeyOf(std::string_view absolute);

// The checksum of a piece of the record.
uint64_t Checksum(std::string_view bytes);
uint32_t Checksum32(std::string_view bytes);

// Little-endian numbers in a byte string.
void PutU32(std::string& out, uint32_t value);
void PutU64(std::string& out, uint64_t value);
uint32_t GetU32(const char* at);
uint64_t GetU64(const char* at);

inline constexpr size_t kHeaderBytes = 64;
inline constexpr uint32_t kRecordVersion = 1;
inline constexpr size_t kIndexEntryBytes = 24;
inline constexpr size_t kSliceHeadBytes = 16;
inline constexpr size_t kChildBytes = 16;
inline constexpr size_t kFileBytes = 48;

struct RecordHeader {
  uint64_t dirCount = 0;
  uint64_t fileCount = 0;
  uint64_t indexOffset = kHeaderBytes;
  uint64_t fileBytes = kHeaderBytes;
  uint64_t indexChecksum = 0;
};

struct IndexEntry {
  uint64_t dirKey = 0;
  uint64_t offset = 0;
  uint32_t bytes = 0;
  uint32_t checksum = 0;
};

// A file as the record holds it.
struct RecordedFile {
  uint64_t nameKey = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified = 0;
  int64_t changed = 0;
  bool operator==(const RecordedFile&) const = default;
};

// A file's kFileBytes as a slice and a spill keep them, from `at`.
RecordedFile RecordedFileAt(const char* at);

struct RecordedChild {
  uint64_t nameKey = 0;
  uint64_t dirKey = 0;
  bool operator==(const RecordedChild&) const = default;
};

// What is wrong with a record's bytes.
enum class RecordFault {
  kNone,
  kTruncated,  // shorter than its header says (or than a header)
  kDamaged,    // a checksum or a count that does not hold
};

// The first kHeaderBytes of a record whose file is `actualSize` long.
RecordFault ParseHeader(std::string_view bytes, uint64_t actualSize, RecordHeader& out);
std::string EncodeHeader(const RecordHeader& header);

// The index (the header's dirCount entries at its indexOffset): keys in
// strictly ascending order, each slice inside the slices' part of the file.
RecordFault ParseIndex(std::string_view bytes, const RecordHeader& header,
                       std::vector<IndexEntry>& out);
void AppendIndexEntry(const IndexEntry& entry, std::string& out);

// The slice of one directory, read in place from its bytes.
class SliceView {
 public:
  // False when the bytes are not the slice the index entry describes.
  bool Parse(std::string_view bytes, const IndexEntry& entry);
  uint64_t DirKey() const { return dirKey_; }
  size_t ChildCount() const { return childCount_; }
  size_t FileCount() const { return fileCount_; }
  RecordedChild Child(size_t i) const;
  RecordedFile File(size_t i) const;
  uint64_t FileKey(size_t i) const;
  // The position of the file or child with this name key, or -1.
  ptrdiff_t FindFile(uint64_t nameKey) const;
  ptrdiff_t FindChild(uint64_t nameKey) const;

 private:
  const char* children_ = nullptr;
  const char* files_ = nullptr;
  uint64_t dirKey_ = 0;
  size_t childCount_ = 0;
  size_t fileCount_ = 0;
};

// Appends a slice; both lists sorted by name key, each key once.
void AppendSlice(uint64_t dirKey, const std::vector<RecordedChild>& children,
                 const std::vector<RecordedFile>& files, std::string& out);

// The record's view of a listed file: what must still hold for its archive
// attribute to be clear.
RecordedFile RecordedOf(uint64_t nameKey, const DirEntry& entry);

// What a lookup found gone from a directory read in full: a file, or a
// child directory (with its key, so that its subtree goes too).
struct GoneFact {
  uint64_t dirKey = 0;
  uint64_t nameKey = 0;
  uint64_t childKey = 0;  // 0 for a file
  bool operator==(const GoneFact&) const = default;
};

// Applies the slice to the listing of its directory: the archive attribute
// of each entry whose attribute the record keeps (clearable) is
// cleared when the slice holds it as it is now. When the listing is
// `complete`, the files and child directories the slice holds that no
// entry names are added to `gone`. `marks` is room the call may reuse.
void ApplySlice(const SliceView& slice, DirListing& listing, bool complete,
                std::vector<GoneFact>& gone, std::vector<uint8_t>& marks);

// The spill of one list on POSIX: what the save engine writes beside the
// list for each file listed, read back when the list is recorded.
//   header  "DURVOSPL", the length and bytes of the cycle's start (absolute)
//   'D'     the length and bytes of a directory's path from the start
//   'F'     a file of that directory, as the record holds it
inline constexpr std::string_view kSpillMagic = "DURVOSPL";
// The longest path a spill holds, the start or a directory's: longer than
// any the walk lists, so that a length past it is no spill of ours.
inline constexpr uint32_t kSpillPathBytes = 1 << 20;
void AppendSpillHeader(std::string_view startDir, std::string& out);
void AppendSpillDir(std::string_view dirPath, std::string& out);
void AppendSpillFile(const RecordedFile& file, std::string& out);

// Reads a spill from a stream of bytes (Read as TextSource's: 0 at the
// end), an item at a time.
class SpillReader {
 public:
  using ReadFn = size_t (*)(void* source, char* buffer, size_t size);
  SpillReader(ReadFn read, void* source) : read_(read), source_(source) {}
  enum class Item { kDir, kFile, kEnd, kBad };
  // The start directory, from the header; false when the spill has none
  // (it is empty) or is not a spill.
  bool Start(std::string& startDir);
  // The next item: a directory (in `dirPath`) or a file (in `file`), at
  // `offset` from the start of the spill.
  Item Next(std::string& dirPath, RecordedFile& file, uint64_t& offset);

 private:
  // Makes `size` bytes ready at pos_; false at the end of the stream.
  bool Want(size_t size);

  ReadFn read_;
  void* source_;
  std::string buffer_;
  size_t pos_ = 0;
  uint64_t consumed_ = 0;  // bytes of the stream before buffer_[0]
  bool ended_ = false;
};
