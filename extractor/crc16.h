// CRC-16 of member data: polynomial 0x8005 reflected (0xA001), initial value 0, no final XOR.
#pragma once

#include <cstddef>
#include <cstdint>

// One byte at a time this is v = (v >> 8) ^ table[(v ^ b) & 0xFF]. Folds by carry-less
// multiplication where the processor has it, else by the tables.
uint16_t crc16Update(uint16_t runningCrc, const uint8_t* bytes, size_t count);

// Entry i of the byte table: the CRC of the single byte i.
uint16_t crc16TableEntry(uint8_t index);

// The two ways crc16Update may take, for tests and benchmarks: the tables alone, and folding by
// carry-less multiplication, which falls back to the tables where the processor lacks it.
uint16_t crc16UpdateByTable(uint16_t runningCrc, const uint8_t* bytes, size_t count);
uint16_t crc16UpdateByCarrylessMultiply(uint16_t runningCrc, const uint8_t* bytes, size_t count);
bool crc16HasCarrylessMultiply();
