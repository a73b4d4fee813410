// The pieces of a Windows directory entry that need no directory: the
// packing of file times and which reparse tags count as links.
#include "run/host/win_dirs.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <ios>

namespace {

TEST(PackFileTimeTest, TimesOutsideTheCalendarClampToItsEnds) {
  uint16_t date = 1;
  uint16_t time = 1;
  PackFileTime(0, date, time);  // 1 January 1601
  EXPECT_EQ(date, 1 << 5 | 1);  // 1 January 1980
  EXPECT_EQ(time, 0);
  PackFileTime(~uint64_t{0}, date, time);  // past what FileTimeToSystemTime takes
  EXPECT_EQ(date, (2107 - 1980) << 9 | 12 << 5 | 31);
  EXPECT_EQ(time, (23 << 11) | (59 << 5) | 29);
}

TEST(PackFileTimeTest, EachDateGoesByTheZoneRulesOfItsOwnYear) {
  // A zone one hour east of UTC in 2006 only, without summer time.
  auto rules = [](int year, void* zone) {
    TIME_ZONE_INFORMATION& z = *static_cast<TIME_ZONE_INFORMATION*>(zone);
    z = TIME_ZONE_INFORMATION{};
    z.Bias = year == 2006 ? -60 : 0;
    return true;
  };
  // 23:30 UTC on 15 June: the 16th in 2006, the 15th in 2007.
  auto at = [](int year) {
    SYSTEMTIME utc{};
    utc.wYear = static_cast<WORD>(year);
    utc.wMonth = 6;
    utc.wDay = 15;
    utc.wHour = 23;
    utc.wMinute = 30;
    FILETIME ft;
    SystemTimeToFileTime(&utc, &ft);
    return static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
  };
  uint16_t date = 0;
  uint16_t time = 0;
  PackFileTime(at(2006), date, time, rules);
  EXPECT_EQ(date, (2006 - 1980) << 9 | 6 << 5 | 16);
  EXPECT_EQ(time, 0 << 11 | 30 << 5);
  PackFileTime(at(2007), date, time, rules);
  EXPECT_EQ(date, (2007 - 1980) << 9 | 6 << 5 | 15);
  EXPECT_EQ(time, 23 << 11 | 30 << 5);
}

TEST(IsLinkReparseTagTest, LinksAndSpecialFilesButNotFilesWithDataOfTheirOwn) {
  struct Case {
    uint32_t tag;
    bool link;
  };
  const Case cases[] = {
      {0xA0000003, true},   // junction or mount point
      {0xA000000C, true},   // symbolic link
      {0xA000001D, true},   // Linux subsystem's symbolic link
      {0x80000023, true},   // AF_UNIX socket
      {0x80000024, true},   // Linux subsystem's FIFO
      {0x80000025, true},   // character device
      {0x80000026, true},   // block device
      {0x8000001B, true},   // app execution alias
      {0x80000014, true},   // NFS link or special file
      {0, true},            // no tag given, as Wine's links
      {0x9000001A, false},  // cloud file placeholder
      {0x9000701A, false},  // cloud placeholder of another provider
      {0x80000013, false},  // deduplicated file
      {0x80000017, false},  // compressed (WOF) file
      {0xC0000004, false},  // hierarchical storage
  };
  for (const Case& c : cases) EXPECT_EQ(IsLinkReparseTag(c.tag), c.link) << std::hex << c.tag;
}

}  // namespace
