// The method-11 decoder's record in WorkArea, its suspension states, and its plain state machine
// for tests and the fuzzer, which compare it with the fast path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder_contract.h"
#include "method11_figures.h"

namespace method11Decoder {

constexpr uint16_t leafFlag = 0x8000;  // a final slot with this bit is a leaf, else a link
constexpr uint16_t outputCountStart = 60;
// A match is placed only whole and needs its length + 1 bytes of space, at most this much: a call
// makes progress whenever it is offered this much, and stops for space with at most one byte
// less unused.
constexpr uint16_t wholeMatchSpace = 256;

// Where a call stopped: i waits for input, o for output space. The decoder's life, with the
// state a call may stop in at each point:
//
//   beforeNodeCount -> insideNodeCount -> beforeEntryWidth -> insideEntries (-> insideEntries ...)
//     the tree is complete: the window filled with spaces, the symbol table built; then per
//     symbol:
//   [symbol start] -> insideWalk (-> insideWalk ...) -+-> literal --> afterLiteral if it filled
//                                                     |              the space --> [symbol start]
//                                                     +-> end symbol: result 1 --> memberEnded
//                                                     +-> length -> beforeDistance -> beforeMatch
//                                                         -> upper part -> beforeLowBits
//                                                         -> low part, copy --> [symbol start]
//
// A damaged tree, or data that end (lastChunk) before a symbol does, also give result 1.
enum StateCode : uint8_t {
  beforeNodeCount = 0,   // i: the node count's low byte (the state after init)
  insideNodeCount = 1,   // i: the node count's high byte
  beforeEntryWidth = 2,  // i: the entry width
  insideEntries = 3,     // i: enough bits for the next slot entry
  insideWalk = 4,        // i: the next bit of a symbol's code, bitBuffer empty
  afterLiteral = 5,      // o: a literal filled the space; the next symbol starts
  beforeMatch = 6,       // o: matchLength + 1 bytes of space for a match
  beforeDistance = 7,    // i: 8 valid bits for the distance's upper part
  beforeLowBits = 8,     // i: lowBitCount bits for the distance's low part
  memberEnded = 9,       // a call returned 1; every further call returns 1 at once
};

// The fast path's match copies write in 8-byte words and may run up to this many bytes past the
// end of the offered space; history keeps that much room behind the largest space.
constexpr size_t historySlack = 32;
// History with room for five calls' output behind the window, so that it slides back only
// every fifth call or so.
constexpr size_t historySize = windowSize + 5 * decoders::maxOutputSpace + historySlack;

// The whole state between calls, at the start of WorkArea (which must be 2-byte aligned, as
// every DOS memory block is). Each field says in which states it is meaningful.
struct Method11State {
  // The bytes produced so far, the last 8192 of them (the window) just before historyEnd, with
  // spaces before the member's first byte; valid from the tree's end on. A call writes its
  // output at historyEnd before it is handed over, so that a match reads its source from one
  // run of bytes, whether it lies in this call's output or before it.
  uint8_t history[historySize];
  // The code tree: entries as read while stateCode is below insideWalk, then in final form (a
  // link below nodeCount, or leafFlag + symbol).
  uint16_t nodes[maxNodeCount];
  uint16_t nodeCount;    // from insideNodeCount's end on: slots in nodes
  uint16_t outputCount;  // always: 60 + bytes produced in earlier calls, stopping at 65535
  // Bit accumulator, the next bit in bit 0. From the tree's end on: bitCount valid bits; in
  // insideEntries: the carriedBytes input bytes not wholly used.
  uint16_t bitBuffer;
  uint8_t stateCode;  // always: where the last call stopped
  // Valid bits in bitBuffer; in insideEntries the bits of the first carried byte already used.
  int8_t bitCount;
  uint16_t entriesLeft;  // beforeEntryWidth, insideEntries: slot entries still to read
  uint8_t nodeCountLow;  // insideNodeCount: the node count's low byte
  uint8_t entryWidth;    // insideEntries: bits per slot entry, 1 to 16
  uint8_t carriedBytes;  // insideEntries: input bytes held in bitBuffer, 0 to 2
  uint8_t upperPart;     // beforeLowBits: the distance's upper part, 0 to 63
  uint16_t walkPair;     // insideWalk: the pair of slots the walk stands on
  uint16_t matchLength;  // beforeDistance, beforeMatch, beforeLowBits: 3 to 255
  uint8_t lowBits;       // beforeLowBits: low bits of the distance still to read, 0 to 7
  // Always: where the next call's output goes in history, windowSize to historyLimit.
  uint16_t historyEnd;
};
// The last historyEnd that leaves room for the largest space and the slack behind it.
constexpr size_t historyLimit = historySize - decoders::maxOutputSpace - historySlack;
static_assert(historyLimit >= windowSize && historySize <= 0xFFFF);

// Beside the record, in the rest of WorkArea: the fast path's symbol table, built once when the
// tree is complete, and the count of bits counted beyond the data (they may never be walked).
//
// symbolTable is indexed by the next tableBits bits of the stream (first bit as bit 0). An entry
// with longCode clear is a leaf reached within tableBits bits: the symbol from bit symbolShift
// on, the code length in bits 0 to 3 and bits 4 and 5 clear, so that the entry itself serves as
// a shift count. An entry with longCode set stands for the codes longer than tableBits that
// begin with these bits, which the state machine walks. longCode is the top bit, so that every
// literal entry is below 256 << symbolShift.
constexpr unsigned tableBits = 12;
constexpr unsigned symbolShift = 6;
constexpr uint16_t longCode = 0x8000;
static_assert(tableBits < 16 && (largestSymbol << symbolShift) < longCode);
struct Method11Tables {
  uint16_t symbolTable[1u << tableBits];
  uint8_t bitsBeyondData;
};
// The tables start at the first boundary of their alignment behind the record.
constexpr size_t tablesSlack = alignof(Method11Tables) - 1;
// WorkArea's size is taken from this record and these tables (archive_format.h).

// The record and the tables are written through the references, so WorkArea is no pointer to
// const.
inline Method11State& stateOf(uint8_t* workArea) {  // NOLINT(readability-non-const-parameter)
  return *reinterpret_cast<Method11State*>(workArea);
}

inline Method11Tables& tablesOf(uint8_t* workArea) {  // NOLINT(readability-non-const-parameter)
  const auto address = reinterpret_cast<uintptr_t>(workArea + sizeof(Method11State));
  const uintptr_t aligned = (address + tablesSlack) & ~uintptr_t{tablesSlack};
  return *reinterpret_cast<Method11Tables*>(aligned);
}

// The state machine alone, one step per bit, without the table-driven fast path. Same contract,
// bytes, counts and results as decode.
uint16_t decodeWithoutFastPath(const uint8_t* input, uint16_t* inputCount, uint8_t* output,
                               uint16_t* outputSpace, uint8_t* workArea, uint16_t lastChunk);

}  // namespace method11Decoder
