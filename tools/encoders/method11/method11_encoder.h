// The method-11 encoder of mkzantor: writes streams that the extractor's decoder restores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace encoders {

// Appends the packed form of data to out. Returns false (out unchanged) when the data cannot
// be packed with this method.
bool encodeMethod11(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

}  // namespace encoders
