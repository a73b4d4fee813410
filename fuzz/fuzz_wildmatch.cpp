// Fuzzes WildMatch against a reference written from the matching rules
// themselves: the recursive `*` that tries the remaining suffixes from the
// longest but one down to the whole rest, `?`, bracket sets compared as
// signed 8-bit characters, and the rule that a `*` reached after the name is
// used up does not match. Short inputs are compared with the plain
// recursion; longer ones with the same recursion memoised on the two
// positions, which gives the same answers in bounded time. The matcher's
// own running time is watched by libFuzzer's -timeout.
//
// Input: name bytes, a NUL, pattern bytes (up to an optional second NUL);
// each is cut to 255 characters.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "rules/wildmatch.h"

namespace {

using SChar = signed char;

// Membership of c in the members starting at s (after `[` or `[^`).
bool RefInSet(SChar c, const char* s) {
  while (*s != '\0' && *s != ']') {
    if (s[1] == '-' && s[2] != ']' && s[2] != '\0' && SChar(s[2]) >= SChar(s[0])) {
      if (c >= SChar(s[0]) && c <= SChar(s[2])) return true;
      s += 3;
    } else {
      if (SChar(*s) == c) return true;
      ++s;
    }
  }
  return false;
}

// The position after the set's `]` when c is accepted, else null.
const char* RefMatchSet(SChar c, const char* open) {
  const char* s = open + 1;
  if (*s == '\0') return nullptr;
  bool verdict = *s == '^' ? !RefInSet(c, s + 1) : RefInSet(c, s);
  while (*s != '\0' && *s != ']') ++s;
  if (*s == ']' && verdict) return s + 1;
  return nullptr;
}

struct Reference {
  const char* name0;
  const char* pattern0;
  // Results by (name offset, pattern offset): -1 unknown. Empty: no memo.
  std::vector<int8_t> memo;
  size_t width = 0;

  bool Match(const char* name, const char* pattern) {
    int8_t* slot = nullptr;
    if (!memo.empty()) {
      slot = &memo[static_cast<size_t>(name - name0) * width +
                   static_cast<size_t>(pattern - pattern0)];
      if (*slot >= 0) return *slot != 0;
    }
    bool result = Run(name, pattern);
    if (slot != nullptr) *slot = result ? 1 : 0;
    return result;
  }

  bool Run(const char* name, const char* pattern) {
    while (*name != '\0' && *pattern != '\0') {
      switch (*pattern) {
        case '*': {
          ++pattern;
          if (*pattern == '\0') return true;
          size_t n = std::strlen(name);
          for (size_t k = n; k-- > 0;) {
            if (Match(name + k, pattern)) return true;
          }
          return false;
        }
        case '?':
          ++pattern;
          ++name;
          break;
        case '[': {
          const char* next = RefMatchSet(SChar(*name), pattern);
          if (next == nullptr) return false;
          pattern = next;
          ++name;
          break;
        }
        default:
          if (*name != *pattern) return false;
          ++name;
          ++pattern;
      }
    }
    return *name == '\0' && *pattern == '\0';
  }
};

constexpr size_t kMaxText = 255;
constexpr size_t kShort = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  std::string name(input.substr(0, cut));
  std::string pattern;
  if (cut != std::string_view::npos) {
    std::string_view rest = input.substr(cut + 1);
    pattern = std::string(rest.substr(0, rest.find('\0')));
  }
  if (name.size() > kMaxText) name.resize(kMaxText);
  if (pattern.size() > kMaxText) pattern.resize(kMaxText);

  bool got = WildMatch(name.c_str(), pattern.c_str());

  Reference ref{name.c_str(), pattern.c_str(), {}, 0};
  if (name.size() > kShort || pattern.size() > kShort) {
    ref.width = pattern.size() + 1;
    ref.memo.assign((name.size() + 1) * ref.width, -1);
  }
  bool want = ref.Match(name.c_str(), pattern.c_str());
  FUZZ_CHECK(got == want, "WildMatch differs from the reference",
             "name " + fuzz::Show(name) + " pattern " + fuzz::Show(pattern) + ": got " +
                 (got ? "match" : "no match"));
  return 0;
}
