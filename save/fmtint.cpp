// Grouped number output. The default picture has 20 digit positions grouped
// by threes, "##,###,###,###,###,###,###": enough for the magnitude of any
// 64-bit value with one position left for the sign, and, because leading
// blanks are dropped, every 32-bit value prints exactly as it would through
// the 11-position "##,###,###,###".
//
// A picture without any '#' has no room even for the digit of 0, so every
// number prints through it as stars. An empty picture means the default.
#include "save/fmtint.h"

#include <cstring>
#include <memory>
#include <ostream>

namespace {

const char kDefaultPicture[] = "##,###,###,###,###,###,###";

// Whether the magnitude fits the picture's digit positions: with a minus
// sign the first position is kept for it, and at least one must be left for
// a digit.
bool Fits(uint64_t magnitude, bool negative, const char* picture, size_t n) {
  bool reserve = negative;
  bool anyDigit = false;
  for (size_t k = 0; k < n; ++k) {
    if (picture[k] != '#') continue;
    if (reserve) {
      reserve = false;
    } else {
      magnitude /= 10;
      anyDigit = true;
    }
  }
  return magnitude == 0 && anyDigit;
}

// Writes the digits into the picture's positions from the right, stopping
// after the one that leaves nothing; answers where that last digit stands.
size_t PlaceDigits(uint64_t magnitude, char* copy, size_t n) {
  size_t i = n;
  while (i > 0) {
    --i;
    if (copy[i] != '#') continue;
    copy[i] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    if (magnitude == 0) break;
  }
  return i;
}

// Left of the last digit, at `end`, everything becomes blank, but a '.'
// keeps the places on both of its sides as zeros: 7 through "#.##" is
// "0.07".
void BlankLeftOf(size_t end, char* copy, size_t n) {
  size_t i = end;
  while (i > 0) {
    --i;
    if (copy[i] != '.') {
      copy[i] = ' ';
      continue;
    }
    for (size_t j = i + 1; j < n && copy[j] == ' '; ++j) copy[j] = '0';
    if (i > 0) {
      --i;
      copy[i] = '0';
    }
  }
}

}  // namespace

FmtInt::FmtInt(int64_t number, const char* picture)
    : value_(number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number)),
      negative_(number < 0),
      picture_(picture == nullptr ? "" : picture) {}

void FmtInt::AppendTo(std::string& out) const {
  const char* layout = picture_.empty() ? kDefaultPicture : picture_.c_str();
  const size_t n = picture_.empty() ? sizeof kDefaultPicture - 1 : picture_.size();
  // The working copy lives on the stack for every picture of ordinary size.
  char small[64];
  std::unique_ptr<char[]> large;
  char* copy = small;
  if (n > sizeof small) {
    large = std::make_unique<char[]>(n);
    copy = large.get();
  }
  std::memcpy(copy, layout, n);
  if (!Fits(value_, negative_, copy, n)) {
    out.append(n, '*');
    return;
  }
  BlankLeftOf(PlaceDigits(value_, copy, n), copy, n);

  size_t start = 0;
  while (start < n && copy[start] == ' ') ++start;
  if (negative_ && start > 0) copy[--start] = '-';
  out.append(copy + start, n - start);
}

std::string FmtInt::Text() const {
  std::string text;
  AppendTo(text);
  return text;
}

std::ostream& operator<<(std::ostream& out, const FmtInt& f) {
  return out << f.Text();
}
