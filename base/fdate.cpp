// Dates are kept packed as DOS keeps them. Parsing reads month/day/year
// numbers in decimal, leading zeros included (08/09/26, as date +%D prints
// it), or in hexadecimal after 0x, accumulated in 32 bits and read back as
// their low 16 bits, signed; and the ISO form YYYY-MM-DD (date +%F).
#include "base/fdate.h"

#include <ostream>

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void SkipSpace(const char*& s) {
  while (IsSpace(*s)) ++s;
}

// The value of c as a digit, or 99 when it is none.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Reads an optionally signed number at s and moves s past it: 0x (or 0X)
// and a hexadecimal digit start a hexadecimal number, anything else is
// decimal, leading zeros included. The 0 of 0x without a hexadecimal digit
// after it is the number 0 alone, the x left for the next item.
bool ReadNumber(const char*& s, int16_t& value) {
  const char* p = s;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (*p < '0' || *p > '9') return false;
  uint32_t base = 10;
  if (*p == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) {
    base = 16;
    p += 2;
  }
  uint32_t acc = 0;
  while (DigitValue(*p) < static_cast<int>(base)) {
    acc = acc * base + static_cast<uint32_t>(DigitValue(*p));
    ++p;
  }
  if (negative) acc = 0u - acc;
  value = static_cast<int16_t>(static_cast<uint16_t>(acc & 0xffffu));
  s = p;
  return true;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A run of decimal digits at s, moved past; the value saturates at 9999,
// which no month or day reaches. False when there is no digit.
bool ReadDecimal(const char*& s, int& value) {
  if (!IsDigit(*s)) return false;
  value = 0;
  for (; IsDigit(*s); ++s) value = value >= 1000 ? 9999 : value * 10 + (*s - '0');
  return true;
}

// The ISO form: a four-digit year from 1000 on and a '-' begin it, then the
// month, '-', the day. No month/day/year text with a valid month begins that
// way, so reading such text as ISO changes no date it could give otherwise.
bool IsIsoStart(const char* s) {
  return s[0] >= '1' && s[0] <= '9' && IsDigit(s[1]) && IsDigit(s[2]) && IsDigit(s[3]) &&
         s[4] == '-';
}

bool ReadSeparator(const char*& s) {
  if (*s == '\0') return false;
  ++s;
  return true;
}

}  // namespace

bool FDate::Set(int16_t month, int16_t day, int16_t year) {
  int fullYear = year;
  if (fullYear < 100) fullYear += fullYear >= 80 ? 1900 : 2000;
  if (fullYear < 1980 || fullYear > 2107) return false;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  value_ = static_cast<uint16_t>((fullYear - 1980) * 512 + month * 32 + day);
  return true;
}

bool FDate::Parse(const char* text) {
  const char* s = text;
  SkipSpace(s);
  if (IsIsoStart(s)) {
    int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
    s += 5;
    int month = 0;
    int day = 0;
    if (!ReadDecimal(s, month) || *s++ != '-' || !ReadDecimal(s, day)) return false;
    if (year < 1980) return false;  // before Set could take it for a two-digit year
    return Set(static_cast<int16_t>(month), static_cast<int16_t>(day), static_cast<int16_t>(year));
  }
  int16_t month = 0;
  int16_t day = 0;
  int16_t year = 0;
  if (!ReadNumber(s, month)) return false;
  SkipSpace(s);
  if (!ReadSeparator(s)) return false;
  SkipSpace(s);
  if (!ReadNumber(s, day)) return false;
  SkipSpace(s);
  if (!ReadSeparator(s)) return false;
  SkipSpace(s);
  if (!ReadNumber(s, year)) return false;
  return Set(month, day, year);
}

namespace {

// Writes the date into text (at least 10 bytes); returns the length.
int Format(FDate date, char* text) {
  int n = 0;
  auto two = [&](int v) {
    text[n++] = static_cast<char>('0' + v / 10 % 10);
    text[n++] = static_cast<char>('0' + v % 10);
  };
  two(date.Month());
  text[n++] = '/';
  two(date.Day());
  text[n++] = '/';
  int year = date.Year();
  if (year >= 2000) two(year / 100);
  two(year % 100);
  return n;
}

}  // namespace

void FDate::AppendTo(std::string& out) const {
  char text[10];
  out.append(text, static_cast<size_t>(Format(*this, text)));
}

std::ostream& operator<<(std::ostream& out, FDate date) {
  char text[10];
  int n = Format(date, text);
  // Written unformatted, so that a width set by the caller pads nothing; it
  // is used up all the same, as formatted output would use it.
  out.width(0);
  out.write(text, n);
  return out;
}
