// The encoders of mkzantor over data the fuzzer writes: every stream that an encoder hands back
// decodes, through the extractor's decoder as the extraction loop calls it, to exactly the data,
// and ends where the stream ends. An encoder that cannot pack the data may refuse it.
//
// Layout of a fuzz input: byte 0 the way the data is widened (below), byte 1 the method-11
// encoder's level (1 to 9, from the byte modulo 9), the rest the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decoder_contract.h"
#include "method10.h"
#include "method10_encoder.h"
#include "method11.h"
#include "method11_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

[[noreturn]] void finding(const char* method, const char* what) {
  std::fprintf(stderr, "fuzz_encoders: method %s: %s\n", method, what);
  std::abort();
}

// The data the fuzzer writes is short; repeated, it reaches across the 8 KB window and past the
// encoders' blocks, where their bounds lie.
Bytes widened(uint8_t how, const uint8_t* data, size_t size) {
  Bytes bytes(data, data + size);
  const unsigned copies = how & 0x0F;
  for (unsigned k = 0; k < copies && size != 0; ++k) {
    // Each copy a little changed, so that not every match is a whole copy.
    for (size_t i = 0; i < size; ++i)
      bytes.push_back(static_cast<uint8_t>(data[i] + ((i + k) % 97 == 0 ? k + 1 : 0)));
    for (unsigned gap = 0; gap < (how >> 4) * 512u; ++gap) bytes.push_back(' ');
  }
  return bytes;
}

// Decodes packed in chunks of 1 to 8192 bytes with spaces of 501 to 4096, as the extraction
// loop offers them.
Bytes decodeAll(const decoders::DecoderOperations& decoder, const Bytes& packed, uint8_t* workArea,
                const char* method, size_t expected) {
  decoder.init(workArea);
  Bytes output;
  uint32_t choice = 0x2545F491u ^ static_cast<uint32_t>(packed.size());
  const auto next = [&choice] {
    choice ^= choice << 13;
    choice ^= choice >> 17;
    choice ^= choice << 5;
    return choice;
  };
  size_t position = 0;
  for (;;) {
    const size_t chunk = std::min<size_t>(1 + next() % 8192, packed.size() - position);
    const uint16_t last = position + chunk == packed.size() ? 1 : 0;
    size_t offset = 0;
    for (;;) {
      auto consumed = static_cast<uint16_t>(chunk - offset);
      auto space =
          static_cast<uint16_t>(decoders::minOutputSpace +
                                next() % (decoders::maxOutputSpace - decoders::minOutputSpace + 1));
      uint8_t out[decoders::maxOutputSpace];
      const uint16_t result =
          decoder.decode(packed.data() + position + offset, &consumed, out, &space, workArea, last);
      output.insert(output.end(), out, out + space);
      offset += consumed;
      if (output.size() > expected) finding(method, "the stream decodes to more than the data");
      if (result == 1) {
        if (position + offset != packed.size()) finding(method, "the stream ends before its end");
        return output;
      }
      if (offset == chunk && !last) break;
      if (offset == chunk && consumed == 0 && space == 0) finding(method, "the decoder is stuck");
    }
    position += chunk;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Bytes bytes = widened(data[0], data + 2, size - 2);
  const unsigned level = encoders::method11FastestLevel + data[1] % encoders::method11SmallestLevel;
  // Both decoders share the extractor's WorkArea, whose size method 10's record sets.
  static std::vector<uint8_t> workArea(method10Decoder::workAreaSize());
  struct Encoder {
    const char* method;
    bool (*encode)(const uint8_t*, size_t, std::vector<uint8_t>&, unsigned);
    decoders::DecoderOperations decoder;
  };
  const auto method10 = [](const uint8_t* d, size_t n, std::vector<uint8_t>& out, unsigned) {
    return encoders::encodeMethod10(d, n, out);  // one way only
  };
  const Encoder encoders[] = {{"10", method10, method10Decoder::operations},
                              {"11", encoders::encodeMethod11, method11Decoder::operations}};
  for (const Encoder& encoder : encoders) {
    Bytes packed;
    if (!encoder.encode(bytes.data(), bytes.size(), packed, level)) continue;
    if (decodeAll(encoder.decoder, packed, workArea.data(), encoder.method, bytes.size()) != bytes)
      finding(encoder.method, "the stream decodes to other bytes than the data");
  }
  return 0;
}
