// Method 10: an adaptive dictionary coder of the LZW family over a run-length stage with the
// marker byte 0x90. Resumable; its whole state is Method10State at the start of WorkArea.
#pragma once

#include <cstdint>

#include "decoder_contract.h"

namespace method10Decoder {

// The bytes of WorkArea the decoder needs; WorkArea is allocated from this figure.
uint16_t workAreaSize();

void init(uint8_t* workArea);
uint16_t decode(const uint8_t* input, uint16_t* inputCount, uint8_t* output, uint16_t* outputSpace,
                uint8_t* workArea, uint16_t lastChunk);

inline constexpr decoders::DecoderOperations operations{init, decode};

}  // namespace method10Decoder
