// The method-10 decoder: the documented streams, the run-length stage, suspension and
// resumption at every state, the dictionary's growth, format switches and recycling, damaged
// data, and the fast path against the plain state machine.
#include "method10.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "method10_encoder.h"
#include "method10_state.h"
#include "method10_test_support.h"

namespace {

using namespace method10Testing;
using method10Decoder::Method10State;

const decoders::DecodeFunction fastDecoder = method10Decoder::decode;
const decoders::DecodeFunction plainDecoder = method10Decoder::decodeWithoutFastPath;

Bytes encode(const Bytes& data) {
  Bytes out;
  EXPECT_TRUE(encoders::encodeMethod10(data.data(), data.size(), out));
  return out;
}

TEST(Method10Decoder, RecordFillsTheWorkArea) {
  EXPECT_EQ(method10Decoder::workAreaSize(), 40214);
  EXPECT_EQ(offsetof(Method10State, decodeStack), 34u);
  EXPECT_EQ(offsetof(Method10State, codeHistory), 40214u - 500u);
}

TEST(Method10Decoder, DocumentedStreamsInOneCallAndOneByteAtATime) {
  for (const DocumentedStream& e : documentedStreams()) {
    for (auto decode : {fastDecoder, plainDecoder}) {
      WorkArea whole;
      Decoded d = runDecoder(decode, whole, e.stream, wholeInput());
      EXPECT_TRUE(d.finished) << e.name;
      EXPECT_EQ(d.calls, 1) << e.name;
      EXPECT_EQ(d.consumed, e.stream.size()) << e.name;
      EXPECT_EQ(d.output, e.output) << e.name;

      WorkArea bytewise;
      d = runDecoder(decode, bytewise, e.stream,
                     {[] { return size_t{1}; }, [] { return decoders::minOutputSpace; }});
      EXPECT_TRUE(d.finished) << e.name;
      EXPECT_EQ(d.calls, static_cast<int>(e.stream.size())) << e.name;
      EXPECT_EQ(d.output, e.output) << e.name;
    }
  }
}

TEST(Method10Decoder, EntriesOfTheRepeatedPairExample) {
  WorkArea area;
  runDecoder(fastDecoder, area, {0x82, 0x08, 0x3D, 0x41, 0x01}, wholeInput());
  const Method10State& st = area.state();
  const int16_t litA = -1 - 'A', litB = -1 - 'B';
  const int16_t prefixes[] = {litA, litB, 1, 1};
  const uint8_t suffixes[] = {'B', 'A', 'A', 'A'};
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(+st.prefixCode[k], prefixes[k - 1]) << "entry " << k;
    EXPECT_EQ(+st.suffixByte[k], suffixes[k - 1]) << "entry " << k;
  }
}

TEST(Method10Decoder, EmptyLastCallRightAfterInitEndsTheMember) {
  WorkArea area;
  uint16_t inputCount = 0, space = 600;
  uint8_t out[600];
  EXPECT_EQ(method10Decoder::decode(nullptr, &inputCount, out, &space, area.data(), 1), 1);
  EXPECT_EQ(space, 0);
}

TEST(Method10Decoder, BytesBehindTheEndCodeCountAsConsumed) {
  WorkArea area;
  const Bytes stream{0xC2, 0x88, 0x19, 0x0B, 0x55, 0xAA, 0xFF};
  uint16_t inputCount = static_cast<uint16_t>(stream.size()), space = 600;
  uint8_t out[600];
  EXPECT_EQ(method10Decoder::decode(stream.data(), &inputCount, out, &space, area.data(), 0), 1);
  EXPECT_EQ(inputCount, stream.size());
  EXPECT_EQ(Bytes(out, out + space), bytesOf("abc"));
}

