// The method-10 decoder alone, under the decoder contract (see decoder_harness.h).
#include <cstddef>
#include <cstdint>

#include "decoder_harness.h"
#include "method10.h"
#include "method10_state.h"

namespace {

const fuzzing::DecoderUnderTest method10{
    "method 10",
    method10Decoder::init,
    method10Decoder::decode,
    method10Decoder::decodeWithoutFastPath,
    method10Decoder::workAreaSize(),
    // It can stop inside a string and inside a run, so one byte of space is progress.
    1,
    0,
    // Pending after the last input byte: the space of the call that took it, then at most one
    // whole string of decodeStack (7936 bytes) whose bytes pair up as marker and count 255.
    4096 + 7936 + 3968 * 254,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::fuzzDecoder(method10, data, size);
  return 0;
}
