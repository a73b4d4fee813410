// The matcher walks the name and the pattern together; only a `*` branches,
// trying the name's remaining suffixes from the longest but one down to the
// whole rest (never the empty one). A pattern with many stars could then try
// exponentially many ways, so past two stars the walk remembers which
// (star, name position) pairs have already failed: a pair is entered at most
// once and the whole match stays polynomial. A success ends the whole match
// at once, so only failures ever need remembering. The memory for the table
// sits on the stack for names and patterns of up to 255 characters.
//
// After the last star every pattern element (a character, `?` or a set)
// takes exactly one character of the name, so only one of the suffixes can
// match there: the one as long as the rest of the pattern. The common
// "*.BAK" is then one comparison from the end instead of one per position.
#include "rules/wildmatch.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using SChar = signed char;

// Whether c is one of the members that start at s (just after `[` or `[^`).
// Ranges need a lower bound not above the upper one, compared as signed
// 8-bit characters; otherwise the three characters are members one by one.
bool InSet(SChar c, const char* s) {
  while (*s != '\0' && *s != ']') {
    if (s[1] == '-' && s[2] != ']' && s[2] != '\0' && SChar(s[2]) >= SChar(s[0])) {
      if (c >= SChar(s[0]) && c <= SChar(s[2])) return true;
      s += 3;
    } else {
      if (SChar(s[0]) == c) return true;
      ++s;
    }
  }
  return false;
}

// The pattern position just after the set opened at `open` when c is
// accepted; null when it is not or the set is never closed.
const char* MatchSet(SChar c, const char* open) {
  const char* s = open + 1;
  if (*s == '\0') return nullptr;
  bool verdict = *s == '^' ? !InSet(c, s + 1) : InSet(c, s);
  while (*s != '\0' && *s != ']') ++s;
  if (*s == ']' && verdict) return s + 1;
  return nullptr;
}

// Names and patterns up to this many characters keep the failure table on
// the stack; longer ones allocate it.
constexpr size_t kStackLimit = 255;
constexpr size_t kStackWords = (kStackLimit * (kStackLimit + 1) + 63) / 64;
constexpr size_t kNever = SIZE_MAX;

// How many name characters `rest` (holding no star) takes; kNever when a
// set in it is never closed. A set ends at the first `]` after its `[`.
size_t ElementCount(const char* rest) {
  size_t count = 0;
  while (*rest != '\0') {
    if (*rest == '[') {
      const char* close = std::strchr(rest + 1, ']');
      if (close == nullptr) return kNever;
      rest = close;
    }
    ++rest;
    ++count;
  }
  return count;
}

struct Matcher {
  const char* nameStart;
  size_t nameLength;
  // Just after the pattern's last star (null without one), and how many
  // name characters the rest takes; kNever when it holds a set that is
  // never closed, which no name matches.
  const char* lastRest = nullptr;
  size_t lastRestLength = 0;
  // One bit per (star ordinal, name offset): that pair has failed. Null when
  // the pattern has too few stars to need it.
  uint64_t* failed = nullptr;

  // Matches the name from `name` against the pattern from `pattern`;
  // `stars` is the number of `*` before `pattern`.
  bool Match(const char* name, const char* pattern, size_t stars) const {
    while (*name != '\0' && *pattern != '\0') {
      switch (*pattern) {
        case '*': {
          ++pattern;
          if (*pattern == '\0') return true;
          size_t offset = static_cast<size_t>(name - nameStart);
          size_t left = nameLength - offset;
          if (pattern == lastRest) {
            // The star takes at least nothing and leaves at least one
            // character, as in the loop below.
            if (lastRestLength > left) return false;
            return Match(name + (left - lastRestLength), pattern, stars + 1);
          }
          for (size_t k = left; k-- > 0;) {
            if (Entered(stars, offset + k)) continue;
            if (Match(name + k, pattern, stars + 1)) return true;
          }
          return false;
        }
        case '?':
          ++pattern;
          ++name;
          break;
        case '[':
          pattern = MatchSet(SChar(*name), pattern);
          if (pattern == nullptr) return false;
          ++name;
          break;
        default:
          if (*pattern != *name) return false;
          ++pattern;
          ++name;
          break;
      }
    }
    return *name == '\0' && *pattern == '\0';
  }

  // Marks the pair as tried and says whether it had been tried before. A
  // pair tried before has failed: a success would have ended the match.
  bool Entered(size_t star, size_t offset) const {
    if (failed == nullptr) return false;
    size_t bit = star * (nameLength + 1) + offset;
    uint64_t mask = uint64_t{1} << (bit % 64);
    uint64_t& word = failed[bit / 64];
    bool seen = (word & mask) != 0;
    word |= mask;
    return seen;
  }
};

}  // namespace

bool WildMatch(const char* name, const char* pattern) {
  size_t stars = 0;
  const char* lastRest = nullptr;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p == '*') {
      ++stars;
      lastRest = p + 1;
    }
  }
  Matcher matcher{name, std::strlen(name)};
  if (lastRest != nullptr) {
    matcher.lastRest = lastRest;
    matcher.lastRestLength = ElementCount(lastRest);
  }
  // With two stars or fewer the plain walk is at worst quadratic in the
  // name's length; only more stars need the table.
  if (stars <= 2) return matcher.Match(name, pattern, 0);

  size_t bits = stars * (matcher.nameLength + 1);
  size_t words = (bits + 63) / 64;
  if (words <= kStackWords) {
    uint64_t table[kStackWords];
    std::memset(table, 0, words * sizeof(uint64_t));
    matcher.failed = table;
    return matcher.Match(name, pattern, 0);
  }
  std::vector<uint64_t> table(words, 0);
  matcher.failed = table.data();
  return matcher.Match(name, pattern, 0);
}
