// The method-11 encoder: an optimal parse over binary-tree matches, and one code tree for the
// whole member. That is level 9, the default; the lower levels do less of it or parse greedily
// (see Levels, below), into the same stream.
//
// Stream written: the node count (even, at most 628), the entry width (the fewest bits that hold
// the largest entry), the slot entries (a full tree, pairs stored children first and the root
// last, every link even and lower than its own pair), the coded symbols with their distances,
// the end symbol and zero padding to the byte.
//
// Parse. Positions before the member's first byte read as spaces, so matches may reach into
// them: the match finder works on the data behind 8192 spaces. A match's distance may be at
// most 64 << lowBitCount at its position. The lengths in use are limited so that every literal
// that occurs, the end symbol and every length fit in the tree's 315 leaves (58 lengths when all
// 256 byte values occur); which ones is chosen from a first parse that may use any length (the
// ones it used most, so that data with long runs keeps long matches), and a length the next
// pass uses rarely is dropped again, as its leaf costs more than it saves (members up to 256 KB
// try several lines and keep the smallest stream, then try without each rarely used length in
// turn, their matches found once for all these parses). The parse is a shortest path over prices in
// bits (the nearest match of every length that the match finder's binary trees give, searched
// 128 nodes deep in the last pass; every length of every candidate priced; a match of 128
// bytes or more is taken at once), each pass pricing its choices with the code lengths that the
// counts of the pass before give; the last pass's counts make the final tree. Where the longest
// lengths push every slot entry one bit wider, a stream without them is tried too and the
// smaller one kept.
//
// Code lengths are limited to 12 bits, so that every code is found with one look-up in the
// decoder's 12-bit table; package-merge gives the smallest code within that limit.
#include "method11_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "bit_writer.h"
#include "method11_codes.h"
#include "method11_figures.h"

namespace encoders {
namespace {

using method11Decoder::distanceUpperBits;
using method11Decoder::distanceUpperLength;
using method11Decoder::endSymbol;
using method11Decoder::lengthSymbolBias;
using method11Decoder::longestLength;
using method11Decoder::windowSize;

constexpr unsigned minMatch = method11Decoder::shortestLength;
constexpr unsigned symbolCount = method11Decoder::largestSymbol + 1;
// A tree of this many leaves takes maxNodeCount - 1 slots (two a link), within what a stream
// may declare.
constexpr unsigned maxLeaves = (method11Decoder::maxNodeCount + 1) / 2;
constexpr unsigned maxCodeLength = 12;
// How deep the final pass searches the match finder's trees; the earlier passes only estimate
// prices and get by with less.
constexpr unsigned finalDepthLimit = 128;
// Up to this size a member is packed with several choices of kept lengths, the smallest kept,
// and then without each length it uses at most rarelyUsed times while that makes it smaller.
constexpr size_t triedSize = size_t{256} << 10;
constexpr uint64_t rarelyUsed = 12;

constexpr unsigned lengthSymbol(unsigned length) { return lengthSymbolBias + length; }

inline unsigned lowBitsAt(size_t produced) {
  const size_t n = std::min<size_t>(60 + produced, 65535);
  return method11Decoder::lowBitCount(static_cast<uint32_t>(n));
}

inline unsigned upperPart(unsigned distance, unsigned lowBits) { return (distance - 1) >> lowBits; }

// The fewest bits that hold value.
inline unsigned bitsFor(unsigned value) {
  unsigned width = 1;
  while ((value >> width) != 0) ++width;
  return width;
}

// ---------------------------------------------------------------------------------------------
// Match finder: one binary tree per hash of a position's first three bytes, ordered by the
// bytes that follow each position, newer positions above older ones (a subtree holds only
// positions older than its root). Searching a position also makes it the root of its tree, so
// every position is searched or skipped once, in order. Along the search path the first node
// that shares L bytes is the nearest position that does: the matches come out nearest first,
// each longer than the one before.

// How far a and b agree, counting on from `from` and stopping at limit.
inline unsigned agreement(const uint8_t* a, const uint8_t* b, unsigned from, unsigned limit) {
  unsigned length = from;
  while (length + 8 <= limit) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + length, 8);
    std::memcpy(&y, b + length, 8);
    if (x != y) return length + static_cast<unsigned>(std::countr_zero(x ^ y) / 8);
    length += 8;
  }
  while (length < limit && a[length] == b[length]) ++length;
  return length;
}

class MatchFinder {
 public:
  struct Candidate {
    unsigned length;
    unsigned distance;
  };

  MatchFinder(const uint8_t* buffer, size_t size, unsigned depthLimit)
      : buffer_(buffer),
        size_(size),
        depthLimit_(depthLimit),
        head_(hashSize, noPosition),
        smaller_(cycle, noPosition),
        larger_(cycle, noPosition) {}

  // The matches at position: for every length up to the longest found, the nearest distance
  // that reaches it, at most 255 bytes long and at most windowSize back.
  unsigned find(size_t position, Candidate* out) { return search(position, out); }
  // Enters position without looking for its matches.
  void skip(size_t position) { search(position, nullptr); }

