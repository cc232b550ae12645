#include "buffers_and_own_file.h"

#include <cstddef>

#include "console.h"
#include "dos.h"
#include "extractor_testing.h"

namespace {

// The field block: a tag found by the tool that appends the archive, then archiveStart
// (little-endian) and ownName (NUL-padded). It must stand in the image exactly once and be read
// through volatile accesses, so the values written into the file are the ones the program sees.
struct FieldBlock {
  char tag[fieldTagSize];
  uint8_t archiveStart[fieldOwnName - fieldArchiveStart];
  char ownName[ownNameSize];
};
static_assert(sizeof(FieldBlock) == fieldBlockSize &&
              offsetof(FieldBlock, ownName) == fieldOwnName);

// The bare image's block: the tag, archiveStart 0 and ownName "1ZANTOR.EXE". Built at compile
// time, so the block stands in the file as its initial data.
constexpr FieldBlock bareFieldBlock() {
  FieldBlock block{};
  for (size_t i = 0; i < fieldTagSize; ++i) block.tag[i] = fieldTag()[i];
  constexpr char bareOwnName[] = "1ZANTOR.EXE";
  for (size_t i = 0; i < sizeof bareOwnName; ++i) block.ownName[i] = bareOwnName[i];
  return block;
}

[[gnu::used]] constinit volatile FieldBlock fieldBlock = bareFieldBlock();

// ownName copied out of the block, always NUL-terminated.
char ownNameCopy[sizeof fieldBlock.ownName + 1];

const char* ownFileForTests = nullptr;

}  // namespace

uint16_t bufferParagraphs(uint16_t largestFree, uint16_t divisor) {
  const uint16_t share = static_cast<uint16_t>(largestFree / divisor);
  if (share < reserveParagraphs) return 0;
  uint16_t paragraphs = static_cast<uint16_t>((share - reserveParagraphs) & ~31u);
  if (paragraphs < smallestBufferParagraphs) return 0;
  if (paragraphs > largestBufferParagraphs) paragraphs = largestBufferParagraphs;
  return paragraphs;
}

uint16_t allocateBuffer(uint16_t divisor, BufferDescriptor* buffer) {
  uint16_t segment = 0;
  uint16_t largestFree = 0;
  // Asking for 0xFFFF paragraphs always fails and tells the largest free block.
  dos::dosAllocateMemory(0xFFFF, &segment, &largestFree);
  const uint16_t paragraphs = bufferParagraphs(largestFree, divisor);
  if (paragraphs == 0) {
    reportNoMemory();
    buffer->size = 0;
    return 0;
  }
  // Always smaller than the largest free block, so this cannot fail.
  dos::dosAllocateMemory(paragraphs, &segment, &largestFree);
  buffer->segment = segment;
  buffer->size = static_cast<uint16_t>(paragraphs * 16u);
  buffer->data = dos::dosSegmentAddress(segment);
  return buffer->size;
}

int allocateBuffers() {
  constexpr uint16_t workAreaParagraphs = static_cast<uint16_t>((workAreaSize + 15u) / 16u);
  uint16_t segment = 0;
  uint16_t largestFree = 0;
  if (dos::dosAllocateMemory(workAreaParagraphs, &segment, &largestFree) != dos::errorNone) {
    reportNoMemory();
    return 0;
  }
  extractorBuffers.workAreaSegment = segment;
  extractorBuffers.workArea = dos::dosSegmentAddress(segment);
  if (allocateBuffer(2, &extractorBuffers.inputBuffer) == 0) return 0;
  if (allocateBuffer(1, &extractorBuffers.outputBuffer) == 0) return 0;
  return 1;
}

uint32_t archiveStart() {
  // Run on behalf of a DOS program, the archive is that program's.
  if (const uint32_t hosted = dos::dosHostedArchiveStart()) return hosted;
  const volatile uint8_t* field = fieldBlock.archiveStart;
  return static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
         static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
}

const char* findOwnFile() {
  const uint8_t majorVersion = static_cast<uint8_t>(dos::dosGetVersion() & 0xFF);
  if (majorVersion < 3 && dos::dosHostedArchiveStart() == 0) {
    for (size_t i = 0; i < sizeof fieldBlock.ownName; ++i) ownNameCopy[i] = fieldBlock.ownName[i];
    ownNameCopy[sizeof fieldBlock.ownName] = '\0';
    return ownNameCopy;
  }
  if (ownFileForTests != nullptr) return ownFileForTests;
  const uint8_t* prefix = dos::dosSegmentAddress(dos::dosGetProgramSegmentPrefix());
  const uint16_t environmentSegment = static_cast<uint16_t>(prefix[0x2C] | prefix[0x2D] << 8);
  const uint8_t* environment = dos::dosSegmentAddress(environmentSegment);
  // The strings end with two NULs in a row; a count word follows, then the program's path.
  size_t i = 0;
  while (!(environment[i] == 0 && environment[i + 1] == 0)) ++i;
  return reinterpret_cast<const char*>(environment + i + 2 + 2);
}

int openForReading(const char* name) {
  uint16_t handle = 0;
  const uint16_t error = dos::dosOpenFile(name, 0, &handle);
  return reportOpenFailure(error, handle, name);
}

void setFieldBlockForTests(uint32_t start, const char* ownName) {
  for (int i = 0; i < 4; ++i) fieldBlock.archiveStart[i] = static_cast<uint8_t>(start >> (8 * i));
  size_t i = 0;
  for (; i < sizeof fieldBlock.ownName - 1 && ownName[i] != '\0'; ++i)
    fieldBlock.ownName[i] = ownName[i];
  for (; i < sizeof fieldBlock.ownName; ++i) fieldBlock.ownName[i] = '\0';
}

void setOwnFileForTests(const char* dosPath) { ownFileForTests = dosPath; }
