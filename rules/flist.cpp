// The patterns live in a store shared by every copy of the list until one
// copy changes; that copy then takes a private clone. An empty list has no
// store at all. Short lists look for a pattern by scanning; once a list
// grows past a few patterns it keeps a hash map from each pattern to its
// slot as well, so that adding or removing one costs the same however long
// the list is, and a pattern that is not there is never searched for. A
// removed pattern of a long list leaves an empty slot behind (no pattern is
// empty), and the slots are closed up before the list is next read, once
// for any number of removals. Origins sit beside the patterns, slot for
// slot, from the first pattern added with one; the list of a run that
// gives none has no room for them.
#include "rules/flist.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rules/wildmatch.h"
#include "run/host/ascii.h"

namespace {

// Lists up to this length find duplicates by a plain scan.
constexpr size_t kScanLimit = 16;

// Add and Remove take a non-empty text. A caller that breaks this has a
// programming error, so the run ends here, also in builds without assert.
void RequireText(std::string_view pattern) {
  if (!pattern.empty()) return;
  std::fputs("Assertion failed: name != 0 && *name != 0 (FList)\n", stderr);
  std::abort();
}

// Lists from this length on are matched through an index (below).
constexpr size_t kIndexFrom = 8;

struct ViewHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, ViewHash, std::equal_to<>>;
using TextMap = std::unordered_map<std::string, std::vector<uint32_t>, ViewHash, std::equal_to<>>;

// Long lists (users generate them from ignore files) would otherwise cost
// one WildMatch per pattern for every name. A match needs the name to begin
// with the pattern's literal head (the text before its first wildcard) and
// to end with its literal tail (the text after the last one), so patterns
// are filed under one of them and only those whose head or tail the name
// has are asked; a pattern without wildcards is a plain lookup. The answer
// is WildMatch's in every case.
class MatchIndex {
 public:
  explicit MatchIndex(const std::vector<std::string>& patterns) : patterns_(patterns) {
    for (uint32_t i = 0; i < patterns.size(); ++i) {
      const std::string& p = patterns[i];
      size_t first = p.find_first_of("*?[");
      if (first == std::string::npos) {
        exact_.insert(p);
        continue;
      }
      size_t last = p.find_last_of("*?[]");
      if (last + 1 < p.size()) {
        File(tails_, tailLengths_, p.substr(last + 1), i);
      } else if (first > 0) {
        File(heads_, headLengths_, p.substr(0, first), i);
      } else {
        others_.push_back(i);
      }
    }
  }

  bool Matches(const char* name) const {
    const std::string_view text(name);
    if (exact_.find(text) != exact_.end()) return true;
    for (size_t length : tailLengths_) {
      if (length > text.size()) break;
      if (Any(tails_, text.substr(text.size() - length), name)) return true;
    }
    for (size_t length : headLengths_) {
      if (length > text.size()) break;
      if (Any(heads_, text.substr(0, length), name)) return true;
    }
    for (uint32_t i : others_) {
      if (WildMatch(name, patterns_[i].c_str())) return true;
    }
    return false;
  }

 private:
  static void File(TextMap& map, std::vector<size_t>& lengths, std::string key, uint32_t i) {
    auto at = std::lower_bound(lengths.begin(), lengths.end(), key.size());
    if (at == lengths.end() || *at != key.size()) lengths.insert(at, key.size());
    map[std::move(key)].push_back(i);
  }

  bool Any(const TextMap& map, std::string_view key, const char* name) const {
    auto it = map.find(key);
    if (it == map.end()) return false;
    for (uint32_t i : it->second) {
      if (WildMatch(name, patterns_[i].c_str())) return true;
    }
    return false;
  }

  const std::vector<std::string>& patterns_;
  TextSet exact_;
  TextMap tails_;
  TextMap heads_;
  std::vector<size_t> tailLengths_;  // ascending
  std::vector<size_t> headLengths_;
  std::vector<uint32_t> others_;
};

// Built when first needed and shared by every list sharing the store; any
// change to the patterns drops it, and a copied store starts without one.
struct LazyIndex {
  LazyIndex() = default;
  LazyIndex(const LazyIndex&) {}
  LazyIndex& operator=(const LazyIndex&) {
    index.reset();
    return *this;
  }
  std::unique_ptr<MatchIndex> index;
};

}  // namespace

