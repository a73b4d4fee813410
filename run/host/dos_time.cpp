/*
 * Shifts calendar fields into 16-bit words, checking only the year: the other fields must arrive
 * in range.
 */
#include "run/host/dos_time.h"

DosStamp PackDosStamp(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980) return kFirstDosStamp;
  if (year > 2107) return kLastDosStamp;
  DosStamp stamp;
  stamp.date = static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
  // Odd seconds round down: 31 is stored as 15.
  stamp.time = static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
  return stamp;
}

uint16_t PackDosDate(int year, int month, int day) {
  return PackDosStamp(year, month, day, 0, 0, 0).date;
}