TEST(Method10Decoder, RunCounts) {
  struct Case {
    const char* name;
    Bytes literals;
    Bytes output;
  };
  const std::vector<Case> cases{
      {"count 0 writes the marker", {'x', 0x90, 0}, {'x', 0x90}},
      {"count 1 adds nothing", {'x', 0x90, 1, 'y'}, {'x', 'y'}},
      {"count 2 adds one copy", {'x', 0x90, 2}, {'x', 'x'}},
      {"a count may be 0x90", {'x', 0x90, 0x90}, Bytes(0x90, 'x')},
      {"a 0x90 from count 0 is not repeated", {'x', 0x90, 0, 0x90, 3}, {'x', 0x90, 'x', 'x'}},
      {"two runs back to back", {'x', 0x90, 3, 0x90, 2}, Bytes(4, 'x')},
      {"a count before any plain byte repeats 0", {0x90, 4, 'z'}, {0, 0, 0, 'z'}},
      {"a marker left open at the end is dropped", {'x', 0x90}, {'x'}},
  };
  for (const Case& c : cases) {
    const Bytes stream = FlaggedStream().literals(c.literals).end();
    for (auto decode : {fastDecoder, plainDecoder}) {
      WorkArea area;
      Decoded d = runDecoder(decode, area, stream, wholeInput());
      EXPECT_TRUE(d.finished) << c.name;
      EXPECT_EQ(d.output, c.output) << c.name;
      // One byte of space per call stops between the marker and its count and inside runs.
      WorkArea narrow;
      d = runDecoder(decode, narrow, stream, wholeInput(1));
      EXPECT_EQ(d.output, c.output) << c.name << ", one byte of space per call";
    }
  }
}

TEST(Method10Decoder, RunLongerThanTheSpaceLeftIsFinishedInTheNextCall) {
  const Bytes stream = FlaggedStream().literals({'q', 0x90, 255, 'r'}).end();
  WorkArea area;
  uint16_t inputCount = static_cast<uint16_t>(stream.size()), space = 100;
  uint8_t out[600];
  ASSERT_EQ(method10Decoder::decode(stream.data(), &inputCount, out, &space, area.data(), 1), 0);
  EXPECT_EQ(space, 100);
  EXPECT_EQ(Bytes(out, out + 100), Bytes(100, 'q'));
  const Method10State& st = area.state();
  EXPECT_EQ(+st.resumeState, method10Decoder::runCopies);
  EXPECT_EQ(+st.runRemaining, 155);
  EXPECT_EQ(+st.runByte, 'q');

  // The loop offers the unconsumed rest again, with fresh space.
  const uint16_t consumed = inputCount;
  inputCount = static_cast<uint16_t>(stream.size() - consumed);
  space = 600;
  ASSERT_EQ(
      method10Decoder::decode(stream.data() + consumed, &inputCount, out, &space, area.data(), 1),
      1);
  Bytes expected(155, 'q');
  expected.push_back('r');
  EXPECT_EQ(Bytes(out, out + space), expected);
}

TEST(Method10Decoder, StringLongerThanTheSpaceLeftResumesPopping) {
  // "abcabc": the fourth code is entry 1 (ab); with 4 bytes of space it stops after a.
  const Bytes data = bytesOf("abcabcabcabc");
  const Bytes stream = encode(data);
  WorkArea area;
  uint16_t inputCount = static_cast<uint16_t>(stream.size()), space = 4;
  uint8_t out[600];
  ASSERT_EQ(method10Decoder::decode(stream.data(), &inputCount, out, &space, area.data(), 1), 0);
  EXPECT_EQ(Bytes(out, out + space), bytesOf("abca"));
  EXPECT_EQ(+area.state().resumeState, method10Decoder::popping);
  EXPECT_EQ(+area.state().stackDepth, 1);
}

