// Placeholder until the encoder lands: declines every file, so mkzantor stores it instead.
#include "method11_encoder.h"

namespace encoders {

bool encodeMethod11(const uint8_t*, size_t, std::vector<uint8_t>&) { return false; }

}  // namespace encoders