 private:
  static constexpr uint32_t noPosition = 0xFFFFFFFFu;
  static constexpr unsigned hashBits = 16;
  static constexpr size_t hashSize = size_t{1} << hashBits;
  // Twice the window, so that a position and the one windowSize before it own different slots.
  static constexpr size_t cycle = 2 * windowSize;

  uint32_t hash(size_t position) const {
    const uint8_t* p = buffer_ + position;
    const uint32_t v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
    return (v * 2654435761u) >> (32 - hashBits);
  }

  unsigned search(size_t position, Candidate* out) {
    if (position + minMatch > size_) return 0;
    const auto limit = static_cast<unsigned>(std::min<size_t>(longestLength, size_ - position));
    const uint32_t h = hash(position);
    uint32_t candidate = head_[h];
    head_[h] = static_cast<uint32_t>(position);
    // Where the next node smaller (larger) than position hangs, and how many bytes every node
    // on that side shares with it.
    uint32_t* smallerLink = &smaller_[position % cycle];
    uint32_t* largerLink = &larger_[position % cycle];
    unsigned smallerShared = 0;
    unsigned largerShared = 0;
    unsigned best = minMatch - 1;
    unsigned found = 0;
    const uint8_t* here = buffer_ + position;
    for (unsigned depth = 0;; ++depth) {
      // Past the window, or past the depth searched, the rest of the tree is dropped.
      if (candidate == noPosition || position - candidate > windowSize || depth == depthLimit_) {
        *smallerLink = noPosition;
        *largerLink = noPosition;
        return found;
      }
      const uint8_t* there = buffer_ + candidate;
      const unsigned length = agreement(here, there, std::min(smallerShared, largerShared), limit);
      if (length > best) {
        best = length;
        if (out != nullptr) out[found++] = {length, static_cast<unsigned>(position - candidate)};
      }
      const size_t slot = candidate % cycle;
      if (length == limit) {
        // Equal as far as it can be told: position takes over the candidate's subtrees.
        *smallerLink = smaller_[slot];
        *largerLink = larger_[slot];
        return found;
      }
      if (there[length] < here[length]) {
        *smallerLink = candidate;
        smallerLink = &larger_[slot];
        smallerShared = length;
        candidate = *smallerLink;
      } else {
        *largerLink = candidate;
        largerLink = &smaller_[slot];
        largerShared = length;
        candidate = *largerLink;
      }
    }
  }

  const uint8_t* buffer_;
  size_t size_;
  unsigned depthLimit_;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> smaller_;
  std::vector<uint32_t> larger_;
};

// The matches of every data position, found once for the passes that search equally deep: as
// every position enters the trees whatever the parse takes, they do not depend on the parse.
struct MatchRecording {
  std::vector<uint32_t> first;  // the matches of data position p: first[p] to first[p + 1]
  std::vector<MatchFinder::Candidate> matches;
};

MatchRecording recordMatches(const std::vector<uint8_t>& buffer, size_t dataSize,
                             unsigned depthLimit) {
  MatchRecording recording;
  recording.first.reserve(dataSize + 1);
  MatchFinder finder(buffer.data(), buffer.size(), depthLimit);
  // As in parse: of the spaces before the data only the nearest are entered.
  for (size_t p = windowSize - 2 * longestLength; p < windowSize; ++p) finder.skip(p);
  std::vector<MatchFinder::Candidate> found(longestLength + 1);
  for (size_t produced = 0; produced < dataSize; ++produced) {
    recording.first.push_back(static_cast<uint32_t>(recording.matches.size()));
    const unsigned count = finder.find(windowSize + produced, found.data());
    recording.matches.insert(recording.matches.end(), found.begin(), found.begin() + count);
  }
  recording.first.push_back(static_cast<uint32_t>(recording.matches.size()));
  return recording;
}

// ---------------------------------------------------------------------------------------------
// Parse.

struct Choice {
  uint16_t length;  // 1: a literal
  uint16_t distance;
};

struct Prices {
  std::array<uint32_t, symbolCount> symbol{};
};

using Counts = std::array<uint64_t, symbolCount>;

// The match lengths a parse may use.
struct LengthSet {
  std::array<bool, longestLength + 1> allowed{};
  std::array<uint16_t, longestLength + 1> largestUpTo{};  // the longest allowed length <= L
  unsigned longest = 0;

  void add(unsigned length) { allowed[length] = true; }
  void finish() {
    unsigned last = 0;
    for (unsigned l = 0; l <= longestLength; ++l) {
      if (allowed[l]) last = l;
      largestUpTo[l] = static_cast<uint16_t>(last);
    }
    longest = last;
  }
};

LengthSet allLengths() {
  LengthSet set;
  for (unsigned l = minMatch; l <= longestLength; ++l) set.add(l);
  set.finish();
  return set;
}

