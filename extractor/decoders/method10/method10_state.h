// The method-10 decoder's record in WorkArea and the places where a call can stop. Internal to
// the decoder; its tests and fuzzer include it to look at the state and to run the plain state
// machine beside the fast one. The format's own figures are in method10_figures.h.
#pragma once

#include <cstdint>

#include "method10_figures.h"

namespace method10Decoder {

constexpr uint16_t stackSlots = maxEntry + 1;  // all entries once each, then one literal

// Where the next call resumes ("i:" waits for input, "o:" for output space). One code:
//
//   betweenCodes --flagged--> flagBit --> fieldStart --+--------------------------+
//        |                                  ^          | field spans three bytes  | two
//        +--plain---------------------------+          v                          v
//                                                  fieldMiddle ------------> fieldEnd
//   field complete (inside one byte, or after fieldEnd): expand into decodeStack, then
//   popping <--> runCopies (a count's copies) --> popping empty: dictionary update,
//   back to betweenCodes.
//
// The end code, damaged data, or a byte missing in an "i:" state on the last chunk end the
// member (result 1).
enum ResumeState : uint16_t {
  betweenCodes = 0,  // o: ran out of space between two codes (also the state after init)
  flagBit = 1,       // i: no byte left for the flag bit
  fieldStart = 2,    // i: no byte left for the field's first or only part
  popping = 3,       // o: ran out of space with bytes of the string still in decodeStack
  runCopies = 4,     // o: ran out of space with runRemaining copies of runByte still owed
  fieldMiddle = 5,   // i: no byte left for the whole middle byte of a three-byte field
  fieldEnd = 6,      // i: no byte left for the last part of a field spanning bytes
};

#pragma pack(push, 1)
// Fills WorkArea from its start, packed without gaps; WorkArea need not be aligned.
struct Method10State {
  // Code format and dictionary size.
  uint8_t codeWidth;     // bits of a code field, the flag not counted: 1..13
  uint16_t widthLimit;   // codeWidth grows when highestCode reaches this
  uint8_t flagMode;      // 1 flagged format, 0 plain format
  uint16_t highestCode;  // highest entry assigned so far
  // The code in hand.
  uint16_t firstByte;    // first byte of the current code's string (0xFFFF after an undefined one)
  int16_t previousCode;  // the code before the current one; 0 before the first
  int16_t currentCode;   // the code being read (its bits so far) or being written
  // Recycling, the pending string and the format history.
  uint16_t sweepPosition;   // entry at which the last recycling sweep stopped
  uint16_t stackDepth;      // bytes waiting in decodeStack
  int16_t dictionaryHits;   // ones in codeHistory
  int16_t historyPosition;  // next place in codeHistory
  // Run-length stage.
  uint16_t runPending;    // a marker was taken; its count byte comes next
  uint16_t runRemaining;  // copies of runByte still owed
  uint16_t runByte;       // the byte a run repeats, low 8 bits
  // Bit reader: bits used of the current input byte; while a field straddles bytes, bitPosition
  // counts its bits still missing and bitsWanted those already gathered.
  int16_t bitPosition;
  uint16_t flagBit;
  int16_t bitsWanted;
  uint8_t resumeState;  // a ResumeState
  uint8_t sweepLap;     // times a sweep went on from maxEntry to entry 1, modulo 256

  // The current string, pushed last byte first from the top slot down: the stackDepth bytes
  // still to write are the last slots, in output order, popped from the lowest of them.
  uint8_t decodeStack[stackSlots];
  int16_t prefixCode[tableSlots];      // entry -> its prefix code; slot 0 unused
  uint8_t suffixByte[tableSlots];      // entry -> its last byte
  uint8_t entryAge[tableSlots];        // entry -> recency, for recycling, stored lazily (below)
  uint8_t codeHistory[historyLength];  // 1 for each of the last codes that was an entry
};
#pragma pack(pop)

static_assert(sizeof(Method10State) == 40214, "the record must fill exactly its WorkArea");
static_assert(alignof(Method10State) == 1);

// Ages are stored lazily, so that a sweep, which ages every entry it passes, stores nothing: an
// entry's age is its stored byte less the sweeps that have passed it, sweepLap plus one more if
// it lies at or before sweepPosition (modulo 256). Between sweeps every entry 1..maxEntry of the
// member is at age 1..4 whatever the input: only the walk (4) and a new entry (2) set one, all are
// made before the first sweep, and a sweep takes the entry it finds at 1 or, failing one in a
// whole round, the first of the lowest (then at 2 or more), so no age reaches 0 and stays.
inline uint8_t sweepPasses(unsigned sweepLap, unsigned sweepPosition, unsigned entry) {
  return static_cast<uint8_t>(sweepLap + (entry <= sweepPosition ? 1u : 0u));
}

inline unsigned ageOf(const Method10State& st, unsigned entry) {
  return static_cast<uint8_t>(st.entryAge[entry] -
                              sweepPasses(st.sweepLap, st.sweepPosition, entry));
}

// The record is written through the reference, so WorkArea is no pointer to const.
inline Method10State& stateOf(uint8_t* workArea) {  // NOLINT(readability-non-const-parameter)
  return *reinterpret_cast<Method10State*>(workArea);
}

// The exact state machine alone, without the fast loop: same results, counts and output.
uint16_t decodeWithoutFastPath(const uint8_t* input, uint16_t* inputCount, uint8_t* output,
                               uint16_t* outputSpace, uint8_t* workArea, uint16_t lastChunk);

}  // namespace method10Decoder
