// Hand-made method-11 streams for the decoder's tests: a tree built from a list of symbols, the
// symbols and matches written with it, and the bytes they must give, worked out independently of
// the decoder (history before the member's start is spaces).
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <map>
#include <stdexcept>
#include <vector>

#include "method11_codes.h"

namespace method11Testing {

class BitWriter {
 public:
  void put(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      if (bitsUsed_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(1u << (bitsUsed_ % 8));
      ++bitsUsed_;
    }
  }
  void putByte(uint8_t value) { put(value, 8); }
  size_t bitsUsed() const { return bitsUsed_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bitsUsed_ = 0;
};

struct Code {
  uint32_t bits;  // reading order, first bit as bit 0
  unsigned length;
};

// A full tree over the symbols, stored children first and root last with even links. Without
// weights the symbols are paired in order (codes of nearly equal length); with weights the two
// lightest items are paired each time, as a Huffman code does.
struct Tree {
  std::vector<uint16_t> entries;
  std::map<unsigned, Code> codes;
  uint16_t nodeCount() const { return static_cast<uint16_t>(entries.size()); }
};

inline Tree makeTree(const std::vector<unsigned>& symbols,
                     const std::vector<unsigned>& weights = {}) {
  struct Item {
    bool leaf;
    unsigned value;  // symbol or pair number
    unsigned weight;
  };
  std::vector<std::pair<Item, Item>> pairs;
  std::deque<Item> queue;
  for (size_t i = 0; i < symbols.size(); ++i)
    queue.push_back({true, symbols[i], weights.empty() ? 1 : weights[i]});
  auto takeNext = [&queue, &weights]() {
    auto chosen = queue.begin();
    if (!weights.empty())
      chosen = std::min_element(queue.begin(), queue.end(),
                                [](const Item& x, const Item& y) { return x.weight < y.weight; });
    const Item item = *chosen;
    queue.erase(chosen);
    return item;
  };
  while (queue.size() > 1) {
    const Item a = takeNext();
    const Item b = takeNext();
    pairs.push_back({a, b});
    queue.push_back({false, static_cast<unsigned>(pairs.size() - 1), a.weight + b.weight});
  }
  Tree tree;
  const auto count = static_cast<unsigned>(pairs.size() * 2);
  for (const auto& [a, b] : pairs)
    for (const Item& item : {a, b})
      tree.entries.push_back(
          static_cast<uint16_t>(item.leaf ? count + item.value : 2 * item.value));
  // Codes by walking down from the root.
  struct Pending {
    unsigned pair;
    Code code;
  };
  std::vector<Pending> stack{{static_cast<unsigned>(pairs.size() - 1), {0, 0}}};
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const Item children[2] = {pairs[p.pair].first, pairs[p.pair].second};
    for (unsigned bit = 0; bit < 2; ++bit) {
      const Code code{p.code.bits | (bit << p.code.length), p.code.length + 1};
      if (children[bit].leaf)
        tree.codes[children[bit].value] = code;
      else
        stack.push_back({children[bit].value, code});
    }
  }
  return tree;
}

inline unsigned widthFor(unsigned largestEntry) {
  unsigned width = 1;
  while ((largestEntry >> width) != 0) ++width;
  return width;
}

// The lowBitCount rule written out the long way: one more low bit for every doubling of
// 60 + bytes produced from 64 on, at most 7.
inline unsigned expectedLowBits(size_t produced) {
  unsigned bits = 0;
  for (size_t n = 60 + produced; n >= 64 && bits < 7; n >>= 1) ++bits;
  return bits;
}

class StreamWriter {
 public:
  // Writes the node count, the entry width (0: the smallest that holds every entry) and the
  // slot entries.
  explicit StreamWriter(Tree tree, unsigned width = 0) : tree_(std::move(tree)) {
    unsigned largest = 0;
    for (uint16_t e : tree_.entries) largest = std::max<unsigned>(largest, e);
    width_ = width != 0 ? width : widthFor(largest);
    bits_.put(tree_.nodeCount(), 16);
    bits_.putByte(static_cast<uint8_t>(width_));
    for (uint16_t e : tree_.entries) bits_.put(e, width_);
    treeBits_ = bits_.bitsUsed();
  }

  void symbol(unsigned s) {
    const auto it = tree_.codes.find(s);
    if (it == tree_.codes.end()) throw std::logic_error("symbol not in the tree");
    bits_.put(it->second.bits, it->second.length);
  }
  void literal(uint8_t byte) {
    symbol(byte);
    expected_.push_back(byte);
  }
  void literals(const char* text) {
    while (*text != '\0') literal(static_cast<uint8_t>(*text++));
  }
  // A match with the given upper part and low part, low written with exactly lowBits bits.
  void matchRaw(unsigned length, unsigned upper, unsigned lowBits, unsigned low) {
    symbol(254 + length);
    bits_.put(method11Decoder::distanceUpperBits[upper],
              method11Decoder::distanceUpperLength[upper]);
    bits_.put(low, lowBits);
    copy(length, (upper << lowBits) + low + 1);
  }
  void match(unsigned length, unsigned distance) {
    const unsigned lowBits = expectedLowBits(expected_.size());
    const unsigned value = distance - 1;
    if ((value >> lowBits) > 63) throw std::logic_error("distance too far for this position");
    matchRaw(length, value >> lowBits, lowBits, value & ((1u << lowBits) - 1));
  }
  void end() { symbol(256); }

  const std::vector<uint8_t>& bytes() const { return bits_.bytes(); }
  size_t treeBits() const { return treeBits_; }
  const std::vector<uint8_t>& expected() const { return expected_; }
  size_t produced() const { return expected_.size(); }

 private:
  void copy(unsigned length, unsigned distance) {
    for (unsigned i = 0; i < length; ++i) {
      const size_t position = expected_.size();
      expected_.push_back(position >= distance ? expected_[position - distance] : uint8_t{0x20});
    }
  }

  Tree tree_;
  unsigned width_ = 0;
  BitWriter bits_;
  size_t treeBits_ = 0;
  std::vector<uint8_t> expected_;
};

// Symbols for a tree: every literal of text, the end symbol, and the match lengths given.
inline std::vector<unsigned> alphabet(const char* text, std::initializer_list<unsigned> lengths) {
  std::vector<unsigned> symbols;
  std::vector<bool> seen(256);
  for (const char* p = text; *p != '\0'; ++p) {
    const auto b = static_cast<uint8_t>(*p);
    if (!seen[b]) symbols.push_back(b);
    seen[b] = true;
  }
  symbols.push_back(256);
  for (unsigned length : lengths) symbols.push_back(254 + length);
  return symbols;
}

}  // namespace method11Testing
