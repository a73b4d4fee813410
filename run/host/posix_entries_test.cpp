// The decoding of stored DOS attributes: both forms Samba and Wine write,
// and everything else refused.
#include "run/host/posix_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using namespace std::literals;

namespace {

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(DosAttrib, DecodesBothFormsAndRejectsTheRest) {
  const std::string v4 = "\0\0\x04\0\x04\0\0\0\x01\0\0\0\x23\0\0\0"s + std::string(16, '\0');
  const std::string v5 = "\0\0\x05\0\x05\0\0\0\x03\0\0\0\x21\x01\0\0"s + std::string(8, '\0');
  struct Case {
    std::string value;
    std::optional<uint32_t> expected;
  };
  const Case cases[] = {
      // Text form.
      {"0x21", 0x21},
      {"0x21\0"s, 0x21},
      {"0X2a", 0x2a},
      {"0xfF", 0xff},
      {"0x0000000021", 0x21},
      {"0xffffffff", 0xffffffff},
      {"0x100000000", std::nullopt},
      {"0x", std::nullopt},
      {"", std::nullopt},
      {"21", std::nullopt},
      {"x21", std::nullopt},
      {"0x2g", std::nullopt},
      {"0x21 ", std::nullopt},
      {" 0x21", std::nullopt},
      {"0x-1", std::nullopt},
      // Samba versions 1 to 3: the text decides, the rest is not read.
      {"0x23\0\x03\0\x03\0\0\0\0\0\0\0\x04\0\0\0"s, 0x23},
      {"0x23\0"s + std::string(40, '\xff'), 0x23},
      {"bad\0\x03\0"s, std::nullopt},
      // Versions 4 and 5.
      {v4, 0x23},
      {v4.substr(0, 16), 0x23},
      {v5, 0x121},
      {v4.substr(0, 15), std::nullopt},
      {"\0\0\x04\0\x04\0\0\0\x02\0\0\0\x23\0\0\0"s, std::nullopt},  // attribute not valid
      {"\0\0\x03\0\x03\0\0\0\x01\0\0\0\x23\0\0\0"s, std::nullopt},  // version 3 needs its text
      {"\0\0\x06\0\x06\0\0\0\x01\0\0\0\x23\0\0\0"s, std::nullopt},
      {"\0\0\x04\x01\x04\0\0\0\x01\0\0\0\x23\0\0\0"s, std::nullopt},  // version 260
      {"\0\x01\x04\0\x04\0\0\0\x01\0\0\0\x23\0\0\0"s, std::nullopt},
      {"\0"s, std::nullopt},
      {"\0\0"s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Hex(c.value));
    // An exact-size copy, so that a read past the value shows under ASan.
    std::unique_ptr<char[]> copy(new char[c.value.size()]);
    std::copy(c.value.begin(), c.value.end(), copy.get());
    EXPECT_EQ(DecodeDosAttrib(std::string_view(copy.get(), c.value.size())), c.expected);
  }
}

}  // namespace
