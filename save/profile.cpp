// Profile lookup. The content is read in pieces of at most size - 1
// characters, as a zero-terminated line buffer of `size` bytes would hold
// them, and each piece is seen only up to its first NUL byte, where such a
// buffer's text would end.
//
// Names are taken literally, including empty ones: an empty section name
// matches a header "[]", an empty key matches a line that begins, after any
// blanks and tabs, with '='. A null pointer for a name or the default counts
// as an empty text. A size of 1 or less leaves no room for any character
// and always gives an empty result.
#include "save/profile.h"

#include <string>
#include <string_view>

#include "run/host/ascii.h"
#include "run/host/host.h"
#include "run/host/text_pieces.h"
#include "run/host/whole_text.h"

namespace {

std::string_view UpToNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

std::string_view OrEmpty(const char* text) {
  return text == nullptr ? "" : text;
}

size_t SkipBlanks(std::string_view text, size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

std::string Cut(std::string_view text, int size) {
  if (size <= 1) return std::string();
  return std::string(text.substr(0, static_cast<size_t>(size - 1)));
}

}  // namespace

std::string ProfileLookup(TextPieces& pieces, const char* section, const char* key,
                          const char* defaultValue, int size, bool* valueCut) {
  if (valueCut != nullptr) *valueCut = false;
  const std::string_view sectionName = OrEmpty(section);
  const std::string_view keyName = OrEmpty(key);
  const std::string_view fallback = OrEmpty(defaultValue);
  if (size <= 1) return std::string();
  const size_t max = static_cast<size_t>(size - 1);

  std::string piece;

  bool inSection = false;
  while (pieces.Next(max, piece)) {
    std::string_view line = UpToNul(piece);
    if (!line.empty() && line[0] == '[' && StartsWithNoCase(line.substr(1), sectionName) &&
        line.size() > sectionName.size() + 1 && line[sectionName.size() + 1] == ']') {
      inSection = true;
      break;
    }
  }
  if (!inSection) return Cut(fallback, size);

  while (pieces.Next(max, piece)) {
    std::string_view line = UpToNul(piece);
    if (!line.empty() && line[0] == '[') break;
    if (!StartsWithNoCase(line, keyName)) continue;
    size_t pos = SkipBlanks(line, keyName.size());
    if (pos >= line.size() || line[pos] != '=') continue;
    pos = SkipBlanks(line, pos + 1);
    // A NUL ends the value where a zero-terminated buffer would; only a
    // line that went on past the buffer lost part of it.
    if (valueCut != nullptr) *valueCut = pieces.LastWasCut() && line.size() == piece.size();
    return Cut(line.substr(pos), size);
  }
  return Cut(fallback, size);
}

std::vector<std::string> ProfileSections(TextPieces& pieces, int size) {
  std::vector<std::string> names;
  if (size <= 1) return names;
  std::string piece;
  while (pieces.Next(static_cast<size_t>(size - 1), piece)) {
    const std::string_view line = UpToNul(piece);
    if (line.empty() || line[0] != '[') continue;
    const size_t close = line.find(']');
    if (close != std::string_view::npos) names.emplace_back(line.substr(1, close - 1));
  }
  return names;
}

std::string ProfileFilePath(const char* fileName) {
  const std::string_view name = OrEmpty(fileName);
  std::string path;
  if (name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos) {
    path = host().ProfileDir();
  }
  path += name;
  return path;
}

std::string ProfileString(const char* section, const char* key, const char* defaultValue, int size,
                          const char* fileName, bool* valueCut) {
  if (valueCut != nullptr) *valueCut = false;
  // Read whole before it is looked at: a file that cannot be read to its
  // end (too large, a failed read) gives no value at all, however early
  // the value would stand.
  std::string text;
  int error = 0;
  if (!ReadWholeText(host(), ProfileFilePath(fileName), text, error)) {
    return Cut(OrEmpty(defaultValue), size);
  }
  TextPieces pieces(text);
  return ProfileLookup(pieces, section, key, defaultValue, size, valueCut);
}
