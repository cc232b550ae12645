// The method-11 encoder: its streams are well formed (the tree's layout, the entry width, the
// padding) and decode back to the data, for data of every kind and size.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "archive_format.h"
#include "method11.h"
#include "method11_encoder.h"
#include "method11_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes packed as the extraction loop would: random chunks, random spaces of 501 to 4096.
// Also returns how many bytes the decoder took for the member.
Bytes decodeAll(const Bytes& packed, uint32_t seed, size_t* consumedTotal = nullptr) {
  std::mt19937 random(seed);
  std::vector<uint8_t> workArea(workAreaSize);
  method11Decoder::init(workArea.data());
  Bytes output;
  size_t position = 0;
  for (;;) {
    const size_t chunk = std::min<size_t>(1 + random() % 8192, packed.size() - position);
    const bool last = position + chunk == packed.size();
    size_t offset = 0;
    for (;;) {
      auto consumed = static_cast<uint16_t>(chunk - offset);
      auto space = static_cast<uint16_t>(501 + random() % (4096 - 501 + 1));
      Bytes out(space);
      const uint16_t result = method11Decoder::decode(packed.data() + position + offset, &consumed,
                                                      out.data(), &space, workArea.data(), last);
      output.insert(output.end(), out.begin(), out.begin() + space);
      offset += consumed;
      if (result == 1) {
        if (consumedTotal) *consumedTotal = position + offset;
        return output;
      }
      if (offset == chunk) break;
    }
    position += chunk;
  }
}

// The stream's head, checked against the rules a written stream keeps: an even node count of at
// most 628, the smallest entry width, a full tree stored children first and the root last with
// even links to lower pairs, each symbol at most once, no code longer than 12 bits.
void expectWellFormedTree(const Bytes& packed) {
  ASSERT_GE(packed.size(), 3u);
  const unsigned count = packed[0] | (packed[1] << 8);
  const unsigned width = packed[2];
  EXPECT_EQ(count % 2, 0u);
  EXPECT_GE(count, 2u);
  EXPECT_LE(count, 628u);
  ASSERT_GE(packed.size() * 8, 24 + size_t{count} * width);
  std::vector<unsigned> entries;
  size_t bit = 24;
  for (unsigned i = 0; i < count; ++i) {
    unsigned e = 0;
    for (unsigned k = 0; k < width; ++k, ++bit) e |= ((packed[bit / 8] >> (bit % 8)) & 1u) << k;
    entries.push_back(e);
  }
  const unsigned largest = *std::max_element(entries.begin(), entries.end());
  EXPECT_EQ(largest >> (width - 1), 1u) << "entry width is not the smallest";
  std::vector<bool> seen(510);
  std::vector<unsigned> parents(count / 2);
  unsigned leaves = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned e = entries[i];
    if (e < count) {
      EXPECT_EQ(e % 2, 0u);
      EXPECT_LT(e, i - i % 2) << "link to a pair not stored before its own";
      ++parents[e / 2];
    } else {
      const unsigned symbol = e - count;
      ASSERT_LT(symbol, 510u);
      EXPECT_FALSE(seen[symbol]) << "symbol " << symbol << " twice";
      seen[symbol] = true;
      ++leaves;
    }
  }
  EXPECT_EQ(leaves, count / 2 + 1);
  for (unsigned p = 0; p + 1 < count / 2; ++p) EXPECT_EQ(parents[p], 1u) << "pair " << p;
  EXPECT_EQ(parents[count / 2 - 1], 0u) << "the root is linked";
  EXPECT_TRUE(seen[256]) << "no end symbol";
  // Links point to lower pairs, so walking down from the root gives every pair its depth.
  std::vector<unsigned> depth(count / 2);
  for (unsigned pair = count / 2; pair-- > 0;)
    for (unsigned slot = 2 * pair; slot < 2 * pair + 2; ++slot) {
      if (entries[slot] < count) {
        depth[entries[slot] / 2] = depth[pair] + 1;
      } else {
        EXPECT_LE(depth[pair] + 1, 12u) << "symbol " << entries[slot] - count;
      }
    }
}