// With `budget` length symbols, the lengths a first parse used most (3 always among them, so
// every match can be expressed), topped up with the shortest lengths.
LengthSet chooseLengths(const Counts& counts, unsigned budget) {
  if (budget >= longestLength - minMatch + 1) return allLengths();
  std::vector<unsigned> byUse;
  for (unsigned l = minMatch + 1; l <= longestLength; ++l)
    if (counts[lengthSymbol(l)] != 0) byUse.push_back(l);
  std::stable_sort(byUse.begin(), byUse.end(), [&counts](unsigned a, unsigned b) {
    return counts[lengthSymbol(a)] > counts[lengthSymbol(b)];
  });
  LengthSet set;
  set.add(minMatch);
  unsigned chosen = 1;
  for (unsigned l : byUse) {
    if (chosen == budget) break;
    set.add(l);
    ++chosen;
  }
  for (unsigned l = minMatch + 1; l <= longestLength && chosen < budget; ++l)
    if (!set.allowed[l]) {
      set.add(l);
      ++chosen;
    }
  set.finish();
  return set;
}

// Parses data (which stands at spaces + windowSize in buffer) into literals and matches with
// the least price, adds the symbols used to counts, and hands back the choices in order.
std::vector<Choice> parse(const std::vector<uint8_t>& buffer, size_t dataSize,
                          const LengthSet& lengths, const Prices& prices, unsigned depthLimit,
                          const MatchRecording* recording, Counts& counts) {
  constexpr size_t blockSize = size_t{1} << 16;
  const unsigned longest = lengths.longest;
  // A match this long is taken at once, without pricing the positions it covers.
  const unsigned takeAtOnce = std::min(longest, 128u);

  // Without a recording, a finder of its own.
  std::optional<MatchFinder> finder;
  if (recording == nullptr) {
    finder.emplace(buffer.data(), buffer.size(), depthLimit);
    // The spaces before the data: each one further back than the longest match starts the
    // same 255 bytes as the one nearer, so only the nearest of them are entered.
    for (size_t p = windowSize - 2 * longestLength; p < windowSize; ++p) finder->skip(p);
  }
  auto skip = [&](size_t position) {
    if (finder) finder->skip(position);
  };

  std::vector<Choice> choices;
  std::vector<uint32_t> price(blockSize + 1);
  std::vector<Choice> via(blockSize + 1);
  std::vector<MatchFinder::Candidate> candidates(longestLength + 1);

  for (size_t blockStart = 0; blockStart < dataSize; blockStart += blockSize) {
    const size_t blockLength = std::min(blockSize, dataSize - blockStart);
    std::fill(price.begin(), price.begin() + static_cast<ptrdiff_t>(blockLength + 1), UINT32_MAX);
    price[0] = 0;
    for (size_t i = 0; i < blockLength; ++i) {
      const size_t produced = blockStart + i;
      const size_t position = windowSize + produced;
      if (price[i] == UINT32_MAX) {  // not reached by any path
        skip(position);
        continue;
      }

      const uint32_t here = price[i];
      const uint32_t literal = here + prices.symbol[buffer[position]];
      if (literal < price[i + 1]) {
        price[i + 1] = literal;
        via[i + 1] = {1, 0};
      }
      const unsigned lowBits = lowBitsAt(produced);
      const auto reach = static_cast<unsigned>(std::min<size_t>(size_t{64} << lowBits, windowSize));
      const auto limit = static_cast<unsigned>(std::min<size_t>(longest, blockLength - i));
      // The finder's matches within reach, the longest cut to what the block and the lengths
      // allow.
      unsigned all;
      if (recording != nullptr) {
        const uint32_t from = recording->first[produced];
        all = recording->first[produced + 1] - from;
        std::copy_n(recording->matches.begin() + from, all, candidates.begin());
      } else {
        all = finder->find(position, candidates.data());
      }
      unsigned found = 0;
      while (found < all && candidates[found].distance <= reach) {
        if (candidates[found].length >= limit) {
          candidates[found++].length = limit;
          break;
        }
        ++found;
      }
      unsigned shorter = minMatch - 1;
      for (unsigned k = 0; k < found; ++k) {
        const MatchFinder::Candidate c = candidates[k];
        const uint32_t distancePrice =
            here + distanceUpperLength[upperPart(c.distance, lowBits)] + lowBits;
        for (unsigned length = shorter + 1; length <= c.length; ++length) {
          if (!lengths.allowed[length]) continue;
          const uint32_t total = distancePrice + prices.symbol[lengthSymbol(length)];
          if (total < price[i + length]) {
            price[i + length] = total;
            via[i + length] = {static_cast<uint16_t>(length), static_cast<uint16_t>(c.distance)};
          }
        }
        shorter = c.length;
      }
      if (found != 0 && lengths.largestUpTo[candidates[found - 1].length] >= takeAtOnce) {
        // Taken at once (priced above): the positions it covers are left unpriced, so the path
        // goes through its end.
        const unsigned length = lengths.largestUpTo[candidates[found - 1].length];
        std::fill(price.begin() + static_cast<ptrdiff_t>(i + 1),
                  price.begin() + static_cast<ptrdiff_t>(i + length), UINT32_MAX);
        for (size_t k = 1; k < length; ++k) skip(position + k);
        i += length - 1;
      }
    }
    // Walk back from the block's end, then store the choices in order.
    const size_t first = choices.size();
    for (size_t i = blockLength; i > 0; i -= via[i].length) choices.push_back(via[i]);
    std::reverse(choices.begin() + static_cast<ptrdiff_t>(first), choices.end());
    size_t produced = blockStart;
    for (size_t k = first; k < choices.size(); ++k) {
      const Choice c = choices[k];
      ++counts[c.length == 1 ? buffer[windowSize + produced] : lengthSymbol(c.length)];
      produced += c.length;
    }
  }
  ++counts[endSymbol];
  return choices;
}

