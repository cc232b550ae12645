#include "report_texts.h"

#include <cstddef>
#include <cstring>

const char badHeaderWarning[] = "Warning!  Encountered bad archive header!";

namespace {

// Entries of an 8-bit code and its NUL-terminated text; the entry with code 0 comes last and
// catches every code not listed. 100 and 101 are the extractor's own codes.
// clang-format off
constexpr char dosErrorMessages[] =
    "\x0F" "Invalid drive\0"
    "\x64" "Disk read error\0"
    "\x65" "Disk full or write error\0"
    "\x00" "Disk Error";
// clang-format on

}  // namespace

void formatDecimal(uint32_t value, char* buffer) {
  size_t length = 0;
  do {
    buffer[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  buffer[length] = '\0';
  for (size_t low = 0, high = length - 1; low < high; ++low, --high) {
    const char swap = buffer[low];
    buffer[low] = buffer[high];
    buffer[high] = swap;
  }
}

void formatSkipReport(uint32_t count, char* buffer) {
  std::strcpy(buffer, "Skipped ");
  formatDecimal(count, buffer + std::strlen(buffer));
  std::strcat(buffer, " bytes.");
}

const char* dosErrorText(uint16_t errorCode) {
  const uint8_t code = static_cast<uint8_t>(errorCode & 0xFF);
  const char* entry = dosErrorMessages;
  for (;;) {
    const uint8_t entryCode = static_cast<uint8_t>(entry[0]);
    const char* text = entry + 1;
    if (entryCode == code || entryCode == 0) return text;
    entry = text + std::strlen(text) + 1;
  }
}
