// Helpers of the method-10 tests: the shared contract-checking driver with the method's own
// figures, and writers for hand-made streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "decoder_contract.h"
#include "decoder_driver.h"
#include "method10.h"
#include "method10_state.h"

namespace method10Testing {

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
  explicit WorkArea(uint8_t junk = 0xA5) : bytes(method10Decoder::workAreaSize() + 1u, junk) {
    method10Decoder::init(data());
  }
  uint8_t* data() { return bytes.data() + 1; }
  method10Decoder::Method10State& state() { return method10Decoder::stateOf(data()); }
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

// Runs one member through decode with the shared contract-checking driver; a broken rule fails
// the test.
inline Decoded runDecoder(decoders::DecodeFunction decode, WorkArea& area, const Bytes& stream,
                          const Schedule& schedule) {
  decoders::DriverSettings settings;
  settings.decode = decode;
  settings.workArea = area.data();
  settings.progressSpace = 1;  // it can stop inside a string or a run
  settings.maxCalls = 10'000'000;
  const decoders::DriverRun run = decoders::driveMember(
      settings, stream.data(), stream.size(),
      {[&](size_t) { return schedule.chunk(); }, [&](size_t) { return schedule.space(); }});
  if (run.breach != nullptr) ADD_FAILURE() << run.breach << " (call " << run.breachCall << ")";
  return {run.output, run.finished, run.consumed, static_cast<int>(run.calls.size())};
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

}  // namespace method10Testing
