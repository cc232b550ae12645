// Placeholder until the decoder lands: ends every member at once with nothing produced.
#include "method10.h"

namespace Method10Decoder {

uint16_t workAreaSize() { return 40214; }

void init(uint8_t*) {}

uint16_t decode(const uint8_t*, uint16_t*, uint8_t*, uint16_t* outputSpace, uint8_t*,
                uint16_t) {
  *outputSpace = 0;
  return 1;
}

}  // namespace Method10Decoder
