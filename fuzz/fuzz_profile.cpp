// Fuzzes the profile lookup.
//
// Input: two bytes giving the buffer size (1 to 1100), then the section,
// the key and the default, each ended by a line feed, then the profile's
// content.
//
// The result fits the buffer (at most size - 1 characters) and holds no line
// feed or NUL. Without the key, or without a "[section]" header, anywhere
// in the text as the reader sees it (carriage returns dropped, cut at a
// Ctrl-Z) the result is the default cut to size - 1; any other result is a
// piece of that text; and it is what a plain reading of the rules gives,
// piece boundaries of long lines included. Letter case of the section and
// the key does not matter, and the lookup through a file of the in-memory
// DOS, by full path or by bare name in its profile directory, gives the
// same result.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/run_scope.h"
#include "fuzz/fuzz_check.h"
#include "run/host/host.h"
#include "run/host/memdos.h"
#include "run/host/text_pieces.h"
#include "save/profile.h"

namespace {

// The lookup on the profile's whole text, given as a string.
std::string LookupIn(std::string_view content, const std::string& section, const std::string& key,
                     const std::string& fallback, int size) {
  TextPieces pieces(content);
  return ProfileLookup(pieces, section.c_str(), key.c_str(), fallback.c_str(), size);
}

// The next field up to a line feed (consumed), cut at a NUL as a C string.
std::string Field(std::string_view& input) {
  size_t end = input.find('\n');
  std::string_view field = input.substr(0, end);
  input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  return std::string(field.substr(0, field.find('\0')));
}

std::string SwapCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

bool SameName(std::string_view text, std::string_view name) {
  if (text.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (fuzz::AsciiLower(text[i]) != fuzz::AsciiLower(name[i])) return false;
  }
  return true;
}

// The lookup as the reader is described, straight on the text it sees:
// lines of at most size - 1 characters, the rest of a longer line coming as
// a line of its own, each seen up to a NUL as a zero-terminated buffer
// would hold it.
std::string Reference(const std::string& seen, const std::string& section, const std::string& key,
                      const std::string& fallback, int size) {
  const size_t max = static_cast<size_t>(size - 1);
  const std::string cutDefault = fallback.substr(0, max);
  if (max == 0) return cutDefault;
  size_t pos = 0;
  std::string line;
  auto read = [&] {
    if (pos >= seen.size()) return false;
    line.clear();
    while (pos < seen.size() && line.size() < max) {
      char c = seen[pos++];
      if (c == '\n') break;
      line.push_back(c);
    }
    line = line.substr(0, line.find('\0'));
    return true;
  };
  bool found = false;
  while (!found && read()) {
    found = line.size() >= section.size() + 2 && line[0] == '[' &&
            SameName(line.substr(1), section) && line[section.size() + 1] == ']';
  }
  if (!found) return cutDefault;
  while (read()) {
    if (!line.empty() && line[0] == '[') break;
    if (!SameName(line, key)) continue;
    size_t p = key.size();
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p >= line.size() || line[p] != '=') continue;
    ++p;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    return line.substr(p);
  }
  return cutDefault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int bufferSize = 1 + (data[0] | data[1] << 8) % 1100;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string section = Field(input);
  const std::string key = Field(input);
  const std::string fallback = Field(input);
  const std::string content(input);

  const std::string result = LookupIn(content, section, key, fallback, bufferSize);
  auto detail = [&] {
    return "size " + std::to_string(bufferSize) + " section " + fuzz::Show(section) + " key " +
           fuzz::Show(key) + " default " + fuzz::Show(fallback) + " content " +
           fuzz::Show(content) + " gave " + fuzz::Show(result);
  };

  FUZZ_CHECK(result.size() <= static_cast<size_t>(bufferSize - 1), "the result overflows",
             detail());
  FUZZ_CHECK(result.find('\n') == std::string::npos, "the result holds a line feed", detail());
  FUZZ_CHECK(result.find('\0') == std::string::npos, "the result holds a NUL", detail());

  std::string seen;
  for (char c : content.substr(0, content.find('\x1a'))) {
    if (c != '\r') seen.push_back(c);
  }
  const std::string cutDefault = fallback.substr(0, static_cast<size_t>(bufferSize - 1));
  if (!fuzz::ContainsNoCase(seen, key) || !fuzz::ContainsNoCase(seen, "[" + section + "]")) {
    FUZZ_CHECK(result == cutDefault, "a missing key or section did not give the default", detail());
  }
  const std::string want = Reference(seen, section, key, fallback, bufferSize);
  FUZZ_CHECK(result == want, "the lookup differs from the reader's rules",
             detail() + " want " + fuzz::Show(want));
  if (result != cutDefault) {
    FUZZ_CHECK(seen.find(result) != std::string::npos, "the value is not from the text", detail());
  }

  const std::string swapped =
      LookupIn(content, SwapCase(section), SwapCase(key), fallback, bufferSize);
  FUZZ_CHECK(swapped == result, "letter case of the names changed the result",
             detail() + " swapped gave " + fuzz::Show(swapped));

  MemDos dos;
  RunScope scope(dos);
  dos.AddFile("\\CFG\\P.INI", content);
  dos.AddFile("\\windows\\B.INI", content);
  const std::string byPath =
      ProfileString(section.c_str(), key.c_str(), fallback.c_str(), bufferSize, "\\CFG\\P.INI");
  const std::string byName =
      ProfileString(section.c_str(), key.c_str(), fallback.c_str(), bufferSize, "b.ini");
  const std::string missing =
      ProfileString(section.c_str(), key.c_str(), fallback.c_str(), bufferSize, "\\CFG\\NO.INI");
  FUZZ_CHECK(byPath == result, "the file lookup by path differs", detail());
  FUZZ_CHECK(byName == result, "the file lookup by bare name differs", detail());
  FUZZ_CHECK(missing == cutDefault, "a missing file did not give the default", detail());
  return 0;
}
