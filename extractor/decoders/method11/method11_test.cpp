// The method-11 decoder on hand-made streams: the format's corner cases, every way of splitting
// input and output, damaged trees and data cut short, and the fast path against the plain state
// machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive_format.h"
#include "decoder_driver.h"
#include "method11.h"
#include "method11_state.h"
#include "method11_test_streams.h"

namespace {

using namespace method11Testing;
using method11Decoder::stateOf;

using Bytes = std::vector<uint8_t>;
using Decode = decoders::DecodeFunction;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct Call {
  uint16_t result;
  uint16_t consumed;
  uint16_t produced;
  uint8_t stateCode;
};

struct DecodeRun {
  Bytes output;
  std::vector<Call> calls;
  bool finished = false;
  std::set<int> stopStates;  // stateCode after every call that returned 0
};

// Chunk length and output space for the next call, by call number.
using Choice = std::function<size_t(size_t)>;

Choice fixed(size_t value) {
  return [value](size_t) { return value; };
}

// Drives the decoder through the shared contract-checking driver, recording the state after
// every call; a broken rule fails the test.
DecodeRun runDecoder(const Bytes& data, const Choice& chunkLength, const Choice& space,
                     Decode decode = method11Decoder::decode, size_t maxCalls = 1u << 20) {
  std::vector<uint8_t> workArea(workAreaSize, 0xA5);
  method11Decoder::init(workArea.data());
  DecodeRun run;
  decoders::DriverSettings settings;
  settings.decode = decode;
  settings.workArea = workArea.data();
  settings.progressSpace = method11Decoder::wholeMatchSpace;
  settings.largestWholePiece = method11Decoder::wholeMatchSpace - 1;
  settings.maxCalls = maxCalls;
  settings.afterCall = [&](const decoders::DriverCall& call) {
    const uint8_t state = stateOf(workArea.data()).stateCode;
    run.calls.push_back({call.result, call.consumed, call.produced, state});
    if (call.result == 0) run.stopStates.insert(state);
    return true;
  };
  const decoders::DriverRun driven = decoders::driveMember(
      settings, data.data(), data.size(),
      {chunkLength, [&space](size_t call) { return static_cast<uint16_t>(space(call)); }});
  if (driven.breach != nullptr)
    ADD_FAILURE() << driven.breach << " (call " << driven.breachCall << ")";
  run.output = driven.output;
  run.finished = driven.finished;
  return run;
}

DecodeRun runWhole(const Bytes& data, Decode decode = method11Decoder::decode) {
  return runDecoder(data, fixed(data.size()), fixed(decoders::maxOutputSpace), decode);
}

// One byte per call and output spaces just above the longest match of the stream.
DecodeRun runBytewise(const Bytes& data, unsigned longestMatch,
                      Decode decode = method11Decoder::decode) {
  return runDecoder(
      data, fixed(1), [longestMatch](size_t call) { return longestMatch + 1 + call % 7; }, decode);
}

// One call by hand on a prepared WorkArea.
struct CallResult {
  uint16_t result;
  uint16_t consumed;
  Bytes output;
};

CallResult decodeOnce(std::vector<uint8_t>& workArea, const Bytes& input, uint16_t space,
                      bool lastChunk, Decode decode = method11Decoder::decode) {
  Bytes output(space);
  auto consumed = static_cast<uint16_t>(input.size());
  uint16_t produced = space;
  const uint16_t result =
      decode(input.data(), &consumed, output.data(), &produced, workArea.data(), lastChunk);
  output.resize(produced);
  return {result, consumed, output};
}

std::vector<uint8_t> freshWorkArea() {
  std::vector<uint8_t> workArea(workAreaSize, 0x5A);
  method11Decoder::init(workArea.data());
  return workArea;
}

// ---------------------------------------------------------------------------------------------
// The format's corner cases, each checked in one call, byte by byte, and without the fast path.

struct HandMadeCase {
  const char* name;
  std::function<void(StreamWriter&)> write;
  const char* expected;
};

TEST(Method11Decoder, HandMadeStreams) {
  const std::vector<HandMadeCase> cases{
      {"match after the first literal reaches into the spaces",
       [](StreamWriter& w) {
         w.literal('A');
         w.matchRaw(3, 2, 0, 0);  // upper part 2, no low bits: distance 3
       },
       "A  A"},
      {"run of distance 1",
       [](StreamWriter& w) {
         w.literal('a');
         w.match(5, 1);
       },
       "aaaaaa"},
      {"a match at 3 bytes produced reads no low bits",
       [](StreamWriter& w) {
         w.literals("abc");
         w.matchRaw(3, 2, 0, 0);
         w.literal('d');
       },
       "abcabcd"},
      {"a match at 4 bytes produced reads one low bit",
       [](StreamWriter& w) {
         w.literals("abcd");
         w.matchRaw(3, 1, 1, 1);  // (1 << 1) + 1 + 1: distance 4
         w.literal('e');
       },
       "abcdabce"},
      {"a match longer than its distance repeats the last bytes",
       [](StreamWriter& w) {
         w.literals("xy");
         w.match(7, 2);
       },
       "xyxyxyxyx"},
      {"a match whose source runs from the spaces into the output",
       [](StreamWriter& w) {
         w.literals("pq");
         w.match(6, 4);
       },
       "pq  pq  "},
  };
  for (const HandMadeCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamWriter w(makeTree(alphabet("abcdepqxyA", {3, 5, 6, 7})));
    c.write(w);
    w.end();
    const Bytes expected = bytesOf(c.expected);
    ASSERT_EQ(w.expected(), expected) << "the test's own stream model";
    for (Decode decode : {method11Decoder::decode, method11Decoder::decodeWithoutFastPath}) {
      const DecodeRun whole = runWhole(w.bytes(), decode);
      EXPECT_TRUE(whole.finished);
      EXPECT_EQ(whole.output, expected);
      const DecodeRun bytewise = runBytewise(w.bytes(), 7, decode);
      EXPECT_TRUE(bytewise.finished);
      EXPECT_EQ(bytewise.output, expected);
    }
  }
}

TEST(Method11Decoder, MatchNeedsOneByteMoreSpaceThanItsLength) {
  StreamWriter w(makeTree(alphabet("x", {60})));
  w.literal('x');
  w.match(60, 1);
  w.end();
  const Bytes all(61, 'x');

  // 61 bytes of space: the literal leaves 60, too few for the match.
  auto workArea = freshWorkArea();
  CallResult first = decodeOnce(workArea, w.bytes(), 61, true);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.output, Bytes{'x'});
  EXPECT_EQ(stateOf(workArea.data()).stateCode, method11Decoder::beforeMatch);
  EXPECT_EQ(stateOf(workArea.data()).matchLength, 60);
  const Bytes rest(w.bytes().begin() + first.consumed, w.bytes().end());
  CallResult second = decodeOnce(workArea, rest, 61, true);
  EXPECT_EQ(second.result, 1);
  EXPECT_EQ(second.output, Bytes(60, 'x'));

