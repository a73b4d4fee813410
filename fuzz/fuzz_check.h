// Helpers shared by the fuzz targets: a failed invariant prints what was
// expected and what the code gave, with the input's pieces escaped, then
// aborts so that libFuzzer records the input as a crash.
#pragma once

// Aborts with `what` and `detail` unless `ok`; `detail` is only evaluated
// on failure, so it may be costly to build.
#define FUZZ_CHECK(ok, what, detail)           \
  do {                                         \
    if (!(ok)) ::fuzz::Fail((what), (detail)); \
  } while (false)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// The text with control and non-ASCII bytes written as \xNN, in quotes.
inline std::string Show(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

[[noreturn]] inline void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "invariant broken: %s\n%s\n", what, detail.c_str());
  std::abort();
}

inline bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

inline char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `needle` occurs in `hay`, ignoring the case of ASCII letters.
inline bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && AsciiLower(hay[i + k]) == AsciiLower(needle[k])) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

}  // namespace fuzz
