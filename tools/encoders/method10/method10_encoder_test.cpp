// The method-10 encoder: the documented streams byte for byte, and round trips through the
// extractor's decoder over data that exercises every part of the format.
#include "method10_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "method10_test_support.h"

namespace {

using namespace method10Testing;

// EXPECT only records a failure, so a refused input still hands back whatever out holds.
Bytes encode(const Bytes& data) {
  Bytes out;
  EXPECT_TRUE(encoders::encodeMethod10(data.data(), data.size(), out));
  return out;
}

// Exact bytes are compared, so a changed parse shows here even where the decoder would still
// accept the stream.
TEST(Method10Encoder, WritesTheDocumentedStreams) {
  for (const DocumentedStream& e : documentedStreams()) {
    if (!e.encoderWritesIt) continue;
    EXPECT_EQ(encode(e.output), e.stream) << e.name;
  }
}

TEST(Method10Encoder, AppendsToWhatOutHolds) {
  Bytes out{0x12, 0x34};
  // Empty input leaves just the closing code 0: flag bit 1, then 0 in one bit, padded to 0x01.
  ASSERT_TRUE(encoders::encodeMethod10(nullptr, 0, out));
  EXPECT_EQ(out, (Bytes{0x12, 0x34, 0x01}));
}

// CompressesWhatRepeats finds its exception by the text of name, so a renamed corpus must be
// renamed there too.
struct Corpus {
  const char* name;
  Bytes data;
};

// The seed is fixed, but the corpora draw from one generator in turn: inserting or resizing one
// changes the random data of those after it.
std::vector<Corpus> corpora() {
  std::mt19937 rng(2024);
  std::vector<Corpus> c;
  auto add = [&](const char* name, size_t size, auto byteAt) {
    Bytes d(size);
    for (size_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(byteAt(i));
    c.push_back({name, std::move(d)});
  };
  add("random bytes", 100000, [&](size_t) { return rng(); });
  add("all 0x90", 5000, [](size_t) { return 0x90; });
  add("0x90 mixed in", 60000, [&](size_t) { return rng() % 3 ? 0x90 : rng() % 4; });
  // 70000 is 274 pieces of 255 and one of 130.
  add("one long run", 70000, [](size_t) { return 'r'; });
  add("runs of every length", 80000, [&](size_t i) { return (i / (1 + i % 300)) % 7; });
  // Five 'k' become 'k' 0x90 5, directly followed by five escaped markers, 0x90 0 each.
  add("runs next to markers", 40000, [&](size_t i) { return (i / 5) % 2 ? 0x90 : 'k'; });
  add("text", 200000, [&](size_t) { return "the quick brown fox jumps over "[rng() % 31]; });
  add("recycles many times", 600000, [&](size_t i) {
    // Vocabulary that changes every 50000 bytes, so the dictionary keeps turning over.
    return static_cast<uint8_t>((rng() % 23) + 13 * (i / 50000));
  });
  // The first half goes mostly as entries, the second mostly as literals, so the hit count climbs
  // and falls again.
  add("repetitive then random", 120000,
      [&](size_t i) { return i < 60000 ? "ABCDEFGH"[(i * 7) % 8] : static_cast<char>(rng()); });
  Bytes deep;
  // Runs of 1 to 1999 bytes, 'y' for odd lengths and 'z' for even, 1999000 bytes in all.
  for (int len = 1; len < 2000; ++len)
    deep.insert(deep.end(), static_cast<size_t>(len), 'z' - len % 2);
  c.push_back({"long strings", deep});
  return c;
}

TEST(Method10Encoder, RoundTripsThroughTheDecoder) {
  uint32_t seed = 1;
  for (const Corpus& c : corpora()) {
    const Bytes stream = encode(c.data);
    WorkArea whole;
    Decoded d = runDecoder(method10Decoder::decode, whole, stream, wholeInput());
    EXPECT_TRUE(d.finished) << c.name;
    EXPECT_EQ(d.consumed, stream.size()) << c.name;
    // EXPECT_TRUE on the comparison keeps a failure from printing both buffers.
    EXPECT_TRUE(d.output == c.data) << c.name;

    for (int split = 0; split < 3; ++split) {
      WorkArea area;
      // Splits 0 and 1 take the usual decoder, split 2 the one without the fast path.
      d = runDecoder(split == 2 ? method10Decoder::decodeWithoutFastPath : method10Decoder::decode,
                     area, stream, randomSplits(seed++));
      EXPECT_TRUE(d.finished) << c.name;
      EXPECT_TRUE(d.output == c.data) << c.name << ", split " << split;
    }
  }
}

TEST(Method10Encoder, OneInputBytePerCallWith501BytesOfSpace) {
  for (const Corpus& c : corpora()) {
    if (c.data.size() > 100000) continue;
    const Bytes stream = encode(c.data);
    WorkArea area;
    const Decoded d =
        runDecoder(method10Decoder::decode, area, stream,
                   {[] { return size_t{1}; }, [] { return decoders::minOutputSpace; }});
    EXPECT_TRUE(d.finished) << c.name;
    EXPECT_EQ(d.consumed, stream.size()) << c.name;
    EXPECT_TRUE(d.output == c.data) << c.name;
  }
}

TEST(Method10Encoder, CompressesWhatRepeats) {
  for (const Corpus& c : corpora()) {
    // Random bytes have no repeats to gain from.
    if (std::string(c.name) == "random bytes") continue;
    EXPECT_LT(encode(c.data).size(), c.data.size() * 3 / 4) << c.name;
  }
}

}  // namespace