  // 62 bytes of space: 61 left after the literal, and the match is copied.
  workArea = freshWorkArea();
  CallResult once = decodeOnce(workArea, w.bytes(), 62, true);
  EXPECT_EQ(once.result, 1);
  EXPECT_EQ(once.output, all);
}

TEST(Method11Decoder, LiteralFillingTheSpaceStopsBeforeTheEndSymbol) {
  StreamWriter w(makeTree(alphabet("xy", {})));
  w.literals("xy");
  w.end();
  auto workArea = freshWorkArea();
  CallResult first = decodeOnce(workArea, w.bytes(), 2, true);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.output, bytesOf("xy"));
  EXPECT_EQ(stateOf(workArea.data()).stateCode, method11Decoder::afterLiteral);
  const Bytes rest(w.bytes().begin() + first.consumed, w.bytes().end());
  CallResult second = decodeOnce(workArea, rest, 501, true);
  EXPECT_EQ(second.result, 1);
  EXPECT_TRUE(second.output.empty());
}

// A tree of `count` slots: every slot a leaf for 'a' except the root pair (the last two slots),
// which holds 'b' on a 0 bit and the end symbol on a 1 bit.
Bytes wideTreeStream(unsigned count) {
  BitWriter bits;
  bits.put(count, 16);
  bits.putByte(10);
  for (unsigned i = 0; i + 2 < count; ++i) bits.put(count + 'a', 10);
  bits.put(count + 'b', 10);
  bits.put(count + 256, 10);
  bits.put(0, 1);  // b
  bits.put(1, 1);  // end
  return bits.bytes();
}

