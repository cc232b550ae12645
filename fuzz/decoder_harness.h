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
// Input and output of every call live in allocations of exactly the given size, so a decoder
// that reads or writes past them is caught by AddressSanitizer. A broken rule aborts the run.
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

// Runs the decoder over data with the given plan; when the decoder has a plain state machine it
// runs beside it in lockstep and every call is compared.
inline DecodeRun runDecoder(const DecoderUnderTest& decoder, const uint8_t* data, size_t size,
                            uint8_t plan, uint32_t seed, bool compareWithPlain) {
  const auto chunkPlan = static_cast<ChunkPlan>(plan & 3);
  const auto spacePlan = static_cast<SpacePlan>((plan >> 2) & 3);
  const uint8_t fill = static_cast<uint8_t>((plan >> 4) & 7);
  const size_t cap = spacePlan == spaceDirect ? outputCapDirect : outputCap;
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

  DecodeRun run;
  size_t position = 0;   // first byte of data not yet handed over in a chunk
  size_t chunkLeft = 0;  // unconsumed bytes of the current chunk, which ends at position
  bool lastChunk = false;
  size_t outputAfterInput = 0;  // produced since the input was used up
  for (size_t call = 1;; ++call) {
    if (chunkLeft == 0 && !lastChunk) {
      // Read the next chunk, as step 3 of the loop does.
      size_t length = size - position;
      switch (chunkPlan) {
        case chunkWhole: break;
        case chunkSmall: length = std::min<size_t>(length, choice.between(1, 64)); break;
        case chunkSingleByte: length = std::min<size_t>(length, 1); break;
        case chunkLarge: length = std::min<size_t>(length, choice.between(1, 4096)); break;
      }
      position += length;
      chunkLeft = length;
      lastChunk = position == size;
    }

    uint16_t space = decoders::maxOutputSpace;
    switch (spacePlan) {
      case spaceLeast: space = decoders::minOutputSpace; break;
      case spaceMost: break;
      case spaceRandom:
        space = static_cast<uint16_t>(
            choice.between(decoders::minOutputSpace, decoders::maxOutputSpace));
        break;
      case spaceDirect:
        space = static_cast<uint16_t>(
            choice.between(decoder.ownMinimumSpace, decoder.ownMinimumSpace + 64u));
        break;
    }

    // Exactly sized copies, so that any byte touched beyond them is caught.
    const uint16_t given = static_cast<uint16_t>(chunkLeft);
    auto* input = static_cast<uint8_t*>(std::malloc(given));
    if (given != 0) std::memcpy(input, data + position - chunkLeft, given);
    auto* output = static_cast<uint8_t*>(std::malloc(space));
    uint16_t consumed = given;
    uint16_t produced = space;
    const uint16_t result =
        decoder.decode(input, &consumed, output, &produced, workArea.data(), lastChunk ? 1 : 0);

    if (result > 1) contractBroken(decoder, "result other than 0 or 1", call);
    if (consumed > given) contractBroken(decoder, "consumed more than given", call);
    if (produced > space) contractBroken(decoder, "produced more than the space", call);
    if (result == 0 && consumed == 0 && produced == 0)
      contractBroken(decoder, "a call without progress", call);
    if (result == 0 && consumed < given && space - produced > decoder.largestWholePiece)
      contractBroken(decoder, "input left unconsumed while output space was left", call);

    if (withPlain) {
      auto* plainOutput = static_cast<uint8_t*>(std::malloc(space));
      uint16_t plainConsumed = given;
      uint16_t plainProduced = space;
      const uint16_t plainResult =
          decoder.plainDecode(input, &plainConsumed, plainOutput, &plainProduced,
                              plainWorkArea.data(), lastChunk ? 1 : 0);
      if (plainResult != result)
        contractBroken(decoder, "fast path and plain results differ", call);
      if (plainConsumed != consumed)
        contractBroken(decoder, "fast path and plain consumed counts differ", call);
      if (plainProduced != produced)
        contractBroken(decoder, "fast path and plain produced counts differ", call);
      if (produced != 0 && std::memcmp(plainOutput, output, produced) != 0)
        contractBroken(decoder, "fast path and plain bytes differ", call);
      std::free(plainOutput);
    }

    run.output.insert(run.output.end(), output, output + produced);
    std::free(output);
    std::free(input);

    if (result == 1) {
      run.finished = true;
      return run;
    }
    chunkLeft -= consumed;
    if (lastChunk && chunkLeft == 0) {
      outputAfterInput += produced;
      if (outputAfterInput > decoder.largestPendingOutput)
        contractBroken(decoder, "does not finish after the input ended", call);
    }
    if (run.output.size() >= cap) {
      run.capped = true;
      return run;
    }
  }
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
