// An ordered, duplicate-free list of upper-cased file-name patterns. A
// pattern is stored once, in the order of its first insertion; Matches asks
// WildMatch of every stored pattern. Copies share their storage until one of
// them changes, so that a subdirectory inheriting its parent's lists costs
// nothing per pattern. Adding and removing a pattern cost the same however
// long the list is.
//
// Each pattern may carry an origin: a number the caller gives with the
// change (the rules give the line of a durvo.cnf, kept in their table of
// origins); the list also remembers the origin of the change that last
// emptied it and of each pattern it removed since. Origin 0 is none: a list
// whose patterns all have origin 0 keeps no origins at all, so that a run
// that asks none pays nothing for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class FList {
 public:
  FList();
  FList(const FList& other);
  FList& operator=(const FList& other);
  ~FList();

  static constexpr size_t kNone = static_cast<size_t>(-1);

  // A pattern the list held and lost, and the origin of the change.
  struct Removal {
    std::string pattern;
    uint32_t origin;
  };

  // Both take a non-empty pattern; a-z are upper-cased, other bytes kept.
  // Add answers false when the pattern was stored already (its origin
  // stays); Remove records an origin other than 0 with what it removed.
  bool Add(std::string_view pattern, uint32_t origin = 0);
  void Remove(std::string_view pattern, uint32_t origin = 0);
  // Forgets the patterns and the removals; `origin` is what emptied it.
  void Clear(uint32_t origin = 0);
  // Appends the other list's patterns that this one lacks, in their order,
  // with their origins.
  void AddAll(const FList& other);

  bool Matches(const char* name) const;
  size_t Count() const;
  const std::string& At(size_t i) const;

  // The position of the first pattern that matches `name`, or kNone: the
  // pattern that Matches answers for, named.
  size_t FirstMatch(const char* name) const;
  // The position of a stored pattern (a-z upper-cased first), or kNone.
  size_t Find(std::string_view pattern) const;
  uint32_t OriginAt(size_t i) const;
  void SetOriginAt(size_t i, uint32_t origin);
  // The origin of the last Clear, 0 when none gave one.
  uint32_t ClearedBy() const { return clearedBy_; }
  // The last recorded removal of a pattern that matches `name`, or null.
  const Removal* LastRemovalMatching(const char* name) const;

 private:
  struct Store;
  void MakeOwn();
  // The store with the slots of removed patterns closed up.
  Store& Settled() const;
  std::shared_ptr<Store> store_;
  uint32_t clearedBy_ = 0;
};