TEST(Method10Decoder, SuspendsAtEveryReadingStateAndResumes) {
  // A stream cut at every bit position and resumed must give the whole output; cuts inside
  // the 13-bit fields of a large dictionary reach the middle-byte state too.
  std::mt19937 rng(7);
  Bytes data(30000);
  for (auto& b : data) b = static_cast<uint8_t>("abcdefgh"[rng() % 8] + (rng() % 64 == 0));
  const Bytes stream = encode(data);
  std::vector<int> seen(7, 0);
  WorkArea area;
  size_t pos = 0;
  Bytes output;
  while (pos < stream.size()) {
    uint16_t inputCount = static_cast<uint16_t>(std::min<size_t>(1, stream.size() - pos));
    uint16_t space = 700;
    uint8_t out[700];
    const uint16_t last = pos + inputCount == stream.size();
    const uint16_t r =
        method10Decoder::decode(stream.data() + pos, &inputCount, out, &space, area.data(), last);
    output.insert(output.end(), out, out + space);
    if (r == 1) break;
    ++seen.at(area.state().resumeState);
    pos += inputCount;
  }
  EXPECT_EQ(output, data);
  for (int s : {1, 2, 5, 6}) EXPECT_GT(seen[s], 0) << "state " << s << " never reached";
}

TEST(Method10Decoder, FillingTheDictionaryRecyclesFromEntryTwo) {
  // Pairs of a 128-letter alphabet, each pair at most once: every code is a literal, every
  // entry stays at its first age of 2, and the sweeps are predictable.
  Bytes data;
  {
    // De Bruijn sequence of order 2: each ordered pair appears once.
    const unsigned k = 128;
    for (unsigned a = 0; a < k; ++a) {
      data.push_back(static_cast<uint8_t>(a));
      for (unsigned b = a + 1; b < k; ++b) {
        data.push_back(static_cast<uint8_t>(a));
        data.push_back(static_cast<uint8_t>(b));
      }
    }
    data.resize(8000);
  }
  const Bytes stream = encode(data);
  EXPECT_EQ(stream, FlaggedStream().literals(data).end()) << "literals only";

  // One byte of space per call: each call writes one literal and makes at most one entry.
  WorkArea area;
  const Method10State& st = area.state();
  size_t pos = 0;
  Bytes output;
  auto step = [&] {
    uint16_t inputCount = static_cast<uint16_t>(stream.size() - pos), space = 1;
    uint8_t out[1];
    const uint16_t r =
        method10Decoder::decode(stream.data() + pos, &inputCount, out, &space, area.data(), 1);
    output.insert(output.end(), out, out + space);
    pos += inputCount;
    return r;
  };
  for (int code = 1; code <= 7936; ++code) ASSERT_EQ(step(), 0);
  // 7935 updates so far: the dictionary is full, no sweep yet.
  EXPECT_EQ(+st.highestCode, 7935);
  EXPECT_EQ(+st.codeWidth, 13);
  EXPECT_EQ(+st.sweepPosition, 1);
  EXPECT_EQ(+st.prefixCode[2], -1 - data[1]);

  // The first sweep starts at entry 2, meets no age of 1 in a whole round, takes the first of
  // the lowest age (entry 2) and ages every entry once.
  ASSERT_EQ(step(), 0);
  EXPECT_EQ(+st.prefixCode[2], -1 - data[7935]);
  EXPECT_EQ(+st.suffixByte[2], data[7936]);
  EXPECT_EQ(method10Decoder::ageOf(st, 2), 2u);
  EXPECT_EQ(method10Decoder::ageOf(st, 1), 1u);
  EXPECT_EQ(method10Decoder::ageOf(st, 3), 1u);
  EXPECT_EQ(method10Decoder::ageOf(st, 7935), 1u);
  EXPECT_EQ(+st.sweepPosition, 1);
  EXPECT_EQ(+st.highestCode, 7935);
  EXPECT_EQ(+st.codeWidth, 13);
  EXPECT_EQ(+st.widthLimit, 8192);

  // The next sweep ages entry 2 to 1 and stops at entry 3, which reaches 0 and is chosen.
  ASSERT_EQ(step(), 0);
  EXPECT_EQ(+st.sweepPosition, 3);
  EXPECT_EQ(+st.prefixCode[3], -1 - data[7936]);
  EXPECT_EQ(method10Decoder::ageOf(st, 3), 2u);
  EXPECT_EQ(method10Decoder::ageOf(st, 2), 1u);

  while (step() == 0) {
  }
  EXPECT_EQ(output, data);
}

