// The fixed prefix code of a match distance's upper part (0 to 63), shared by the decoder and
// the encoder. Codes are 3 to 8 bits long and complete: every run of 8 bits begins with exactly
// one of them.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace method11Decoder {

// Each value's bit string in reading order: the first character is the first bit taken from the
// stream.
inline constexpr std::array<const char*, 64> distanceUpperCodes{
    "000",      "0100",     "0010",     "0011",     "10000",    "01100",    "01010",    "01110",
    "10001",    "01101",    "01011",    "01111",    "101000",   "100100",   "101100",   "101010",
    "100110",   "101110",   "101001",   "100101",   "101101",   "101011",   "100111",   "101111",
    "1100000",  "1110000",  "1101000",  "1100100",  "1110100",  "1101100",  "1100010",  "1110010",
    "1101010",  "1100110",  "1110110",  "1101110",  "1100001",  "1110001",  "1101001",  "1100101",
    "1110101",  "1101101",  "1100011",  "1110011",  "1101011",  "1100111",  "1110111",  "1101111",
    "11110000", "11111000", "11110100", "11111100", "11110010", "11111010", "11110110", "11111110",
    "11110001", "11111001", "11110101", "11111101", "11110011", "11111011", "11110111", "11111111"};

namespace codesDetail {

constexpr unsigned stringLength(const char* bits) {
  unsigned length = 0;
  while (bits[length] != '\0') ++length;
  return length;
}

// The bit string as a number whose bit 0 is the first bit read: the form in which the stream's
// next bits appear at the bottom of the bit buffer.
constexpr unsigned readingOrderValue(const char* bits) {
  unsigned value = 0;
  for (unsigned i = 0; bits[i] != '\0'; ++i)
    if (bits[i] == '1') value |= 1u << i;
  return value;
}

constexpr std::array<uint8_t, 64> makeLengths() {
  std::array<uint8_t, 64> lengths{};
  for (unsigned v = 0; v < 64; ++v)
    lengths[v] = static_cast<uint8_t>(stringLength(distanceUpperCodes[v]));
  return lengths;
}

constexpr std::array<uint8_t, 64> makeCodes() {
  std::array<uint8_t, 64> values{};
  for (unsigned v = 0; v < 64; ++v)
    values[v] = static_cast<uint8_t>(readingOrderValue(distanceUpperCodes[v]));
  return values;
}

// Entry i is the value whose code equals the low (code length) bits of i. An entry claimed twice
// or never would mean the strings are not a complete prefix code; the static_assert below
// catches either.
struct Lookup {
  std::array<uint8_t, 256> values{};
  bool complete = false;
};

constexpr Lookup makeLookup() {
  Lookup lookup;
  std::array<bool, 256> claimed{};
  for (unsigned v = 0; v < 64; ++v) {
    const unsigned length = stringLength(distanceUpperCodes[v]);
    const unsigned code = readingOrderValue(distanceUpperCodes[v]);
    for (unsigned high = 0; high < (1u << (8 - length)); ++high) {
      const unsigned index = code | (high << length);
      if (claimed[index]) return lookup;
      claimed[index] = true;
      lookup.values[index] = static_cast<uint8_t>(v);
    }
  }
  for (bool c : claimed)
    if (!c) return lookup;
  lookup.complete = true;
  return lookup;
}

inline constexpr Lookup lookup = makeLookup();
static_assert(lookup.complete, "the distance codes must form a complete prefix code");

}  // namespace codesDetail

// Code length of each upper part: 3 for 0, 4 for 1 to 3, 5 for 4 to 11, 6 for 12 to 23, 7 for
// 24 to 47, 8 for 48 to 63.
inline constexpr std::array<uint8_t, 64> distanceUpperLength = codesDetail::makeLengths();
// Maps the next 8 bits of the stream (first bit as bit 0) to the upper part they begin with.
inline constexpr std::array<uint8_t, 256> distanceUpperLookup = codesDetail::lookup.values;
// Each upper part's code in reading order (first bit as bit 0), for the encoder.
inline constexpr std::array<uint8_t, 64> distanceUpperBits = codesDetail::makeCodes();

static_assert(distanceUpperLength[0] == 3 && distanceUpperLength[3] == 4 &&
              distanceUpperLength[11] == 5 && distanceUpperLength[23] == 6 &&
              distanceUpperLength[47] == 7 && distanceUpperLength[63] == 8);
static_assert(distanceUpperLookup[0] == 0 && distanceUpperLookup[8] == 0 &&
              distanceUpperLookup[16] == 0 && distanceUpperLookup[24] == 0 &&
              distanceUpperLookup[2] == 1 && distanceUpperLookup[4] == 2 &&
              distanceUpperLookup[1] == 4 && distanceUpperLookup[255] == 63);

// The number of plain low bits of a distance, from n = 60 + the bytes produced for the member
// before the match: 0 below 64, else the position of n's highest set bit less 5, at most 7.
constexpr unsigned lowBitCount(uint32_t n) {
  if (n < 64) return 0;
  const unsigned highest = static_cast<unsigned>(std::bit_width(n)) - 1;
  return highest - 5 > 7 ? 7 : highest - 5;
}

static_assert(lowBitCount(63) == 0 && lowBitCount(64) == 1 && lowBitCount(127) == 1 &&
              lowBitCount(128) == 2 && lowBitCount(4095) == 6 && lowBitCount(4096) == 7 &&
              lowBitCount(65535) == 7 && lowBitCount(1u << 20) == 7);

}  // namespace method11Decoder
