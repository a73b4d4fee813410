// The archive record's format: keys, the header and index and their
// faults, slices, the lookup of a listing, and the spill read back in
// pieces of any size.
#include "run/host/record_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Names live in a listing kept for the whole test program.
std::string_view Kept(const std::string& name) {
  // Static, so that the views handed out stay good after the call; a local listing would be gone
  // with it.
  static DirListing names;
  return names.Append(name).name;
}

// Starts out clearable and with the archive attribute set, so that ApplySlice has something to
// clear. The device and times are fixed, and a test changes one of them to make a mismatch.
DirEntry File(const std::string& name, uint64_t inode, int64_t size = 10) {
  DirEntry e;
  e.name = Kept(name);
  e.attrib = kAttrArchive;
  e.size = size;
  e.id = DirId{7, inode, 0};
  e.stamp = FileStamp{1000, 2000};
  e.clearable = true;
  return e;
}

// Only the name and the attribute are set: a directory is looked up by name alone in the tests
// below.
DirEntry Dir(const std::string& name) {
  DirEntry e;
  e.name = Kept(name);
  e.attrib = kAttrDirectory;
  return e;
}

// A record of one slice, and its index, as bytes; the lists are sorted
// first, as a slice keeps them.
struct OneSlice {
  std::string bytes;
  IndexEntry entry;
};
// With `sort` false the lists are written as given. That yields a slice whose size and checksum
// hold while its order does not.
OneSlice Slice(uint64_t dirKey, std::vector<RecordedChild> children,
               std::vector<RecordedFile> files, bool sort = true) {
  if (sort) {
    std::sort(children.begin(), children.end(),
              [](const RecordedChild& x, const RecordedChild& y) { return x.nameKey < y.nameKey; });
    std::sort(files.begin(), files.end(),
              [](const RecordedFile& x, const RecordedFile& y) { return x.nameKey < y.nameKey; });
  }
  OneSlice one;
  AppendSlice(dirKey, children, files, one.bytes);
  // The entry is made from the finished bytes, so its size and checksum match them. The offset is
  // that of a first slice, right after the header.
  one.entry = IndexEntry{dirKey, kHeaderBytes, static_cast<uint32_t>(one.bytes.size()),
                         Checksum32(one.bytes)};
  return one;
}

TEST(RecordKeys, ADirectorysKeyIsItsComponentsWhateverTheSeparators) {
  EXPECT_EQ(DirKeyOf("/"), kRootKey);
  // No component at all leaves the root's key untouched.
  EXPECT_EQ(DirKeyOf(""), kRootKey);
  EXPECT_EQ(DirKeyOf("/home/me"), DirKeyOf("//home///me/"));
  EXPECT_EQ(DirKeyOf("/home/me"), ChildKey(ChildKey(kRootKey, NameKey("home")), NameKey("me")));
  EXPECT_NE(DirKeyOf("/a/b"), DirKeyOf("/b/a"));
  // One component against two: the separator itself is not hashed, but where it splits the names
  // counts.
  EXPECT_NE(DirKeyOf("/ab"), DirKeyOf("/a/b"));
  // Names that differ only past a word, or by trailing zero bytes.
  EXPECT_NE(NameKey("report-2024.txt"), NameKey("report-2025.txt"));
  // The explicit length keeps the zero byte, which a string made from the bare literal would lose.
  // Both names pad to the same word, so only the length tells them apart.
  EXPECT_NE(NameKey(std::string("a")), NameKey(std::string("a\0", 2)));
}

