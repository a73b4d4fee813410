// The listing of a directory: names in an arena that never moves, room kept
// from one read to the next and given back on request.
#include "run/host/dir_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "run/host/ascii.h"

namespace {

// Names of every length, mixed case or not; one longer than a chunk of
// names holds.
std::string NameOf(size_t i) {
  std::string name = (i % 3 == 0 ? "UPPER-" : "mixed-Case-") + std::to_string(i);
  if (i % 7 == 0) name.append(i % 200, i % 3 == 0 ? 'X' : 'y');
  if (i == 5000) name.assign(100000, 'z');
  return name;
}

// Where each entry and its names are, to see that they stay there.
struct Placed {
  const DirEntry* slot;
  const char* name;
  const char* upper;
};

std::vector<Placed> PlacesOf(const DirListing& listing) {
  std::vector<Placed> places;
  for (size_t i = 0; i < listing.size(); ++i) {
    places.push_back({&listing[i], listing[i].name.data(), listing[i].UpperName().data()});
  }
  return places;
}

// The listing holds NameOf(first), NameOf(first + 1), ... with their names
// upper-cased, each followed by a NUL.
void ExpectNames(const DirListing& listing, size_t count, size_t first = 0) {
  ASSERT_EQ(listing.size(), count);
  for (size_t i = 0; i < count; ++i) {
    const std::string name = NameOf(first + i);
    const DirEntry& entry = listing[i];
    ASSERT_EQ(entry.name, name) << i;
    ASSERT_EQ(entry.name.data()[name.size()], '\0') << i;
    std::string upper = name;
    for (char& c : upper) c = AsciiUpper(c);
    ASSERT_EQ(entry.UpperName(), upper) << i;
    ASSERT_EQ(entry.UpperName().data()[upper.size()], '\0') << i;
    // One copy serves both where upper-casing changes nothing.
    ASSERT_EQ(entry.UpperName().data() == entry.name.data(), upper == name) << i;
  }
}

TEST(DirListingTest, EntriesAndNamesStayWhereTheyAreAsTheListingGrows) {
  DirListing listing;
  std::vector<Placed> early;
  for (size_t i = 0; i < 20000; ++i) {
    DirEntry& entry = listing.Append(NameOf(i));
    entry.size = static_cast<int64_t>(i);
    if (i == 99) early = PlacesOf(listing);
  }
  ExpectNames(listing, 20000);
  for (size_t i = 0; i < early.size(); ++i) {
    EXPECT_EQ(&listing[i], early[i].slot);
    EXPECT_EQ(listing[i].name.data(), early[i].name);
    EXPECT_EQ(listing[i].UpperName().data(), early[i].upper);
    EXPECT_EQ(listing[i].size, static_cast<int64_t>(i));
  }
}

TEST(DirListingTest, AReadAfterAResetTakesTheSameRoom) {
  DirListing listing;
  for (size_t i = 0; i < 3000; ++i) listing.Append(NameOf(i)).attrib = kAttrArchive;
  const std::vector<Placed> first = PlacesOf(listing);
  const size_t slots = listing.SlotRoom();
  const size_t bytes = listing.NameRoom();
  listing.Reset();
  EXPECT_EQ(listing.size(), 0u);
  for (size_t i = 0; i < 3000; ++i) listing.Append(NameOf(i));
  EXPECT_EQ(listing.SlotRoom(), slots);
  EXPECT_EQ(listing.NameRoom(), bytes);
  const std::vector<Placed> second = PlacesOf(listing);
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(second[i].slot, first[i].slot);
    EXPECT_EQ(second[i].name, first[i].name);
  }
  // A slot used again starts as a new entry.
  EXPECT_EQ(listing[0].attrib, 0);
  ExpectNames(listing, 3000);
}

TEST(DirListingTest, DropLastTakesBackTheNamesOfTheEntryJustAppended) {
  DirListing listing;
  listing.Append("kept");
  const char* gone = listing.Append("gone-away").name.data();
  listing.DropLast();
  ASSERT_EQ(listing.size(), 1u);
  const DirEntry& next = listing.Append("next");
  EXPECT_EQ(next.name.data(), gone);
  EXPECT_EQ(listing[0].name, "kept");
  EXPECT_EQ(listing[1].name, "next");
  EXPECT_EQ(listing[1].UpperName(), "NEXT");
}

TEST(DirListingTest, SwapAndMoveTakeTheEntriesWhereTheyAre) {
  DirListing a;
  DirListing b;
  for (size_t i = 0; i < 500; ++i) a.Append(NameOf(i));
  for (size_t i = 0; i < 40; ++i) b.Append(NameOf(1000 + i));
  const std::vector<Placed> inA = PlacesOf(a);
  const std::vector<Placed> inB = PlacesOf(b);
  a.Swap(b);
  ExpectNames(a, 40, 1000);
  ExpectNames(b, 500);
  EXPECT_EQ(&a[0], inB[0].slot);
  EXPECT_EQ(b[499].name.data(), inA[499].name);
  DirListing moved(std::move(b));
  ExpectNames(moved, 500);
  EXPECT_EQ(&moved[0], inA[0].slot);
  EXPECT_EQ(b.size(), 0u);  // a listing moved from is empty
  b = std::move(moved);
  ExpectNames(b, 500);
  EXPECT_EQ(&b[0], inA[0].slot);
  // Each goes on from where it was.
  a.Append("more");
  EXPECT_EQ(a[40].name, "more");
  EXPECT_EQ(a[39].name, NameOf(1039));
}

TEST(DirListingTest, ReleaseGivesBackAllButTheRoomAskedFor) {
  struct Case {
    size_t keep;
    size_t slots;  // room kept: whole chunks, the first of 32 entries
    bool names;
  };
  const Case cases[] = {{0, 0, false}, {1, 32, true}, {32, 32, true}, {33, 96, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    DirListing listing;
    for (size_t i = 0; i < 10000; ++i) listing.Append(NameOf(i));
    listing.Release(c.keep);
    EXPECT_EQ(listing.size(), 0u);
    EXPECT_EQ(listing.SlotRoom(), c.slots);
    EXPECT_EQ(listing.NameRoom(), c.names ? 1024u : 0u);
    // And it fills again as before.
    for (size_t i = 0; i < 2000; ++i) listing.Append(NameOf(i));
    ExpectNames(listing, 2000);
  }
}

// A listing of a million entries with names of 16 mixed-case characters,
// both spellings stored, takes less than 120 bytes an entry, with no more
// room to spare than a chunk of each.
TEST(DirListingTest, AMillionEntriesTakeLessThan120BytesEach) {
  constexpr size_t kEntries = 1000000;
  DirListing listing;
  char name[17];
  for (size_t i = 0; i < kEntries; ++i) {
    std::snprintf(name, sizeof name, "file-%07zu.txt", i);
    listing.Append(name);
  }
  const size_t bytes = listing.SlotRoom() * sizeof(DirEntry) + listing.NameRoom();
  EXPECT_LT(bytes, 120 * kEntries);
  EXPECT_LE(listing.SlotRoom() - listing.size(), 4096u);
  EXPECT_LE(listing.NameRoom() - 34 * kEntries, 128u * 1024);
  EXPECT_EQ(listing[kEntries - 1].name, "file-0999999.txt");
  EXPECT_EQ(listing[kEntries - 1].UpperName(), "FILE-0999999.TXT");
}

}  // namespace
