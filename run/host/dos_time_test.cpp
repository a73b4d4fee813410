/*
 * Runs one table of calendar moments through both packing functions, so the date-only one must
 * agree with the full one, clamped years included.
 */
#include "run/host/dos_time.h"

#include <gtest/gtest.h>

namespace {

struct StampCase {
  const char* what;
  int year, month, day, hour, minute, second;
  DosStamp expected;
};

// gtest finds this overload by argument-dependent lookup and prints the text rather than the
// struct's raw bytes.
void PrintTo(const StampCase& c, std::ostream* os) {
  *os << c.what;
}

class DosTimeTable : public ::testing::TestWithParam<StampCase> {};

TEST_P(DosTimeTable, PacksOrClamps) {
  const StampCase& c = GetParam();
  const DosStamp got = PackDosStamp(c.year, c.month, c.day, c.hour, c.minute, c.second);
  EXPECT_EQ(got.date, c.expected.date) << c.what;
  EXPECT_EQ(got.time, c.expected.time) << c.what;
  EXPECT_EQ(PackDosDate(c.year, c.month, c.day), c.expected.date) << c.what;
}

// The last day reaches kLastDosStamp by packing, 59 / 2 being 29, while the 2108 row reaches it by
// clamping. Test names use the index because gtest allows no spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Stamps, DosTimeTable,
    ::testing::Values(StampCase{"the first day", 1980, 1, 1, 0, 0, 0, {0x0021, 0}},
                      StampCase{"7 March 1995, 13:45:31",
                                1995,
                                3,
                                7,
                                13,
                                45,
                                31,
                                {(15 << 9) | (3 << 5) | 7, (13 << 11) | (45 << 5) | 15}},
                      StampCase{"the last day", 2107, 12, 31, 23, 59, 59, kLastDosStamp},
                      StampCase{"before 1980", 1979, 12, 31, 23, 59, 59, kFirstDosStamp},
                      StampCase{"after 2107", 2108, 1, 1, 0, 0, 0, kLastDosStamp}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
