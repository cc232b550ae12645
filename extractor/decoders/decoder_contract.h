// The contract between the extraction loop and a decoder of packed member data.
//
// A decoder is resumable: the loop hands it whatever input it has and some output space, the
// decoder works until either runs out (or the member's data is complete) and keeps everything
// it must remember in the caller's WorkArea. The loop:
//   - calls init once per member, before the member's first chunk is read;
//   - calls decode once or more per chunk, each time with the unconsumed rest of the chunk;
//   - offers between minOutputSpace and maxOutputSpace bytes of output space on every call;
//   - passes inputCount 0 only together with lastChunk = 1.
// On return *inputCount holds the bytes consumed and *outputSpace the bytes produced; the
// result is 1 when the member's data is complete and 0 when the decoder wants another call.
// A decoder never consumes more than it was given, never produces more than the space, never
// reads output of an earlier call back, and makes progress with minOutputSpace bytes of space.
#pragma once

#include <cstdint>

namespace decoders {

using InitFunction = void (*)(uint8_t* workArea);
using DecodeFunction = uint16_t (*)(const uint8_t* input, uint16_t* inputCount, uint8_t* output,
                                    uint16_t* outputSpace, uint8_t* workArea, uint16_t lastChunk);

struct DecoderOperations {
  InitFunction init;
  DecodeFunction decode;
};

// The loop writes OutputBuffer out once this many bytes or fewer are free in it.
constexpr uint16_t outputFlushThreshold = 500;
// So every call is offered at least one byte more than that, and never more than this.
constexpr uint16_t minOutputSpace = outputFlushThreshold + 1;
constexpr uint16_t maxOutputSpace = 4096;

}  // namespace decoders
