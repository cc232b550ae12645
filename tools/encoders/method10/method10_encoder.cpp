// The method-10 encoder: a run-length stage with the marker 0x90, then an adaptive dictionary
// stage that keeps exactly the state the extractor's decoder keeps, so that both make the
// same entries, recycle the same ones and switch format at the same codes.
#include "method10_encoder.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include "bit_writer.h"
#include "method10_figures.h"

namespace encoders {
namespace {

// The format's figures are the decoder's own.
using method10Decoder::historyLength;
using method10Decoder::maxEntry;
using method10Decoder::newAge;
using method10Decoder::plainFormatHits;
using method10Decoder::runMarker;
using method10Decoder::tableSlots;
using method10Decoder::usedAge;

constexpr size_t longestRun = 255;
// Shorter runs stay plain: byte, marker and count take three bytes.
constexpr size_t shortestRun = 4;

// A 0x90 of the data becomes 0x90 0; a run of four or more equal bytes other than 0x90
// becomes the byte, 0x90 and the run's length, in pieces of at most 255.
std::vector<uint8_t> runLengthStage(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size + size / 8 + 16);
  size_t i = 0;
  while (i < size) {
    const uint8_t b = data[i];
    size_t run = 1;
    while (i + run < size && data[i + run] == b) ++run;
    i += run;
    if (b == runMarker) {
      for (; run != 0; --run) {
        out.push_back(runMarker);
        out.push_back(0);
      }
      continue;
    }
    while (run != 0) {
      const size_t piece = run < longestRun ? run : longestRun;
      if (piece >= shortestRun) {
        out.push_back(b);
        out.push_back(runMarker);
        out.push_back(static_cast<uint8_t>(piece));
      } else {
        out.insert(out.end(), piece, b);
      }
      run -= piece;
    }
  }
  return out;
}

// The decoder's dictionary state, plus childOf: (prefix code, suffix byte) -> an entry with
// that prefix and suffix, or 0. Where several entries share prefix and suffix, childOf names
// the oldest still holding them; a recycled entry leaves it before taking its new contents.
struct Dictionary {
  unsigned codeWidth = 1;
  unsigned widthLimit = 2;
  unsigned flagMode = 1;
  unsigned highestCode = 0;
  int previousCode = 0;
  unsigned sweepPosition = 1;
  int dictionaryHits = 0;
  unsigned historyPosition = 0;
  std::array<uint8_t, historyLength> codeHistory{};
  std::array<int16_t, tableSlots> prefixCode{};
  std::array<uint8_t, tableSlots> suffixByte{};
  std::array<uint8_t, tableSlots> entryAge{};
  // Literal codes -256..-1 and entries 0..7935 shifted to 0..8191, times 256 suffixes.
  std::array<uint16_t, (maxEntry + 1 + 256) * 256> childOf{};

  static size_t key(int prefix, unsigned suffix) {
    return static_cast<size_t>(prefix + 256) * 256 + suffix;
  }
  static unsigned limitFor(unsigned width, unsigned flagged) {
    return ((1u << width) - (flagged ? 0u : 256u)) & 0xFFFFu;
  }

  unsigned sweep() {
    unsigned best = 257;
    unsigned chosen = sweepPosition;
    unsigned p = sweepPosition;
    for (;;) {
      p = p == maxEntry ? 1 : p + 1;
      const unsigned age = entryAge[p];
      if (age < best) {
        chosen = p;
        best = age;
      }
      entryAge[p] = static_cast<uint8_t>(age - 1);
      if (age == 1 || p == sweepPosition) break;
    }
    sweepPosition = p;
    return chosen;
  }

  // The update the decoder makes after every code but the first: code was just written and
  // its string began with firstByte.
  void update(int code, uint8_t firstByte) {
    uint8_t& mark = codeHistory[historyPosition];
    dictionaryHits -= mark;
    mark = code > 0 ? 1 : 0;
    dictionaryHits += mark;
    if (++historyPosition == historyLength) historyPosition = 0;

    const unsigned wanted = dictionaryHits < plainFormatHits ? 1u : 0u;
    if (wanted != flagMode) {
      flagMode = wanted;
      widthLimit = limitFor(codeWidth, flagMode);
    }

    unsigned entry;
    if (highestCode < maxEntry) {
      entry = ++highestCode;
      if (highestCode >= widthLimit) {
        ++codeWidth;
        widthLimit = limitFor(codeWidth, flagMode);
      }
    } else {
      entry = sweep();
      uint16_t& old = childOf[key(prefixCode[entry], suffixByte[entry])];
      if (old == entry) old = 0;
    }
    prefixCode[entry] = static_cast<int16_t>(previousCode);
    suffixByte[entry] = firstByte;
    entryAge[entry] = newAge;
    uint16_t& slot = childOf[key(previousCode, firstByte)];
    if (slot == 0) slot = static_cast<uint16_t>(entry);
  }

  void writeCode(BitWriter& bits, int code) const {
    if (flagMode) {
      if (code < 0) {
        bits.put(0, 1);
        bits.put(static_cast<unsigned>(-1 - code), 8);
      } else {
        bits.put(1, 1);
        bits.put(static_cast<unsigned>(code), codeWidth);
      }
    } else {
      bits.put(static_cast<unsigned>(code + 256), codeWidth);
    }
  }
};

}  // namespace

bool encodeMethod10(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  // Member sizes are 32-bit.
  if (size > std::numeric_limits<uint32_t>::max()) return false;
  const std::vector<uint8_t> bytes = runLengthStage(data, size);
  auto dict = std::make_unique<Dictionary>();
  BitWriter bits(out);

  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    // Longest match: from the literal of the next byte down through the entries whose prefix
    // is the code in hand. Every entry on the way is on the final code's chain.
    const uint8_t firstByte = bytes[i++];
    int code = -1 - firstByte;
    while (i < n) {
      const unsigned entry = dict->childOf[Dictionary::key(code, bytes[i])];
      if (entry == 0) break;
      dict->entryAge[entry] = usedAge;
      code = static_cast<int>(entry);
      ++i;
    }
    dict->writeCode(bits, code);
    if (dict->previousCode != 0) dict->update(code, firstByte);
    dict->previousCode = code;
  }
  dict->writeCode(bits, 0);
  bits.finish();
  return true;
}

}  // namespace encoders
