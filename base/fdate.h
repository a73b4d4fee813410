// A file date in the packed 16-bit DOS form: bits 15-9 year - 1980, bits 8-5
// month, bits 4-0 day. Parsed from month/day/year text or from YYYY-MM-DD,
// printed as MM/DD/YY (MM/DD/YYYY from 2000 on), ordered as the unsigned
// packed value.
#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>

class FDate {
 public:
  FDate() = default;
  explicit FDate(uint16_t packed) : value_(packed) {}

  // Stores the date and answers true, or answers false and keeps the value.
  // Years below 100 are two-digit years: 80-99 are 1980-1999, the rest 2000+.
  bool Set(int16_t month, int16_t day, int16_t year);
  // month, separator, day, separator, year (decimal numbers, leading zeros
  // included, or hexadecimal after 0x); or YYYY-MM-DD. True on success,
  // value kept otherwise. Trailing text is ignored.
  bool Parse(const char* text);

  uint16_t Value() const { return value_; }
  int Year() const { return 1980 + (value_ >> 9); }
  int Month() const { return (value_ >> 5) & 0x0f; }
  int Day() const { return value_ & 0x1f; }

  // The printed form, appended: MM/DD/YY, or MM/DD/YYYY from 2000 on.
  void AppendTo(std::string& out) const;

  friend auto operator<=>(FDate a, FDate b) = default;

 private:
  uint16_t value_ = 0;
};

// Writes MM/DD/YY or MM/DD/YYYY; the stream's width is not applied to the
// date as a whole and its fill character is left as it was.
std::ostream& operator<<(std::ostream& out, FDate date);
