// DOS dates and times (local time, two-second steps, 1980 to 2107) and the host's time.
#pragma once

#include <cstdint>
#include <ctime>

namespace dos {

// The DOS date and time of a host time. Times before 1980 give 1980-01-01 00:00:00, times
// after 2107 give 2107-12-31 23:59:58, the first and last that DOS can name.
void packDosDateTime(std::time_t when, uint16_t* date, uint16_t* time);

// The host time of a DOS date and time, read as local time; false when the host cannot
// represent it.
bool unpackDosDateTime(uint16_t date, uint16_t time, std::time_t* when);

}  // namespace dos