void expectRoundTrip(const Bytes& data, uint32_t seed,
                     unsigned level = encoders::method11SmallestLevel) {
  Bytes packed{0xEE};  // the encoder appends
  ASSERT_TRUE(encoders::encodeMethod11(data.data(), data.size(), packed, level));
  ASSERT_EQ(packed[0], 0xEE);
  packed.erase(packed.begin());
  expectWellFormedTree(packed);
  size_t consumed = 0;
  const Bytes decoded = decodeAll(packed, seed, &consumed);
  ASSERT_EQ(decoded.size(), data.size());
  EXPECT_TRUE(decoded == data);
  // The end symbol lies in the last byte: nothing follows it but padding.
  EXPECT_EQ(consumed, packed.size());
}

Bytes textOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes randomBytes(size_t size, uint32_t seed, unsigned values = 256) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random() % values);
  return data;
}

// Unsigned 8-bit sound: silence at 0x80, decaying tones and noise bursts.
Bytes soundEffect(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data(size, 0x80);
  size_t i = 0;
  while (i < size) {
    const size_t burst = std::min<size_t>(size - i, 200 + random() % 4000);
    const unsigned period = 4 + random() % 60;
    for (size_t k = 0; k < burst; ++k) {
      const int amplitude = static_cast<int>(100 * (burst - k) / burst);
      const int wave = (k % period) < period / 2 ? amplitude : -amplitude;
      data[i + k] = static_cast<uint8_t>(128 + wave / 2 + static_cast<int>(random() % 5) - 2);
    }
    i += burst + std::min<size_t>(size - i - burst, random() % 3000);
  }
  return data;
}

// Byte values with counts in Fibonacci proportions, shuffled: an unlimited code for them would be
// 20 bits deep.
Bytes fibonacciCounts(uint32_t seed) {
  Bytes data;
  size_t previous = 1;
  size_t count = 1;
  for (unsigned value = 0; value < 22; ++value) {
    data.insert(data.end(), count, static_cast<uint8_t>(value * 11));
    const size_t next = previous + count;
    previous = count;
    count = next;
  }
  std::shuffle(data.begin(), data.end(), std::mt19937(seed));
  return data;
}

Bytes englishText(size_t size, uint32_t seed) {
  static const char* words[] = {"the",        "licence", "software", "of",    "and",   "to",
                                "any",        "program", "you",      "may",   "copy",  "this",
                                "warranty",   "free",    "without",  "under", "terms", "or",
                                "distribute", "modify",  "source",   "code",  "in",    "a"};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) {
    text += words[random() % (sizeof words / sizeof *words)];
    text += random() % 12 == 0 ? ".\n" : " ";
  }
  text.resize(size);
  return textOf(text);
}

struct Case {
  const char* name;
  Bytes data;
};

// Data of every kind and size, and the edges of the format's bounds.
std::vector<Case> roundTripCases() {
  Bytes every(256);
  for (unsigned i = 0; i < 256; ++i) every[i] = static_cast<uint8_t>(i);
  Bytes farRepeat = randomBytes(8000, 3);
  farRepeat.insert(farRepeat.end(), farRepeat.begin(), farRepeat.begin() + 2000);
  Bytes allValuesRepeated;
  for (int r = 0; r < 40; ++r)
    allValuesRepeated.insert(allValuesRepeated.end(), every.begin(), every.end());
  // A length used once: a small member keeps it or not, whichever is smaller.
  Bytes longRepeat = randomBytes(1500, 7, 40);
  longRepeat.insert(longRepeat.end(), longRepeat.begin() + 100, longRepeat.begin() + 300);
  // Past 256 KB the matches are searched as the parse goes instead of once beforehand.
  Bytes large = englishText(150000, 10);
  const Bytes largeSound = soundEffect(120000, 11);
  large.insert(large.end(), largeSound.begin(), largeSound.end());
  large.insert(large.end(), large.begin() + 1000, large.begin() + 31000);
  const std::vector<Case> cases{
      {"empty", {}},
      {"one byte", {0x41}},
      {"two equal bytes", {7, 7}},
      {"spaces only (all from the history before the start)", Bytes(5000, ' ')},
      {"starts with spaces", textOf("    indented line\n    indented line\n")},
      {"a run of one byte, longer than 65536", Bytes(100000, 0x80)},
      {"all 256 values once", every},
      {"all 256 values, repeated (lengths 3 to 60 only)", allValuesRepeated},
      {"random bytes", randomBytes(20000, 1)},
      {"random over 4 values", randomBytes(30000, 2, 4)},
      {"random over 2 values (eight deep match trees)", randomBytes(60000, 8, 2)},
      {"a repeat at distance 8000", farRepeat},
      {"sound effect", soundEffect(70000, 4)},
      {"English text", englishText(90000, 5)},
      {"counts that would make codes deeper than 12 bits", fibonacciCounts(6)},
      {"a small member with one long repeat", longRepeat},
      {"text, sound and a repeat, 300 KB", large},
  };
  return cases;
}