TEST(Method11Decoder, NodeCountLimit) {
  const DecodeRun accepted = runWhole(wideTreeStream(629));
  EXPECT_TRUE(accepted.finished);
  EXPECT_EQ(accepted.output, Bytes{'b'});
  EXPECT_EQ(runBytewise(wideTreeStream(629), 1).output, Bytes{'b'});

  for (Decode decode : {method11Decoder::decode, method11Decoder::decodeWithoutFastPath}) {
    const DecodeRun refused = runWhole(wideTreeStream(630), decode);
    EXPECT_TRUE(refused.finished);
    EXPECT_TRUE(refused.output.empty());
    EXPECT_EQ(refused.calls.size(), 1u);
  }
}

TEST(Method11Decoder, TreeEndingOnAndInsideAByte) {
  const Tree tree = makeTree(alphabet("ab", {3}));  // 4 slots
  for (unsigned width : {16u, 9u}) {
    SCOPED_TRACE(width);
    StreamWriter w(tree, width);
    w.literals("abba");
    w.match(3, 2);
    w.end();
    const size_t treeBytes = (w.treeBits() + 7) / 8;
    EXPECT_EQ(w.treeBits() % 8 == 0, width == 16);
    EXPECT_EQ(runWhole(w.bytes()).output, w.expected());

    // The first call's input ends right behind the tree (with the byte that holds its end).
    auto workArea = freshWorkArea();
    const Bytes head(w.bytes().begin(), w.bytes().begin() + static_cast<ptrdiff_t>(treeBytes));
    CallResult first = decodeOnce(workArea, head, 501, false);
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.consumed, head.size());
    EXPECT_GE(stateOf(workArea.data()).stateCode, method11Decoder::insideWalk);
    const Bytes rest(w.bytes().begin() + static_cast<ptrdiff_t>(treeBytes), w.bytes().end());
    CallResult second = decodeOnce(workArea, rest, 501, true);
    Bytes output = first.output;
    output.insert(output.end(), second.output.begin(), second.output.end());
    EXPECT_EQ(second.result, 1);
    EXPECT_EQ(output, w.expected());
  }
}

TEST(Method11Decoder, EmptyInputInTheTreePhase) {
  auto workArea = freshWorkArea();
  CallResult waiting = decodeOnce(workArea, {}, 501, false);
  EXPECT_EQ(waiting.result, 0);
  EXPECT_EQ(waiting.consumed, 0);
  EXPECT_EQ(stateOf(workArea.data()).stateCode, method11Decoder::beforeNodeCount);
  CallResult ended = decodeOnce(workArea, {}, 501, true);
  EXPECT_EQ(ended.result, 1);
  EXPECT_TRUE(ended.output.empty());

  // Inside the tree: stopped between the node count's bytes, inside the entries.
  StreamWriter w(makeTree(alphabet("ab", {})));
  w.literal('a');
  w.end();
  for (size_t given : {size_t{1}, size_t{2}, size_t{4}}) {
    SCOPED_TRACE(given);
    workArea = freshWorkArea();
    const Bytes head(w.bytes().begin(), w.bytes().begin() + static_cast<ptrdiff_t>(given));
    EXPECT_EQ(decodeOnce(workArea, head, 501, false).result, 0);
    const uint8_t stopped = stateOf(workArea.data()).stateCode;
    EXPECT_LE(stopped, method11Decoder::insideEntries);
    EXPECT_EQ(decodeOnce(workArea, {}, 501, false).result, 0);
    EXPECT_EQ(stateOf(workArea.data()).stateCode, stopped);
    CallResult last = decodeOnce(workArea, {}, 501, true);
    EXPECT_EQ(last.result, 1);
    EXPECT_TRUE(last.output.empty());
  }
}

