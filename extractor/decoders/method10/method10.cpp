// Method-10 decoder: a run-length stage (marker 0x90) under an adaptive dictionary coder.
//
// The bit stream. Codes are packed least significant bit first. In flagged format a code is a
// flag bit, then 8 bits of literal byte (flag 0) or codeWidth bits of entry number (flag 1,
// where 0 ends the data). In plain format a code is one codeWidth-bit field v standing for the
// code v - 256: literals are stored complemented below 256, 256 ends the data, entries follow.
//
// The reader's cursor is (in, bitPosition): the byte under it is not consumed until its last
// bit has been used, so a call that stops inside a byte leaves it to be offered again. While a
// field straddles input bytes and the call runs out of input, bitPosition holds the field's
// bits still missing and bitsWanted those already gathered in currentCode.
//
// A code's string is rebuilt from its prefix chain into decodeStack (last byte first), every
// entry on the way aged usedAge, and popped through the run-length stage into the output.
// After each code but the first, the dictionary gains (or, once full, recycles) one entry: the
// previous code followed by the first byte of this code's string.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "method10.h"
#include "method10_state.h"

namespace method10Decoder {
namespace {

// The helpers of the decoding loop: inlined always, so that the scalar state stays in
// registers instead of being passed around in memory.
#define METHOD10_INLINE [[gnu::always_inline]] inline

constexpr uint8_t undefinedByte = 0xFF;
// The code width once all entries are made: entry maxEntry in plain format is 8191.
constexpr unsigned fullWidth = 13;
constexpr uint16_t allOnes = 0xFFFF;

// The scalar state while a call runs; the tables stay in the record.
struct Registers {
  unsigned codeWidth;
  unsigned widthLimit;
  unsigned flagMode;
  unsigned highestCode;
  unsigned firstByte;
  int previousCode;
  int currentCode;
  unsigned sweepPosition;
  unsigned sweepLap;
  unsigned stackDepth;
  int dictionaryHits;
  int historyPosition;
  unsigned runPending;
  unsigned runRemaining;
  unsigned runByte;
  int bitPosition;
  unsigned flagBit;
  int bitsWanted;
};

inline Registers load(const Method10State& st) {
  return Registers{st.codeWidth,  st.widthLimit,   st.flagMode,       st.highestCode,
                   st.firstByte,  st.previousCode, st.currentCode,    st.sweepPosition,
                   st.sweepLap,   st.stackDepth,   st.dictionaryHits, st.historyPosition,
                   st.runPending, st.runRemaining, st.runByte,        st.bitPosition,
                   st.flagBit,    st.bitsWanted};
}

inline void store(Method10State& st, const Registers& r, ResumeState resume) {
  st.codeWidth = static_cast<uint8_t>(r.codeWidth);
  st.widthLimit = static_cast<uint16_t>(r.widthLimit);
  st.flagMode = static_cast<uint8_t>(r.flagMode);
  st.highestCode = static_cast<uint16_t>(r.highestCode);
  st.firstByte = static_cast<uint16_t>(r.firstByte);
  st.previousCode = static_cast<int16_t>(r.previousCode);
  st.currentCode = static_cast<int16_t>(r.currentCode);
  st.sweepPosition = static_cast<uint16_t>(r.sweepPosition);
  st.sweepLap = static_cast<uint8_t>(r.sweepLap);
  st.stackDepth = static_cast<uint16_t>(r.stackDepth);
  st.dictionaryHits = static_cast<int16_t>(r.dictionaryHits);
  st.historyPosition = static_cast<int16_t>(r.historyPosition);
  st.runPending = static_cast<uint16_t>(r.runPending);
  st.runRemaining = static_cast<uint16_t>(r.runRemaining);
  st.runByte = static_cast<uint16_t>(r.runByte);
  st.bitPosition = static_cast<int16_t>(r.bitPosition);
  st.flagBit = static_cast<uint16_t>(r.flagBit);
  st.bitsWanted = static_cast<int16_t>(r.bitsWanted);
  st.resumeState = resume;
}

constexpr uint64_t byteOnes = 0x0101010101010101u;
constexpr uint64_t byteHighs = 0x8080808080808080u;

// Marks the zero bytes of v in their high bits. Bytes above the lowest zero byte may be marked
// wrongly (a borrow), the lowest mark is always exact.
inline uint64_t zeroBytes(uint64_t v) { return (v - byteOnes) & ~v & byteHighs; }

// highestCode at which codeWidth must grow: in plain format the field also carries the 256
// literals, so the limit is that much lower.
inline unsigned limitFor(unsigned codeWidth, unsigned flagMode) {
  return ((1u << codeWidth) - (flagMode ? 0u : 256u)) & 0xFFFFu;
}

// The age of an entry and the setting of one while a call holds sweepPosition and sweepLap in r
// (see ageOf in method10_state.h).
METHOD10_INLINE unsigned ageOf(const Method10State& st, const Registers& r, unsigned entry) {
  return static_cast<uint8_t>(st.entryAge[entry] - sweepPasses(r.sweepLap, r.sweepPosition, entry));
}

METHOD10_INLINE void setAge(Method10State& st, const Registers& r, unsigned entry, unsigned age) {
  st.entryAge[entry] = static_cast<uint8_t>(age + sweepPasses(r.sweepLap, r.sweepPosition, entry));
}

// The first entry in from..to whose byte in entryAge is stored (modulo 256), or 0 when there is
// none; eight entries a word.
METHOD10_INLINE unsigned firstStored(const Method10State& st, unsigned from, unsigned to,
                                     unsigned stored) {
  const uint64_t pattern = (stored & 0xFFu) * byteOnes;
  unsigned p = from;
  for (; p + 8 <= to + 1; p += 8) {
    uint64_t word;
    std::memcpy(&word, st.entryAge + p, 8);
    const uint64_t marks = zeroBytes(word ^ pattern);
    if (marks != 0) return p + (static_cast<unsigned>(std::countr_zero(marks)) >> 3);
  }
  for (; p <= to; ++p) {
    if (st.entryAge[p] == (stored & 0xFFu)) return p;
  }
  return 0;
}

// Chooses the entry to recycle: walks on from sweepPosition, ageing every entry it passes, and
// takes the first of the lowest age met; stops at the first entry whose age reaches 0 or after
// one whole round. Moving sweepPosition past an entry, and sweepLap on from maxEntry to 1, is
// what ages it: nothing is stored.
template <bool withFastPath>
METHOD10_INLINE unsigned sweep(Method10State& st, Registers& r) {
  const unsigned s = r.sweepPosition;
  if constexpr (withFastPath && std::endian::native == std::endian::little) {
    // Every age is 1 or more (see method10_state.h): the sweep stops at the first entry at 1,
    // which is then also the first of the lowest. Stored, that is sweepLap + 1 after s, and
    // sweepLap + 2 from entry 1 to s, which the sweep meets on its next lap.
    if (const unsigned p = s < maxEntry ? firstStored(st, s + 1, maxEntry, r.sweepLap + 1u) : 0) {
      r.sweepPosition = p;
      return p;
    }
    if (const unsigned p = firstStored(st, 1, s, r.sweepLap + 2u)) {
      ++r.sweepLap;
      r.sweepPosition = p;
      return p;
    }
  }
  // Ages as they stand before this sweep; a whole round ends back at s.
  unsigned best = 257;
  unsigned chosen = s;
  unsigned p = s;
  do {
    p = p == maxEntry ? 1 : p + 1;
    const unsigned age = ageOf(st, r, p);
    if (age < best) {
      chosen = p;
      best = age;
    }
    if (age == 1) break;
  } while (p != s);
  if (p <= s) ++r.sweepLap;  // went on from maxEntry to 1
  r.sweepPosition = p;
  return chosen;
}

// After every code but the member's first: the format history, the format, then the new
// entry (previousCode followed by the first byte of the current code's string).
template <bool withFastPath>
METHOD10_INLINE void updateDictionary(Method10State& st, Registers& r) {
  uint8_t& mark = st.codeHistory[r.historyPosition];
  const int entryCode = r.currentCode > 0 ? 1 : 0;
  r.dictionaryHits += entryCode - mark;
  mark = static_cast<uint8_t>(entryCode);
  r.historyPosition = r.historyPosition == historyLength - 1 ? 0 : r.historyPosition + 1;

  const unsigned wanted = r.dictionaryHits < plainFormatHits ? 1u : 0u;
  if (wanted != r.flagMode) {
    r.flagMode = wanted;
    r.widthLimit = limitFor(r.codeWidth, r.flagMode);
  }

  unsigned entry;
  if (r.highestCode < maxEntry) {
    entry = ++r.highestCode;
    if (r.highestCode >= r.widthLimit) {
      ++r.codeWidth;
      r.widthLimit = limitFor(r.codeWidth, r.flagMode);
    }
  } else {
    entry = sweep<withFastPath>(st, r);
  }
  st.prefixCode[entry] = static_cast<int16_t>(r.previousCode);
  st.suffixByte[entry] = static_cast<uint8_t>(r.firstByte);
  setAge(st, r, entry, newAge);
}

// Rebuilds the current code's string in decodeStack. The stack grows down from its end: the
// last byte is pushed first into the top slot, so the stackDepth bytes waiting are always
// decodeStack[stackSlots - stackDepth ..] in output order and can leave it in one copy.
// The fast loop also gathers the string's first 8 bytes in head (least significant first),
// the bytes pushed last, so that it can write them without reading back what it just stored.
// Returns false for damaged data: a chain that runs through an entry this member has not
// made (only an undefined code taken as prefix leads there) or one longer than decodeStack,
// which only a loop tied by recycling gives. Entries 1..highestCode have all been filled for
// this member and every prefix ever stored is a literal or an entry number, so the walk reads
// nothing else.
template <bool withFastPath>
METHOD10_INLINE bool expand(Method10State& st, Registers& r, uint64_t& head) {
  // Wide, so that the chain's loads need no widening on the way.
  ptrdiff_t code = r.currentCode;
  if (code > static_cast<ptrdiff_t>(r.highestCode)) {
    st.decodeStack[stackSlots - 1] = undefinedByte;
    r.stackDepth = 1;
    r.firstByte = allOnes;
    head = undefinedByte;
    return true;
  }
  uint8_t* const stack = st.decodeStack;
  unsigned top = stackSlots;
  uint64_t h = 0;
  // usedAge, stored lazily: one more for an entry the last sweep has passed on this lap.
  const unsigned used = usedAge + r.sweepLap;
  const ptrdiff_t sweptTo = r.sweepPosition;
  // One test per entry: 1..highestCode, with a slot left (slot 0 is kept for the literal that
  // ends the chain). Any other entry number, or no slot left, is damage.
  while (static_cast<size_t>(code - 1) < r.highestCode && top != 1) {
    st.entryAge[code] = static_cast<uint8_t>(used + (code <= sweptTo ? 1u : 0u));
    const uint8_t b = st.suffixByte[code];
    stack[--top] = b;
    if constexpr (withFastPath) h = h << 8 | b;
    code = st.prefixCode[code];
  }
  if (code > 0) return false;
  r.firstByte = static_cast<unsigned>(-1 - code);
  stack[--top] = static_cast<uint8_t>(r.firstByte);
  r.stackDepth = stackSlots - top;
  head = h << 8 | r.firstByte;
  return true;
}

// Input a fast code read may look at: bitPosition is at most 7, a code at most 1 + 13 bits,
// so a code ends within 7 + 14 = 21 bits, inside the next three bytes.
constexpr ptrdiff_t fastReadBytes = 3;

// Reads a whole code whose bits are all in in[0..2], leaving the cursor and the reader's
// fields as the step-by-step reading does. The result is the code's value (a literal as
// -1 - byte, 0 the end, else an entry).
METHOD10_INLINE int readWholeCode(const uint8_t*& in, Registers& r) {
  unsigned bits = (in[0] | in[1] << 8 | in[2] << 16) >> r.bitPosition;
  unsigned start = static_cast<unsigned>(r.bitPosition);
  unsigned width = r.codeWidth;
  int code;
  if (r.flagMode) {
    r.flagBit = bits & 1;
    bits >>= 1;
    ++start;
    width = r.flagBit ? width : 8;
    const int field = static_cast<int>(bits & ((1u << width) - 1));
    code = r.flagBit ? field : -1 - field;
  } else {
    code = static_cast<int>(bits & ((1u << width) - 1)) - 256;
  }
  const unsigned end = start + width;
  // A field reaching the end of its first byte leaves bitsWanted at the bits gathered before
  // the byte in which it ends.
  r.bitsWanted = static_cast<int>(end - (start & ~7u) >= 8 ? width - (end & 7) : width);
  in += end >> 3;
  r.bitPosition = static_cast<int>(end & 7);
  r.currentCode = code;
  return code;
}

enum class FastExit {
  margin,    // too little input or output left for another whole code: between codes
  codeRead,  // a code that needs the general path (the end, an undefined code) has been read
  pending,   // the rest of the string is in decodeStack: a marker, or too long for the room
  damaged,   // the chain of the code read is damaged: the member ends
};

// The fast loop's margins are exactly what one code may touch without a check of its own. It
// reads the code with one 4-byte load at the cursor (the code lies in its first three bytes:
// bitPosition at most 7, then at most 1 + 13 bits) and writes a string of up to 8 bytes with one
// 8-byte store at out; a longer string is copied only once the room left is known to hold it.
constexpr ptrdiff_t loopReadBytes = 4;
constexpr ptrdiff_t loopWriteBytes = 8;

// Copies a string of more than 8 bytes up to its first marker in 8-byte pieces, the last one
// ending where the string ends: nothing beyond the string is read, nothing beyond out + length
// written. Returns the bytes before the marker (length when there is none).
METHOD10_INLINE unsigned copyPlainString(const uint8_t* string, unsigned length, uint8_t* out) {
  const uint64_t markers = runMarker * byteOnes;
  for (unsigned at = 0;; at = std::min(at + 8, length - 8)) {
    uint64_t piece;
    std::memcpy(&piece, string + at, 8);
    std::memcpy(out + at, &piece, 8);
    const uint64_t marks = zeroBytes(piece ^ markers);
    if (marks != 0) return at + (static_cast<unsigned>(std::countr_zero(marks)) >> 3);
    if (at == length - 8) return length;
  }
}

// Writes a string of at most 8 bytes (in head, least significant first) that holds a marker,
// through the run-length stage, where each marker's count lies in the string and the room holds
// its run with the loop's margin behind it. The bytes before the first marker, at, are already
// written by the caller. runByte is the byte a count repeats when the string opens with a
// marker. Returns the bytes of the string taken (length when all), leaving out and runByte
// where they stand; what is not taken, from a marker on, is left to the general path.
METHOD10_INLINE unsigned writeShortRuns(uint64_t head, unsigned length, unsigned at, uint8_t*& out,
                                        const uint8_t* outEnd, unsigned& runByte) {
  const uint64_t markers = runMarker * byteOnes;
  uint8_t* o = out + at;
  if (at != 0) runByte = static_cast<uint8_t>(head >> (8 * (at - 1)));
  for (;;) {
    // A marker at at: its count is the next byte of the string, if there is one.
    if (at + 1 == length) break;
    const unsigned count = static_cast<uint8_t>(head >> (8 * (at + 1)));
    const unsigned copies = count == 0 ? 1 : count - 1;
    if (static_cast<ptrdiff_t>(copies) + loopWriteBytes > outEnd - o) break;
    const uint64_t fill = count == 0 ? markers : runByte * byteOnes;
    for (unsigned k = 0; k < copies; k += 8) std::memcpy(o + k, &fill, 8);
    o += copies;
    at += 2;
    if (at == length) break;
    // The plain bytes up to the next marker or the end of the string.
    const uint64_t rest = head >> (8 * at);
    const uint64_t marks = zeroBytes(rest ^ markers);
    const unsigned plain =
        std::min(marks ? static_cast<unsigned>(std::countr_zero(marks)) >> 3 : 8u, length - at);
    std::memcpy(o, &rest, 8);
    o += plain;
    at += plain;
    if (plain != 0) runByte = static_cast<uint8_t>(rest >> (8 * (plain - 1)));
    if (at == length) break;
  }
  out = o;
  return at;
}

// Whole codes, one after the other, while the input holds any code and the output room for
// a short string: read, expand, copy, update, without a check per byte. Runs only with no count
// pending and keeps it so: a short string runs its markers through writeShortRuns, and what
// that leaves, like a long string with a marker, goes to the general path. The scalar
// state is in f, a copy that stays in registers. bitsWanted and flagBit are not kept up to
// date here: they only matter inside the reading of one code, which this loop does whole.
// Once the dictionary is full (full), highestCode stays maxEntry and codeWidth fullWidth: the
// loop takes them as constants, which leaves their registers to the rest of its state.
template <bool full>
METHOD10_INLINE FastExit fastCodes(Method10State& st, Registers& r, const uint8_t*& inRef,
                                   const uint8_t* inEnd, uint8_t*& outRef, uint8_t* outEnd) {
  if (inEnd - inRef < loopReadBytes || outEnd - outRef < loopWriteBytes) return FastExit::margin;
  Registers f = r;
  // The reader's cursor as one count of bits from inRef, one register instead of two.
  const uint8_t* const inBase = inRef;
  size_t bitAt = static_cast<size_t>(f.bitPosition);
  const size_t bitLast = 8 * static_cast<size_t>(inEnd - loopReadBytes - inBase) + 7;
  uint8_t* out = outRef;
  uint8_t* const outLast = outEnd - loopWriteBytes;
  FastExit exit = FastExit::margin;
  const uint64_t markers = runMarker * byteOnes;
  // The byte a count repeats is the last one written, except after a count of 0 (a 0x90
  // written): strings with markers leave it here, with the place they ended.
  uint8_t* runsEnd = out;
  unsigned runsByte = f.runByte;
  do {
    if constexpr (full) {
      f.highestCode = maxEntry;
      f.codeWidth = fullWidth;
    }
    uint32_t word;
    std::memcpy(&word, inBase + (bitAt >> 3), 4);
    unsigned bits = word >> (bitAt & 7);
    int code;
    if (f.flagMode) {
      // Flag 1: codeWidth bits of entry number; flag 0: 8 bits of literal byte, -1 - byte.
      const unsigned flag = bits & 1;
      const unsigned width = flag ? f.codeWidth : 8;
      code = static_cast<int>((bits >> 1) & ((1u << width) - 1)) ^ (static_cast<int>(flag) - 1);
      bitAt += 1 + width;
    } else {
      code = static_cast<int>(bits & ((1u << f.codeWidth) - 1)) - 256;
      bitAt += f.codeWidth;
    }
    f.currentCode = code;
    if (code == endCode || code > static_cast<int>(f.highestCode)) {
      exit = FastExit::codeRead;
      break;
    }
    uint64_t head;
    if (!expand<true>(st, f, head)) {
      exit = FastExit::damaged;
      break;
    }
    // A short string leaves from head in one store, which may reach past the string but not
    // past the loop's margin; a longer one is copied from the stack where the room holds it.
    // Markers and counts of a short string are worked here where the room allows; the rest of
    // it from a marker on, and a long string the room may not hold, is left on the stack to the
    // general path, which stops where the space ends.
    const unsigned length = f.stackDepth;
    if (length <= 8) {
      const uint64_t marks = zeroBytes(head ^ markers);
      const unsigned plain = marks ? static_cast<unsigned>(std::countr_zero(marks)) >> 3 : 8;
      std::memcpy(out, &head, 8);
      if (plain < length) {
        unsigned runByte = out == runsEnd ? runsByte : out[-1];
        const unsigned taken = writeShortRuns(head, length, plain, out, outEnd, runByte);
        runsEnd = out;
        runsByte = runByte;
        if (taken < length) {
          f.stackDepth = length - taken;
          exit = FastExit::pending;
          break;
        }
      } else {
        out += length;
      }
    } else {
      if (length > static_cast<unsigned>(outEnd - out)) {
        exit = FastExit::pending;
        break;
      }
      const unsigned plain = copyPlainString(st.decodeStack + stackSlots - length, length, out);
      out += plain;
      if (plain < length) {
        f.stackDepth = length - plain;
        exit = FastExit::pending;
        break;
      }
    }
    f.stackDepth = 0;
    if (f.previousCode != 0) updateDictionary<true>(st, f);
    f.previousCode = code;
  } while (bitAt <= bitLast && out <= outLast);
  f.bitPosition = static_cast<int>(bitAt & 7);
  f.runByte = out == runsEnd ? runsByte : out[-1];
  r = f;
  inRef = inBase + (bitAt >> 3);
  outRef = out;
  return exit;
}

template <bool withFastPath>
uint16_t run(const uint8_t* input, uint16_t* inputCount, uint8_t* output, uint16_t* outputSpace,
             uint8_t* workArea, uint16_t lastChunk) {
  Method10State& st = stateOf(workArea);
  Registers r = load(st);
  const uint8_t* in = input;
  const uint8_t* const inEnd = input + *inputCount;
  uint8_t* out = output;
  uint8_t* const outEnd = output + *outputSpace;

  // Every way out goes through one of the three exits behind the state machine: suspended
  // (result 0, state saved at resume), needInput (no byte left where one is needed) and
  // finished (result 1).
  ResumeState resume = betweenCodes;

  switch (st.resumeState) {
    case betweenCodes:
    nextCode:
      if (out == outEnd) {
        if (in == inEnd && lastChunk) goto finished;
        resume = betweenCodes;
        goto suspended;
      }
      if constexpr (withFastPath && std::endian::native == std::endian::little) {
        if (!r.runPending) {
          const FastExit exit = r.highestCode == maxEntry
                                    ? fastCodes<true>(st, r, in, inEnd, out, outEnd)
                                    : fastCodes<false>(st, r, in, inEnd, out, outEnd);
          switch (exit) {
            case FastExit::margin: break;
            case FastExit::codeRead: goto codeInterpreted;
            case FastExit::pending: goto popString;
            case FastExit::damaged: goto finished;
          }
          if (out == outEnd) goto nextCode;
        }
      }
      r.bitsWanted = static_cast<int>(r.codeWidth);
      if constexpr (withFastPath) {
        // The whole code is in the input: read it in one go.
        if (inEnd - in >= fastReadBytes) {
          readWholeCode(in, r);
          goto codeInterpreted;
        }
      }
      if (!r.flagMode) goto fieldFirstPart;
      [[fallthrough]];

    case flagBit:
      if (in == inEnd) {
        resume = flagBit;
        goto needInput;
      }
      r.flagBit = (*in >> r.bitPosition) & 1u;
      if (!r.flagBit) r.bitsWanted = 8;
      if (++r.bitPosition == 8) {
        r.bitPosition = 0;
        ++in;
      }
      [[fallthrough]];

    case fieldStart:
    // The formatter would part the label from its block.
    // clang-format off
    fieldFirstPart: {
      // clang-format on
      if (in == inEnd) {
        resume = fieldStart;
        goto needInput;
      }
      const int unused = 8 - r.bitPosition;
      if (unused > r.bitsWanted) {
        r.currentCode = static_cast<int>((*in >> r.bitPosition) & ((1u << r.bitsWanted) - 1));
        r.bitPosition += r.bitsWanted;
        goto fieldComplete;
      }
      r.currentCode = *in++ >> r.bitPosition;
      r.bitPosition = r.bitsWanted - unused;  // bits still missing
      r.bitsWanted = unused;                  // bits gathered
      if (r.bitPosition < 8) goto fieldLastPart;
    }
      [[fallthrough]];

    case fieldMiddle:
      if (in == inEnd) {
        resume = fieldMiddle;
        goto needInput;
      }
      r.currentCode |= *in++ << r.bitsWanted;
      r.bitsWanted += 8;
      r.bitPosition -= 8;
      [[fallthrough]];

    case fieldEnd:
    fieldLastPart:
      if (r.bitPosition != 0) {
        if (in == inEnd) {
          resume = fieldEnd;
          goto needInput;
        }
        // This byte stays unconsumed: bitPosition now counts the bits used of it.
        r.currentCode |= (*in & ((1u << r.bitPosition) - 1)) << r.bitsWanted;
      }

    fieldComplete:
      if (r.flagMode) {
        if (!r.flagBit) r.currentCode = -1 - r.currentCode;
      } else {
        r.currentCode -= 256;
      }
      goto codeInterpreted;  // where the fast reads join

    codeInterpreted:
      if (r.currentCode == endCode) goto finished;
      {
        uint64_t head;
        if (!expand<false>(st, r, head)) goto finished;
      }
      [[fallthrough]];

    case popping:
    popString:
      while (r.stackDepth != 0) {
        if (out == outEnd) {
          resume = popping;
          goto suspended;
        }
        const uint8_t* const string = st.decodeStack + stackSlots - r.stackDepth;
        if (!r.runPending) {
          // Plain bytes leave in one copy, up to a marker or the end of the space: n bounds
          // both the read from the stack and the write to the output.
          const size_t n = std::min<size_t>(r.stackDepth, static_cast<size_t>(outEnd - out));
          const void* marker = std::memchr(string, runMarker, n);
          const size_t plain = marker ? static_cast<const uint8_t*>(marker) - string : n;
          if (plain != 0) {
            std::memcpy(out, string, plain);
            out += plain;
            r.stackDepth -= static_cast<unsigned>(plain);
            r.runByte = out[-1];
            continue;
          }
          --r.stackDepth;
          r.runPending = 1;
          continue;
        }
        // The byte after a marker is its count, whatever its value.
        const unsigned count = *string;
        --r.stackDepth;
        r.runPending = 0;
        if (count == 0) {
          *out++ = runMarker;
          continue;
        }
        r.runRemaining = count - 1;
        goto writeCopies;
      }
      if (r.previousCode != 0) updateDictionary<withFastPath>(st, r);
      r.previousCode = r.currentCode;
      goto nextCode;

    case runCopies:
    // The formatter would part the label from its block.
    // clang-format off
    writeCopies: {
      // clang-format on
      const unsigned n = std::min<unsigned>(r.runRemaining, static_cast<unsigned>(outEnd - out));
      std::fill(out, out + n, static_cast<uint8_t>(r.runByte));
      out += n;
      r.runRemaining -= n;
      if (r.runRemaining != 0) {
        resume = runCopies;
        goto suspended;
      }
      goto popString;
    }

    default:
      // Not a state this decoder stores: end the member rather than guess.
      goto finished;
  }

needInput:
  // On the last chunk the member ends here; a partly read code is dropped.
  if (lastChunk) goto finished;
suspended:
  // Result 0: everything in the record, counts as far as we got.
  store(st, r, resume);
  *inputCount = static_cast<uint16_t>(in - input);
  *outputSpace = static_cast<uint16_t>(out - output);
  return 0;
finished:
  // Result 1: all given input counts as consumed; nothing is stored.
  *outputSpace = static_cast<uint16_t>(out - output);
  return 1;
}

}  // namespace

uint16_t workAreaSize() { return sizeof(Method10State); }

void init(uint8_t* workArea) {
  Method10State& st = stateOf(workArea);
  st.codeWidth = 1;
  st.widthLimit = 2;
  st.flagMode = 1;
  st.highestCode = 0;
  st.previousCode = 0;
  st.sweepPosition = 1;
  st.sweepLap = 0;
  st.stackDepth = 0;
  st.dictionaryHits = 0;
  st.historyPosition = 0;
  st.runPending = 0;
  // A count met before any plain byte repeats 0, not whatever an earlier member left here.
  st.runByte = 0;
  st.bitPosition = 0;
  st.resumeState = betweenCodes;
  std::fill(st.codeHistory, st.codeHistory + historyLength, uint8_t{0});
}

uint16_t decode(const uint8_t* input, uint16_t* inputCount, uint8_t* output, uint16_t* outputSpace,
                uint8_t* workArea, uint16_t lastChunk) {
  return run<true>(input, inputCount, output, outputSpace, workArea, lastChunk);
}

uint16_t decodeWithoutFastPath(const uint8_t* input, uint16_t* inputCount, uint8_t* output,
                               uint16_t* outputSpace, uint8_t* workArea, uint16_t lastChunk) {
  return run<false>(input, inputCount, output, outputSpace, workArea, lastChunk);
}

}  // namespace method10Decoder
