// The method-10 decoder alone, under the decoder contract (see decoder_harness.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "decoder_harness.h"
#include "method10.h"
#ifdef ZANTOR_METHOD10_PLAIN_HEADER
#include ZANTOR_METHOD10_PLAIN_HEADER
// Weak, so that the target still links while the header is ahead of its definition; the
// comparison is then skipped.
namespace Method10Decoder {
[[gnu::weak]] uint16_t decodeWithoutFastPath(const uint8_t* input, uint16_t* inputCount,
                                             uint8_t* output, uint16_t* outputSpace,
                                             uint8_t* workArea, uint16_t lastChunk);
}
#endif

namespace {

const fuzzing::DecoderUnderTest method10{
    "method 10",
    Method10Decoder::init,
    Method10Decoder::decode,
#ifdef ZANTOR_METHOD10_PLAIN_HEADER
    Method10Decoder::decodeWithoutFastPath,
#else
    nullptr,
#endif
    Method10Decoder::workAreaSize(),
    // It can stop inside a string and inside a run, so one byte of space is progress.
    1,
    0,
    // Pending after the last input byte: the space of the call that took it, then at most one
    // whole string of decodeStack (7936 bytes) whose bytes pair up as marker and count 255.
    4096 + 7936 + 3968 * 254,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (method10.plainDecode == nullptr)
    std::fprintf(stderr, "method 10: no plain state machine linked, fast path not compared\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::fuzzDecoder(method10, data, size);
  return 0;
}
