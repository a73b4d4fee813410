// The packed date and time a DOS directory entry keeps, made from a moment of
// the local calendar on every host. DOS dates run from 1 January 1980 to 31
// December 2107: a moment before that counts as 1 January 1980 at 00:00:00,
// one after it as 31 December 2107 at 23:59:58, as the Linux FAT driver
// stores them. Seconds are kept in two-second steps.
#pragma once

#include <cstdint>

struct DosStamp {
  uint16_t date = 0;  // bits 15-9 year - 1980, 8-5 month, 4-0 day (an FDate value)
  uint16_t time = 0;  // bits 15-11 hour, 10-5 minute, 4-0 second / 2
  bool operator==(const DosStamp&) const = default;
};

// The first and the last moment a DOS entry can hold.
inline constexpr DosStamp kFirstDosStamp{(0 << 9) | (1 << 5) | 1, 0};
inline constexpr DosStamp kLastDosStamp{(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29};

// `year` is the full year (2026), `month` 1 to 12, `day` 1 to 31; a year
// outside 1980-2107 gives the nearer end.
DosStamp PackDosStamp(int year, int month, int day, int hour, int minute, int second);
// The date alone, clamped the same way.
uint16_t PackDosDate(int year, int month, int day);
