// Packs fields into bytes in the order both packed formats are read: least significant bit
// first, a field's bit 0 into the lowest free bit of the current byte.
#pragma once

#include <cstdint>
#include <vector>

namespace encoders {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Appends the low `count` bits of value (count at most 32): fewer than 32 bits wait from the
  // last call, so the accumulator never holds more than 63; they leave four bytes at a time,
  // as a byte at a time costs the fast levels a tenth of their time.
  void put(uint32_t value, unsigned count) {
    accumulator_ |= (uint64_t{value} & ((uint64_t{1} << count) - 1)) << used_;
    used_ += count;
    if (used_ >= 32) {
      const uint8_t bytes[4] = {
          static_cast<uint8_t>(accumulator_), static_cast<uint8_t>(accumulator_ >> 8),
          static_cast<uint8_t>(accumulator_ >> 16), static_cast<uint8_t>(accumulator_ >> 24)};
      out_.insert(out_.end(), bytes, bytes + 4);
      accumulator_ >>= 32;
      used_ -= 32;
    }
  }

  // Fills the last byte with zero bits.
  void finish() {
    while (used_ >= 8) {
      out_.push_back(static_cast<uint8_t>(accumulator_));
      accumulator_ >>= 8;
      used_ -= 8;
    }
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