TEST(Method11Decoder, EmptyInputInTheDecodingPhase) {
  StreamWriter w(makeTree(alphabet("ab", {})));
  w.literals("ababababab");  // the last eight codes fill the two bytes behind the tree's
  w.end();
  const size_t treeBytes = w.treeBits() / 8 + 1;
  // Three bytes of space: the third literal is taken from a fresh two-byte refill, and the call
  // stops with all its input consumed and seven codes still held in bitBuffer.
  auto workArea = freshWorkArea();
  const Bytes head(w.bytes().begin(), w.bytes().begin() + static_cast<ptrdiff_t>(treeBytes + 2));
  CallResult first = decodeOnce(workArea, head, 3, false);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.consumed, head.size());
  EXPECT_EQ(first.output, bytesOf("aba"));
  // The held bits are decoded with no input at all, lastChunk or not.
  CallResult held = decodeOnce(workArea, {}, 2, false);
  EXPECT_EQ(held.result, 0);
  EXPECT_EQ(held.consumed, 0);
  EXPECT_EQ(held.output, bytesOf("ba"));
  // With lastChunk the member ends once they are used up (the end symbol was never given).
  CallResult last = decodeOnce(workArea, {}, 501, true);
  EXPECT_EQ(last.result, 1);
  EXPECT_EQ(last.output, bytesOf("babab"));

  // Without lastChunk a call that needs input for a walk consumes nothing and waits in state 4;
  // with lastChunk the member ends with nothing more produced.
  StreamWriter cut(makeTree(alphabet("abcdefgh", {})));
  ASSERT_EQ(cut.treeBits() % 8, 0u);
  cut.literals("ab");
  const Bytes tree(cut.bytes().begin(),
                   cut.bytes().begin() + static_cast<ptrdiff_t>(cut.treeBits() / 8));
  workArea = freshWorkArea();
  CallResult partial = decodeOnce(workArea, tree, 501, false);
  EXPECT_EQ(partial.result, 0);
  EXPECT_EQ(partial.consumed, tree.size());
  EXPECT_EQ(stateOf(workArea.data()).stateCode, method11Decoder::insideWalk);
  CallResult waiting = decodeOnce(workArea, {}, 501, false);
  EXPECT_EQ(waiting.result, 0);
  EXPECT_EQ(waiting.consumed, 0);
  EXPECT_TRUE(waiting.output.empty());
  EXPECT_EQ(stateOf(workArea.data()).stateCode, method11Decoder::insideWalk);
  CallResult ended = decodeOnce(workArea, {}, 501, true);
  EXPECT_EQ(ended.result, 1);
  EXPECT_TRUE(ended.output.empty());
}

// ---------------------------------------------------------------------------------------------
// Random well-formed streams: literals from a small alphabet and matches of varied lengths and
// distances, with the expected bytes worked out by the writer.

struct RandomStream {
  Bytes data;
  Bytes expected;
  unsigned longestMatch;
};

