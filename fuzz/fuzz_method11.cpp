// The method-11 decoder alone, under the decoder contract (see decoder_harness.h).
#include <cstddef>
#include <cstdint>

#include "decoder_harness.h"
#include "method10.h"
#include "method11.h"
#include "method11_state.h"

namespace {

const fuzzing::DecoderUnderTest method11{
    "method 11",
    method11Decoder::init,
    method11Decoder::decode,
    method11Decoder::decodeWithoutFastPath,
    // It shares WorkArea, whose size the method-10 decoder fixes, and may use all of it.
    method10Decoder::workAreaSize(),
    // A match is copied only whole, and is at most 255 bytes long.
    method11Decoder::wholeMatchSpace,
    method11Decoder::wholeMatchSpace - 1,
    // Pending after the last input byte: the space of the call that took it, and what the at
    // most 16 bits still held in bitBuffer can say, each bit at most one match of 255 bytes.
    4096 + 16 * 255 + 255,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::fuzzDecoder(method11, data, size);
  return 0;
}
