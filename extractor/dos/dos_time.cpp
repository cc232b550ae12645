/*
 * Converts between host local time and the packed DOS words: year since 1980, month and day in 7,
 * 4 and 5 bits; hour, minute and half seconds in 5, 6 and 5.
 */
#include "dos_time.h"

namespace dos {

void packDosDateTime(std::time_t when, uint16_t* date, uint16_t* time) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr || local.tm_year < 80) {
    *date = (1 << 5) | 1;
    *time = 0;
    return;
  }
  if (local.tm_year - 80 > 127) {  // the year field has 7 bits
    *date = (127 << 9) | (12 << 5) | 31;
    *time = (23 << 11) | (59 << 5) | 29;
    return;
  }
  // Second 60 would pack as 30, which unpacks into the next minute.
  const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
  *date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) |
                                local.tm_mday);
  *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
}

bool unpackDosDateTime(uint16_t date, uint16_t time, std::time_t* when) {
  std::tm local{};
  local.tm_year = ((date >> 9) & 0x7F) + 80;
  // mktime normalizes out-of-range fields instead of refusing them: date 0 becomes 1979-11-30.
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = (time >> 11) & 0x1F;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  // Negative makes mktime work out whether daylight saving applies.
  local.tm_isdst = -1;
  *when = std::mktime(&local);
  return *when != static_cast<std::time_t>(-1);
}

}  // namespace dos
