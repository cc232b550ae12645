// Method 11: literals and matches over an 8192-byte history, with a code tree carried at the
// head of the member's data. Resumable; its whole state is Method11State at the start of
// WorkArea.
#pragma once

#include <cstdint>

#include "decoder_contract.h"

namespace method11Decoder {

void init(uint8_t* workArea);
uint16_t decode(const uint8_t* input, uint16_t* inputCount, uint8_t* output, uint16_t* outputSpace,
                uint8_t* workArea, uint16_t lastChunk);

inline constexpr decoders::DecoderOperations operations{init, decode};

}  // namespace method11Decoder