RandomStream randomStream(uint32_t seed, size_t size, unsigned longestMatch = 60,
                          unsigned literalCount = 40) {
  std::mt19937 random(seed);
  // The tree holds at most 315 leaves: the end symbol, the lengths, and the literals that fit.
  literalCount = std::max(1u, std::min(literalCount, 314 - (longestMatch - 2)));
  std::vector<unsigned> symbols;
  for (unsigned i = 0; i < literalCount; ++i) symbols.push_back((i * 97 + seed) % 256);
  std::sort(symbols.begin(), symbols.end());
  symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
  symbols.push_back(256);
  for (unsigned length = 3; length <= longestMatch; ++length) symbols.push_back(254 + length);
  std::shuffle(symbols.begin(), symbols.end(), random);
  StreamWriter w(makeTree(symbols));
  std::vector<unsigned> literals;
  for (unsigned s : symbols)
    if (s < 256) literals.push_back(s);
  while (w.produced() < size) {
    const unsigned kind = random() % 8;
    if (kind < 3) {
      w.literal(static_cast<uint8_t>(literals[random() % literals.size()]));
    } else {
      const unsigned length = 3 + random() % (longestMatch - 2);
      const size_t reach = size_t{64} << expectedLowBits(w.produced());
      unsigned distance;
      switch (kind) {
        case 3: distance = 1; break;
        case 4: distance = 1 + random() % 8; break;
        case 5: distance = static_cast<unsigned>(reach); break;
        default: distance = 1 + static_cast<unsigned>(random() % reach); break;
      }
      w.match(length, distance);
    }
  }
  w.end();
  return {w.bytes(), w.expected(), longestMatch};
}

// Short codes and long matches, so that a call with one input byte can fill a space only a
// little larger than the longest match: 'a' and a match of 20 have 2-bit codes, distances are
// mostly short.
RandomStream denseStream(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  StreamWriter w(makeTree({'a', 'b', 'c', 256, 254 + 3, 254 + 18, 254 + 19, 254 + 20},
                          {32, 8, 4, 1, 4, 2, 8, 32}));
  while (w.produced() < size) {
    const unsigned pick = random() % 8;
    if (pick < 4) {
      w.literal(pick < 3 ? 'a' : static_cast<uint8_t>('b' + random() % 2));
    } else {
      const unsigned reach = 64u << expectedLowBits(w.produced());
      const unsigned distance = random() % 4 == 0 ? 1 + random() % reach : 1 + random() % 4;
      const unsigned lengths[] = {20, 20, 19, 18, 3};
      w.match(lengths[random() % 5], distance);
    }
  }
  w.end();
  return {w.bytes(), w.expected(), 20};
}

// A deep tree: weights that grow like Fibonacci numbers give codes of 1 to 24 bits, far beyond
// the fast path's table, and the symbols are picked evenly, so that long codes of literals and
// of matches are common.
RandomStream deepStream(uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  std::vector<unsigned> symbols{'e', 't', 'a', 'o', 'i', 'n', 's', 'h', 256};
  for (unsigned length = 3; length <= 18; ++length) symbols.push_back(254 + length);
  std::shuffle(symbols.begin(), symbols.end(), random);
  std::vector<unsigned> weights{1, 1};
  while (weights.size() < symbols.size())
    weights.push_back(weights[weights.size() - 1] + weights[weights.size() - 2]);
  StreamWriter w(makeTree(symbols, weights));
  while (w.produced() < size) {
    const unsigned symbol = symbols[random() % symbols.size()];
    if (symbol < 256) {
      w.literal(static_cast<uint8_t>(symbol));
    } else if (symbol > 256) {
      const size_t reach = size_t{64} << expectedLowBits(w.produced());
      w.match(symbol - 254, 1 + static_cast<unsigned>(random() % reach));
    }
  }
  w.end();
  return {w.bytes(), w.expected(), 18};
}

TEST(Method11Decoder, EveryStateOnTheWayByteByByte) {
  for (const bool dense : {true, false}) {
    const RandomStream stream = dense ? denseStream(7, 6000) : randomStream(7, 30000);
    const DecodeRun whole = runWhole(stream.data);
    ASSERT_TRUE(whole.finished);
    ASSERT_EQ(whole.output, stream.expected);
    for (Decode decode : {method11Decoder::decode, method11Decoder::decodeWithoutFastPath}) {
      const DecodeRun bytewise = runBytewise(stream.data, stream.longestMatch, decode);
      EXPECT_TRUE(bytewise.finished);
      EXPECT_EQ(bytewise.output, stream.expected);
      if (dense) {
        for (int state = 1; state <= 8; ++state)
          EXPECT_TRUE(bytewise.stopStates.count(state)) << "state " << state << " never occurred";
      }
    }
  }
}

