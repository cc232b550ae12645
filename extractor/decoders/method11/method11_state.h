// The method-11 decoder's record in WorkArea, its suspension states, and its plain state machine
// for tests and the fuzzer, which compare it with the fast path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Method11Decoder {

constexpr size_t windowSize = 8192;
constexpr uint16_t maxNodeCount = 629;
constexpr uint16_t leafFlag = 0x8000;  // a final slot with this bit is a leaf, else a link
constexpr uint16_t endSymbol = 256;
constexpr uint16_t largestSymbol = 509;  // a match of 255 bytes
constexpr uint16_t outputCountStart = 60;
// A match is placed only whole and needs its length + 1 bytes of space, so a call may stop with
// up to this much space unused, and makes progress whenever it is offered this much.
constexpr uint16_t wholeMatchSpace = 256;

// Where a call stopped (i: waiting for input, o: waiting for output space). Transitions:
//
//   0 -> 1 -> 2 -> 3 (-> 3 ...)                 tree phase: node count, entry width, entries
//          tree complete: window filled with spaces, then each symbol:
//   [symbol start] -> 4 (walk, -> 4 ...) -> literal -> 5 if the space is full -> [symbol start]
//                                        -> end symbol: result 1
//                                        -> length -> 7 -> 6 -> upper part -> 8 -> copy
//                                                                         -> [symbol start]
//   memberEnded after any result 1.
enum StateCode : uint8_t {
  beforeNodeCount = 0,   // i: the node count's low byte (also the state after init)
  insideNodeCount = 1,   // i: the node count's high byte
  beforeEntryWidth = 2,  // i: the entry width
  insideEntries = 3,     // i: enough bits for the next slot entry
  insideWalk = 4,        // i: the next bit of a symbol's code, bitBuffer empty
  afterLiteral = 5,      // o: a literal filled the space; the next symbol starts
  beforeMatch = 6,       // o: length + 1 bytes of space for a match
  beforeDistance = 7,    // i: 8 valid bits for the distance's upper part
  beforeLowBits = 8,     // i: lowBitCount bits for the distance's low part
  memberEnded = 9,       // a call returned 1; every further call returns 1 at once
};

// The whole state between calls, at the start of WorkArea (which must be 2-byte aligned, as
// every DOS memory block is).
struct Method11State {
  // History: the last 8192 bytes of output before the current call, oldest first.
  uint8_t window[windowSize];
  // The code tree: entries as read while stateCode is below 4, then in final form (a link
  // below nodeCount, or leafFlag + symbol).
  uint16_t nodes[maxNodeCount];
  uint16_t nodeCount;
  uint16_t outputCount;  // 60 + bytes produced in earlier calls, stopping at 65535
  // Bit accumulator: the next bit in bit 0. In state 3 it carries up to two input bytes.
  uint16_t bitBuffer;
  uint16_t resumeA;  // what a stop keeps, see the states
  uint8_t stateCode;
  // Valid bits in bitBuffer; in state 3 the bit offset into the first carried byte, in state 8
  // the valid bits less lowBitCount.
  int8_t bitCount;
  uint16_t resumeB;  // a second value kept for resumption
};
static_assert(sizeof(Method11State) == 9462);

// Beside the record, in the rest of WorkArea: the fast path's symbol table, built once when the
// tree is complete, and the count of bits counted beyond the data (they may never be walked).
//
// symbolTable is indexed by the next tableBits bits of the stream (first bit as bit 0). An entry
// with longCode clear is a leaf reached within tableBits bits: the symbol in bits 16 to 30, the
// code length in bits 0 to 4 (low, so that it serves as a shift count at once). An entry with
// longCode set names the pair (bits 16 to 30) the walk stands on after tableBits bits, which
// bits 0 to 4 hold.
constexpr unsigned tableBits = 12;
constexpr uint32_t longCode = 0x8000u;
struct Method11Tables {
  uint32_t symbolTable[1u << tableBits];
  uint8_t bitsBeyondData;
};
// The tables start at the first 4-byte boundary behind the record.
constexpr size_t tablesSlack = alignof(Method11Tables) - 1;
// WorkArea's size is taken from this record and these tables (archive_format.h).

inline Method11State& stateOf(uint8_t* workArea) {
  return *reinterpret_cast<Method11State*>(workArea);
}

inline Method11Tables& tablesOf(uint8_t* workArea) {
  const auto address = reinterpret_cast<uintptr_t>(workArea + sizeof(Method11State));
  const uintptr_t aligned = (address + tablesSlack) & ~uintptr_t{tablesSlack};
  return *reinterpret_cast<Method11Tables*>(aligned);
}

// The state machine alone, one step per bit, without the table-driven fast path. Same contract,
// bytes, counts and results as decode.
uint16_t decodeWithoutFastPath(const uint8_t* input, uint16_t* inputCount, uint8_t* output,
                               uint16_t* outputSpace, uint8_t* workArea, uint16_t lastChunk);

}  // namespace Method11Decoder
