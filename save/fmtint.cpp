// Grouped number output. The default picture has 20 digit positions grouped
// by threes, "##,###,###,###,###,###,###": enough for the magnitude of any
// 64-bit value with one position left for the sign, and, because leading
// blanks are dropped, every 32-bit value prints exactly as it would through
// the 11-position "##,###,###,###".
//
// A picture without any '#' has no room even for the digit of 0, so every
// number prints through it as stars. An empty picture means the default.
#include "save/fmtint.h"

#include <ostream>

namespace {

const char kDefaultPicture[] = "##,###,###,###,###,###,###";

}  // namespace

FmtInt::FmtInt(int64_t number, const char* picture)
    : value_(number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number)),
      negative_(number < 0) {
  SetPicture(picture);
}

void FmtInt::SetPicture(const char* picture) {
  if (picture == nullptr) {
    picture_.clear();
  } else {
    picture_ = picture;
  }
}

std::string FmtInt::Text() const {
  std::string copy = picture_.empty() ? std::string(kDefaultPicture) : picture_;
  const size_t n = copy.size();

  // Does the number fit? With a minus sign the first digit position is kept
  // for it; and at least one position must hold a digit.
  uint64_t t = value_;
  bool reserve = negative_;
  bool anyDigit = false;
  for (char c : copy) {
    if (c != '#') continue;
    if (reserve) {
      reserve = false;
    } else {
      t /= 10;
      anyDigit = true;
    }
  }
  if (t != 0 || !anyDigit) return std::string(n, '*');

  // Digits from the right, stopping after the one that leaves nothing.
  t = value_;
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

  size_t start = copy.find_first_not_of(' ');
  if (start == std::string::npos) start = n;
  if (negative_ && start > 0) copy[--start] = '-';
  return copy.substr(start);
}

std::ostream& operator<<(std::ostream& out, const FmtInt& f) {
  return out << f.Text();
}
