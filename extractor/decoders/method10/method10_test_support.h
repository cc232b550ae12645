// Helpers of the method-10 tests: a driver that calls a decoder the way the extraction loop
// does while checking the contract at every call, and a writer for hand-made streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "decoder_contract.h"
#include "method10.h"
#include "method10_state.h"

namespace method10test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const char* text) {
  Bytes b;
  for (; *text; ++text) b.push_back(static_cast<uint8_t>(*text));
  return b;
}

// Short streams with their bytes worked out by hand, each showing one rule of the format. The
// encoder writes each of them byte for byte, except those holding a code it never writes.
struct DocumentedStream {
  const char* name;
  Bytes stream;
  Bytes output;
  bool encoderWritesIt;
};

inline const std::vector<DocumentedStream>& documentedStreams() {
  static const std::vector<DocumentedStream> table{
      {"empty member", {0x01}, {}, true},
      {"abc as three literals", {0xC2, 0x88, 0x19, 0x0B}, bytesOf("abc"), true},
      {"a run of six", {0xC2, 0x40, 0x32, 0x08}, bytesOf("aaaaaa"), true},
      {"a marker byte of the data", {0x20, 0x01, 0x04}, {0x90}, true},
      {"entries used twice", {0x82, 0x08, 0x3D, 0x41, 0x01}, bytesOf("ABABABA"), true},
      {"an undefined entry", {0x82, 0x0E}, {'A', 0xFF}, false},
  };
  return table;
}

// A WorkArea of exactly the reported size at an odd address (the record needs no alignment),
// ending where its allocation ends so that a stray access shows under the sanitizer, and
// filled with junk before init to show that nothing stale is read.
struct WorkArea {
  std::vector<uint8_t> bytes;
  explicit WorkArea(uint8_t junk = 0xA5) : bytes(Method10Decoder::workAreaSize() + 1u, junk) {
    Method10Decoder::init(data());
  }
  uint8_t* data() { return bytes.data() + 1; }
  Method10Decoder::Method10State& state() { return Method10Decoder::stateOf(data()); }
};

struct Decoded {
  Bytes output;
  bool finished = false;
  size_t consumed = 0;  // input bytes reported consumed, over all calls
  int calls = 0;
};

// Chooses the size of the next chunk and the output space of the next call.
struct Schedule {
  std::function<size_t()> chunk;
  std::function<uint16_t()> space;
};

inline Schedule wholeInput(uint16_t space = decoders::maxOutputSpace) {
  return {[] { return size_t{0xFFFF}; }, [space] { return space; }};
}

inline Schedule randomSplits(uint32_t seed, uint16_t minSpace = decoders::minOutputSpace,
                             uint16_t maxSpace = decoders::maxOutputSpace) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return {[rng] { return size_t{std::uniform_int_distribution<unsigned>(1, 300)(*rng)}; },
          [rng, minSpace, maxSpace] {
            return static_cast<uint16_t>(
                std::uniform_int_distribution<unsigned>(minSpace, maxSpace)(*rng));
          }};
}

// Runs one member through decode as the extraction loop does: chunks with lastChunk on the
// last one (and an empty last call once all data are read), the unconsumed rest offered
// again after a 0 result. Fails the test on any breach of the contract.
inline Decoded runDecoder(decoders::DecodeFunction decode, WorkArea& area, const Bytes& stream,
                          const Schedule& schedule) {
  Decoded d;
  size_t read = 0;
  for (;;) {
    const size_t k = std::min(schedule.chunk(), stream.size() - read);
    const uint8_t* chunk = stream.data() + read;
    read += k;
    const uint16_t lastChunk = (k == 0 || read == stream.size()) ? 1 : 0;
    size_t left = k;
    do {
      uint16_t inputCount = static_cast<uint16_t>(left);
      const uint16_t offered = schedule.space();
      Bytes out(offered + 16u, 0xEE);
      uint16_t space = offered;
      const uint16_t result =
          decode(chunk + (k - left), &inputCount, out.data(), &space, area.data(), lastChunk);
      ++d.calls;
      EXPECT_LE(inputCount, left);
      EXPECT_LE(space, offered);
      for (size_t i = offered; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "wrote past space";
      d.output.insert(d.output.end(), out.begin(), out.begin() + space);
      if (result == 1) {
        d.finished = true;
        d.consumed += left;
        return d;
      }
      EXPECT_EQ(result, 0);
      if (inputCount < left) {
        EXPECT_EQ(space, offered) << "stopped with input and space left";
      }
      if (k == 0 && space == 0) {
        ADD_FAILURE() << "no progress on an empty last chunk";
        return d;
      }
      d.consumed += inputCount;
      left -= inputCount;
      if (d.calls > 10'000'000 || ::testing::Test::HasFailure()) return d;
    } while (left != 0);
  }
}

// Packs hand-made streams least significant bit first.
class BitStream {
 public:
  void put(unsigned value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) {
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
      ++count_;
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t count_ = 0;
};

// Writes flagged-format codes, tracking the code width as the dictionary grows by one entry
// per code after the first. Good for the first 376 codes, which are always flagged.
class FlaggedStream {
 public:
  FlaggedStream& literal(uint8_t b) {
    bits_.put(0, 1);
    bits_.put(b, 8);
    return advance();
  }
  FlaggedStream& entry(unsigned k) {
    bits_.put(1, 1);
    bits_.put(k, width_);
    return advance();
  }
  FlaggedStream& literals(const Bytes& bs) {
    for (uint8_t b : bs) literal(b);
    return *this;
  }
  Bytes end() {
    bits_.put(1, 1);
    bits_.put(0, width_);
    return bits_.bytes();
  }
  Bytes withoutEnd() const { return bits_.bytes(); }

 private:
  FlaggedStream& advance() {
    if (codes_++ != 0 && ++highest_ >= limit_) {
      ++width_;
      limit_ *= 2;
    }
    return *this;
  }
  BitStream bits_;
  unsigned codes_ = 0, highest_ = 0, width_ = 1, limit_ = 2;
};

}  // namespace method10test
