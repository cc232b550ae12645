// The figures of method 10's format, which its decoder and mkzantor's encoder both follow: the
// dictionary's size, the history that decides the flag bit, the run marker and the ages by
// which entries are recycled.
#pragma once

#include <cstdint>

namespace method10Decoder {

// Code values once read: -256..-1 a literal byte b held as -1 - b, 0 the end of the data,
// 1..maxEntry a dictionary entry.
constexpr int16_t endCode = 0;
constexpr uint16_t maxEntry = 7935;
constexpr uint16_t tableSlots = maxEntry + 1;  // entry numbers index the tables directly
constexpr uint16_t historyLength = 500;
// At this many entry codes among the last historyLength, the flag bit is dropped.
constexpr int16_t plainFormatHits = 375;
constexpr uint8_t runMarker = 0x90;
// Ages: an entry on the chain of an expanded code, and a newly made entry.
constexpr uint8_t usedAge = 4;
constexpr uint8_t newAge = 2;

}  // namespace method10Decoder
