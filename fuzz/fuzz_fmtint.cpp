// Fuzzes FmtInt's grouped output through the default picture and through
// arbitrary pictures of up to 64 characters.
//
// Input: one flag byte (bit 0: default picture; bits 1-2: the number's
// width, 64, 32 or 16 bits), eight bytes of number (little-endian, missing
// bytes are zero; narrower widths use the low bytes, sign-extended), then
// the picture up to a NUL.
//
// Through the default picture every number prints as its decimal digits
// with commas, and a 32-bit one exactly as "##,###,###,###" prints it.
// Through another picture the text is at most one longer (the sign); it is
// all stars, one per picture character, exactly when the magnitude has more
// digits than the '#' positions hold with one kept for a minus sign; and
// where the picture has no '.', the text is the sign and the picture's tail
// with its '#' positions holding the magnitude's digits, the first of them
// leading.
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

#include "fuzz/fuzz_check.h"
#include "save/fmtint.h"

namespace {

constexpr size_t kMaxPicture = 64;

std::string Magnitude(int64_t n) {
  uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  return std::to_string(m);
}

void CheckDefault(int64_t number, int width, const std::string& text) {
  auto detail = [&] { return std::to_string(number) + " printed " + fuzz::Show(text); };
  std::string plain;
  for (char c : text) {
    if (c != ',') plain.push_back(c);
  }
  FUZZ_CHECK(plain == std::to_string(number), "the default picture lost digits", detail());
  // Commas stand only between groups of three digits, counted from the right.
  std::string digits = plain.substr(number < 0 ? 1 : 0);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  FUZZ_CHECK(text == (number < 0 ? "-" : "") + grouped, "misplaced commas", detail());
  if (width <= 32) {
    FmtInt narrow(static_cast<int32_t>(number), "##,###,###,###");
    FUZZ_CHECK(text == narrow.Text(), "differs from the 11-position default picture", detail());
  }
}

void CheckPicture(int64_t number, const std::string& picture, const std::string& text) {
  auto detail = [&] {
    return std::to_string(number) + " through " + fuzz::Show(picture) + " printed " +
           fuzz::Show(text);
  };
  const size_t n = picture.size();
  FUZZ_CHECK(text.size() <= n + 1, "the text is longer than the picture and a sign", detail());
  bool stars = !text.empty() && text.find_first_not_of('*') == std::string::npos;
  if (stars) FUZZ_CHECK(text.size() == n, "star fill of the wrong length", detail());

  size_t hashes = 0;
  for (char c : picture) hashes += c == '#';
  if (hashes == 0) return;  // no digit position: what 0 prints is a choice
  const bool negative = number < 0;
  const std::string digits = Magnitude(number);
  const size_t needed = digits == "0" ? 0 : digits.size();
  const bool fits = needed + (negative ? 1 : 0) <= hashes;
  FUZZ_CHECK(stars == !fits, fits ? "a number that fits printed as stars" : "overflow not starred",
             detail());
  if (stars || picture.find('.') != std::string::npos) return;

  std::string body = text;
  if (negative) {
    FUZZ_CHECK(!body.empty() && body[0] == '-', "the minus sign is missing", detail());
    body.erase(0, 1);
  }
  FUZZ_CHECK(!body.empty() && body.size() <= n, "the text does not fit the picture", detail());
  const std::string tail = picture.substr(n - body.size());
  FUZZ_CHECK(tail[0] == '#', "the text does not begin with its first digit", detail());
  std::string written;
  for (size_t i = 0; i < body.size(); ++i) {
    if (tail[i] == '#') {
      FUZZ_CHECK(body[i] >= '0' && body[i] <= '9', "a digit position holds no digit", detail());
      written.push_back(body[i]);
    } else {
      FUZZ_CHECK(body[i] == tail[i], "a picture character was changed", detail());
    }
  }
  FUZZ_CHECK(written == digits, "the digit positions do not spell the number", detail());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  uint64_t raw = 0;
  for (size_t i = 0; i < 8 && 1 + i < size; ++i)
    raw |= static_cast<uint64_t>(data[1 + i]) << (8 * i);
  const int width = (flags >> 1 & 3) == 1 ? 32 : (flags >> 1 & 3) == 2 ? 16 : 64;
  int64_t number = static_cast<int64_t>(raw);
  if (width == 32) number = static_cast<int32_t>(static_cast<uint32_t>(raw));
  if (width == 16) number = static_cast<int16_t>(static_cast<uint16_t>(raw));

  std::string picture;
  if (size > 9) {
    picture.assign(reinterpret_cast<const char*>(data + 9), size - 9);
    picture = picture.substr(0, picture.find('\0'));
    if (picture.size() > kMaxPicture) picture.resize(kMaxPicture);
  }
  const bool useDefault = (flags & 1) != 0 || picture.empty();

  FmtInt f(number, useDefault ? nullptr : picture.c_str());
  const std::string text = f.Text();
  if (useDefault) {
    CheckDefault(number, width, text);
  } else {
    CheckPicture(number, picture, text);
  }

  // The stream output is the same text, padded to a field width when set.
  const int field = flags >> 3;
  std::ostringstream out;
  out << std::setw(field) << f << '|';
  std::string padded = text.size() < static_cast<size_t>(field)
                           ? std::string(static_cast<size_t>(field) - text.size(), ' ') + text
                           : text;
  FUZZ_CHECK(out.str() == padded + "|", "the stream output differs from the text",
             fuzz::Show(out.str()) + " for " + fuzz::Show(text));

  // An empty picture is the default one, not a picture without positions.
  FmtInt empty(number, "");
  FmtInt fresh(number);
  FUZZ_CHECK(empty.Text() == fresh.Text(), "the empty picture is not the default",
             fuzz::Show(empty.Text()));
  return 0;
}