// ---------------------------------------------------------------------------------------------
// Code lengths and the tree.

// The code lengths of least total size for the symbols with a count, none longer than
// maxCodeLength, by package-merge; at least two symbols get a code.
std::array<uint8_t, symbolCount> codeLengths(Counts counts) {
  unsigned used = 0;
  for (uint64_t c : counts) used += c != 0;
  if (used < 2) {
    // One more leaf, so that the tree has a root pair.
    for (unsigned s = 0; s < symbolCount && used < 2; ++s)
      if (counts[s] == 0) {
        counts[s] = 1;
        ++used;
      }
  }
  std::vector<unsigned> symbols;
  for (unsigned s = 0; s < symbolCount; ++s)
    if (counts[s] != 0) symbols.push_back(s);
  std::stable_sort(symbols.begin(), symbols.end(),
                   [&counts](unsigned a, unsigned b) { return counts[a] < counts[b]; });

  // Level k holds the symbols and the packages of two neighbours of level k - 1, lightest first;
  // a symbol's code length is the number of the first 2 * (used - 1) items of the last level
  // that hold it, directly or inside packages.
  struct Item {
    uint64_t weight;
    int symbol;  // -1 for a package of items first and first + 1 of the level before
    unsigned first;
  };
  std::vector<std::vector<Item>> levels(maxCodeLength);
  for (unsigned s : symbols) levels[0].push_back({counts[s], static_cast<int>(s), 0});
  for (unsigned k = 1; k < maxCodeLength; ++k) {
    const std::vector<Item>& below = levels[k - 1];
    std::vector<Item>& level = levels[k];
    size_t leaf = 0;
    size_t pair = 0;
    while (leaf < symbols.size() || pair + 1 < below.size()) {
      const bool takePackage =
          pair + 1 < below.size() &&
          (leaf == symbols.size() ||
           below[pair].weight + below[pair + 1].weight < counts[symbols[leaf]]);
      if (takePackage) {
        level.push_back(
            {below[pair].weight + below[pair + 1].weight, -1, static_cast<unsigned>(pair)});
        pair += 2;
      } else {
        level.push_back({counts[symbols[leaf]], static_cast<int>(symbols[leaf]), 0});
        ++leaf;
      }
    }
  }
  std::array<uint8_t, symbolCount> lengths{};
  // Items still to be opened: (level, index).
  std::vector<std::pair<unsigned, unsigned>> open;
  for (unsigned i = 0; i < 2 * (used - 1); ++i) open.push_back({maxCodeLength - 1, i});
  while (!open.empty()) {
    const auto [k, i] = open.back();
    open.pop_back();
    const Item& item = levels[k][i];
    if (item.symbol >= 0) {
      ++lengths[static_cast<size_t>(item.symbol)];
    } else {
      open.push_back({k - 1, item.first});
      open.push_back({k - 1, item.first + 1});
    }
  }
  return lengths;
}

struct CodeTable {
  std::array<uint32_t, symbolCount> bits{};  // reading order, first bit as bit 0
  std::array<uint8_t, symbolCount> length{};
};

