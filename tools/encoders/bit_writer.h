// Packs fields into bytes in the order both packed formats are read: least significant bit
// first, a field's bit 0 into the lowest free bit of the current byte.
#pragma once

#include <cstdint>
#include <vector>

namespace encoders {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Appends the low `count` bits of value (count at most 32): fewer than 8 bits wait from the
  // last call, so the accumulator never holds more than 39.
  void put(uint32_t value, unsigned count) {
    accumulator_ |= (uint64_t{value} & ((uint64_t{1} << count) - 1)) << used_;
    used_ += count;
    while (used_ >= 8) {
      out_.push_back(static_cast<uint8_t>(accumulator_));
      accumulator_ >>= 8;
      used_ -= 8;
    }
  }

  // Fills the last byte with zero bits.
  void finish() {
    if (used_ != 0) out_.push_back(static_cast<uint8_t>(accumulator_));
    accumulator_ = 0;
    used_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t accumulator_ = 0;
  unsigned used_ = 0;
};

}  // namespace encoders
