// Method-11 decoder: a code tree read from the member's head, then literals, matches and an end
// symbol coded with it, matches reaching back over an 8192-byte history that starts as spaces.
//
// Bits. The stream is read from bit 0 of each byte upward. The state machine keeps up to 16
// pending bits in bitBuffer (next bit in bit 0) and refills it by fixed rules: in the tree walk
// two bytes (or the last one) only once the buffer is empty, and one byte before a distance part
// whenever fewer bits are valid than the part needs. How many bytes
// are held in the buffer at a stop decides the consumed count, so the fast path reproduces this
// accounting bit for bit (see runFastLoop).
//
// History. A call writes its output into history, right behind the window (the 8192 bytes before
// the call's first output byte), and hands it over at the end; a match reads its source from
// that one run of bytes, whether it lies in this call's output or before it. Once too little
// room is left behind the window, the window moves back to history's start.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "method11.h"
#include "method11_codes.h"
#include "method11_state.h"

namespace method11Decoder {
namespace {

constexpr uint8_t spaceByte = 0x20;
constexpr unsigned longestMatch = 255;
constexpr unsigned tableMask = (1u << tableBits) - 1;

// What runTreePhase returns besides the results 0 and 1.
constexpr int treeComplete = 2;

// The hot fields of a call, loaded at entry and stored back at every exit by storeCursor.
struct Cursor {
  const uint8_t* in;
  const uint8_t* inEnd;
  uint8_t* outBegin;
  uint8_t* out;
  uint8_t* outEnd;
  uint32_t bitBuffer;
  int bitCount;
  // The top bits of bitBuffer that were counted as valid beyond the data (zero bits), when the
  // input ran out with lastChunk set before a distance part. They never decide a symbol.
  int bitsBeyondData;
  bool lastChunk;
  uint16_t outputCount;
};

Cursor loadCursor(const Method11State& s, const Method11Tables& t, const uint8_t* input,
                  uint16_t inputCount, uint8_t* output, uint16_t outputSpace, uint16_t lastChunk) {
  return Cursor{
      input,       input + inputCount, output,           output,         output + outputSpace,
      s.bitBuffer, s.bitCount,         t.bitsBeyondData, lastChunk != 0, s.outputCount};
}

void storeCursor(Method11State& s, Method11Tables& t, const Cursor& c) {
  s.bitBuffer = static_cast<uint16_t>(c.bitBuffer);
  s.bitCount = static_cast<int8_t>(c.bitCount);
  t.bitsBeyondData = static_cast<uint8_t>(c.bitsBeyondData);
}

// n of the lowBitCount rule at the current output position.
inline uint32_t positionCount(const Cursor& c) {
  return uint32_t{c.outputCount} + static_cast<uint32_t>(c.out - c.outBegin);
}

inline void takeBits(Cursor& c, unsigned count) {
  c.bitBuffer >>= count;
  c.bitCount -= static_cast<int>(count);
  // Real bits are used first; what was counted beyond the data is always on top.
  if (c.bitsBeyondData > c.bitCount) c.bitsBeyondData = c.bitCount;
}

// Makes sure `needed` bits are valid before a distance part, appending one input byte if not.
// With no input left and lastChunk set, eight zero bits are counted instead. Returns false when
// the call must stop for input.
inline bool ensureDistanceBits(Cursor& c, int needed) {
  if (c.bitCount >= needed) return true;
  if (c.in < c.inEnd) {
    c.bitBuffer |= uint32_t{*c.in++} << c.bitCount;
    c.bitCount += 8;
    return true;
  }
  if (!c.lastChunk) return false;
  c.bitCount += 8;
  c.bitsBeyondData += 8;
  return true;
}

// A match copied exactly, as a forward copy: nothing beyond the match is touched. out lies
// behind the window and distance is at most 8192, so the source never lies before its start.
void copyMatchExact(uint8_t* out, unsigned distance, unsigned length) {
  const uint8_t* from = out - distance;
  if (distance >= length) {
    std::memcpy(out, from, length);
  } else {
    for (unsigned i = 0; i < length; ++i) out[i] = from[i];
  }
}

// Turns the slots read into their final form and checks that the tree can be walked safely:
// every link names a pair inside the tree (not the last slot) and every leaf a symbol of the
// alphabet. Returns false for a damaged tree.
bool finishTree(Method11State& s) {
  const uint16_t count = s.nodeCount;
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t entry = s.nodes[i];
    if (entry < count) {
      if (entry == count - 1) return false;
    } else {
      const unsigned symbol = entry - count;
      if (symbol > largestSymbol) return false;
      s.nodes[i] = static_cast<uint16_t>(leafFlag | symbol);
    }
  }
  return true;
}

// Fills symbolTable by walking every path of up to tableBits bits from the root. Depth is bounded
// by tableBits, so links that loop cannot keep it going; every index is written exactly once.
void buildSymbolTable(const Method11State& s, Method11Tables& t) {
  struct Pending {
    uint16_t pair;
    uint16_t code;
    unsigned depth;
  };
  // One pending pair per depth at most, plus the sibling just pushed.
  Pending stack[tableBits + 2];
  unsigned top = 0;
  stack[top++] = Pending{static_cast<uint16_t>(s.nodeCount - 2), 0, 0};
  while (top > 0) {
    const Pending p = stack[--top];
    for (unsigned bit = 0; bit < 2; ++bit) {
      const uint16_t entry = s.nodes[p.pair + bit];
      const unsigned depth = p.depth + 1;
      const unsigned code = p.code | (bit << p.depth);
      if (entry & leafFlag) {
        const auto leaf = static_cast<uint16_t>(((entry & ~leafFlag) << symbolShift) | depth);
        for (unsigned i = code; i <= tableMask; i += 1u << depth) t.symbolTable[i] = leaf;
      } else if (depth == tableBits) {
        t.symbolTable[code] = longCode;
      } else {
        stack[top++] = Pending{entry, static_cast<uint16_t>(code), depth};
      }
    }
  }
}

// Tree phase, states 0 to 3. Returns 0 (stopped for input), 1 (member ended) or treeComplete
// with the cursor on the first bit of the coded data.
int runTreePhase(Method11State& s, Method11Tables& t, Cursor& c) {
  uint32_t carry = 0;      // input bytes taken and not wholly used, first in the low byte
  unsigned carryBits = 0;  // 8 per byte in carry
  unsigned offset = 0;     // bits of carry's first byte already used
  unsigned width = 0;
  switch (s.stateCode) {
    case beforeNodeCount:
      if (c.in == c.inEnd) return c.lastChunk ? 1 : 0;
      s.nodeCountLow = *c.in++;
      [[fallthrough]];
    case insideNodeCount: {
      if (c.in == c.inEnd) {
        if (c.lastChunk) return 1;
        s.stateCode = insideNodeCount;
        return 0;
      }
      const auto count = static_cast<uint16_t>(s.nodeCountLow | (*c.in++ << 8));
      // Above 629 is refused by the format; below 2 there is no root pair.
      if (count > maxNodeCount || count < 2) return 1;
      s.nodeCount = count;
      s.entriesLeft = count;
    }
      [[fallthrough]];
    case beforeEntryWidth:
      if (c.in == c.inEnd) {
        if (c.lastChunk) return 1;
        s.stateCode = beforeEntryWidth;
        return 0;
      }
      width = *c.in++;
      if (width == 0 || width > 16) return 1;
      break;
    case insideEntries:
      width = s.entryWidth;
      carryBits = s.carriedBytes * 8u;
      offset = static_cast<unsigned>(c.bitCount);
      if (width == 0 || width > 16 || carryBits > 16 || offset > 7 || offset > carryBits ||
          s.nodeCount < 2 || s.nodeCount > maxNodeCount || s.entriesLeft > s.nodeCount)
        return 1;
      carry = carryBits == 0 ? 0 : c.bitBuffer & ((1u << carryBits) - 1);
      break;
    default: return 1;
  }

  uint16_t remaining = s.entriesLeft;
  const uint32_t entryMask = (1u << width) - 1;
  while (remaining > 0) {
    // Fewer than width + 8 bits are ever held here, so carry never passes 24 + 8 bits.
    while (carryBits - offset < width && c.in < c.inEnd) {
      carry |= uint32_t{*c.in++} << carryBits;
      carryBits += 8;
    }
    if (carryBits - offset < width) {
      if (c.lastChunk) return 1;
      // Fewer than 16 bits beyond the offset: at most two bytes to carry.
      s.entryWidth = static_cast<uint8_t>(width);
      s.carriedBytes = static_cast<uint8_t>(carryBits / 8);
      s.entriesLeft = remaining;
      s.stateCode = insideEntries;
      c.bitBuffer = carry;
      c.bitCount = static_cast<int>(offset);
      return 0;
    }
    s.nodes[s.nodeCount - remaining] = static_cast<uint16_t>((carry >> offset) & entryMask);
    --remaining;
    offset += width;
    const unsigned usedBytes = offset / 8;
    carry >>= usedBytes * 8;
    carryBits -= usedBytes * 8;
    offset %= 8;
  }

  if (!finishTree(s)) return 1;
  std::memset(s.history + s.historyEnd - windowSize, spaceByte, windowSize);
  buildSymbolTable(s, t);
  // The coded data starts at the bit behind the last entry: fewer than 8 bits are left here.
  c.bitBuffer = (carry >> offset) & ((1u << (carryBits - offset)) - 1);
  c.bitCount = static_cast<int>(carryBits - offset);
  c.bitsBeyondData = 0;
  return treeComplete;
}

// The fast path needs, at the start of every iteration, 8 bytes of input for the one 64-bit load
// that tops the accumulator up to 56 bits or more. An iteration then takes at most tableBits
// (code; longer codes are left to the state machine) + 8 (upper part) + 7 (low part) = 27 bits,
// so enough valid bits are left for the next symbol's table lookup before the next load; and the
// state machine's own buffer never holds more than 16 of the bits still loaded, so every byte it
// would have taken is among those loaded (see runFastLoop).
//
// Output: every iteration starts with 2 bytes of space or more, so a literal never fills it (with
// 1 left the state machine stops in afterLiteral after the literal, which it then does itself).
// A match is checked once its code is known and before anything is taken: it needs its length + 1
// bytes (the state machine's own rule), else it is left to the state machine. Its 8-byte moves
// may write past the space into history's slack (copyMatchFast).
constexpr ptrdiff_t fastInputMargin = 8;
constexpr ptrdiff_t fastLiteralSpace = 2;
static_assert(tableBits + 8 + 7 + tableBits <= 56);

inline uint64_t loadLittleEndian64(const uint8_t* p) {
  uint64_t value;
  std::memcpy(&value, p, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

inline void copyWord(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 8); }

// distanceUpperLookup and distanceUpperLength in one lookup, for a given count of low bits: the
// bits the whole distance takes (the upper part's code and the low bits) in bits 0 to 3, so
// that the entry itself serves as a shift count, and the upper part from bit 8 on.
constexpr std::array<uint16_t, 256> makeUpperEntries(unsigned lowBits) {
  std::array<uint16_t, 256> entries{};
  for (unsigned i = 0; i < 256; ++i) {
    const unsigned upper = distanceUpperLookup[i];
    entries[i] = static_cast<uint16_t>((upper << 8) | (distanceUpperLength[upper] + lowBits));
  }
  return entries;
}
constexpr std::array<uint16_t, 256> upperEntries = makeUpperEntries(0);
// Once every distance has 7 low bits.
constexpr std::array<uint16_t, 256> upperEntriesFull = makeUpperEntries(7);

// Where the state machine's bit count stands after walking a code of `length` bits from `count`
// valid bits: it refills 16 bits each time the buffer is empty and a bit is needed, so the count
// goes down by length modulo 16. count is at most 16 and length at least 1, so a count that did
// not need a refill is below 16 and the low four bits of the difference give both cases without
// a branch.
inline unsigned bitsAfterWalk(unsigned count, unsigned length) { return (count - length) & 15u; }

// A match inside the fast loop, with at least length + 1 bytes of space before outEnd. The
// source is out - distance inside history (one run of bytes, see Method11State).
// distance 8 or more: 8-byte moves, each reading 8 bytes that lie wholly before the 8 it writes
// (already final); the first two are made whatever the length, so a match writes at most
// 16 - 3 = 13 bytes past its end, 12 past outEnd, and a longer one at most 7: all inside
// history's slack, and the bytes past the match are rewritten before they are handed over.
// Shorter distances: a run of one byte, or bytes one by one; exact.
inline void copyMatchFast(uint8_t* out, unsigned distance, unsigned length) {
  static_assert(historySlack >= 12);
  const uint8_t* from = out - distance;
  if (distance >= 8) {
    copyWord(out, from);
    copyWord(out + 8, from + 8);
    for (unsigned i = 16; i < length; i += 8) copyWord(out + i, from + i);
  } else if (distance == 1) {
    std::memset(out, *from, length);
  } else {
    for (unsigned i = 0; i < length; ++i) out[i] = from[i];
  }
}

// Decodes whole symbols while the margins hold, starting and ending at a symbol start; leaves the
// end symbol and codes longer than tableBits to the state machine.
//
// A 64-bit accumulator (acc, accBits) runs ahead of the state machine's 16-bit buffer, whose bit
// count it tracks in plainBits by the state machine's own refill rules. acc always holds the
// state machine's valid bits at its bottom plus whole bytes beyond them: accBits - plainBits is a
// multiple of 8, at least 0, and those bytes are handed back to the input on the way out, so the
// counts and bitBuffer end exactly where the state machine would have them.
//
// The next symbol's table entry is looked up as soon as the current symbol's bits are taken,
// from the bits already held, so that the lookup does not wait for the load that follows. The
// table entries and the upper part's entries are their own shift counts, so that from one
// symbol's lookup to the next there are only shifts (two for a match) and the lookups.
//
// With fullHistory (n of the lowBitCount rule at 4096 or more for the whole call, as it is once
// a member has produced 4036 bytes) every distance has 7 low bits.
template <bool fullHistory>
void runFastLoop(const Method11Tables& t, Cursor& c) {
  const uint16_t* const table = t.symbolTable;
  const uint8_t* in = c.in;
  const uint8_t* const inLast = c.inEnd - fastInputMargin;  // the last start with 8 bytes left
  uint8_t* out = c.out;
  uint8_t* const outEnd = c.outEnd;
  uint8_t* const outLast = outEnd - fastLiteralSpace;  // the last start with 2 bytes of space
  // n of the lowBitCount rule is countBase + out.
  const uintptr_t countBase = uintptr_t{c.outputCount} - reinterpret_cast<uintptr_t>(c.outBegin);
  uint64_t acc = c.bitBuffer;
  unsigned accBits = static_cast<unsigned>(c.bitCount);
  unsigned plainBits = accBits;

  // Bits above accBits are either zero or the true bits of the next byte, so or-ing a load in
  // again is harmless; accBits becomes 56 to 63.
  acc |= loadLittleEndian64(in) << accBits;
  in += (63 - accBits) >> 3;
  accBits |= 56;
  uint32_t entry = table[acc & tableMask];
  for (;;) {
    if (entry < (256u << symbolShift)) {
      // A literal; the loop's condition left at least fastLiteralSpace bytes. The entry is its
      // own shift count.
      acc >>= entry & 63;
      accBits -= entry & 63;
      plainBits = bitsAfterWalk(plainBits, entry);
      *out++ = static_cast<uint8_t>(entry >> symbolShift);
    } else if (entry & longCode) [[unlikely]] {
      // A code longer than the table's bits (the encoder writes none) is left to the state
      // machine's walk; the loop starts again behind it.
      break;
    } else {
      const unsigned symbol = entry >> symbolShift;
      if (symbol == endSymbol) break;
      const unsigned length = symbol - lengthSymbolBias;
      if (outEnd - out <= static_cast<ptrdiff_t>(length)) break;
      const unsigned codeLength = entry & 63;
      // acc moves past the code and then past the whole distance, by what the two lookups say.
      const uint64_t distanceBits = acc >> codeLength;
      const unsigned upperEntry =
          (fullHistory ? upperEntriesFull : upperEntries)[distanceBits & 0xFF];
      const unsigned upper = upperEntry >> 8;
      const unsigned distanceLength = upperEntry & 63;
      acc = distanceBits >> distanceLength;
      unsigned lowBits;
      unsigned low;
      if constexpr (fullHistory) {
        lowBits = 7;
        low = static_cast<unsigned>(distanceBits >> (distanceLength - 7)) & 0x7F;
        // The state machine's count: the walk leaves 0 to 15 bits, the byte appended before
        // the upper part when fewer than 8 are left makes that 8 + (count mod 8), the upper
        // part's 3 to 8 bits leave 0 to 12, and the byte before the 7 low bits when fewer are
        // left and the low bits themselves leave that + 1 modulo 8: in all, the count goes down
        // by the match's bits modulo 8.
        plainBits = (plainBits - codeLength - distanceLength) & 7;
      } else {
        lowBits = lowBitCount(static_cast<uint32_t>(countBase + reinterpret_cast<uintptr_t>(out)));
        low = static_cast<unsigned>(distanceBits >> distanceLength) & ((1u << lowBits) - 1);
        acc >>= lowBits;
        // The state machine's count: the walk, one byte before the upper part if fewer than 8
        // bits are left, one before the low part if fewer than lowBits are left.
        plainBits = bitsAfterWalk(plainBits, codeLength);
        if (plainBits < 8) plainBits += 8;
        plainBits -= distanceLength;
        if (plainBits < lowBits) plainBits += 8;
        plainBits -= lowBits;
      }
      accBits -= codeLength + distanceLength + (fullHistory ? 0 : lowBits);
      copyMatchFast(out, (upper << lowBits) + low + 1, length);
      out += length;
    }
    entry = table[acc & tableMask];
    if (in > inLast || out > outLast) break;
    acc |= loadLittleEndian64(in) << accBits;
    in += (63 - accBits) >> 3;
    accBits |= 56;
  }
  in -= (accBits - plainBits) / 8;
  c.in = in;
  c.out = out;
  c.bitBuffer = static_cast<uint32_t>(acc & ((uint64_t{1} << plainBits) - 1));
  c.bitCount = static_cast<int>(plainBits);
}

// Decoding phase, from a symbol start or from the stop in resumeState (insideWalk to
// beforeLowBits). Returns 0 with the stop recorded in the record, or 1.
template <bool useFastPath>
int runDecodingPhase(Method11State& s, const Method11Tables& t, Cursor& c, uint8_t resumeState) {
  enum class Step { symbolStart, walk, distanceBits, spaceTest, lowBits };
  // Set by the tree phase of this member; anything else means a record that was not prepared.
  if (s.nodeCount < 2 || s.nodeCount > maxNodeCount) return 1;
  const auto root = static_cast<uint16_t>(s.nodeCount - 2);
  uint16_t pair = root;
  unsigned length = 0;
  unsigned upper = 0;
  unsigned lowBits = 0;
  Step step = Step::symbolStart;
  switch (resumeState) {
    case insideWalk:
      pair = s.walkPair;
      if (pair > root) return 1;
      // A literal needs a byte of space; an empty space (never offered by the loop) waits here.
      if (c.out == c.outEnd) return 0;
      step = Step::walk;
      break;
    case afterLiteral: break;
    case beforeMatch:
    case beforeDistance:
      length = s.matchLength;
      if (length < 3 || length > longestMatch) return 1;
      step = resumeState == beforeMatch ? Step::spaceTest : Step::distanceBits;
      break;
    case beforeLowBits:
      upper = s.upperPart & 0x3F;
      lowBits = s.lowBits & 7;
      length = s.matchLength;
      if (length < 3 || length > longestMatch) return 1;
      // The space was tested when the match began; a caller that now offers less than the
      // match (the loop never does) finds the call waiting here instead of an overrun.
      if (static_cast<size_t>(c.outEnd - c.out) < length) return 0;
      step = Step::lowBits;
      break;
    default: return 1;
  }

  for (;;) {
    switch (step) {
      case Step::symbolStart:
        if constexpr (useFastPath) {
          if (c.bitsBeyondData == 0 && c.inEnd - c.in >= fastInputMargin &&
              c.outEnd - c.out >= fastLiteralSpace) {
            if (c.outputCount >= 4096)
              runFastLoop<true>(t, c);
            else
              runFastLoop<false>(t, c);
          }
        }
        if (c.out == c.outEnd) {
          // Only an empty space offered at the start of a call gets here.
          s.stateCode = afterLiteral;
          return 0;
        }
        pair = root;
        [[fallthrough]];
      case Step::walk: {
        unsigned symbol;
        for (;;) {
          if (c.bitCount == c.bitsBeyondData) {
            // Only bits counted beyond the data are left: the member ends here.
            if (c.bitCount > 0) return 1;
            const ptrdiff_t left = c.inEnd - c.in;
            if (left >= 2) {
              c.bitBuffer = uint32_t{c.in[0]} | (uint32_t{c.in[1]} << 8);
              c.bitCount = 16;
              c.in += 2;
            } else if (left == 1) {
              c.bitBuffer = *c.in++;
              c.bitCount = 8;
            } else if (c.lastChunk) {
              return 1;
            } else {
              s.walkPair = pair;
              s.stateCode = insideWalk;
              return 0;
            }
          }
          const unsigned bit = c.bitBuffer & 1;
          c.bitBuffer >>= 1;
          --c.bitCount;
          // Checked links stop at nodeCount - 2, so pair + bit stays inside the tree.
          const uint16_t entry = s.nodes[pair + bit];
          if (entry & leafFlag) {
            symbol = entry & ~leafFlag & 0xFFFFu;
            break;
          }
          pair = entry;
        }
        if (symbol < 256) {
          *c.out++ = static_cast<uint8_t>(symbol);
          if (c.out == c.outEnd) {
            s.stateCode = afterLiteral;
            return 0;
          }
          step = Step::symbolStart;
          continue;
        }
        if (symbol == endSymbol) return 1;
        length = symbol - lengthSymbolBias;
      }
        [[fallthrough]];
      case Step::distanceBits:
        if (!ensureDistanceBits(c, 8)) {
          s.matchLength = static_cast<uint16_t>(length);
          s.stateCode = beforeDistance;
          return 0;
        }
        [[fallthrough]];
      case Step::spaceTest:
        if (static_cast<size_t>(c.outEnd - c.out) <= length) {
          s.matchLength = static_cast<uint16_t>(length);
          s.stateCode = beforeMatch;
          return 0;
        }
        upper = distanceUpperLookup[c.bitBuffer & 0xFF];
        takeBits(c, distanceUpperLength[upper]);
        lowBits = lowBitCount(positionCount(c));
        [[fallthrough]];
      case Step::lowBits: {
        if (!ensureDistanceBits(c, static_cast<int>(lowBits))) {
          s.upperPart = static_cast<uint8_t>(upper);
          s.lowBits = static_cast<uint8_t>(lowBits);
          s.matchLength = static_cast<uint16_t>(length);
          s.stateCode = beforeLowBits;
          return 0;
        }
        const unsigned low = c.bitBuffer & ((1u << lowBits) - 1);
        takeBits(c, lowBits);
        // At most 63 * 128 + 127 + 1 = 8192: never before window's first byte.
        const unsigned distance = (upper << lowBits) + low + 1;
        // The space test left more than length bytes.
        copyMatchExact(c.out, distance, length);
        c.out += length;
        step = Step::symbolStart;
        continue;
      }
    }
  }
}

template <bool useFastPath>
uint16_t decodeCall(const uint8_t* input, uint16_t* inputCount, uint8_t* output,
                    uint16_t* outputSpace, uint8_t* workArea, uint16_t lastChunk) {
  Method11State& s = stateOf(workArea);
  Method11Tables& t = tablesOf(workArea);
  // The call writes into history, which has room for the largest space the loop offers.
  // A record that init did not prepare ends the member.
  if (s.historyEnd < windowSize || s.historyEnd > historyLimit) {
    s.historyEnd = windowSize;
    s.stateCode = memberEnded;
  }
  const auto space = std::min<uint16_t>(*outputSpace, decoders::maxOutputSpace);
  Cursor c = loadCursor(s, t, input, *inputCount, s.history + s.historyEnd, space, lastChunk);

  int result;
  if (s.stateCode <= insideEntries) {
    result = runTreePhase(s, t, c);
    if (result == treeComplete) result = runDecodingPhase<useFastPath>(s, t, c, afterLiteral);
  } else {
    result = runDecodingPhase<useFastPath>(s, t, c, s.stateCode);
  }

  storeCursor(s, t, c);
  const auto produced = static_cast<size_t>(c.out - c.outBegin);
  if (produced != 0) std::memcpy(output, c.outBegin, produced);
  *inputCount = static_cast<uint16_t>(c.in - input);
  *outputSpace = static_cast<uint16_t>(produced);
  s.outputCount = static_cast<uint16_t>(std::min<size_t>(0xFFFF, s.outputCount + produced));
  if (result != 0) {
    s.stateCode = memberEnded;
    return 1;
  }
  // The window now ends behind this call's output.
  s.historyEnd = static_cast<uint16_t>(s.historyEnd + produced);
  if (s.historyEnd > historyLimit) {
    std::memmove(s.history, s.history + s.historyEnd - windowSize, windowSize);
    s.historyEnd = windowSize;
  }
  return 0;
}

}  // namespace

void init(uint8_t* workArea) {
  Method11State& s = stateOf(workArea);
  s.stateCode = beforeNodeCount;
  s.bitCount = 0;
  s.nodeCount = 0;
  s.outputCount = outputCountStart;
  s.historyEnd = windowSize;
  tablesOf(workArea).bitsBeyondData = 0;
}

uint16_t decode(const uint8_t* input, uint16_t* inputCount, uint8_t* output, uint16_t* outputSpace,
                uint8_t* workArea, uint16_t lastChunk) {
  return decodeCall<true>(input, inputCount, output, outputSpace, workArea, lastChunk);
}

uint16_t decodeWithoutFastPath(const uint8_t* input, uint16_t* inputCount, uint8_t* output,
                               uint16_t* outputSpace, uint8_t* workArea, uint16_t lastChunk) {
  return decodeCall<false>(input, inputCount, output, outputSpace, workArea, lastChunk);
}

}  // namespace method11Decoder
