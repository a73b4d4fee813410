// Fuzzes FDate::Parse and the date output. A successful parse must leave a
// valid date (years 1980-2107, month 1-12, day 1-31) equal to what an
// independent reading of the text gives (YYYY-MM-DD when four digits from
// 1000 on and a '-' begin it; otherwise month, separator, day, separator,
// year, each number decimal or hexadecimal after 0x, kept to its low 16
// bits), and printing it must give MM/DD/YY or MM/DD/YYYY that parses back
// to the same date, as does its YYYY-MM-DD form. A failed parse keeps the
// old value.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "base/fdate.h"
#include "fuzz/fuzz_check.h"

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

// One number: optional sign, then 0x hex or decimal digits.
std::optional<int16_t> ReadNumber(const char*& p) {
  while (IsWhite(*p)) ++p;
  bool minus = false;
  if (*p == '+' || *p == '-') minus = *p++ == '-';
  if (Digit(*p, 10) < 0) return std::nullopt;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && Digit(p[2], 16) >= 0) {
    base = 16;
    p += 2;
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

std::optional<uint16_t> Pack(long year, long month, long day) {
  if (year < 100) year += year >= 80 ? 1900 : 2000;
  if (year < 1980 || year > 2107 || month < 1 || month > 12 || day < 1 || day > 31) {
    return std::nullopt;
  }
  return static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day);
}

// A run of decimal digits as a number, capped far above any valid field.
std::optional<long> Decimal(const char*& p) {
  if (Digit(*p, 10) < 0) return std::nullopt;
  long value = 0;
  for (; Digit(*p, 10) >= 0; ++p) value = value > 100000 ? value : value * 10 + Digit(*p, 10);
  return value;
}

// The packed date the text should give, or nothing when it should fail.
std::optional<uint16_t> Expected(const char* p) {
  while (IsWhite(*p)) ++p;
  const std::string head(p, std::strlen(p) < 5 ? std::strlen(p) : 5);
  if (head.size() == 5 && head[0] >= '1' && head[0] <= '9' && Digit(head[1], 10) >= 0 &&
      Digit(head[2], 10) >= 0 && Digit(head[3], 10) >= 0 && head[4] == '-') {
    const long year = std::stol(head.substr(0, 4));
    p += 5;
    auto month = Decimal(p);
    if (!month || *p != '-') return std::nullopt;
    ++p;
    auto day = Decimal(p);
    if (!day || year < 1980) return std::nullopt;
    return Pack(year, *month, *day);
  }
  auto month = ReadNumber(p);
  if (!month || !ReadSeparator(p)) return std::nullopt;
  auto day = ReadNumber(p);
  if (!day || !ReadSeparator(p)) return std::nullopt;
  auto year = ReadNumber(p);
  if (!year) return std::nullopt;
  return Pack(*year, *month, *day);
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
  FUZZ_CHECK(again.Parse(printed.c_str()) && again.Value() == date.Value(),
             "the printed date does not parse back to itself", fuzz::Show(printed));

  char iso[16];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", date.Year(), date.Month(), date.Day());
  FDate fromIso(kStart);
  FUZZ_CHECK(fromIso.Parse(iso) && fromIso.Value() == date.Value(),
             "the ISO form of the date does not parse to it", iso);
  return 0;
}
