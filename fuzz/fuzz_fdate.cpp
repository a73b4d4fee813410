// Fuzzes FDate::Parse and the date output. A successful parse must leave a
// valid date (years 1980-2107, month 1-12, day 1-31) equal to what an
// independent reading of the text gives (month, separator, day, separator,
// year; numbers with C-style base prefixes, kept to their low 16 bits), and
// printing it must give MM/DD/YY or MM/DD/YYYY that parses back to the same
// date, except that a month or day of 8 or 9 prints as "08"/"09", which reads
// as an octal 0 and must be rejected. A failed parse keeps the old value.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "rules/fdate.h"

namespace {

bool IsWhite(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

int Digit(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

// One number: optional sign, then 0x hex, 0 octal or decimal digits.
std::optional<int16_t> ReadNumber(const char*& p) {
  while (IsWhite(*p)) ++p;
  bool minus = false;
  if (*p == '+' || *p == '-') minus = *p++ == '-';
  if (Digit(*p, 10) < 0) return std::nullopt;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && Digit(p[2], 16) >= 0) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  uint16_t value = 0;  // the low 16 bits of any wider accumulation
  for (int d; (d = Digit(*p, base)) >= 0; ++p) {
    value = static_cast<uint16_t>(value * base + d);
  }
  if (minus) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

bool ReadSeparator(const char*& p) {
  while (IsWhite(*p)) ++p;
  if (*p == '\0') return false;
  ++p;
  return true;
}

// The packed date the text should give, or nothing when it should fail.
std::optional<uint16_t> Expected(const char* p) {
  auto month = ReadNumber(p);
  if (!month || !ReadSeparator(p)) return std::nullopt;
  auto day = ReadNumber(p);
  if (!day || !ReadSeparator(p)) return std::nullopt;
  auto year = ReadNumber(p);
  if (!year) return std::nullopt;
  int y = *year;
  if (y < 100) y += y >= 80 ? 1900 : 2000;
  if (y < 1980 || y > 2107 || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return std::nullopt;
  }
  return static_cast<uint16_t>((y - 1980) * 512 + *month * 32 + *day);
}

std::string Print(FDate date) {
  std::ostringstream out;
  out << date;
  return out.str();
}

constexpr uint16_t kStart = 0x5a5a;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string shown = fuzz::Show(text.substr(0, text.find('\0')));

  FDate date(kStart);
  bool ok = date.Parse(text.c_str());
  std::optional<uint16_t> want = Expected(text.c_str());
  FUZZ_CHECK(ok == want.has_value(), "Parse accepts or rejects differently from the rules",
             shown + (ok ? " accepted" : " rejected"));
  if (!ok) {
    FUZZ_CHECK(date.Value() == kStart, "a failed Parse changed the value", shown);
    return 0;
  }
  FUZZ_CHECK(date.Value() == *want, "Parse stored another date",
             shown + " gave " + std::to_string(date.Value()) + ", want " + std::to_string(*want));
  FUZZ_CHECK(date.Year() >= 1980 && date.Year() <= 2107 && date.Month() >= 1 &&
                 date.Month() <= 12 && date.Day() >= 1 && date.Day() <= 31,
             "Parse stored an invalid date", shown);

  std::string printed = Print(date);
  const size_t length = date.Year() < 2000 ? 8 : 10;
  bool shape = printed.size() == length && printed[2] == '/' && printed[5] == '/';
  for (size_t i = 0; shape && i < printed.size(); ++i) {
    if (i != 2 && i != 5) shape = printed[i] >= '0' && printed[i] <= '9';
  }
  FUZZ_CHECK(shape, "the printed date is not MM/DD/YY or MM/DD/YYYY", fuzz::Show(printed));
  FUZZ_CHECK(
      std::stoi(printed.substr(0, 2)) == date.Month() &&
          std::stoi(printed.substr(3, 2)) == date.Day() &&
          std::stoi(printed.substr(6)) == (date.Year() < 2000 ? date.Year() - 1900 : date.Year()),
      "the printed fields differ from the date", fuzz::Show(printed));

  FDate again(kStart);
  bool reparsed = again.Parse(printed.c_str());
  bool octalTrap = date.Month() == 8 || date.Month() == 9 || date.Day() == 8 || date.Day() == 9;
  if (octalTrap) {
    FUZZ_CHECK(!reparsed && again.Value() == kStart,
               "a printed 08 or 09 field parsed although it reads as octal", fuzz::Show(printed));
  } else {
    FUZZ_CHECK(reparsed && again.Value() == date.Value(),
               "the printed date does not parse back to itself", fuzz::Show(printed));
  }
  return 0;
}
