#include "dos_time.h"

#include <cstdlib>
#include <string>

#include "dos_host.h"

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

namespace {

// The fields as mktime takes them; false for a time of day outside 00:00:00 to 23:59:58.
std::tm fieldsOf(uint16_t date, uint16_t time) {
  std::tm local{};
  local.tm_year = ((date >> 9) & 0x7F) + 80;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = (time >> 11) & 0x1F;
  local.tm_min = (time >> 5) & 0x3F;
  local.tm_sec = (time & 0x1F) * 2;
  local.tm_isdst = -1;
  return local;
}

// The last day converted, when its clock ran evenly from midnight to its last two seconds (no
// change of the zone's offset that day): every time of it is then midnight plus its seconds.
// mktime looks at the zone's file on every call; an archive's members mostly share their day.
struct EvenDay {
  bool computed = false;
  std::string zone;    // TZ as it was then: a program (a test) may change it
  bool known = false;  // the day is even
  uint16_t date = 0;
  std::time_t midnight = 0;
};
EvenDay evenDay;

}  // namespace

bool unpackDosDateTime(uint16_t date, uint16_t time, std::time_t* when) {
  const int hour = (time >> 11) & 0x1F;
  const int minute = (time >> 5) & 0x3F;
  const int seconds = (time & 0x1F) * 2;
  const bool inDay = hour < 24 && minute < 60 && seconds < 60;
  const char* zone = detail::environmentValue("TZ");
  const char* zoneText = zone == nullptr ? "\n" : zone;  // unset differs from every setting
  if (inDay && (!evenDay.computed || evenDay.date != date || evenDay.zone != zoneText)) {
    std::tm first = fieldsOf(date, 0);
    std::tm last = fieldsOf(date, (23 << 11) | (59 << 5) | 29);
    const std::time_t midnight = std::mktime(&first);
    const std::time_t end = std::mktime(&last);
    evenDay.known = midnight != static_cast<std::time_t>(-1) &&
                    end != static_cast<std::time_t>(-1) && end - midnight == 86398;
    evenDay.computed = true;
    evenDay.zone = zoneText;
    evenDay.date = date;
    evenDay.midnight = midnight;
  }
  if (inDay && evenDay.known && evenDay.date == date) {
    *when = evenDay.midnight + hour * 3600 + minute * 60 + seconds;
    return true;
  }
  std::tm local = fieldsOf(date, time);
  *when = std::mktime(&local);
  return *when != static_cast<std::time_t>(-1);
}

}  // namespace dos