TEST(Method11Decoder, MembersLongerThan65475Bytes) {
  // Far matches late in the member check that lowBitCount stays 7 once outputCount stops.
  const RandomStream stream = randomStream(11, 150000, 255, 200);
  for (size_t space : {size_t{501}, size_t{4096}}) {
    const DecodeRun run = runDecoder(stream.data, fixed(4096), fixed(space));
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.output, stream.expected);
  }
  // outputCount stops at 65535.
  auto workArea = freshWorkArea();
  size_t offset = 0;
  size_t produced = 0;
  while (produced < 70000) {
    const size_t length = std::min<size_t>(4096, stream.data.size() - offset);
    const Bytes chunk(stream.data.begin() + static_cast<ptrdiff_t>(offset),
                      stream.data.begin() + static_cast<ptrdiff_t>(offset + length));
    CallResult step = decodeOnce(workArea, chunk, 4096, false);
    ASSERT_EQ(step.result, 0);
    offset += step.consumed;
    produced += step.output.size();
  }
  EXPECT_EQ(stateOf(workArea.data()).outputCount, 65535);
}

// ---------------------------------------------------------------------------------------------
// Damaged data: trees that cannot be walked end the member at once; data cut short ends it.

Bytes rawStream(unsigned count, unsigned width, const std::vector<unsigned>& entries) {
  BitWriter bits;
  bits.put(count, 16);
  bits.putByte(static_cast<uint8_t>(width));
  for (unsigned e : entries) bits.put(e, width > 16 ? 16 : width);
  for (int i = 0; i < 64; ++i) bits.putByte(static_cast<uint8_t>(i * 37));
  return bits.bytes();
}