using SlotMap = std::unordered_map<std::string, size_t, ViewHash, std::equal_to<>>;

struct FList::Store {
  // In insertion order; an empty slot is a removed pattern not yet closed up
  // (only while `slots` is in use).
  std::vector<std::string> patterns;
  // The origin of the pattern in each slot; empty while every origin is 0.
  std::vector<uint32_t> origins;
  // Patterns removed since the list was last emptied, with a given origin.
  std::vector<FList::Removal> removed;
  // Every stored pattern with its slot, once the list has outgrown
  // kScanLimit; else empty.
  SlotMap slots;
  size_t emptySlots = 0;
  mutable LazyIndex matcher;

  size_t Count() const { return patterns.size() - emptySlots; }

  bool Contains(std::string_view pattern) const {
    if (!slots.empty()) return slots.find(pattern) != slots.end();
    return std::find(patterns.begin(), patterns.end(), pattern) != patterns.end();
  }

  // Appends a pattern known not to be stored.
  void Append(std::string pattern, uint32_t origin) {
    matcher.index.reset();
    if (slots.empty() && patterns.size() + 1 > kScanLimit) Prepare(1);
    if (!slots.empty()) slots.emplace(pattern, patterns.size());
    if (origin != 0 || !origins.empty()) {
      origins.resize(patterns.size(), 0);
      origins.push_back(origin);
    }
    patterns.push_back(std::move(pattern));
  }

  uint32_t OriginAt(size_t slot) const { return origins.empty() ? 0 : origins[slot]; }

  // Takes out a stored pattern; false when it is not stored.
  bool Take(std::string_view pattern) {
    if (slots.empty()) {
      auto at = std::find(patterns.begin(), patterns.end(), pattern);
      if (at == patterns.end()) return false;
      if (!origins.empty()) origins.erase(origins.begin() + (at - patterns.begin()));
      patterns.erase(at);
    } else {
      auto at = slots.find(pattern);
      if (at == slots.end()) return false;
      patterns[at->second].clear();
      if (!origins.empty()) origins[at->second] = 0;
      ++emptySlots;
      slots.erase(at);
      // Only empty slots are left: the list starts afresh, as a short one.
      if (slots.empty()) {
        patterns.clear();
        origins.clear();
        emptySlots = 0;
      }
    }
    matcher.index.reset();
    return true;
  }

  // Readies the map for `more` further patterns when the list is going to
  // outgrow the scan.
  void Prepare(size_t more) {
    const size_t total = Count() + more;
    if (total <= kScanLimit) return;
    slots.reserve(total);
    if (!slots.empty()) return;
    CloseUp();
    for (size_t i = 0; i < patterns.size(); ++i) slots.emplace(patterns[i], i);
  }

  // Closes up the slots of removed patterns, keeping the order of the rest
  // (empty slots exist only while `slots` is in use).
  void CloseUp() {
    if (emptySlots == 0) return;
    size_t kept = 0;
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (patterns[i].empty()) continue;
      if (kept != i) {
        patterns[kept] = std::move(patterns[i]);
        if (!origins.empty()) origins[kept] = origins[i];
      }
      ++kept;
    }
    patterns.resize(kept);
    if (!origins.empty()) origins.resize(kept);
    emptySlots = 0;
    for (size_t i = 0; i < patterns.size(); ++i) slots[patterns[i]] = i;
  }

  void Clear() {
    patterns.clear();
    origins.clear();
    removed.clear();
    slots.clear();
    emptySlots = 0;
    matcher.index.reset();
  }
};

FList::FList() = default;
FList::FList(const FList& other) = default;
FList& FList::operator=(const FList& other) = default;
FList::~FList() = default;

void FList::MakeOwn() {
  if (!store_) {
    store_ = std::make_shared<Store>();
  } else if (store_.use_count() > 1) {
    store_ = std::make_shared<Store>(*store_);
  }
}

