// The patterns live in a store shared by every copy of the list until one
// copy changes; that copy then takes a private clone. An empty list has no
// store at all. Short lists look for duplicates by scanning; once a list
// grows past a few patterns it keeps a hash set of them as well, so that
// adding many patterns, or one long list to another, stays linear.
#include "rules/flist.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "rules/wildmatch.h"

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

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

struct FList::Store {
  std::vector<std::string> patterns;
  // Every stored pattern, once the list has outgrown kScanLimit; else empty.
  std::unordered_set<std::string> index;

  bool Contains(const std::string& pattern) const {
    if (!index.empty()) return index.count(pattern) != 0;
    return std::find(patterns.begin(), patterns.end(), pattern) != patterns.end();
  }

  // Appends a pattern known not to be stored.
  void Append(std::string pattern) {
    if (!index.empty()) {
      index.insert(pattern);
    } else if (patterns.size() + 1 > kScanLimit) {
      index.reserve(patterns.size() * 2);
      index.insert(patterns.begin(), patterns.end());
      index.insert(pattern);
    }
    patterns.push_back(std::move(pattern));
  }

  // Readies the hash set for `more` further patterns when the list is going
  // to outgrow the scan.
  void Prepare(size_t more) {
    size_t total = patterns.size() + more;
    if (total <= kScanLimit) return;
    index.reserve(total);
    if (index.empty()) index.insert(patterns.begin(), patterns.end());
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

void FList::Add(std::string_view pattern) {
  RequireText(pattern);
  std::string text = Upper(pattern);
  if (store_ && store_->Contains(text)) return;
  MakeOwn();
  store_->Append(std::move(text));
}

void FList::Remove(std::string_view pattern) {
  RequireText(pattern);
  if (!store_) return;
  std::string text = Upper(pattern);
  auto& patterns = store_->patterns;
  auto at = std::find(patterns.begin(), patterns.end(), text);
  if (at == patterns.end()) return;
  size_t position = static_cast<size_t>(at - patterns.begin());
  MakeOwn();
  store_->patterns.erase(store_->patterns.begin() + static_cast<std::ptrdiff_t>(position));
  store_->index.erase(text);
}

void FList::Clear() {
  if (!store_) return;
  if (store_.use_count() > 1) {
    store_.reset();
    return;
  }
  store_->patterns.clear();
  store_->index.clear();
}

void FList::AddAll(const FList& other) {
  if (other.Count() == 0 || &other == this) return;
  if (Count() == 0) {
    // The other list is duplicate-free already: share its patterns.
    store_ = other.store_;
    return;
  }
  MakeOwn();
  const auto& incoming = other.store_->patterns;
  store_->Prepare(incoming.size());
  for (const std::string& pattern : incoming) {
    if (!store_->Contains(pattern)) store_->Append(pattern);
  }
}

bool FList::Matches(const char* name) const {
  if (!store_) return false;
  for (const std::string& pattern : store_->patterns) {
    if (WildMatch(name, pattern.c_str())) return true;
  }
  return false;
}

size_t FList::Count() const {
  return store_ ? store_->patterns.size() : 0;
}

const std::string& FList::At(size_t i) const {
  assert(i < Count());
  return store_->patterns[i];
}