TEST(Method11Encoder, RoundTrips) {
  uint32_t seed = 100;
  for (const Case& c : roundTripCases()) {
    SCOPED_TRACE(c.name);
    expectRoundTrip(c.data, seed++);
  }
}

// Below level 9 the parse is cheaper (greedy and lazy over hash chains at 1 to 4), the stream
// the same format.
TEST(Method11Encoder, EveryLevelRoundTrips) {
  const std::vector<Case> cases = roundTripCases();
  uint32_t seed = 300;
  for (unsigned level = encoders::method11FastestLevel; level < encoders::method11SmallestLevel;
       ++level) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
      expectRoundTrip(c.data, seed++, level);
    }
  }
}

// Each level packs a mixed sample at most as large as the level below it.
TEST(Method11Encoder, HigherLevelsPackSmaller) {
  Bytes sample = englishText(60000, 21);
  const Bytes sound = soundEffect(40000, 22);
  const Bytes noise = randomBytes(5000, 23, 64);
  sample.insert(sample.end(), sound.begin(), sound.end());
  sample.insert(sample.end(), noise.begin(), noise.end());
  sample.insert(sample.end(), sample.begin() + 2000, sample.begin() + 9000);
  std::vector<size_t> sizes;
  for (unsigned level = encoders::method11FastestLevel; level <= encoders::method11SmallestLevel;
       ++level) {
    Bytes packed;
    ASSERT_TRUE(encoders::encodeMethod11(sample.data(), sample.size(), packed, level));
    sizes.push_back(packed.size());
  }
  for (size_t k = 1; k < sizes.size(); ++k)
    EXPECT_LE(sizes[k], sizes[k - 1]) << "level " << k + 1 << " against level " << k;
  // Level 9 is the encoder's default.
  Bytes byDefault;
  ASSERT_TRUE(encoders::encodeMethod11(sample.data(), sample.size(), byDefault));
  EXPECT_EQ(byDefault.size(), sizes.back());
}

TEST(Method11Encoder, RandomMixturesRoundTrip) {
  std::mt19937 random(42);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Bytes data;
    const size_t target = random() % 200000;
    while (data.size() < target) {
      Bytes part;
      switch (random() % 4) {
        case 0: part = randomBytes(random() % 3000, random(), 1 + random() % 256); break;
        case 1: part = soundEffect(random() % 20000, random()); break;
        case 2: part = englishText(random() % 20000, random()); break;
        default:
          if (!data.empty()) {
            const size_t from = random() % data.size();
            part.assign(data.begin() + static_cast<ptrdiff_t>(from),
                        data.begin() +
                            static_cast<ptrdiff_t>(std::min(data.size(), from + random() % 9000)));
          }
      }
      data.insert(data.end(), part.begin(), part.end());
    }
    expectRoundTrip(data, random());
  }
}

TEST(Method11Encoder, PacksRepetitiveDataTightly) {
  // A long run costs a few bits per 255 bytes; text about half its size or better.
  Bytes packed;
  const Bytes run(60000, 0x80);
  ASSERT_TRUE(encoders::encodeMethod11(run.data(), run.size(), packed));
  EXPECT_LT(packed.size(), 400u);
  packed.clear();
  const Bytes text = englishText(50000, 9);
  ASSERT_TRUE(encoders::encodeMethod11(text.data(), text.size(), packed));
  EXPECT_LT(packed.size(), text.size() / 2);
}

}  // namespace
