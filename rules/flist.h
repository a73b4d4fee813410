// An ordered, duplicate-free list of upper-cased file-name patterns. A
// pattern is stored once, in the order of its first insertion; Matches asks
// WildMatch of every stored pattern. Copies share their storage until one of
// them changes, so that a subdirectory inheriting its parent's lists costs
// nothing per pattern. Adding and removing a pattern cost the same however
// long the list is.
#pragma once

#include <cstddef>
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

  // Both take a non-empty pattern; a-z are upper-cased, other bytes kept.
  void Add(std::string_view pattern);
  void Remove(std::string_view pattern);
  void Clear();
  // Appends the other list's patterns that this one lacks, in their order.
  void AddAll(const FList& other);

  bool Matches(const char* name) const;
  size_t Count() const;
  const std::string& At(size_t i) const;

 private:
  struct Store;
  void MakeOwn();
  // The store with the slots of removed patterns closed up.
  Store& Settled() const;
  std::shared_ptr<Store> store_;
};