TEST(Method11Decoder, DamagedTreesEndTheMemberWithNothingProduced) {
  struct Case {
    const char* name;
    Bytes data;
  };
  const std::vector<Case> cases{
      {"node count 0", rawStream(0, 9, {})},
      {"node count 1", rawStream(1, 9, {1 + 'a'})},
      {"entry width 0", rawStream(4, 0, {})},
      {"entry width 17", rawStream(4, 17, {4 + 'a', 4 + 'b', 0, 4 + 256})},
      {"a link to the last slot", rawStream(4, 9, {4 + 'a', 3, 0, 4 + 256})},
      {"a leaf above 509", rawStream(4, 10, {4 + 'a', 4 + 510, 0, 4 + 256})},
      {"a leaf far above 509", rawStream(6, 16, {6 + 'a', 65535, 0, 6 + 256, 2, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Decode decode : {method11Decoder::decode, method11Decoder::decodeWithoutFastPath}) {
      const DecodeRun whole = runWhole(c.data, decode);
      EXPECT_TRUE(whole.finished);
      EXPECT_TRUE(whole.output.empty());
      const DecodeRun bytewise = runBytewise(c.data, 255, decode);
      EXPECT_TRUE(bytewise.finished);
      EXPECT_TRUE(bytewise.output.empty());
    }
  }
}

TEST(Method11Decoder, LoopingTreeStopsWithTheInput) {
  // Links that lead back to the root (allowed: they name pairs inside the tree) walk on for as
  // long as there are bits, then the member ends.
  const Bytes data = rawStream(4, 9, {4 + 'a', 4 + 256, 0, 2});
  for (Decode decode : {method11Decoder::decode, method11Decoder::decodeWithoutFastPath}) {
    const DecodeRun run = runWhole(data, decode);
    EXPECT_TRUE(run.finished);
  }
}

TEST(Method11Decoder, DataCutShortEndsWithoutInventedMatches) {
  // The all-zero code is a match of 3 and the all-zero upper part has distance 1, so zero bits
  // counted beyond the data would decode as matches without end if the walk could take them.
  StreamWriter w(makeTree({'a', 256, 257}));
  w.literal('a');
  w.match(3, 1);  // followed by six zero padding bits, and no end symbol
  ASSERT_EQ(w.bytes().size() * 8 - (w.treeBits() + 2 + 1 + 3), 6u);
  // The padding holds one more real match (code, upper part and one low bit: 5 bits) and the
  // code of another, whose distance comes from bits beyond the data; then only such bits are
  // left, and the member ends.
  const Bytes expected(10, 'a');
  for (Decode decode : {method11Decoder::decode, method11Decoder::decodeWithoutFastPath}) {
    const DecodeRun whole = runDecoder(w.bytes(), fixed(w.bytes().size()), fixed(4096), decode, 3);
    EXPECT_TRUE(whole.finished);
    EXPECT_EQ(whole.output, expected);
    const DecodeRun bytewise = runDecoder(w.bytes(), fixed(1), fixed(256), decode, 100);
    EXPECT_TRUE(bytewise.finished);
    EXPECT_EQ(bytewise.output, expected);
  }
}

// ---------------------------------------------------------------------------------------------
// The fast path against the plain state machine, call by call, on random splits of input and
// output, for well-formed, mutated and truncated streams.

TEST(Method11Decoder, FastPathMatchesThePlainStateMachine) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const unsigned longest = round % 3 == 0 ? 255 : 3 + random() % 100;
    RandomStream stream =
        round % 5 == 4 ? deepStream(random(), 1 + random() % 40000)
                       : randomStream(random(), 1 + random() % 40000, longest, 1 + random() % 256);
    Bytes data = stream.data;
    const unsigned damage = round % 4;
    if (damage == 1) {
      for (int i = 0; i < 5; ++i)
        data[data.size() / 2 + random() % (data.size() / 2)] ^= 1u << (random() % 8);
    } else if (damage == 2) {
      data.resize(data.size() * (random() % 100) / 100);
    } else if (damage == 3) {
      for (size_t i = 4 + data.size() / 3; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(random());
    }

    std::vector<uint8_t> fastArea(workAreaSize, 0x11);
    std::vector<uint8_t> plainArea(workAreaSize, 0x11);
    method11Decoder::init(fastArea.data());
    method11Decoder::init(plainArea.data());
    const bool smallChunks = random() % 2 == 0;
    decoders::DriverSettings settings;
    settings.decode = method11Decoder::decode;
    settings.workArea = fastArea.data();
    settings.lockstepDecode = method11Decoder::decodeWithoutFastPath;
    settings.lockstepWorkArea = plainArea.data();
    settings.progressSpace = method11Decoder::wholeMatchSpace;
    settings.largestWholePiece = method11Decoder::wholeMatchSpace - 1;
    settings.maxCalls = 200000;
    settings.afterCall = [&](const decoders::DriverCall&) {
      EXPECT_EQ(stateOf(fastArea.data()).stateCode, stateOf(plainArea.data()).stateCode);
      EXPECT_EQ(stateOf(fastArea.data()).bitBuffer, stateOf(plainArea.data()).bitBuffer);
      return !::testing::Test::HasFailure();
    };
    const decoders::DriverRun run = decoders::driveMember(
        settings, data.data(), data.size(),
        {[&](size_t) { return smallChunks ? 1 + random() % 64 : 1 + random() % 8192; },
         [&](size_t) { return static_cast<uint16_t>(256 + random() % (4096 - 256 + 1)); }});
    ASSERT_EQ(run.breach, nullptr) << run.breach << " (call " << run.breachCall << ")";
    EXPECT_TRUE(run.finished);
    if (damage == 0) {
      EXPECT_EQ(run.output, stream.expected);
    }
  }
}

}  // namespace
