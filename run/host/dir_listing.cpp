/*
 * Append takes a slot and copies the name into the arena at next_, while Reset rewinds both so
 * that later reads refill the same chunks. SlotRoom works out the entry capacity from the chunk
 * count alone.
 */
#include "run/host/dir_listing.h"

#include <algorithm>
#include <cstring>

#include "run/host/ascii.h"

DirEntry& DirListing::Append(std::string_view name) {
  // Room first, so that a failed allocation leaves the listing as it was.
  if (count_ == SlotRoom()) slots_.push_back(std::make_unique<DirEntry[]>(SlotsIn(slots_.size())));
  const size_t length = name.size();
  mark_ = next_;
  // Asks for the worst case, two spellings with their NULs; only what was used is claimed below:
  // 14 bytes for "readme", 7 for "README".
  char* stored = NameRoomFor(2 * length + 2);
  std::memcpy(stored, name.data(), length);
  stored[length] = '\0';
  char* upper = stored + length + 1;
  bool differs = false;
  for (size_t i = 0; i < length; ++i) {
    upper[i] = AsciiUpper(stored[i]);
    differs = differs || upper[i] != stored[i];
  }
  upper[length] = '\0';
  next_.used += differs ? 2 * length + 2 : length + 1;
  DirEntry& entry = Slot(count_++);
  // A slot used before a Reset still holds its old fields.
  entry = DirEntry{};
  entry.name = std::string_view(stored, length);
  entry.upperDiffers = differs;
  return entry;
}

// Good for one step only, after an Append: mark_ remembers a single place.
void DirListing::DropLast() {
  --count_;
  next_ = mark_;
}

char* DirListing::NameRoomFor(size_t need) {
  if (next_.chunk < names_.size()) {
    NameChunk& current = names_[next_.chunk];
    if (current.size - next_.used >= need) return current.bytes.get() + next_.used;
    // An unused chunk that is too small stays current and is replaced below, which is harmless as
    // no live name lies in it.
    if (next_.used > 0) next_ = NameMark{next_.chunk + 1, 0};
  }
  // A chunk kept from an earlier read is used again when the names fit.
  const size_t bytes = std::max(NameBytesIn(next_.chunk), need);
  if (next_.chunk == names_.size()) {
    names_.push_back(NameChunk{std::make_unique_for_overwrite<char[]>(bytes), bytes});
  } else if (names_[next_.chunk].size < need) {
    names_[next_.chunk] = NameChunk{std::make_unique_for_overwrite<char[]>(bytes), bytes};
  }
  return names_[next_.chunk].bytes.get();
}

void DirListing::Release(size_t keep) {
  Reset();
  mark_ = NameMark{};
  size_t chunks = 0;
  // Whole chunks only: a keep of 33 takes 32 + 64 slots.
  for (size_t room = 0; room < keep && chunks < slots_.size();) room += SlotsIn(chunks++);
  slots_.resize(chunks);
  slots_.shrink_to_fit();
  names_.resize(keep > 0 ? std::min<size_t>(names_.size(), 1) : 0);
  names_.shrink_to_fit();
}

size_t DirListing::SlotRoom() const {
  const size_t chunks = slots_.size();
  // The sizes double, so two chunks give 32 * 3 = 96 slots and seven give 32 * 127 = 4064.
  if (chunks <= kGrowingChunks) return kFirstSlots * ((size_t{1} << chunks) - 1);
  return kGrowingSlots + (chunks - kGrowingChunks) * kLastSlots;
}

size_t DirListing::NameRoom() const {
  size_t bytes = 0;
  for (const NameChunk& chunk : names_) bytes += chunk.size;
  return bytes;
}