// Writes the node count, entry width and slot entries of the tree for these code lengths, and
// gives back each symbol's code as the tree walk reads it.
CodeTable writeTree(const std::array<uint8_t, symbolCount>& lengths, BitWriter& bits) {
  // Canonical codes, first bit read = highest bit of the code.
  std::array<unsigned, maxCodeLength + 2> perLength{};
  for (uint8_t l : lengths)
    if (l != 0) ++perLength[l];
  std::array<uint32_t, maxCodeLength + 2> next{};
  uint32_t code = 0;
  for (unsigned l = 1; l <= maxCodeLength; ++l) {
    code = (code + perLength[l - 1]) << 1;
    next[l] = code;
  }
  CodeTable table;
  // The tree as a trie of the codes: node 0 the root, children[n][bit] a node or a leaf.
  struct TrieNode {
    int child[2] = {-1, -1};
    int symbol[2] = {-1, -1};
  };
  std::vector<TrieNode> trie(1);
  for (unsigned s = 0; s < symbolCount; ++s) {
    const unsigned l = lengths[s];
    if (l == 0) continue;
    const uint32_t c = next[l]++;
    uint32_t reading = 0;
    int node = 0;
    for (unsigned k = 0; k < l; ++k) {
      const unsigned bit = (c >> (l - 1 - k)) & 1;
      reading |= bit << k;
      if (k + 1 == l) {
        trie[static_cast<size_t>(node)].symbol[bit] = static_cast<int>(s);
      } else {
        if (trie[static_cast<size_t>(node)].child[bit] < 0) {
          trie[static_cast<size_t>(node)].child[bit] = static_cast<int>(trie.size());
          trie.emplace_back();
        }
        node = trie[static_cast<size_t>(node)].child[bit];
      }
    }
    table.bits[s] = reading;
    table.length[s] = static_cast<uint8_t>(l);
  }

  // Pairs in post-order: children before their parent, the root last.
  std::vector<int> pairOf(trie.size(), -1);
  std::vector<int> order;
  std::vector<std::pair<int, bool>> stack{{0, false}};
  while (!stack.empty()) {
    const auto [node, childrenDone] = stack.back();
    stack.pop_back();
    if (childrenDone) {
      pairOf[static_cast<size_t>(node)] = static_cast<int>(order.size());
      order.push_back(node);
      continue;
    }
    stack.push_back({node, true});
    for (int bit = 1; bit >= 0; --bit) {
      const int child = trie[static_cast<size_t>(node)].child[bit];
      if (child >= 0) stack.push_back({child, false});
    }
  }
  const auto nodeCount = static_cast<unsigned>(order.size() * 2);
  std::vector<unsigned> entries;
  unsigned largest = 0;
  for (int node : order) {
    for (int bit = 0; bit < 2; ++bit) {
      const TrieNode& t = trie[static_cast<size_t>(node)];
      const unsigned entry =
          t.child[bit] >= 0 ? 2u * static_cast<unsigned>(pairOf[static_cast<size_t>(t.child[bit])])
                            : nodeCount + static_cast<unsigned>(t.symbol[bit]);
      entries.push_back(entry);
      largest = std::max(largest, entry);
    }
  }
  const unsigned width = bitsFor(largest);
  bits.put(nodeCount, 16);
  bits.put(width, 8);
  for (unsigned e : entries) bits.put(e, width);
  return table;
}

// The whole stream for these choices, its tree made from their counts.
std::vector<uint8_t> writeStream(const uint8_t* data, size_t size,
                                 const std::vector<Choice>& choices, const Counts& counts) {
  const std::array<uint8_t, symbolCount> lengths = codeLengths(counts);
  std::vector<uint8_t> packed;
  packed.reserve(size / 2 + 64);
  BitWriter bits(packed);
  const CodeTable codes = writeTree(lengths, bits);
  size_t produced = 0;
  for (const Choice c : choices) {
    if (c.length == 1) {
      const uint8_t b = data[produced];
      bits.put(codes.bits[b], codes.length[b]);
    } else {
      const unsigned symbol = lengthSymbol(c.length);
      bits.put(codes.bits[symbol], codes.length[symbol]);
      const unsigned lowBits = lowBitsAt(produced);
      const unsigned upper = upperPart(c.distance, lowBits);
      bits.put(distanceUpperBits[upper], distanceUpperLength[upper]);
      bits.put((c.distance - 1) & ((1u << lowBits) - 1), lowBits);
    }
    produced += c.length;
  }
  bits.put(codes.bits[endSymbol], codes.length[endSymbol]);
  bits.finish();
  return packed;
}

// The final pass with these lengths and prices, and the whole stream written from its counts.
std::vector<uint8_t> packWith(const uint8_t* data, size_t size, const std::vector<uint8_t>& buffer,
                              const LengthSet& usable, const Prices& prices, unsigned depthLimit,
                              const MatchRecording* recording, Counts& counts) {
  counts = Counts{};
  const std::vector<Choice> choices =
      parse(buffer, size, usable, prices, depthLimit, recording, counts);
  return writeStream(data, size, choices, counts);
}

// The lengths of usable that the counts show in use at least `uses` times, and 3 always.
LengthSet keptLengths(const LengthSet& usable, const Counts& counts, unsigned uses) {
  LengthSet kept;
  kept.add(minMatch);
  for (unsigned l = minMatch + 1; l <= longestLength; ++l)
    if (usable.allowed[l] && counts[lengthSymbol(l)] >= uses) kept.add(l);
  kept.finish();
  return kept;
}

