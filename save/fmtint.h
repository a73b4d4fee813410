// An integer written with thousands separators through a picture, in which
// each '#' is a digit position and other characters stand between digits.
// A number that does not fit prints as stars, one per picture character.
// The default picture holds every 64-bit value and prints every 32-bit value
// exactly as "##,###,###,###" does. A field width set on the stream pads the
// whole text with the stream's fill character.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class FmtInt {
 public:
  // The picture is copied; null or empty means the default picture.
  explicit FmtInt(int64_t number, const char* picture = nullptr);
  explicit FmtInt(int32_t number, const char* picture = nullptr)
      : FmtInt(static_cast<int64_t>(number), picture) {}
  explicit FmtInt(int16_t number, const char* picture = nullptr)
      : FmtInt(static_cast<int64_t>(number), picture) {}
  FmtInt(const FmtInt&) = delete;
  FmtInt& operator=(const FmtInt&) = delete;

  // The formatted text, before any field width.
  std::string Text() const;
  void AppendTo(std::string& out) const;

 private:
  uint64_t value_;
  bool negative_;
  std::string picture_;  // empty: the default picture
};

std::ostream& operator<<(std::ostream& out, const FmtInt& f);