TEST(Method10Decoder, FormatSwitchesAtThreeHundredSeventyFiveEntryCodes) {
  // Repetitive text drives the share of entry codes up, then varied bytes drive it down.
  Bytes data;
  // No byte repeats the one before it, so there are no runs and no 0x90: a call with one
  // byte of space then makes at most one entry, and ends right after it.
  std::mt19937 rng(3);
  auto letters = [&](const char* four, int count) {
    for (int i = 0; i < count; ++i) {
      uint8_t b;
      do b = static_cast<uint8_t>(four[rng() % 4]);
      while (!data.empty() && data.back() == b);
      data.push_back(b);
    }
  };
  letters("ABCD", 20000);
  for (int i = 0; i < 3000; ++i) {
    uint8_t b;
    do b = static_cast<uint8_t>(rng() % 128);
    while (data.back() == b);
    data.push_back(b);
  }
  letters("wxyz", 20000);
  const Bytes stream = encode(data);

  WorkArea area;
  const Method10State& st = area.state();
  std::vector<int> window;  // marks of the codes after the first, seen through the record
  int hits = 0, switchesToPlain = 0, switchesToFlagged = 0;
  unsigned lastFlagMode = 1, lastWidth = 1, lastHistory = 0;
  size_t pos = 0;
  Bytes output;
  for (;;) {
    uint16_t inputCount = static_cast<uint16_t>(stream.size() - pos), space = 1;
    uint8_t out[1];
    const uint16_t r =
        method10Decoder::decode(stream.data() + pos, &inputCount, out, &space, area.data(), 1);
    output.insert(output.end(), out, out + space);
    if (r == 1) break;
    pos += inputCount;
    if (st.historyPosition == static_cast<int16_t>(lastHistory)) continue;  // no update
    lastHistory = static_cast<unsigned>(st.historyPosition);
    // In state 0 after an update, currentCode is the code just handled.
    ASSERT_EQ(+st.resumeState, method10Decoder::betweenCodes);
    window.push_back(st.currentCode > 0);
    hits += window.back();
    if (window.size() > 500) hits -= window[window.size() - 501];
    ASSERT_EQ(+st.dictionaryHits, hits);
    ASSERT_EQ(+st.flagMode, hits < 375 ? 1 : 0);
    ASSERT_LE(+st.codeWidth, lastWidth + 1);
    if (st.flagMode != lastFlagMode) {
      (st.flagMode ? switchesToFlagged : switchesToPlain)++;
      // A switch back to flagged keeps the width; the plain limit leaves room for 256 literals.
      if (st.flagMode) {
        EXPECT_EQ(+st.codeWidth, lastWidth);
      }
    }
    if (st.highestCode < 7935) {
      EXPECT_EQ(+st.widthLimit, (1u << +st.codeWidth) - (+st.flagMode ? 0 : 256));
    }
    lastFlagMode = st.flagMode;
    lastWidth = st.codeWidth;
  }
  EXPECT_EQ(output, data);
  EXPECT_GE(switchesToPlain, 2);
  EXPECT_GE(switchesToFlagged, 1);
}

// A chain through an entry this member has not made yet (an undefined code taken as prefix)
// ends the member with what was written before the damaged code.
TEST(Method10Decoder, ChainThroughAnEntryNotMadeEndsTheMember) {
  FlaggedStream s;
  s.literals(bytesOf("ABCDE"));  // entries 1..4 made, width 3
  s.entry(7);                    // undefined: 0xFF; entry 5 = (E, FF)
  s.literal('X');                // entry 6 = (7, X), with 7 not made
  s.entry(6);
  s.literal('Z');
  const Bytes stream = s.end();
  Bytes expected = bytesOf("ABCDE");
  expected.push_back(0xFF);
  expected.push_back('X');
  for (auto decode : {fastDecoder, plainDecoder}) {
    for (uint8_t junk : {uint8_t{0x00}, uint8_t{0x07}, uint8_t{0xFF}}) {
      WorkArea area(junk);
      Decoded d = runDecoder(decode, area, stream, wholeInput());
      EXPECT_TRUE(d.finished);
      EXPECT_EQ(d.output, expected);
    }
  }
}

