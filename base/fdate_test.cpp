/*
 * Checks storing, parsing, printing and ordering of FDate, mostly by tables of inputs and the
 * fields they must give. Expected values are packed by Date, which bypasses Set, so they do not
 * lean on the checks under test. The rejecting tables start from a nonzero value, so a failed call
 * that wrote anything would show.
 */
#include "base/fdate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string>

namespace {

// Year comes first here, while Set and Date take the month first; the table entries are
// positional, so swapped numbers would still compile.
struct Ymd {
  int year, month, day;
};

// Applies no range check and no two-digit year rule, so year must be the full year, 1980 to 2107.
FDate Date(int month, int day, int year) {
  return FDate(static_cast<uint16_t>((year - 1980) * 512 + month * 32 + day));
}

std::string Text(FDate date) {
  std::ostringstream out;
  out << date;
  return out.str();
}

TEST(FDateTest, NewDateIsZero) {
  // Zero has month 0 and day 0, which Set refuses, so no stored date equals it.
  EXPECT_EQ(FDate().Value(), 0u);
}

TEST(FDateTest, SetStoresValidDates) {
  struct Case {
    int16_t month, day, year;
    Ymd stored;
  };
  // A negative year falls under the two-digit rule as well: -20 + 2000 = 1980, the earliest year.
  // 31 February passes because the day is held to 1-31 whatever the month.
  const Case cases[] = {
      {1, 1, 80, {1980, 1, 1}},       {12, 31, 99, {1999, 12, 31}}, {1, 1, 0, {2000, 1, 1}},
      {1, 1, 2000, {2000, 1, 1}},     {1, 1, 79, {2079, 1, 1}},     {1, 1, 2107, {2107, 1, 1}},
      {2, 31, 1995, {1995, 2, 31}},   {1, 1, -20, {1980, 1, 1}},    {1, 1, 1980, {1980, 1, 1}},
      {12, 31, 2107, {2107, 12, 31}},
  };
  for (const Case& c : cases) {
    FDate date;
    ASSERT_TRUE(date.Set(c.month, c.day, c.year)) << c.month << "/" << c.day << "/" << c.year;
    EXPECT_EQ(date.Year(), c.stored.year);
    EXPECT_EQ(date.Month(), c.stored.month);
    EXPECT_EQ(date.Day(), c.stored.day);
  }
  FDate first;
  first.Set(1, 1, 80);
  EXPECT_EQ(first.Value(), 0x0021u);
}

TEST(FDateTest, SetRejectsInvalidDatesAndKeepsValue) {
  struct Case {
    int16_t month, day, year;
  };
  // The years lie just past the rule's edges: 100 is taken as the year 100, and -21 + 2000 gives
  // 1979.
  const Case cases[] = {{1, 1, 2108}, {1, 1, 1979}, {1, 1, 100}, {0, 1, 95},  {13, 1, 95},
                        {1, 0, 95},   {1, 32, 95},  {1, 1, -21}, {-1, 1, 95}, {1, 1, 32767}};
  for (const Case& c : cases) {
    // 0x1234 unpacks to 20 January 1989 (9 * 512 + 1 * 32 + 20), a date none of the cases spells.
    FDate date(0x1234);
    EXPECT_FALSE(date.Set(c.month, c.day, c.year)) << c.month << "/" << c.day << "/" << c.year;
    EXPECT_EQ(date.Value(), 0x1234u);
  }
}

TEST(FDateTest, ParseReadsThreeNumbersAndTwoSeparators) {
  struct Case {
    const char* text;
    Ymd stored;
  };
  // Numbers are converted before the year rule applies, so 0x5f becomes 95 and then 1995. Blanks
  // are skipped around a separator, which may be any one other character.
  const Case cases[] = {
      {"12/31/95", {1995, 12, 31}},
      {"1-2-95", {1995, 1, 2}},
      {"1.2.1995", {1995, 1, 2}},
      {" 1 / 2 / 95", {1995, 1, 2}},
      {" \t1\n/\r2\v/\f95", {1995, 1, 2}},
      {"1/2/95 and more", {1995, 1, 2}},
      {"01/07/95", {1995, 1, 7}},
      {"08/01/95", {1995, 8, 1}},  // a leading 0 is decimal
      {"0x1/0x1f/0x5f", {1995, 1, 31}},
      {"0X1/0X1F/0X5F", {1995, 1, 31}},
      {"1/1/08", {2008, 1, 1}},
      {"010/1/95", {1995, 10, 1}},
      {"0012-1-95", {1995, 12, 1}},  // a year has no leading 0: month/day/year
      {"1/2/0x", {2000, 1, 2}},      // 0x without a digit is 0, the x trailing
      {"1/2/0xg", {2000, 1, 2}},
      {"1x0x1x95", {1995, 1, 1}},  // letters separate, 0x1 is hexadecimal
      {"1a2b95", {1995, 1, 2}},
      {"12 3 4 95", {2005, 12, 4}},  // digits separate too: 12, 3, 4, 9, 5
      {"+1/+2/+95", {1995, 1, 2}},
      {"1/2/-20", {1980, 1, 2}},
      {"65537/1/95", {1995, 1, 1}},       // low 16 bits: 1
      {"4294967297/1/95", {1995, 1, 1}},  // 32-bit accumulation wraps to 1
      {"1/1/67536", {2000, 1, 1}},        // 67536 - 65536
      {"1/1/-65516", {2020, 1, 1}},       // low 16 bits: 20
  };
  for (const Case& c : cases) {
    FDate date;
    ASSERT_TRUE(date.Parse(c.text)) << c.text;
    EXPECT_EQ(date.Year(), c.stored.year) << c.text;
    EXPECT_EQ(date.Month(), c.stored.month) << c.text;
    EXPECT_EQ(date.Day(), c.stored.day) << c.text;
  }
}

TEST(FDateTest, ParseRejectsAndKeepsValue) {
  // Some texts fail while being read, such as "- 1/2/95", where a blank follows the sign; others,
  // such as "13/1/95", read well and are refused by Set.
  const char* cases[] = {
      "1/2/0137",  // the year 137, not 95 read in octal
      "1/2",
      "1/2/",
      "1/2/ ",
      "1//2/95",
      "a/b/c",
      "",
      "   ",
      "+/2/95",
      "- 1/2/95",
      "1/+/95",
      "0x/1/95" /* month 0, separator x, no day */,
      "13/1/95",
      "1/32/95",
      "1/1/1979",
      "1/1/-21",
      "-1/1/95",
  };
  for (const char* text : cases) {
    FDate date(0x1234);
    EXPECT_FALSE(date.Parse(text)) << '"' << text << '"';
    EXPECT_EQ(date.Value(), 0x1234u) << '"' << text << '"';
  }
}

// What date +%D prints for the 8th and 9th of every month of 2026, and for
// a day of every month of 1999: two digits each, a leading 0 below 10.
TEST(FDateTest, ParseReadsWhatDatePrints) {
  for (int month = 1; month <= 12; ++month) {
    for (int day : {8, 9, 30}) {
      char text[16];
      std::snprintf(text, sizeof text, "%02d/%02d/26", month, day);
      FDate date;
      ASSERT_TRUE(date.Parse(text)) << text;
      EXPECT_EQ(date, Date(month, day, 2026)) << text;
      // date still holds the 2026 value here, so a Parse that answered true without storing would
      // be caught.
      std::snprintf(text, sizeof text, "%02d/%02d/99", month, day);
      ASSERT_TRUE(date.Parse(text)) << text;
      EXPECT_EQ(date, Date(month, day, 1999)) << text;
    }
  }
}

TEST(FDateTest, ParseReadsIsoDates) {
  struct Case {
    const char* text;
    Ymd stored;
  };
  // Month and day may have any number of digits, so "010" is 10, and text after the day is
  // ignored.
  const Case cases[] = {
      {"2026-08-09", {2026, 8, 9}},      {"2026-8-9", {2026, 8, 9}},
      {" \t2026-12-31", {2026, 12, 31}}, {"2026-08-09T10:30:00", {2026, 8, 9}},
      {"1980-01-01", {1980, 1, 1}},      {"2107-12-31", {2107, 12, 31}},
      {"2000-02-31", {2000, 2, 31}},     {"1995-010-1", {1995, 10, 1}},
  };
  for (const Case& c : cases) {
    FDate date;
    ASSERT_TRUE(date.Parse(c.text)) << c.text;
    EXPECT_EQ(date, Date(c.stored.month, c.stored.day, c.stored.year)) << c.text;
  }
  // "20260-01-01" has no '-' in fifth place, so it is read as month 20260 and refused. The long
  // month saturates at 9999, which keeps it from wrapping into a valid one.
  const char* rejected[] = {
      "1979-12-31", "2108-01-01", "1000-01-01", "2026-13-01",  "2026-00-10",  "2026-08-00",
      "2026-08-32", "2026-08",    "2026-08-",   "2026-",       "2026--08-9",  "2026-+8-09",
      "2026-0x8-9", "2026-08/09", "2026/08/09", "2026 -08-09", "20260-01-01", "2026-99999999999-1",
  };
  for (const char* text : rejected) {
    FDate date(0x1234);
    EXPECT_FALSE(date.Parse(text)) << text;
    EXPECT_EQ(date.Value(), 0x1234u) << text;
  }
}

TEST(FDateTest, OutputUsesTwoDigitYearsBefore2000) {
  struct Case {
    FDate date;
    const char* text;
  };
  // The packed constructor checks nothing, and printing shows the fields as they are: 0xffff gives
  // month 15, day 31 and year 1980 + 127.
  const Case cases[] = {
      {FDate(0), "00/00/80"},           {FDate(0x0021), "01/01/80"},
      {Date(12, 31, 1999), "12/31/99"}, {Date(1, 1, 2000), "01/01/2000"},
      {Date(7, 4, 2107), "07/04/2107"}, {Date(10, 9, 2011), "10/09/2011"},
      {FDate(0xffff), "15/31/2107"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.date), c.text);
}

TEST(FDateTest, OutputIgnoresWidthAndKeepsFill) {
  std::ostringstream out;
  // Were the width applied, four stars would precede the date; were it left set, it would pad the
  // "|" instead.
  out << std::setfill('*') << std::setw(12) << Date(7, 4, 1995) << "|";
  out << std::setw(3) << 5;
  // The width pads neither the date nor what follows it; the fill stays.
  EXPECT_EQ(out.str(), "07/04/95|**5");
  EXPECT_EQ(out.fill(), '*');

  std::ostringstream plain;
  plain << std::setw(4) << Date(1, 1, 2000) << std::setw(3) << 7;
  EXPECT_EQ(plain.str(), "01/01/2000  7");
  EXPECT_EQ(plain.fill(), ' ');
}

TEST(FDateTest, OrderIsUnsignedPackedValue) {
  // In this pair and the next the later date has the smaller lower fields, so the higher field
  // must decide.
  EXPECT_LT(Date(12, 31, 1999), Date(1, 1, 2000));
  EXPECT_LT(Date(1, 31, 1995), Date(2, 1, 1995));
  EXPECT_LT(Date(1, 1, 1995), Date(1, 2, 1995));
  // From 2044 on the top bit is set; the order must not turn over.
  EXPECT_LT(Date(12, 31, 2043), Date(1, 1, 2044));
  // 127 * 512 + 33 = 65057 would be negative as a signed 16-bit number and sort below 33.
  EXPECT_GT(Date(1, 1, 2107), Date(1, 1, 1980));
  EXPECT_EQ(Date(3, 3, 2003), Date(3, 3, 2003));
}

}  // namespace
