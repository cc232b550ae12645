// The figures of method 11's format, which its decoder and mkzantor's encoder both follow: the
// window, the symbols of the code tree and what a length symbol means.
#pragma once

#include <cstddef>
#include <cstdint>

namespace method11Decoder {

constexpr size_t windowSize = 8192;  // how far back a match may reach
constexpr uint16_t endSymbol = 256;  // 0..255 are literals, 257..509 match lengths
constexpr uint16_t largestSymbol = 509;
// A length symbol less this is the match's length: 257 is 3 bytes, 509 is 255.
constexpr uint16_t lengthSymbolBias = 254;
constexpr unsigned shortestLength = endSymbol + 1 - lengthSymbolBias;  // 3
constexpr unsigned longestLength = largestSymbol - lengthSymbolBias;   // 255
// The tree's slots: a complete tree of all 510 symbols has 509 links and 510 leaves, but a
// stream declares at most this many nodes.
constexpr uint16_t maxNodeCount = 629;

}  // namespace method11Decoder