// Chains as recycling can leave them in a full dictionary, set up in the record directly: the
// longest loop-free chain (7935 entries and a literal) fills decodeStack exactly; a chain that
// loops back on itself ends the member instead of overrunning the stack.
TEST(Method10Decoder, LongestChainFitsAndLoopingChainEndsTheMember) {
  auto fullDictionary = [](WorkArea& area) {
    Method10State& st = area.state();
    st.codeWidth = 13;
    st.widthLimit = 8192;
    st.highestCode = 7935;
    st.previousCode = -1 - 'p';
    st.prefixCode[1] = -1 - 'a';
    st.suffixByte[1] = 'b';
    for (int k = 2; k <= 7935; ++k) {
      st.prefixCode[k] = static_cast<int16_t>(k - 1);
      st.suffixByte[k] = 'c';
    }
  };
  BitStream bits;
  bits.put(1, 1);
  bits.put(7935, 13);
  bits.put(1, 1);
  bits.put(0, 13);
  Bytes longest{'a', 'b'};
  longest.resize(7936, 'c');
  for (auto decode : {fastDecoder, plainDecoder}) {
    WorkArea area;
    fullDictionary(area);
    Decoded d = runDecoder(decode, area, bits.bytes(), wholeInput());
    EXPECT_TRUE(d.finished);
    EXPECT_EQ(d.output, longest);

    WorkArea looped;
    fullDictionary(looped);
    looped.state().prefixCode[1] = 7935;  // 1 -> 7935 -> 7934 -> ... -> 1
    d = runDecoder(decode, looped, bits.bytes(), wholeInput());
    EXPECT_TRUE(d.finished);
    EXPECT_TRUE(d.output.empty());
  }
}

// The record as far as it decides what follows: flagBit and bitsWanted only matter while a
// code is being read (flagBit only in flagged format), and the fast path leaves them unset
// between codes.
Bytes comparable(WorkArea& area) {
  Bytes copy = area.bytes;
  Method10State& st = method10Decoder::stateOf(copy.data() + 1);
  const unsigned resume = st.resumeState;
  if (resume == method10Decoder::betweenCodes || resume == method10Decoder::popping ||
      resume == method10Decoder::runCopies) {
    st.flagBit = 0;
    st.bitsWanted = 0;
  }
  if (st.flagMode == 0) st.flagBit = 0;  // plain codes have none
  return copy;
}

// Runs one stream through the fast and the plain decoder in lockstep, with random splits of up
// to largestOffer bytes and random spaces: they agree on every result, count, output byte and
// byte of the record that matters, and the contract holds. Leaves the highest entry made in
// *highestCode.
void expectFastMatchesPlain(const Bytes& stream, uint8_t junk, std::mt19937& rng,
                            size_t largestOffer, const std::string& label,
                            unsigned* highestCode = nullptr) {
  WorkArea fast(junk), plain(junk);
  if (highestCode != nullptr) *highestCode = 0;
  size_t pos = 0;
  for (int calls = 0;; ++calls) {
    ASSERT_LT(calls, 1'000'000);
    const uint16_t offer =
        static_cast<uint16_t>(std::min<size_t>(1 + rng() % largestOffer, stream.size() - pos));
    const uint16_t space0 =
        static_cast<uint16_t>(rng() % 4 == 0 ? 1 + rng() % 40 : 501 + rng() % 3596);
    const uint16_t last = pos + offer == stream.size();
    uint16_t inF = offer, inP = offer, spF = space0, spP = space0;
    Bytes outF(space0), outP(space0);
    const uint16_t rF =
        fastDecoder(stream.data() + pos, &inF, outF.data(), &spF, fast.data(), last);
    const uint16_t rP =
        plainDecoder(stream.data() + pos, &inP, outP.data(), &spP, plain.data(), last);
    ASSERT_EQ(rF, rP);
    ASSERT_EQ(spF, spP);
    ASSERT_TRUE(std::equal(outF.begin(), outF.begin() + spF, outP.begin()));
    ASSERT_EQ(comparable(fast), comparable(plain)) << label << " call " << calls;
    if (highestCode != nullptr) *highestCode = plain.state().highestCode;
    if (rF == 1) break;
    ASSERT_EQ(inF, inP);
    ASSERT_LE(inF, offer);
    if (inF < offer) {
      ASSERT_EQ(spF, space0);
    }
    pos += inF;
  }
}

