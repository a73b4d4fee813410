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

}  // namespace

FmtInt::FmtInt(int64_t number, const char* layout)
    : value(number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number)),
      negative(number < 0) {
  SetPicture(layout);
}

void FmtInt::SetPicture(const char* text) {
  if (text == nullptr) {
    picture.clear();
  } else {
    picture = text;
  }
}

void FmtInt::AppendTo(std::string& out) const {
  const char* layout = picture.empty() ? kDefaultPicture : picture.c_str();
  const size_t n = picture.empty() ? sizeof kDefaultPicture - 1 : picture.size();
  // The working copy lives on the stack for every picture of ordinary size.
  char small[64];
  std::unique_ptr<char[]> large;
  char* copy = small;
  if (n > sizeof small) {
    large = std::make_unique<char[]>(n);
    copy = large.get();
  }
  std::memcpy(copy, layout, n);

  // Does the number fit? With a minus sign the first digit position is kept
  // for it; and at least one position must hold a digit.
  uint64_t t = value;
  bool reserve = negative;
  bool anyDigit = false;
  for (size_t k = 0; k < n; ++k) {
    if (copy[k] != '#') continue;
    if (reserve) {
      reserve = false;
    } else {
      t /= 10;
      anyDigit = true;
    }
  }
  if (t != 0 || !anyDigit) {
    out.append(n, '*');
    return;
  }

  // Digits from the right, stopping after the one that leaves nothing.
  t = value;
  size_t i = n;
  while (i > 0) {
    --i;
    if (copy[i] != '#') continue;
    copy[i] = static_cast<char>('0' + t % 10);
    t /= 10;
    if (t == 0) break;
  }

  // Left of the last digit everything becomes blank, but a '.' keeps the
  // places on both of its sides as zeros: 7 through "#.##" is "0.07".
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

  size_t start = 0;
  while (start < n && copy[start] == ' ') ++start;
  if (negative && start > 0) copy[--start] = '-';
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
