// The method-11 encoder of mkzantor: writes streams that the extractor's decoder restores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace encoders {

// How hard the encoder tries: level 1 the fastest, 9 the smallest (the optimal parse).
constexpr unsigned method11FastestLevel = 1;
constexpr unsigned method11SmallestLevel = 9;

// Appends the packed form of data to out, at level (clamped to 1 to 9). Returns false (out
// unchanged) when the data cannot be packed with this method.
bool encodeMethod11(const uint8_t* data, size_t size, std::vector<uint8_t>& out, unsigned level);

// The same at level 9, the smallest.
inline bool encodeMethod11(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  return encodeMethod11(data, size, out, method11SmallestLevel);
}

}  // namespace encoders
