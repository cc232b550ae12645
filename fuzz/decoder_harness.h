// Drives one decoder the way the extraction loop does, but with the input split into chunks and
// the output space of every call chosen by the fuzzer, and checks the decoder contract on every
// call:
//   - the consumed count never exceeds what was given, the produced count never the space;
//   - every call makes progress (consumes, produces or finishes);
//   - a 0 result leaves input unconsumed only when the output space ran short;
//   - once the input is used up and lastChunk is set, the decoder finishes: every further call
//     produces something or returns 1, and the pending output it may still hold is bounded;
//   - differentially, the fast path and the plain state machine, called in lockstep, give the
//     same results, counts and bytes on every call;
//   - the bytes do not depend on the split: a run with the whole input in one chunk and the
//     largest space gives the same output.
// The calls themselves go through the shared driver (decoder_driver.h): input in an allocation
// of exactly the given size, for AddressSanitizer, output space between sentinels. A broken rule
// aborts the run.
//
// Layout of a fuzz input: byte 0 the plan (below), bytes 1 to 4 the seed of the split and space
// choices, the rest the member's packed data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder_contract.h"
#include "decoder_driver.h"

namespace fuzzing {

struct DecoderUnderTest {
  const char* name;
  decoders::InitFunction init;
  decoders::DecodeFunction decode;       // the decoder as the extraction loop calls it
  decoders::DecodeFunction plainDecode;  // its plain state machine, or nullptr when it has none
  size_t workAreaBytes;
  // The least output space the decoder itself makes progress with (direct use, below 501).
  uint16_t ownMinimumSpace;
  // The most output space a call may leave unused when it stops for lack of space: the longest
  // piece of output the decoder only places whole (0 for a decoder that can stop anywhere).
  uint16_t largestWholePiece;
  // The most output a decoder may still deliver after its last input byte was consumed (pending
  // strings and runs), a bound on the calls that follow the end of the input.
  size_t largestPendingOutput;
};

// Plan byte: how the input is split and how much space every call gets.
enum ChunkPlan : uint8_t {
  chunkWhole = 0,       // one chunk with everything, lastChunk set
  chunkSmall = 1,       // chunks of 1 to 64 bytes
  chunkSingleByte = 2,  // one byte per chunk
  chunkLarge = 3,       // chunks of 1 to 4096 bytes
};
enum SpacePlan : uint8_t {
  spaceLeast = 0,   // always 501, the least the extraction loop offers
  spaceMost = 1,    // always 4096
  spaceRandom = 2,  // 501 to 4096
  spaceDirect = 3,  // the decoder's own minimum to a little above it
};

// Output beyond this is not collected any more: a few codes of damaged data can ask for
// megabytes, and the run then ends early without a verdict on the rest.
constexpr size_t outputCap = size_t{1} << 20;
constexpr size_t outputCapDirect = size_t{64} << 10;

class SplitChoice {
 public:
  explicit SplitChoice(uint32_t seed) : state_(seed | 1u) {}
  uint32_t next() {
    // xorshift32: cheap and reproducible from the seed in the input.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  uint32_t between(uint32_t low, uint32_t high) { return low + next() % (high - low + 1); }

 private:
  uint32_t state_;
};

[[noreturn]] inline void contractBroken(const DecoderUnderTest& decoder, const char* what,
                                        size_t call) {
  std::fprintf(stderr, "%s: %s (call %zu)\n", decoder.name, what, call);
  std::abort();
}

struct DecodeRun {
  std::vector<uint8_t> output;
  bool finished = false;  // a call returned 1
  bool capped = false;    // stopped at the output cap
};

inline void fillWorkArea(std::vector<uint8_t>& workArea, uint8_t pattern, uint32_t seed) {
  // Earlier members leave their state behind in WorkArea; a decoder must not depend on it for
  // anything it did not set up itself, but the runs compared must start from the same bytes.
  if (pattern < 4) {
    static constexpr uint8_t fills[4] = {0x00, 0xFF, 0xA5, 0x90};
    std::memset(workArea.data(), fills[pattern], workArea.size());
    return;
  }
  SplitChoice bytes(seed ^ 0x5bd1e995u);
  for (uint8_t& b : workArea) b = static_cast<uint8_t>(bytes.next());
}

// Runs the decoder over data with the given plan through the shared contract-checking driver;
// when the decoder has a plain state machine it runs beside it in lockstep.
inline DecodeRun runDecoder(const DecoderUnderTest& decoder, const uint8_t* data, size_t size,
                            uint8_t plan, uint32_t seed, bool compareWithPlain) {
  const auto chunkPlan = static_cast<ChunkPlan>(plan & 3);
  const auto spacePlan = static_cast<SpacePlan>((plan >> 2) & 3);
  const uint8_t fill = static_cast<uint8_t>((plan >> 4) & 7);
  SplitChoice choice(seed);

  std::vector<uint8_t> workArea(decoder.workAreaBytes);
  std::vector<uint8_t> plainWorkArea;
  fillWorkArea(workArea, fill, seed);
  decoder.init(workArea.data());
  const bool withPlain = compareWithPlain && decoder.plainDecode != nullptr;
  if (withPlain) {
    plainWorkArea.resize(decoder.workAreaBytes);
    fillWorkArea(plainWorkArea, fill, seed);
    decoder.init(plainWorkArea.data());
    if (std::memcmp(workArea.data(), plainWorkArea.data(), workArea.size()) != 0)
      contractBroken(decoder, "init is not deterministic", 0);
  }

  decoders::DriverSettings settings;
  settings.decode = decoder.decode;
  settings.workArea = workArea.data();
  if (withPlain) {
    settings.lockstepDecode = decoder.plainDecode;
    settings.lockstepWorkArea = plainWorkArea.data();
  }
  settings.progressSpace = decoder.ownMinimumSpace;
  settings.largestWholePiece = decoder.largestWholePiece;
  settings.largestPendingOutput = decoder.largestPendingOutput;
  settings.outputCap = spacePlan == spaceDirect ? outputCapDirect : outputCap;
  // Chunks are read as step 3 of the loop reads them, spaces as the plan says.
  const decoders::DriverSchedule schedule{
      [&](size_t) -> size_t {
        switch (chunkPlan) {
          case chunkWhole: break;
          case chunkSmall: return choice.between(1, 64);
          case chunkSingleByte: return 1;
          case chunkLarge: return choice.between(1, 4096);
        }
        return size;
      },
      [&](size_t) -> uint16_t {
        switch (spacePlan) {
          case spaceLeast: return decoders::minOutputSpace;
          case spaceMost: break;
          case spaceRandom:
            return static_cast<uint16_t>(
                choice.between(decoders::minOutputSpace, decoders::maxOutputSpace));
          case spaceDirect:
            return static_cast<uint16_t>(
                choice.between(decoder.ownMinimumSpace, decoder.ownMinimumSpace + 64u));
        }
        return decoders::maxOutputSpace;
      }};
  decoders::DriverRun driven = decoders::driveMember(settings, data, size, schedule);
  if (driven.breach != nullptr) contractBroken(decoder, driven.breach, driven.breachCall + 1);
  return DecodeRun{std::move(driven.output), driven.finished, driven.capped};
}

// One fuzz input: the chosen plan against the plain state machine, then against the split that
// takes everything at once.
inline void fuzzDecoder(const DecoderUnderTest& decoder, const uint8_t* data, size_t size) {
  if (size < 5) return;
  const uint8_t plan = data[0];
  uint32_t seed = 0;
  std::memcpy(&seed, data + 1, 4);
  data += 5;
  size -= 5;
  // A member's data arrive in 16-bit chunks; longer inputs add nothing but time.
  if (size > 65024) size = 65024;

  const DecodeRun chosen = runDecoder(decoder, data, size, plan, seed, true);
  const uint8_t wholePlan = static_cast<uint8_t>((plan & 0x70) | (spaceMost << 2) | chunkWhole);
  const DecodeRun whole = runDecoder(decoder, data, size, wholePlan, seed, false);
  const size_t common = std::min(chosen.output.size(), whole.output.size());
  if (common != 0 && std::memcmp(chosen.output.data(), whole.output.data(), common) != 0)
    contractBroken(decoder, "the bytes depend on how the input is split", 0);
  if (!chosen.capped && !whole.capped && chosen.output.size() != whole.output.size())
    contractBroken(decoder, "the output length depends on how the input is split", 0);
}

}  // namespace fuzzing