// The entry width grows by one bit for all slots once nodeCount + the largest symbol passes a
// power of two. When the longest lengths are what pushes it over, the lengths without them (a
// stream that may come out smaller); nothing when they are not.
std::optional<LengthSet> withoutWidening(const LengthSet& kept, const Counts& counts) {
  unsigned leaves = 1;
  unsigned largest = endSymbol;
  for (unsigned s = 0; s < symbolCount; ++s) {
    const bool usedLiteral = s < 256 && counts[s] != 0;
    const bool keptLength = s > endSymbol && kept.allowed[s - lengthSymbolBias];
    if (usedLiteral || keptLength) {
      ++leaves;
      largest = std::max(largest, s);
    }
  }
  const unsigned nodeCount = 2 * (leaves - 1);
  const unsigned widthLimit = 1u << (bitsFor(nodeCount + largest) - 1);
  if (nodeCount + lengthSymbol(minMatch) >= widthLimit) return std::nullopt;
  LengthSet narrower;
  for (unsigned l = minMatch; l <= longestLength; ++l)
    if (kept.allowed[l] && (l == minMatch || nodeCount + lengthSymbol(l) < widthLimit))
      narrower.add(l);
  narrower.finish();
  if (narrower.longest == kept.longest) return std::nullopt;
  return narrower;
}

// ---------------------------------------------------------------------------------------------
// Levels. Level 9 is the parse described at the top. Levels 5 to 8 keep the shortest-path parse
// with less of it: no dropping of rare lengths one by one (8), one line of kept lengths (7 and
// below), shallower searches of the trees, no pass between the first and the last (6 and 5). Levels
// 1 to 4 parse greedily (4 and 3 lazily: a match is put off by a literal when the next position
// starts a longer one) over hash chains searched a few links deep, then fit the lengths used into
// the tree's leaves and write one tree, as the slow levels do.

struct Effort {
  bool optimal;  // the shortest-path parse; else greedy or lazy over hash chains
  // The shortest-path parse: how deep the last pass searches, whether a pass priced by the first
  // one comes before it, whether small members try several lines of kept lengths, and whether
  // they then drop rarely used lengths one by one.
  unsigned finalDepth;
  bool middlePass;
  bool severalLines;
  bool dropRareLengths;
  // The hash chains: links followed per position, the length that ends a search at once,
  // whether the parse is lazy, and the longest match whose covered positions enter the chains
  // (past it they are skipped: inside a long match, a repeat, they add little).
  unsigned chainDepth;
  unsigned niceLength;
  bool lazy;
  unsigned longestEntered;
};

constexpr std::array<Effort, 10> efforts = {{
    {},                                                             // no level 0
    {false, 0, false, false, false, 4, 32, false, 16},              // 1
    {false, 0, false, false, false, 8, 64, false, longestLength},   // 2
    {false, 0, false, false, false, 8, 64, true, longestLength},    // 3
    {false, 0, false, false, false, 32, 128, true, longestLength},  // 4
    {true, 8, false, false, false, 0, 0, false, 0},                 // 5
    {true, 32, false, false, false, 0, 0, false, 0},                // 6
    {true, 32, true, false, false, 0, 0, false, 0},                 // 7
    {true, finalDepthLimit, true, true, false, 0, 0, false, 0},     // 8
    {true, finalDepthLimit, true, true, true, 0, 0, false, 0},      // 9
}};

// A match of three bytes further back than this costs more than its three literals, nearly
// always: the fast levels leave it out.
constexpr unsigned farthestShortMatch = 2048;

