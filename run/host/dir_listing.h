// The entries of a directory search: what DOS reports of each entry, and
// the listing that holds one directory's entries with their names in an
// arena of its own, so that reading a directory allocates nothing once the
// listing has had room for one as large. Every host fills them (host.h
// includes this header); the walk and the rules read them.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

// Attribute bits of a directory entry, as DOS reports them.
enum : uint8_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrVolume = 0x08,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

// What makes a directory the one it is, whatever its name: device and inode
// on POSIX, volume serial number and file ID on Windows (128 bits there:
// `inodeHigh` holds the upper half). A step into a directory is taken only
// when the directory found there is still the one the search listed.
struct DirId {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t inodeHigh = 0;
  bool operator==(const DirId&) const = default;
};

// Where the read-only, hidden, system and archive bits of an entry come
// from, where the file system keeps no DOS attributes of its own.
enum class AttribSource : uint8_t {
  kFileSystem,  // the file system's own (DOS, Windows, the in-memory DOS)
  kStored,      // a stored DOS attribute value (user.DOSATTRIB on POSIX)
  // None stored: the host derives them (on POSIX hidden from a leading dot,
  // archive set for every regular file and link).
  kDerived,
  // None stored, the archive bit from the host's archive record (where it
  // keeps one; hidden and the others as for kDerived).
  kRecord,
};

// A file as the directory search saw it, for a save that clears its
// archive attribute afterwards: only a file that is still what the walk
// saw is taken as saved. Hosts that clear the attribute fill it; the save
// engine passes it on untouched.
struct FileStamp {
  int64_t modified = 0;  // last modification, in the host's own units
  int64_t changed = 0;   // last change of the file's status (POSIX)
};

// One entry of a directory search. Its names lie in the arena of the
// listing that holds it (DirListing), each followed by a NUL, so that
// data() is a C string; they stay valid as long as the entry's slot does.
struct DirEntry {
  std::string_view name;  // as stored: what list and report lines carry
  int64_t size = 0;
  // Of a directory: what EnterDir must find under the name. Of a file, on a
  // host that keeps the archive attribute itself: its device and inode.
  DirId id;
  FileStamp stamp;
  // Not 0: the entry is listed but its status could not be read (this error
  // number); attrib, dates and size are then unknown.
  int32_t statError = 0;
  uint16_t time = 0;  // packed DOS time
  uint16_t date = 0;  // packed DOS date (an FDate value)
  uint8_t attrib = 0;
  AttribSource attribSource = AttribSource::kFileSystem;
  // A save may clear the entry's archive attribute: it is a file whose
  // attribute the host clears (on POSIX, one without a stored DOS value).
  bool clearable = false;
  // The listing stored the upper-cased name after the name (they differ).
  bool upperDiffers = false;

  // The name with a-z upper-cased: what every name test sees. It lies right
  // after the name and its NUL, or is the name itself.
  std::string_view UpperName() const {
    return upperDiffers ? std::string_view(name.data() + name.size() + 1, name.size()) : name;
  }
};

// The entries of one directory, with their names in an arena of the
// listing's own. Entries and names lie in chunks that never move once made:
// an entry's address and its names stay where they are until the listing is
// reset or released, through a Swap or a move too (the chunks go with the
// listing). Nothing is copied to make room, so a listing holds what its
// entries need and at most one chunk of entries and one of names more; the
// first chunks are small, so that a listing of a few entries takes little.
// Chunks are kept from one read to the next: reading a directory allocates
// nothing once the listing has had room for one as large.
class DirListing {
 public:
  DirListing() = default;
  // A listing moved from is empty.
  DirListing(DirListing&& other) noexcept { Swap(other); }
  DirListing& operator=(DirListing&& other) noexcept {
    DirListing taken(std::move(other));
    Swap(taken);
    return *this;
  }
  // A copy's entries would name the original's arena.
  DirListing(const DirListing&) = delete;
  DirListing& operator=(const DirListing&) = delete;

  // Empties the listing; its room is kept.
  void Reset() {
    count_ = 0;
    next_ = NameMark{};
  }
  // A new entry, named `name` and with the name upper-cased (where the two
  // differ; otherwise both views share one copy), its other fields as a
  // DirEntry starts.
  DirEntry& Append(std::string_view name);
  // Takes back the entry just appended, with the room of its names.
  void DropLast();
  size_t size() const { return count_; }
  const DirEntry& operator[](size_t i) const {
    if (i < kGrowingSlots) {
      const size_t chunk = static_cast<size_t>(std::bit_width(i / kFirstSlots + 1)) - 1;
      return slots_[chunk][i - kFirstSlots * ((size_t{1} << chunk) - 1)];
    }
    const size_t past = i - kGrowingSlots;
    return slots_[kGrowingChunks + past / kLastSlots][past % kLastSlots];
  }
  DirEntry& At(size_t i) { return Slot(i); }
  void Swap(DirListing& other) noexcept {
    slots_.swap(other.slots_);
    names_.swap(other.names_);
    std::swap(count_, other.count_);
    std::swap(next_, other.next_);
    std::swap(mark_, other.mark_);
  }
  // Empties the listing and gives back all room but the chunks of its first
  // `keep` entries and its first chunk of names (none when `keep` is 0).
  void Release(size_t keep);
  // Entries there is room for, and bytes of names: what the listing holds.
  size_t SlotRoom() const;
  size_t NameRoom() const;

 private:
  // Chunk k of entries holds kFirstSlots << k of them while k is below
  // kGrowingChunks, each later one kLastSlots.
  static constexpr size_t kFirstSlots = 32;
  static constexpr size_t kGrowingChunks = 7;
  static constexpr size_t kGrowingSlots = kFirstSlots * ((size_t{1} << kGrowingChunks) - 1);
  static constexpr size_t kLastSlots = kFirstSlots << kGrowingChunks;
  // Chunk k of names holds kFirstNameBytes << k bytes while k is below
  // kGrowingNameChunks, each later one kLastNameBytes (or one name pair,
  // when that is longer).
  static constexpr size_t kFirstNameBytes = 1024;
  static constexpr size_t kGrowingNameChunks = 6;
  static constexpr size_t kLastNameBytes = kFirstNameBytes << kGrowingNameChunks;
  static size_t SlotsIn(size_t chunk) {
    return chunk < kGrowingChunks ? kFirstSlots << chunk : kLastSlots;
  }
  static size_t NameBytesIn(size_t chunk) {
    return chunk < kGrowingNameChunks ? kFirstNameBytes << chunk : kLastNameBytes;
  }
  struct NameChunk {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };
  // A place in the names: a chunk and the bytes used in it.
  struct NameMark {
    size_t chunk = 0;
    size_t used = 0;
  };
  DirEntry& Slot(size_t i) { return const_cast<DirEntry&>(std::as_const(*this)[i]); }
  // Room for `need` bytes of names at next_, in a later chunk when the
  // current one is full.
  char* NameRoomFor(size_t need);

  std::vector<std::unique_ptr<DirEntry[]>> slots_;
  std::vector<NameChunk> names_;
  size_t count_ = 0;
  NameMark next_;  // where the next names go
  NameMark mark_;  // next_ before the last Append, for DropLast
};
