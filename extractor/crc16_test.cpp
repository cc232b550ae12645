// Folding by carry-less multiplication, 128 and 256 bits at a time, against the byte tables,
// which stay the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "crc16.h"

namespace {

// A fixed seed gives the same bytes on every run, so a failing length or trial can be reproduced.
std::vector<uint8_t> randomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

uint16_t byTable(uint16_t running, const uint8_t* bytes, size_t count) {
  return crc16UpdateBy(Crc16Path::table, running, bytes, count);
}

class Crc16Folding : public testing::TestWithParam<Crc16Path> {
 protected:
  void SetUp() override {
    // Without the skip, crc16UpdateBy would quietly take the next path down and the test would
    // pass without running the one it names.
    if (!crc16PathAvailable(GetParam())) GTEST_SKIP() << "this processor cannot fold this way";
  }
  uint16_t folded(uint16_t running, const uint8_t* bytes, size_t count) {
    return crc16UpdateBy(GetParam(), running, bytes, count);
  }
};

TEST_P(Crc16Folding, CheckValueAndOneBitOfLongMessages) {
  const char digits[] = "123456789";
  // Nine bytes lie below both folding thresholds, so this goes down to the tables and ties the
  // reference itself to a known value.
  EXPECT_EQ(folded(0, reinterpret_cast<const uint8_t*>(digits), 9), 0xBB3D);
  // A single set bit anywhere in a long message: every power the constants stand for is met.
  std::vector<uint8_t> message(1000, 0);
  // 37 is odd, so the steps reach every bit position within a byte: bit 37 is bit 5 of byte 4, bit
  // 74 is bit 2 of byte 9.
  for (size_t bit = 0; bit < message.size() * 8; bit += 37) {
    message[bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_EQ(folded(0, message.data(), message.size()), byTable(0, message.data(), message.size()))
        << "bit " << bit;
    message[bit / 8] = 0;
  }
}

TEST_P(Crc16Folding, MatchesTheTablesAtEveryLengthAndAlignment) {
  // The 32 spare bytes keep the longest case inside the buffer at the largest offset, 31 + 70000.
  const std::vector<uint8_t> data = randomBytes(70000 + 32, 1);
  std::mt19937 rng(2);
  struct Case {
    size_t lengthFrom, lengthTo;
  };
  // Every short length (the thresholds, the main loops and the 32- and 16-byte tails), then
  // large ones as the extraction loop hands them over.
  const Case cases[] = {{0, 600}, {4095, 4097}, {65023, 65025}, {70000, 70000}};
  for (const Case& c : cases) {
    for (size_t length = c.lengthFrom; length <= c.lengthTo; ++length) {
      for (size_t alignment = 0; alignment < 32; ++alignment) {
        // A random start also checks that the running CRC is xored into the first register
        // correctly.
        const uint16_t start = static_cast<uint16_t>(rng());
        const uint8_t* bytes = data.data() + alignment;
        ASSERT_EQ(folded(start, bytes, length), byTable(start, bytes, length))
            << "length " << length << " alignment " << alignment << " start " << start;
      }
    }
  }
}

TEST_P(Crc16Folding, RandomPiecesChainLikeOneCall) {
  const std::vector<uint8_t> data = randomBytes(200000, 3);
  const uint16_t whole = byTable(0, data.data(), data.size());
  std::mt19937 rng(4);
  for (int trial = 0; trial < 20; ++trial) {
    uint16_t running = 0;
    for (size_t at = 0; at < data.size();) {
      // A draw of 0 gives an empty piece, which must leave the running CRC unchanged. Pieces below
      // 600 bytes mix table-only calls with folded ones; the later trials mostly fold.
      const size_t piece = std::min<size_t>(data.size() - at, rng() % (trial < 10 ? 600 : 70000));
      running = folded(running, data.data() + at, piece);
      at += piece;
    }
    EXPECT_EQ(running, whole) << "trial " << trial;
  }
}

// The table path is left out because it would only be compared with itself.
INSTANTIATE_TEST_SUITE_P(EveryPath, Crc16Folding,
                         testing::Values(Crc16Path::carrylessMultiply,
                                         Crc16Path::wideCarrylessMultiply),
                         [](const testing::TestParamInfo<Crc16Path>& path) {
                           // GoogleTest puts this in the test's name, so it must be unique and
                           // hold no spaces or punctuation.
                           return path.param == Crc16Path::carrylessMultiply ? "by128Bits"
                                                                             : "by256Bits";
                         });

}  // namespace