// Greedy or lazy parse over hash chains: the longest match of the first `chainDepth` positions
// of a position's chain that shares its first three bytes, within reach. Adds the symbols used
// to counts.
std::vector<Choice> fastParse(const std::vector<uint8_t>& buffer, size_t dataSize,
                              const Effort& effort, Counts& counts) {
  // A small member gets a small table: filling a large one would take longer than its parse.
  const unsigned hashBits =
      std::clamp(static_cast<unsigned>(std::bit_width(dataSize + 2 * longestLength)), 10u, 15u);
  constexpr size_t cycle = 2 * windowSize;
  constexpr uint32_t noPosition = 0xFFFFFFFFu;
  const uint8_t* base = buffer.data();
  const size_t end = buffer.size();
  std::vector<uint32_t> head(size_t{1} << hashBits, noPosition);
  // Left unfilled: a link is read only at a position that entered its chain, and that
  // position's slot is taken again only by one a cycle on, beyond the window that ends the walk
  // before its link is read.
  const std::unique_ptr<uint32_t[]> previous(new uint32_t[cycle]);
  const auto hash = [base, hashBits](size_t position) {
    const uint8_t* q = base + position;
    const uint32_t v = uint32_t{q[0]} | (uint32_t{q[1]} << 8) | (uint32_t{q[2]} << 16);
    return (v * 2654435761u) >> (32 - hashBits);
  };
  const auto insert = [&](size_t position) {
    if (position + minMatch > end) return;
    const uint32_t h = hash(position);
    previous[position % cycle] = head[h];
    head[h] = static_cast<uint32_t>(position);
  };
  struct Match {
    unsigned length = 0;
    unsigned distance = 0;
  };
  // The longest match at data position produced, before that position enters its chain.
  const auto longest = [&](size_t produced) {
    Match best;
    const size_t position = windowSize + produced;
    const auto limit = static_cast<unsigned>(std::min<size_t>(longestLength, dataSize - produced));
    if (limit < minMatch) return best;
    const auto reach =
        static_cast<unsigned>(std::min<size_t>(size_t{64} << lowBitsAt(produced), windowSize));
    const uint8_t* here = base + position;
    uint32_t candidate = head[hash(position)];
    unsigned bestLength = minMatch - 1;
    for (unsigned links = 0; links < effort.chainDepth && candidate != noPosition; ++links) {
      const size_t distance = position - candidate;
      if (distance > reach) break;
      const uint8_t* there = base + candidate;
      // bestLength < limit here: a match of limit ends the search below.
      if (there[bestLength] == here[bestLength]) {
        const unsigned length = agreement(here, there, 0, limit);
        if (length > bestLength && (length > minMatch || distance <= farthestShortMatch)) {
          bestLength = length;
          best = {length, static_cast<unsigned>(distance)};
          if (length >= effort.niceLength || length == limit) break;
        }
      }
      candidate = previous[candidate % cycle];
    }
    return best;
  };

  // As in parse: of the spaces before the data only the nearest are entered.
  for (size_t p = windowSize - 2 * longestLength; p < windowSize; ++p) insert(p);
  std::vector<Choice> choices;
  choices.reserve(dataSize / 4 + 16);
  size_t produced = 0;
  Match match = dataSize != 0 ? longest(0) : Match{};
  while (produced < dataSize) {
    insert(windowSize + produced);
    if (effort.lazy && match.length >= minMatch && match.length < effort.niceLength &&
        produced + 1 < dataSize) {
      const Match next = longest(produced + 1);
      if (next.length > match.length) {
        choices.push_back({1, 0});
        ++counts[base[windowSize + produced]];
        ++produced;
        match = next;
        continue;
      }
    }
    if (match.length < minMatch) {
      choices.push_back({1, 0});
      ++counts[base[windowSize + produced]];
      ++produced;
      match = produced < dataSize ? longest(produced) : Match{};
      continue;
    }
    choices.push_back({static_cast<uint16_t>(match.length), static_cast<uint16_t>(match.distance)});
    ++counts[lengthSymbol(match.length)];
    // The positions the match covers enter their chains unsearched.
    if (match.length <= effort.longestEntered)
      for (size_t k = 1; k < match.length; ++k) insert(windowSize + produced + k);
    produced += match.length;
    match = produced < dataSize ? longest(produced) : Match{};
  }
  return choices;
}

// The choices with every match length the set leaves out cut into allowed lengths at the same
// distance (3 is always allowed; what is left under 3 goes as literals), and their counts.
std::vector<Choice> fitLengths(const std::vector<uint8_t>& buffer,
                               const std::vector<Choice>& choices, const LengthSet& lengths,
                               Counts& counts) {
  std::vector<Choice> fitted;
  fitted.reserve(choices.size() + choices.size() / 8);
  size_t produced = 0;
  const auto literal = [&] {
    fitted.push_back({1, 0});
    ++counts[buffer[windowSize + produced]];
    ++produced;
  };
  for (const Choice c : choices) {
    if (c.length == 1) {
      literal();
      continue;
    }
    // A later piece lies further on, where a distance reaches at least as far.
    unsigned left = c.length;
    while (left >= minMatch) {
      const unsigned piece = lengths.largestUpTo[left];
      fitted.push_back({static_cast<uint16_t>(piece), c.distance});
      ++counts[lengthSymbol(piece)];
      produced += piece;
      left -= piece;
    }
    for (; left != 0; --left) literal();
  }
  ++counts[endSymbol];
  return fitted;
}

}  // namespace

