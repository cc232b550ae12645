// The texts of what the readers and the walk report, as the extractor prints them and mkzantor
// keeps them: one wording for every front end.
#pragma once

#include <cstdint>

extern const char badHeaderWarning[];  // "Warning!  Encountered bad archive header!"

// Decimal digits of value, most significant first, NUL-terminated; buffer holds at least 11.
void formatDecimal(uint32_t value, char* buffer);

// "Skipped N bytes." for a search that passed over count bytes; buffer holds at least 32.
void formatSkipReport(uint32_t count, char* buffer);

// The text of a DOS error code (compared on its low 8 bits), "Disk Error" by default.
const char* dosErrorText(uint16_t errorCode);
