// The memory arena: DOS_MEMORY KB of conventional memory in 16-byte paragraphs.
//
// Segments count paragraphs from arenaBaseSegment (so that no block ever has segment 0). At
// load the program's block, which begins with its prefix, owns the whole arena; resizing it
// frees the rest. Blocks are kept in address order and a request takes the first gap that is
// large enough, which is exactly "in order" while nothing is freed. The environment block lives
// apart from the arena, at environmentBaseSegment, in a host buffer of its own.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dos.h"
#include "dos_host.h"

namespace dos {
namespace {

constexpr uint32_t arenaBaseSegment = 0x0100;
constexpr uint32_t environmentBaseSegment = 0xF000;
constexpr uint32_t largestArenaKilobytes = (environmentBaseSegment - arenaBaseSegment) / 64;

struct MemoryBlock {
  uint32_t segment;
  uint32_t paragraphs;
};

struct Arena {
  uint8_t* bytes = nullptr;
  uint32_t paragraphs = 0;
  std::vector<MemoryBlock> blocks;  // in address order
  std::vector<uint8_t> environment;
};

Arena arena;

uint32_t arenaEnd() { return arenaBaseSegment + arena.paragraphs; }

void releaseArena() {
  if (arena.bytes != nullptr) ::operator delete[](arena.bytes, std::align_val_t{16});
  arena.bytes = nullptr;
  arena.paragraphs = 0;
  arena.blocks.clear();
}

uint16_t clampToWord(uint32_t value) {
  return static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value);
}

// The largest gap between blocks (and after the last one), in paragraphs.
uint32_t largestGap() {
  uint32_t largest = 0;
  uint32_t next = arenaBaseSegment;
  for (const MemoryBlock& block : arena.blocks) {
    if (block.segment - next > largest) largest = block.segment - next;
    next = block.segment + block.paragraphs;
  }
  if (arenaEnd() - next > largest) largest = arenaEnd() - next;
  return largest;
}

}  // namespace

namespace detail {

void resetMemory() {
  releaseArena();
  arena.environment.clear();
}

void setUpMemory(uint32_t kilobytes) {
  if (kilobytes < 1) kilobytes = 1;
  if (kilobytes > largestArenaKilobytes) kilobytes = largestArenaKilobytes;
  releaseArena();
  const size_t size = static_cast<size_t>(kilobytes) * 1024;
  arena.bytes = static_cast<uint8_t*>(::operator new[](size, std::align_val_t{16}));
  std::memset(arena.bytes, 0, size);
  arena.paragraphs = kilobytes * 64;
  arena.blocks.push_back({arenaBaseSegment, arena.paragraphs});
}

void setEnvironmentBlock(const std::string& bytes) {
  // Whole paragraphs, zero-filled, so the block can be read to its last paragraph.
  arena.environment.assign((bytes.size() + 15) / 16 * 16 + 16, 0);
  std::memcpy(arena.environment.data(), bytes.data(), bytes.size());
}

uint16_t programSegment() { return static_cast<uint16_t>(arenaBaseSegment); }

uint16_t environmentSegment() { return static_cast<uint16_t>(environmentBaseSegment); }

}  // namespace detail

// Segment to address: arena segments map into the arena, the environment's into its buffer.
uint8_t* dosSegmentAddress(uint16_t segment) {
  if (segment >= arenaBaseSegment && segment < arenaEnd() && arena.bytes != nullptr) {
    return arena.bytes + static_cast<size_t>(segment - arenaBaseSegment) * 16;
  }
  const size_t environmentParagraphs = arena.environment.size() / 16;
  if (segment >= environmentBaseSegment &&
      segment < environmentBaseSegment + environmentParagraphs) {
    return arena.environment.data() + static_cast<size_t>(segment - environmentBaseSegment) * 16;
  }
  return nullptr;
}

// Function 48h: allocate a block, the first gap that holds it. Refused with 8 and the size of
// the largest free block (so asking for 0xFFFF paragraphs always answers that size).
uint16_t dosAllocateMemory(uint16_t paragraphs, uint16_t* segment, uint16_t* largestFree) {
  uint32_t next = arenaBaseSegment;
  for (size_t i = 0; i <= arena.blocks.size(); ++i) {
    const uint32_t gapEnd = i < arena.blocks.size() ? arena.blocks[i].segment : arenaEnd();
    if (gapEnd - next >= paragraphs) {
      arena.blocks.insert(arena.blocks.begin() + static_cast<std::ptrdiff_t>(i),
                          {next, paragraphs});
      *segment = static_cast<uint16_t>(next);
      return errorNone;
    }
    if (i < arena.blocks.size()) next = arena.blocks[i].segment + arena.blocks[i].paragraphs;
  }
  *largestFree = clampToWord(largestGap());
  return errorInsufficientMemory;
}

// Function 49h: free a block.
uint16_t dosFreeMemory(uint16_t segment) {
  for (size_t i = 0; i < arena.blocks.size(); ++i) {
    if (arena.blocks[i].segment == segment) {
      arena.blocks.erase(arena.blocks.begin() + static_cast<std::ptrdiff_t>(i));
      return errorNone;
    }
  }
  return errorInvalidMemoryBlock;
}

// Function 4Ah: resize a block in place. It can grow up to the next block (or the arena's
// end); beyond that the answer is 8 with the largest size it could have.
uint16_t dosResizeMemoryBlock(uint16_t segment, uint16_t paragraphs, uint16_t* largestFree) {
  for (size_t i = 0; i < arena.blocks.size(); ++i) {
    if (arena.blocks[i].segment != segment) continue;
    const uint32_t limit = i + 1 < arena.blocks.size() ? arena.blocks[i + 1].segment : arenaEnd();
    if (segment + static_cast<uint32_t>(paragraphs) > limit) {
      *largestFree = clampToWord(limit - segment);
      return errorInsufficientMemory;
    }
    arena.blocks[i].paragraphs = paragraphs;
    return errorNone;
  }
  return errorInvalidMemoryBlock;
}

}  // namespace dos