TEST(RecordHeader, RoundTripsAndEveryFaultIsTold) {
  RecordHeader header;
  header.dirCount = 2;
  header.fileCount = 9;
  header.indexOffset = 200;
  // 200 + 2 * 24 = 248, where the index ends, as ParseHeader demands. The two directories also fit
  // in the 136 bytes between header and index.
  header.fileBytes = 200 + 2 * kIndexEntryBytes;
  header.indexChecksum = 0x1234;
  const std::string good = EncodeHeader(header);
  ASSERT_EQ(good.size(), kHeaderBytes);
  RecordHeader read;
  ASSERT_EQ(ParseHeader(good, header.fileBytes, read), RecordFault::kNone);
  EXPECT_EQ(read.dirCount, 2u);
  EXPECT_EQ(read.fileCount, 9u);
  EXPECT_EQ(read.indexOffset, 200u);
  EXPECT_EQ(read.indexChecksum, 0x1234u);

  // Changes one bit of a good header. Byte 0 is in the magic, byte 17 in the directory count and
  // byte 60 in the stored checksum.
  auto flipped = [&](size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
  };
  // Encoded anew below, so its checksum holds, and the case passes the same 249 bytes as the
  // actual size. That leaves the sum of offset and index as the one check that can refuse it.
  RecordHeader tooMany = header;
  tooMany.fileBytes += 1;  // does not end where the index does
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t size;
    RecordFault fault;
  } cases[] = {
      {"shorter than a header", good.substr(0, 40), 40, RecordFault::kTruncated},
      {"shorter than it says", good, header.fileBytes - 1, RecordFault::kTruncated},
      {"longer than it says", good, header.fileBytes + 1, RecordFault::kDamaged},
      {"magic", flipped(0), header.fileBytes, RecordFault::kDamaged},
      {"a count", flipped(17), header.fileBytes, RecordFault::kDamaged},
      {"its checksum", flipped(60), header.fileBytes, RecordFault::kDamaged},
      {"sizes that do not add up", EncodeHeader(tooMany), tooMany.fileBytes, RecordFault::kDamaged},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseHeader(c.bytes, c.size, read), c.fault) << c.what;
  }
}

TEST(RecordIndex, KeysAscendAndSlicesLieBetweenHeaderAndIndex) {
  RecordHeader header;
  header.dirCount = 2;
  // Room for two slices of 50 bytes after the header: 64 + 50 + 50 = 164. ParseIndex uses just
  // this, the count and the checksum.
  header.indexOffset = 164;
  auto index = [](std::vector<IndexEntry> entries) {
    std::string bytes;
    for (const IndexEntry& e : entries) AppendIndexEntry(e, bytes);
    return bytes;
  };
  struct Case {
    const char* what;
    // Each entry is key, offset, size and checksum. The slices' checksums can be 0 because
    // ParseIndex does not look at the slices themselves.
    std::vector<IndexEntry> entries;
    RecordFault fault;
  } cases[] = {
      {"good", {{1, 64, 50, 0}, {2, 114, 50, 0}}, RecordFault::kNone},
      {"keys out of order", {{2, 64, 50, 0}, {1, 114, 50, 0}}, RecordFault::kDamaged},
      {"a key twice", {{1, 64, 50, 0}, {1, 114, 50, 0}}, RecordFault::kDamaged},
      {"a slice in the header", {{1, 10, 50, 0}, {2, 114, 50, 0}}, RecordFault::kDamaged},
      {"a slice into the index", {{1, 64, 50, 0}, {2, 114, 51, 0}}, RecordFault::kDamaged},
      {"a slice too short for its head", {{1, 64, 8, 0}, {2, 114, 50, 0}}, RecordFault::kDamaged},
  };
  for (const Case& c : cases) {
    const std::string bytes = index(c.entries);
    // Computed for each case's own bytes; otherwise the checksum would refuse them all before the
    // order and the bounds were looked at.
    header.indexChecksum = Checksum(bytes);
    std::vector<IndexEntry> read;
    EXPECT_EQ(ParseIndex(bytes, header, read), c.fault) << c.what;
    // A fault in the second entry must not leave the first one behind.
    EXPECT_EQ(read.size(), c.fault == RecordFault::kNone ? 2u : 0u) << c.what;
  }
  const std::string bytes = index(cases[0].entries);
  // The entries are good here, so the refusal can only come from the checksum.
  header.indexChecksum = Checksum(bytes) + 1;
  std::vector<IndexEntry> read;
  EXPECT_EQ(ParseIndex(bytes, header, read), RecordFault::kDamaged);
}

