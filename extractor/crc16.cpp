#include "crc16.h"

namespace {

// tables[0] is the byte table; tables[k][i] is the CRC contribution of byte i followed by k
// zero bytes, so eight bytes are folded in with eight independent look-ups.
struct Crc16Tables {
  uint16_t tables[8][256];

  constexpr Crc16Tables() : tables{} {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = i;
      for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0xA001u : v >> 1;
      tables[0][i] = static_cast<uint16_t>(v);
    }
    for (int k = 1; k < 8; ++k) {
      for (unsigned i = 0; i < 256; ++i) {
        const uint16_t previous = tables[k - 1][i];
        tables[k][i] = static_cast<uint16_t>((previous >> 8) ^ tables[0][previous & 0xFF]);
      }
    }
  }
};

constexpr Crc16Tables crcTables;

}  // namespace

uint16_t crc16TableEntry(uint8_t index) { return crcTables.tables[0][index]; }

uint16_t crc16Update(uint16_t runningCrc, const uint8_t* bytes, size_t count) {
  const auto& t = crcTables.tables;
  unsigned v = runningCrc;
  while (count >= 8) {
    v ^= static_cast<unsigned>(bytes[0]) | (static_cast<unsigned>(bytes[1]) << 8);
    v = t[7][v & 0xFF] ^ t[6][v >> 8] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^ t[3][bytes[4]] ^
        t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    bytes += 8;
    count -= 8;
  }
  while (count--) v = (v >> 8) ^ t[0][(v ^ *bytes++) & 0xFF];
  return static_cast<uint16_t>(v);
}
