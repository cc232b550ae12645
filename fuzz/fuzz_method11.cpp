// The method-11 decoder alone, under the decoder contract (see decoder_harness.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "decoder_harness.h"
#include "method10.h"
#include "method11.h"
#ifdef ZANTOR_METHOD11_PLAIN_HEADER
#include ZANTOR_METHOD11_PLAIN_HEADER
// Weak, so that the target still links while the header is ahead of its definition; the
// comparison is then skipped.
namespace Method11Decoder {
[[gnu::weak]] uint16_t decodeWithoutFastPath(const uint8_t* input, uint16_t* inputCount,
                                             uint8_t* output, uint16_t* outputSpace,
                                             uint8_t* workArea, uint16_t lastChunk);
}
#endif

namespace {

const fuzzing::DecoderUnderTest method11{
    "method 11",
    Method11Decoder::init,
    Method11Decoder::decode,
#ifdef ZANTOR_METHOD11_PLAIN_HEADER
    Method11Decoder::decodeWithoutFastPath,
#else
    nullptr,
#endif
    // It shares WorkArea, whose size the method-10 decoder fixes, and may use all of it.
    Method10Decoder::workAreaSize(),
    // A match is copied only whole, and is at most 255 bytes long.
    256,
    255,
    // Pending after the last input byte: the space of the call that took it, and what the at
    // most 16 bits still held in bitBuffer can say, each bit at most one match of 255 bytes.
    4096 + 16 * 255 + 255,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (method11.plainDecode == nullptr)
    std::fprintf(stderr, "method 11: no plain state machine linked, fast path not compared\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::fuzzDecoder(method11, data, size);
  return 0;
}