TEST(RecordSlice, ParsesWhatItHoldsAndRefusesWhatDoesNotHold) {
  // Small keys picked by hand instead of hashes, so that the order, and a gap such as 15, are
  // known.
  const RecordedFile a{10, 7, 100, 5, 1, 2};
  const RecordedFile b{20, 7, 101, 6, 3, 4};
  const OneSlice one = Slice(99, {{5, 555}}, {a, b});
  SliceView slice;
  ASSERT_TRUE(slice.Parse(one.bytes, one.entry));
  EXPECT_EQ(slice.FileCount(), 2u);
  EXPECT_EQ(slice.File(1), b);
  EXPECT_EQ(slice.FindFile(10), 0);
  // 15 falls between the two keys, so the search has to narrow to nothing rather than run off an
  // end.
  EXPECT_EQ(slice.FindFile(15), -1);
  EXPECT_EQ(slice.FindChild(5), 0);
  EXPECT_EQ(slice.Child(0).dirKey, 555u);

  IndexEntry otherKey = one.entry;
  // The bytes are whole and match their checksum, but belong to directory 99. This is what catches
  // an index entry that points at another directory's slice.
  otherKey.dirKey = 98;
  std::string flipped = one.bytes;
  // The files start at 16 + 16 = 32, so byte 40 is the first of a file's device. The counts and
  // the order still hold, and the checksum alone gives it away.
  flipped[40] ^= 1;
  // Size, checksum and key all hold, which leaves the ascending order to refuse it.
  const OneSlice unsorted = Slice(99, {}, {b, a}, false);
  EXPECT_FALSE(slice.Parse(one.bytes, otherKey));
  EXPECT_FALSE(slice.Parse(flipped, one.entry));
  EXPECT_FALSE(slice.Parse(one.bytes.substr(0, 60), one.entry));
  EXPECT_FALSE(slice.Parse(unsorted.bytes, unsorted.entry));
}

// Each case but the first departs from the recorded file in one respect, and that alone must keep
// the archive attribute set.
TEST(RecordLookup, OnlyAFileAsItWasRecordedCountsAsSaved) {
  const DirEntry base = File("a.txt", 100);
  struct Case {
    const char* what;
    void (*change)(DirEntry&);
    bool archive;
  } cases[] = {
      {"unchanged", [](DirEntry&) {}, false},
      {"another device", [](DirEntry& e) { e.id.device = 8; }, true},
      {"another inode", [](DirEntry& e) { e.id.inode = 101; }, true},
      {"another size", [](DirEntry& e) { e.size = 11; }, true},
      {"modified since", [](DirEntry& e) { e.stamp.modified = 1001; }, true},
      {"changed since", [](DirEntry& e) { e.stamp.changed = 2001; }, true},
      {"a stored attribute decides", [](DirEntry& e) { e.clearable = false; }, true},
      {"another name", [](DirEntry& e) { e.name = "b.txt"; }, true},
  };
  // Recorded once from the unchanged entry; the cases alter a copy of it in the listing, not the
  // slice.
  const OneSlice one = Slice(1, {}, {RecordedOf(NameKey("a.txt"), base)});
  SliceView slice;
  ASSERT_TRUE(slice.Parse(one.bytes, one.entry));
  for (const Case& c : cases) {
    DirListing listing;
    DirEntry& entry = listing.Append("");
    entry = base;
    c.change(entry);
    std::vector<GoneFact> gone;
    std::vector<uint8_t> marks;
    // Passed as incomplete, since this test is about the attribute and not about what is gone.
    ApplySlice(slice, listing, false, gone, marks);
    EXPECT_EQ((listing[0].attrib & kAttrArchive) != 0, c.archive) << c.what;
  }
}

TEST(RecordLookup, AListingReadInFullTellsWhatIsGoneFromIt) {
  // "now a dir" is recorded as a file and listed below as a directory; "moved" and "gone.txt" are
  // recorded but not listed.
  const OneSlice one = Slice(1, {{NameKey("kept"), 50}, {NameKey("moved"), 51}},
                             {RecordedOf(NameKey("a.txt"), File("a.txt", 1)),
                              RecordedOf(NameKey("gone.txt"), File("gone.txt", 2)),
                              RecordedOf(NameKey("now a dir"), File("now a dir", 3))});
  SliceView slice;
  ASSERT_TRUE(slice.Parse(one.bytes, one.entry));
  DirListing listing;
  listing.Append("") = Dir(".");
  listing.Append("") = Dir("..");
  listing.Append("") = File("a.txt", 1);
  listing.Append("") = Dir("kept");
  // Whatever an entry is now, its name is there.
  listing.Append("") = Dir("now a dir");
  std::vector<GoneFact> gone;
  std::vector<uint8_t> marks;
  ApplySlice(slice, listing, true, gone, marks);
  ASSERT_EQ(gone.size(), 2u);
  // Files are reported before child directories, so these positions do not depend on how the names
  // hash.
  EXPECT_EQ(gone[0], (GoneFact{1, NameKey("gone.txt"), 0}));
  // The child's own directory key, 51, comes along; 0 in its place would mean a file.
  EXPECT_EQ(gone[1], (GoneFact{1, NameKey("moved"), 51}));
  // ApplySlice appends to the list, so the facts of the first call would still be there.
  gone.clear();
  ApplySlice(slice, listing, false, gone, marks);
  EXPECT_TRUE(gone.empty());
}