// Random streams, any split, any space.
TEST(Method10Decoder, FastPathMatchesStateMachineOnAnyInput) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    Bytes stream;
    if (trial % 3 == 0) {
      stream.resize(rng() % 3000);
      for (auto& b : stream) b = static_cast<uint8_t>(rng());
    } else {
      // A valid stream, mostly with flipped bits: damage deep inside a working dictionary.
      // The data: markers among few letters, long strings with runs between them, text.
      Bytes data(rng() % 20000);
      const unsigned kind = (trial / 3) % 3;
      for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(kind == 0   ? "ab\x90xyz"[rng() % 6]
                                       : kind == 1 ? (i / (1 + i % 300)) % 7
                                                   : "the castle gate "[rng() % 16]);
      }
      stream = encode(data);
      for (int flips = trial % 5; flips > 0; --flips)
        stream[rng() % stream.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    expectFastMatchesPlain(stream, static_cast<uint8_t>(trial), rng, 200,
                           "trial " + std::to_string(trial));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Long members: the dictionary fills and every code recycles an entry, with markers, runs of
// every length, format switches both ways and damage deep inside the full dictionary.
TEST(Method10Decoder, FastPathMatchesStateMachineWithTheDictionaryFull) {
  struct Case {
    const char* name;
    unsigned kind;
    int flips;
  };
  const Case cases[] = {
      {"machine code: markers and runs", 0, 0},
      {"text and noise in turns: the format switches", 1, 0},
      {"text", 2, 0},
      {"machine code, damaged", 0, 3},
      {"text and noise, damaged", 1, 3},
  };
  std::mt19937 rng(12);
  // A vocabulary of made-up words, big enough that the dictionary fills within the member.
  std::vector<std::string> words(400);
  for (auto& w : words) {
    for (unsigned n = 2 + rng() % 7; n != 0; --n) w += static_cast<char>('a' + rng() % 26);
    w += rng() % 8 == 0 ? ".\r\n" : " ";
  }
  for (const Case& c : cases) {
    Bytes data;
    while (data.size() < 150000) {
      if (c.kind == 0) {
        const unsigned r = rng() % 16;
        if (r < 2) {
          data.push_back(0x90);
        } else if (r < 3) {
          // Runs of a few lengths, so that marker and count pairs recur inside strings.
          const unsigned lengths[] = {4, 5, 17, 40, 254, 300};
          data.insert(data.end(), lengths[rng() % 6], static_cast<uint8_t>(rng() % 3 * 0x48));
        } else {
          data.push_back(static_cast<uint8_t>(rng() % 64));
        }
      } else if (c.kind == 1 && data.size() / 5000 % 4 == 3) {
        data.push_back(static_cast<uint8_t>(rng()));
      } else {
        for (char ch : words[rng() % words.size()]) data.push_back(static_cast<uint8_t>(ch));
      }
    }
    Bytes stream = encode(data);
    for (int flip = 0; flip < c.flips; ++flip) {
      const size_t at = stream.size() / 2 + rng() % (stream.size() / 2);
      stream[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    }
    unsigned highest = 0;
    expectFastMatchesPlain(stream, 0x5A, rng, 2000, c.name, &highest);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(highest, method10Decoder::maxEntry) << c.name << ": the dictionary never filled";
  }
}

}  // namespace