bool encodeMethod11(const uint8_t* data, size_t size, std::vector<uint8_t>& out, unsigned level) {
  const Effort& effort = efforts[std::clamp(level, method11FastestLevel, method11SmallestLevel)];
  // The data behind the spaces that the decoder's history starts with.
  std::vector<uint8_t> buffer(windowSize + size, ' ');
  if (size != 0) std::memcpy(buffer.data() + windowSize, data, size);

  // Marked without a branch or a count per byte: the fast levels would feel either.
  std::array<bool, 256> occurs{};
  for (size_t i = 0; i < size; ++i) occurs[data[i]] = true;
  unsigned distinct = 0;
  for (const bool b : occurs) distinct += b ? 1 : 0;
  // Leaves: the literals that occur, the end symbol, and as many lengths as fit in 315.
  const unsigned lengthBudget = maxLeaves - 1 - distinct;

  if (!effort.optimal) {
    Counts parsedCounts{};
    const std::vector<Choice> parsed = fastParse(buffer, size, effort, parsedCounts);
    // The most used lengths that fit, each used at least twice (a leaf costs some 20 bits);
    // level 1 keeps the rare ones too, so that the choices mostly stand as they are.
    LengthSet usable = chooseLengths(parsedCounts, lengthBudget);
    if (level > method11FastestLevel) usable = keptLengths(usable, parsedCounts, 2);
    bool fits = true;
    for (unsigned l = minMatch; l <= longestLength; ++l)
      fits = fits && (usable.allowed[l] || parsedCounts[lengthSymbol(l)] == 0);
    Counts counts{};
    std::vector<Choice> fitted;
    if (fits) {
      counts = parsedCounts;
      ++counts[endSymbol];
    } else {
      fitted = fitLengths(buffer, parsed, usable, counts);
    }
    const std::vector<uint8_t> packed = writeStream(data, size, fits ? parsed : fitted, counts);
    out.insert(out.end(), packed.begin(), packed.end());
    return true;
  }

  // Pass 1, flat prices and every length: which lengths the data wants. Pass 2 with the chosen
  // lengths, priced by pass 1's counts; pass 3, the final one, priced by pass 2's counts.
  Prices flat;
  for (unsigned s = 0; s < symbolCount; ++s) flat.symbol[s] = s < 256 ? 8 : 7;
  Counts firstCounts{};
  parse(buffer, size, allLengths(), flat, 8, nullptr, firstCounts);
  const LengthSet usable = chooseLengths(firstCounts, lengthBudget);
  auto pricesFrom = [](const Counts& counts) {
    const std::array<uint8_t, symbolCount> lengths = codeLengths(counts);
    Prices priced;
    for (unsigned s = 0; s < symbolCount; ++s)
      priced.symbol[s] = lengths[s] != 0 ? lengths[s] : maxCodeLength + 2;
    return priced;
  };
  Counts secondCounts = firstCounts;
  if (effort.middlePass) {
    secondCounts = Counts{};
    parse(buffer, size, usable, pricesFrom(firstCounts), 16, nullptr, secondCounts);
  }
  const Prices finalPrices = pricesFrom(secondCounts);

  // Every leaf costs two slot entries (some 20 bits) in the stream's head: a length the second
  // pass used only rarely may not be worth its leaf, and the last pass does without it. Where
  // the line lies depends on the data; a small member tries several.
  std::vector<LengthSet> tried;
  const bool severalTries = effort.severalLines && size <= triedSize;
  const std::vector<unsigned> leastUses =
      severalTries ? std::vector<unsigned>{1, 2, 3} : std::vector<unsigned>{2};
  for (unsigned uses : leastUses) {
    const LengthSet kept = keptLengths(usable, secondCounts, uses);
    tried.push_back(kept);
    if (std::optional<LengthSet> narrower = withoutWidening(kept, secondCounts))
      tried.push_back(*narrower);
  }
  // A small member is packed many times over: its matches are found once.
  std::optional<MatchRecording> recording;
  if (severalTries) recording = recordMatches(buffer, size, effort.finalDepth);
  const MatchRecording* recorded = recording ? &*recording : nullptr;
  std::vector<uint8_t> packed;
  LengthSet packedLengths;
  Counts packedCounts{};
  for (size_t k = 0; k < tried.size(); ++k) {
    const auto same = [&](const LengthSet& other) { return other.allowed == tried[k].allowed; };
    if (std::any_of(tried.begin(), tried.begin() + static_cast<ptrdiff_t>(k), same)) continue;
    Counts counts;
    std::vector<uint8_t> candidate =
        packWith(data, size, buffer, tried[k], finalPrices, effort.finalDepth, recorded, counts);
    if (packed.empty() || candidate.size() < packed.size()) {
      packed.swap(candidate);
      packedLengths = tried[k];
      packedCounts = counts;
    }
  }
  if (severalTries && effort.dropRareLengths) {
    // A small member's head is a large part of it: of the lengths used only a few times, one is
    // dropped at a time, the least used first, for as long as each drop shrinks the stream.
    for (bool shrunk = true; shrunk;) {
      shrunk = false;
      std::vector<unsigned> order;
      for (unsigned l = minMatch + 1; l <= longestLength; ++l) {
        const uint64_t uses = packedCounts[lengthSymbol(l)];
        if (packedLengths.allowed[l] && uses != 0 && uses <= rarelyUsed) order.push_back(l);
      }
      std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
        return packedCounts[lengthSymbol(a)] < packedCounts[lengthSymbol(b)];
      });
      for (unsigned drop : order) {
        LengthSet fewer;
        for (unsigned l = minMatch; l <= longestLength; ++l)
          if (packedLengths.allowed[l] && l != drop) fewer.add(l);
        fewer.finish();
        Counts counts;
        std::vector<uint8_t> candidate =
            packWith(data, size, buffer, fewer, pricesFrom(packedCounts), effort.finalDepth,
                     recorded, counts);
        if (candidate.size() < packed.size()) {
          packed.swap(candidate);
          packedLengths = fewer;
          packedCounts = counts;
          shrunk = true;
        }
      }
    }
  }
  out.insert(out.end(), packed.begin(), packed.end());
  return true;
}

}  // namespace encoders
