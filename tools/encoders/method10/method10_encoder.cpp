// Placeholder until the encoder lands: declines every file, so mkzantor stores it instead.
#include "method10_encoder.h"

namespace encoders {

bool encodeMethod10(const uint8_t*, size_t, std::vector<uint8_t>&) { return false; }

}  // namespace encoders
