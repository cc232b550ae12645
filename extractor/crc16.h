// CRC-16 of member data: polynomial 0x8005 reflected (0xA001), initial value 0, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

// One byte at a time this is v = (v >> 8) ^ table[(v ^ b) & 0xFF]. Folds by carry-less
// multiplication, over 256-bit registers where the processor has them, else by the tables.
uint16_t crc16Update(uint16_t runningCrc, const uint8_t* bytes, size_t count);

// Entry i of the byte table: the CRC of the single byte i.
uint16_t crc16TableEntry(uint8_t index);

// The ways crc16Update may take, for tests and benchmarks: the tables alone (the reference),
// folding 128 bits at a time, and folding 256 bits at a time. A path the processor lacks takes
// the next one down.
enum class Crc16Path : uint8_t { table, carrylessMultiply, wideCarrylessMultiply };
uint16_t crc16UpdateBy(Crc16Path path, uint16_t runningCrc, const uint8_t* bytes, size_t count);
bool crc16PathAvailable(Crc16Path path);