// A spill read back through reads of every size up to a few bytes, so
// that each item is cut somewhere.
TEST(RecordSpill, ReadsBackItemByItemWhereverTheReadsEnd) {
  std::string bytes;
  AppendSpillHeader("/home/me", bytes);
  // An empty path is the start directory itself, and still a whole item of five bytes.
  AppendSpillDir("", bytes);
  const RecordedFile a{1, 2, 3, 4, 5, 6};
  const RecordedFile b{7, 8, 9, 10, 11, 12};
  AppendSpillFile(a, bytes);
  AppendSpillDir("docs/old/", bytes);
  AppendSpillFile(b, bytes);
  for (size_t chunk = 1; chunk <= 7; ++chunk) {
    struct Source {
      std::string_view rest;
      size_t chunk;
    } source{bytes, chunk};
    SpillReader reader(
        [](void* s, char* buffer, size_t size) {
          Source& src = *static_cast<Source*>(s);
          // Gives at most `chunk` bytes however many are asked for, and 0 once nothing is left,
          // which the reader takes as the end.
          const size_t n = std::min({size, src.chunk, src.rest.size()});
          src.rest.copy(buffer, n);
          src.rest.remove_prefix(n);
          return n;
        },
        &source);
    std::string start;
    ASSERT_TRUE(reader.Start(start));
    EXPECT_EQ(start, "/home/me");
    std::string dir;
    RecordedFile file;
    uint64_t offset = 0;
    std::vector<std::string> seen;
    for (;;) {
      const SpillReader::Item item = reader.Next(dir, file, offset);
      if (item == SpillReader::Item::kEnd) break;
      // Without this stop a bad item would repeat for ever, as the reader does not move past it.
      ASSERT_NE(item, SpillReader::Item::kBad) << chunk;
      if (item == SpillReader::Item::kDir) {
        seen.push_back("D " + dir);
      } else {
        // The offset goes into the text so that it is checked while the buffer is being trimmed.
        // With reads of one byte, the 20 bytes of the header are dropped before the first
        // directory and its 5 before the file, which still has to be at 25.
        seen.push_back("F " + std::to_string(file.nameKey) + " @" + std::to_string(offset));
      }
    }
    // The header (8 + 4 + 8), the empty directory (5), the first file (1 + 48) and "docs/old/" (5
    // + 9) come before it: 88.
    const size_t second = 8 + 4 + 8 + 5 + 49 + 5 + 9;
    EXPECT_EQ(seen, (std::vector<std::string>{"D ", "F 1 @25", "D docs/old/",
                                              "F 7 @" + std::to_string(second)}))
        << chunk;
  }
}

// A header that claims a start longer than any path is refused before
// its bytes are read, however many the stream would give; a start of the
// longest length a spill holds is read.
TEST(RecordSpill, AStartLongerThanAnyPathIsRefusedUnread) {
  // Makes its bytes as they are asked for, and `given` counts them, which shows how far the reader
  // went.
  struct Source {
    std::string head;
    uint64_t given = 0;
    uint64_t limit = 0;  // bytes after the head, all '/'
  };
  auto read = [](void* s, char* buffer, size_t size) {
    Source& src = *static_cast<Source*>(s);
    size_t n = 0;
    for (; n < size && src.given < src.head.size() + src.limit; ++n, ++src.given) {
      buffer[n] = src.given < src.head.size() ? src.head[src.given] : '/';
    }
    return n;
  };
  struct Case {
    // `length` is what the header claims and `there` what the stream can give after it. The second
    // case has every byte it claims, so it is the limit and not a short stream that refuses it.
    uint32_t length;
    uint64_t there;
    bool read;
  } cases[] = {
      {0xffffffffu, 8 << 20, false},
      {kSpillPathBytes + 1, kSpillPathBytes + 1, false},
      {kSpillPathBytes, kSpillPathBytes, true},
  };
  for (const Case& c : cases) {
    Source source;
    source.head = std::string(kSpillMagic);
    PutU32(source.head, c.length);
    source.limit = c.there;
    SpillReader reader(read, &source);
    std::string start;
    EXPECT_EQ(reader.Start(start), c.read) << c.length;
    // A refused start leaves the string as it was, here empty.
    EXPECT_EQ(start.size(), c.read ? c.length : 0u) << c.length;
    if (!c.read) {
      // One read of 64 KiB brings in the header and settles the matter, well under the 1 MiB a
      // path may have.
      EXPECT_LT(source.given, uint64_t{kSpillPathBytes}) << c.length;
    }
  }
}

}  // namespace