bool FList::Add(std::string_view pattern, uint32_t origin) {
  RequireText(pattern);
  std::string text = AsciiUpperCopy(pattern);
  if (store_ && store_->Contains(text)) return false;
  MakeOwn();
  store_->Append(std::move(text), origin);
  return true;
}

void FList::Remove(std::string_view pattern, uint32_t origin) {
  RequireText(pattern);
  if (!store_) return;
  std::string text = AsciiUpperCopy(pattern);
  if (!store_->Contains(text)) return;
  MakeOwn();
  store_->Take(text);
  if (origin != 0) store_->removed.push_back(Removal{std::move(text), origin});
}

void FList::Clear(uint32_t origin) {
  clearedBy_ = origin;
  if (!store_) return;
  if (store_.use_count() > 1) {
    store_.reset();
    return;
  }
  store_->Clear();
}

FList::Store& FList::Settled() const {
  // Reading happens once the lines that change a list are applied, and on
  // the walk's thread before a list is shared with the read-ahead's (as
  // the match index is built), so closing up here changes nothing another
  // thread reads.
  store_->CloseUp();
  return *store_;
}

void FList::AddAll(const FList& other) {
  if (other.Count() == 0 || &other == this) return;
  if (Count() == 0 && (!store_ || store_->removed.empty())) {
    // The other list is duplicate-free already: share its patterns.
    store_ = other.store_;
    return;
  }
  MakeOwn();
  const Store& incoming = other.Settled();
  store_->Prepare(incoming.patterns.size());
  for (size_t i = 0; i < incoming.patterns.size(); ++i) {
    const std::string& pattern = incoming.patterns[i];
    if (!store_->Contains(pattern)) store_->Append(pattern, incoming.OriginAt(i));
  }
}

bool FList::Matches(const char* name) const {
  if (!store_) return false;
  Store& store = Settled();
  if (store.patterns.size() >= kIndexFrom) {
    std::unique_ptr<MatchIndex>& index = store.matcher.index;
    if (!index) index = std::make_unique<MatchIndex>(store.patterns);
    return index->Matches(name);
  }
  for (const std::string& pattern : store.patterns) {
    if (WildMatch(name, pattern.c_str())) return true;
  }
  return false;
}

size_t FList::Count() const {
  return store_ ? store_->Count() : 0;
}

const std::string& FList::At(size_t i) const {
  assert(i < Count());
  return Settled().patterns[i];
}

size_t FList::FirstMatch(const char* name) const {
  if (!store_) return kNone;
  const std::vector<std::string>& patterns = Settled().patterns;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (WildMatch(name, patterns[i].c_str())) return i;
  }
  return kNone;
}

size_t FList::Find(std::string_view pattern) const {
  if (!store_) return kNone;
  const std::string text = AsciiUpperCopy(pattern);
  const Store& store = Settled();
  if (!store.slots.empty()) {
    auto at = store.slots.find(text);
    return at == store.slots.end() ? kNone : at->second;
  }
  auto at = std::find(store.patterns.begin(), store.patterns.end(), text);
  return at == store.patterns.end() ? kNone : static_cast<size_t>(at - store.patterns.begin());
}

uint32_t FList::OriginAt(size_t i) const {
  assert(i < Count());
  return Settled().OriginAt(i);
}

void FList::SetOriginAt(size_t i, uint32_t origin) {
  assert(i < Count());
  Settled();
  MakeOwn();
  std::vector<uint32_t>& origins = store_->origins;
  if (origins.empty()) {
    if (origin == 0) return;
    origins.resize(store_->patterns.size(), 0);
  }
  origins[i] = origin;
}

const FList::Removal* FList::LastRemovalMatching(const char* name) const {
  if (!store_) return nullptr;
  const std::vector<Removal>& removed = store_->removed;
  for (size_t i = removed.size(); i > 0; --i) {
    if (WildMatch(name, removed[i - 1].pattern.c_str())) return &removed[i - 1];
  }
  return nullptr;
}
