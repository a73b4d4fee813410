#include "save/fmtint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>

namespace {

std::string Written(const FmtInt& f) {
  std::ostringstream out;
  out << f;
  return out.str();
}

struct DefaultCase {
  int64_t number;
  int bits;  // which constructor: 16, 32 or 64
  const char* expected;
};

void PrintTo(const DefaultCase& c, std::ostream* os) {
  *os << c.number << " (" << c.bits << "-bit)";
}

class FmtIntDefault : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(FmtIntDefault, WritesGroupedDigits) {
  const DefaultCase& c = GetParam();
  std::string text;
  switch (c.bits) {
    case 16:
      text = Written(FmtInt(static_cast<int16_t>(c.number)));
      break;
    case 32:
      text = Written(FmtInt(static_cast<int32_t>(c.number)));
      break;
    default:
      text = Written(FmtInt(c.number));
      break;
  }
  EXPECT_EQ(text, c.expected) << c.number << " through the " << c.bits << "-bit constructor";
}

INSTANTIATE_TEST_SUITE_P(
    FmtIntDefaultPicture, FmtIntDefault,
    ::testing::Values(
        DefaultCase{0, 32, "0"}, DefaultCase{5, 32, "5"}, DefaultCase{999, 32, "999"},
        DefaultCase{1000, 32, "1,000"}, DefaultCase{1234567, 32, "1,234,567"},
        DefaultCase{2147483647, 32, "2,147,483,647"}, DefaultCase{-1, 32, "-1"},
        DefaultCase{-1000, 32, "-1,000"}, DefaultCase{-999999, 32, "-999,999"},
        DefaultCase{-2147483648LL, 32, "-2,147,483,648"}, DefaultCase{32767, 16, "32,767"},
        DefaultCase{-32768, 16, "-32,768"}, DefaultCase{0, 16, "0"},
        // Beyond 32 bits: sizes of large files and byte totals.
        DefaultCase{4294967296LL, 64, "4,294,967,296"},
        DefaultCase{-4294967296LL, 64, "-4,294,967,296"},
        DefaultCase{999999999999999999LL, 64, "999,999,999,999,999,999"},
        DefaultCase{1000000000000000000LL, 64, "1,000,000,000,000,000,000"},
        DefaultCase{std::numeric_limits<int64_t>::max(), 64, "9,223,372,036,854,775,807"},
        DefaultCase{std::numeric_limits<int64_t>::min(), 64, "-9,223,372,036,854,775,808"}));

struct PictureCase {
  int64_t number;
  const char* picture;
  const char* expected;
};

void PrintTo(const PictureCase& c, std::ostream* os) {
  *os << c.number << " through \"" << c.picture << "\"";
}

class FmtIntPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(FmtIntPicture, FollowsThePicture) {
  const PictureCase& c = GetParam();
  EXPECT_EQ(Written(FmtInt(c.number, c.picture)), c.expected)
      << c.number << " through \"" << c.picture << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    FmtIntOtherPictures, FmtIntPicture,
    ::testing::Values(
        // Too large: one star per picture character, no sign.
        PictureCase{1234, "###", "***"}, PictureCase{12345, "#,##", "****"},
        // A negative number keeps one position for its sign.
        PictureCase{-123, "###", "***"}, PictureCase{-12, "###", "-12"}, PictureCase{-1, "#", "*"},
        PictureCase{999, "###", "999"},
        // A separator is written only with a digit on its left.
        PictureCase{100, "#,###", "100"}, PictureCase{1000, "#,###", "1,000"},
        PictureCase{-100, "##,###", "-100"},
        // A '.' keeps zeros on both of its sides.
        PictureCase{0, "#.##", "0.00"}, PictureCase{5, "#.##", "0.05"},
        PictureCase{12345, "###.##", "123.45"}, PictureCase{7, "#,###.##", "0.07"},
        PictureCase{123456, "#,###.##", "1,234.56"}, PictureCase{-7, "#,###.##", "-0.07"},
        PictureCase{50, "###.##", "0.50"},
        // Other characters stand where they are once a digit is left of them.
        PictureCase{1234, "#-##-#", "1-23-4"}, PictureCase{34, "#-##-#", "3-4"},
        // Without any digit position not even 0 fits.
        PictureCase{0, "abc", "***"}, PictureCase{-5, "x,y", "***"}, PictureCase{0, "#", "0"}));

TEST(FmtIntWidth, PadsTheWholeTextWithTheStreamFill) {
  std::ostringstream out;
  out << std::setw(9) << FmtInt(int32_t{1234});
  EXPECT_EQ(out.str(), "    1,234");

  out.str("");
  out << std::setfill('.') << std::setw(9) << FmtInt(int32_t{-1234});
  EXPECT_EQ(out.str(), "...-1,234");

  // Stars are a text like any other.
  out.str("");
  out << std::setfill(' ') << std::setw(5) << FmtInt(int32_t{1234}, "##");
  EXPECT_EQ(out.str(), "   **");

  // A text longer than the width is not cut.
  out.str("");
  out << std::setw(3) << FmtInt(int32_t{1234567});
  EXPECT_EQ(out.str(), "1,234,567");
}

TEST(FmtIntWidth, IsUsedUpByOneNumber) {
  std::ostringstream out;
  out << std::setw(9) << FmtInt(int32_t{1}) << FmtInt(int32_t{2}) << " x";
  EXPECT_EQ(out.str(), "        12 x");
}

TEST(FmtIntPictureText, IsCopiedAndNullOrEmptyMeansTheDefault) {
  char picture[] = "###,###";
  FmtInt f(int32_t{12345}, picture);
  picture[3] = '.';  // the object keeps its own copy
  EXPECT_EQ(f.Text(), "12,345");

  EXPECT_EQ(FmtInt(int32_t{12345}, "###").Text(), "***");
  EXPECT_EQ(FmtInt(int32_t{12345}, nullptr).Text(), "12,345");
  EXPECT_EQ(FmtInt(int32_t{12345}, "").Text(), "12,345");

  EXPECT_EQ(FmtInt(int16_t{-5}, "##.#").Text(), "-0.5");
  EXPECT_EQ(FmtInt(int16_t{-5}, nullptr).Text(), "-5");
}

}  // namespace
