// Reads a text file the way DOS text mode does: carriage returns are
// dropped, a Ctrl-Z ends the file, and each read takes the characters up to
// the next line feed (consumed, not stored) but at most `max` of them; the
// rest of a longer line comes with the next read as a piece of its own. A
// read fails once the end is reached before any character could be read.
// Pieces may hold NUL bytes; callers that treat a piece as a C string cut it
// there, as a zero-terminated buffer would.
//
// The text is a string the caller keeps alive: files are read whole first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TextPieces {
 public:
  explicit TextPieces(std::string_view content);
  // Fills `piece` with the next piece; false at the end of the text.
  bool Next(size_t max, std::string& piece);
  // Whether the last piece ended at `max` characters with more of its line
  // after it (a line of exactly `max` characters is whole).
  bool LastWasCut() const { return cut_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool ended_ = false;  // at a Ctrl-Z
  bool cut_ = false;
};
