/*
 * Checks how the DOS layer hands out memory: allocating, resizing and freeing blocks, and turning
 * segments into host pointers. Sizes and segments count paragraphs of 16 bytes, 64 to the
 * kilobyte. DOS_MEMORY sets the arena's size when startProgram runs, so it must be set before that
 * call. The program's own block fills the arena at the start, so a test shrinks it before it can
 * allocate anything.
 */
#include <cstdint>

#include "dos.h"
#include "test_support.h"

namespace {

using dosTest::DriveFixture;

class Memory : public DriveFixture {
 protected:
  // Asks for 65535 paragraphs, more than the 40960 of a full 640 KB arena, so the call fails and
  // reports the largest free block. Nothing is taken, so it can be called between steps.
  uint16_t largestFree() {
    uint16_t segment = 0;
    uint16_t largest = 0;
    EXPECT_EQ(dos::dosAllocateMemory(0xFFFF, &segment, &largest), dos::errorInsufficientMemory);
    return largest;
  }
};

TEST_F(Memory, TheProgramOwnsTheArenaUntilItShrinksItsBlock) {
  struct Case {
    const char* kilobytes;
    uint32_t total;
  };
  const Case cases[] = {{nullptr, 640 * 64}, {"640", 640 * 64}, {"100", 100 * 64}, {"17", 17 * 64}};
  for (const Case& c : cases) {
    if (c.kilobytes) {
      setenv("DOS_MEMORY", c.kilobytes, 1);
    } else {
      unsetenv("DOS_MEMORY");
    }
    startProgram();
    const uint16_t prefix = dos::dosGetProgramSegmentPrefix();
    EXPECT_EQ(largestFree(), 0) << "the program's block holds everything at load";
    uint16_t largest = 0;
    // The 1024 paragraphs kept are 16 KB, so the 17 KB case leaves just 64 free.
    ASSERT_EQ(dos::dosResizeMemoryBlock(prefix, 1024, &largest), 0);
    EXPECT_EQ(largestFree(), c.total - 1024) << (c.kilobytes ? c.kilobytes : "default");
    // Growing past the arena is refused with the largest size the block can have.
    EXPECT_EQ(dos::dosResizeMemoryBlock(prefix, static_cast<uint16_t>(c.total + 1), &largest), 8);
    EXPECT_EQ(largest, c.total);
  }
}

TEST_F(Memory, TooLittleMemoryForTheProgramBlockLeavesNothingFree) {
  setenv("DOS_MEMORY", "8", 1);  // 512 paragraphs: the resize to 1024 cannot be done
  startProgram();
  uint16_t largest = 0;
  EXPECT_EQ(dos::dosResizeMemoryBlock(dos::dosGetProgramSegmentPrefix(), 1024, &largest), 8);
  EXPECT_EQ(largest, 512);
  // The refused resize has not released the 512 paragraphs the block already held.
  EXPECT_EQ(largestFree(), 0);
}

TEST_F(Memory, AllocationsAreTakenInOrderAndMapToSeparateAlignedBytes) {
  const uint16_t prefix = dos::dosGetProgramSegmentPrefix();
  uint16_t largest = 0;
  ASSERT_EQ(dos::dosResizeMemoryBlock(prefix, 1024, &largest), 0);
  uint16_t work;
  uint16_t input;
  uint16_t output;
  ASSERT_EQ(dos::dosAllocateMemory(2514, &work, &largest), 0);
  ASSERT_EQ(dos::dosAllocateMemory(4064, &input, &largest), 0);
  ASSERT_EQ(dos::dosAllocateMemory(4064, &output, &largest), 0);
  // Blocks lie end to end, with no paragraph between them for a header.
  EXPECT_EQ(work, prefix + 1024);
  EXPECT_EQ(input, work + 2514);
  EXPECT_EQ(output, input + 4064);
  EXPECT_EQ(largestFree(), 640 * 64 - 1024 - 2514 - 4064 - 4064);

  uint8_t* base = dos::dosSegmentAddress(prefix);
  for (const uint16_t segment : {work, input, output}) {
    uint8_t* address = dos::dosSegmentAddress(segment);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % 16, 0u);
    // Segments one apart are 16 bytes apart, so work lies 16384 bytes past the prefix.
    EXPECT_EQ(address - base, (segment - prefix) * 16);
  }
  // The whole last block is usable memory.
  uint8_t* last = dos::dosSegmentAddress(output);
  for (uint32_t i = 0; i < 4064u * 16; ++i) last[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(last[4064 * 16 - 1], static_cast<uint8_t>(4064 * 16 - 1));

  // A request larger than what is left is refused with the largest block's size.
  uint16_t refused;
  EXPECT_EQ(dos::dosAllocateMemory(static_cast<uint16_t>(largestFree() + 1), &refused, &largest),
            8);
  // Error 9 means that no block starts at the segment; a block already freed gives the same.
  EXPECT_EQ(dos::dosResizeMemoryBlock(0x0001, 10, &largest), 9);
  EXPECT_EQ(dos::dosFreeMemory(input), 0);
  EXPECT_EQ(dos::dosFreeMemory(input), 9);
  uint16_t again;
  ASSERT_EQ(dos::dosAllocateMemory(100, &again, &largest), 0);
  EXPECT_EQ(again, input);  // the first gap that fits
}

TEST_F(Memory, TheEnvironmentBlockLivesOutsideTheArena) {
  const uint16_t prefix = dos::dosGetProgramSegmentPrefix();
  const uint8_t* prefixBytes = dos::dosSegmentAddress(prefix);
  const uint16_t environment = static_cast<uint16_t>(prefixBytes[0x2C] | prefixBytes[0x2D] << 8);
  const uint8_t* block = dos::dosSegmentAddress(environment);
  ASSERT_NE(block, nullptr);
  EXPECT_GT(environment, prefix + 640 * 64 - 1);
  const uint8_t* arenaEnd = prefixBytes + 640 * 1024;
  // Host addresses are compared too, since segment numbers alone do not show that the bytes are
  // apart.
  EXPECT_TRUE(block < prefixBytes || block >= arenaEnd);
  EXPECT_EQ(dos::dosSegmentAddress(0), nullptr);
}

}  // namespace
