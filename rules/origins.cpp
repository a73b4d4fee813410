/*
 * Turns rule lines into small numbers and back: an origin indexes entries_, whose entry indexes
 * lines_, whose line indexes files_. Entries are only appended, so numbers stay valid, but a
 * returned reference may dangle after a later add.
 */
#include "rules/origins.h"

#include <cassert>

uint32_t OriginTable::AddFile(std::string path) {
  files_.push_back(std::move(path));
  return static_cast<uint32_t>(files_.size() - 1);
}

uint32_t OriginTable::AddLine(uint32_t file, int64_t lineNumber, std::string_view text) {
  assert(file < files_.size());
  constexpr std::string_view kBlanks = " \t\n";
  const size_t first = text.find_first_not_of(kBlanks);
  // All-blank text becomes empty; "  a b\n" gives first 2, last 4, so length 3.
  text = first == std::string_view::npos
             ? std::string_view()
             : text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  lines_.push_back(Line{file, lineNumber, std::string(text)});
  // Entry 0 is taken, so the first line, index 0 in lines_, gets origin 1.
  entries_.push_back(Entry{static_cast<uint32_t>(lines_.size() - 1), kBuiltIn, false});
  return static_cast<uint32_t>(entries_.size() - 1);
}

uint32_t OriginTable::Restating(uint32_t line, uint32_t earlier) {
  assert(line != kBuiltIn && line < entries_.size() && earlier < entries_.size());
  if (earlier != kBuiltIn && entries_[earlier].line == entries_[line].line) return earlier;
  entries_.push_back(Entry{entries_[line].line, earlier, true});
  return static_cast<uint32_t>(entries_.size() - 1);
}

const OriginTable::Line& OriginTable::LineAt(uint32_t origin) const {
  assert(origin != kBuiltIn && origin < entries_.size());
  return lines_[entries_[origin].line];
}

const std::string& OriginTable::FileOf(uint32_t origin) const {
  return files_[LineAt(origin).file];
}

int64_t OriginTable::LineOf(uint32_t origin) const {
  return LineAt(origin).number;
}

const std::string& OriginTable::TextOf(uint32_t origin) const {
  return LineAt(origin).text;
}

bool OriginTable::Restates(uint32_t origin) const {
  assert(origin < entries_.size());
  return entries_[origin].restates;
}

uint32_t OriginTable::EarlierOf(uint32_t origin) const {
  assert(origin < entries_.size());
  return entries_[origin].earlier;
}
