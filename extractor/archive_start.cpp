#include "archive_start.h"

#include <vector>

#include "archive_reader.h"

namespace {

uint16_t word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t doubleWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(word(bytes)) | static_cast<uint32_t>(word(bytes + 2)) << 16;
}

// The header at offset, with the bytes past the end of the file as 0 (as the reader clears its
// buffer before a read that the end of the file cuts short).
void readHeader(ReadBytesAt read, void* context, uint32_t offset, uint8_t* header) {
  for (uint32_t i = 0; i < memberHeaderSize; ++i) header[i] = 0;
  read(context, offset, header, memberHeaderSize);
}

// The offsets behind the load image from which following the chain is known to break: a search
// then follows each offset at most once, so a file full of headers that chain a long way before
// they break costs no more than one pass. (Kept for searches of up to 64 MB behind the image.)
struct BrokenChains {
  uint32_t base = 0;
  std::vector<bool> marks;
  bool known(uint32_t offset) const { return offset - base < marks.size() && marks[offset - base]; }
  void mark(uint32_t offset) {
    if (offset - base < marks.size()) marks[offset - base] = true;
  }
};

// True when member headers chain from offset to an end marker, at least one member first.
bool chainsToEndMarker(ReadBytesAt read, void* context, uint32_t fileSize, uint32_t offset,
                       BrokenChains* broken) {
  uint8_t header[memberHeaderSize];
  std::vector<uint32_t> followed;
  for (uint32_t members = 0;; ++members) {
    bool breaks = offset >= fileSize || broken->known(offset);
    if (!breaks) {
      readHeader(read, context, offset, header);
      breaks = !memberHeaderPasses(header);
    }
    if (!breaks && header[headerMethod] == 0) return members > 0;
    const uint64_t next =
        breaks ? 0
               : uint64_t{offset} + memberHeaderSize + doubleWord(header + headerCompressedSize);
    if (breaks || next >= fileSize) {
      for (const uint32_t at : followed) broken->mark(at);
      broken->mark(offset);
      return false;
    }
    followed.push_back(offset);
    offset = static_cast<uint32_t>(next);
  }
}

}  // namespace

int memberHeaderPasses(const uint8_t* header) {
  if (header[headerMarker] != memberMarker) return 0;
  if (header[headerMethod] > highestMethod) return 0;
  if (header[headerMethod] == 0) return 1;
  if (static_cast<int16_t>(word(header + headerCompressedSize + 2)) < 0) return 0;
  if (word(header + headerOriginalSize + 2) > largestOriginalSizeHigh) return 0;
  return 1;
}

ProgramArchiveResult findProgramArchive(ReadBytesAt read, void* context, uint32_t fileSize,
                                        uint32_t* archiveStart) {
  uint8_t mz[6] = {};
  if (fileSize < 28 || read(context, 0, mz, sizeof mz) != sizeof mz) return notAnMzProgram;
  if (!((mz[0] == 'M' && mz[1] == 'Z') || (mz[0] == 'Z' && mz[1] == 'M'))) return notAnMzProgram;
  const uint32_t lastPageBytes = word(mz + 2);
  const uint32_t pages = word(mz + 4);
  if (lastPageBytes > 511) return lastPageCountTooLarge;
  const uint32_t imageEnd = pages * 512 - (lastPageBytes != 0 ? 512 - lastPageBytes : 0);
  if (pages == 0 || imageEnd > fileSize) return imageBeyondFile;
  if (imageEnd == fileSize) return noArchiveBehindImage;

  uint8_t header[memberHeaderSize];
  readHeader(read, context, imageEnd, header);
  if (memberHeaderPasses(header)) {
    *archiveStart = imageEnd;
    return programArchiveFound;
  }
  // The search reads the file in blocks and tries a chain at every member marker.
  BrokenChains broken;
  broken.base = imageEnd;
  if (fileSize - imageEnd <= 64u << 20) broken.marks.resize(fileSize - imageEnd);
  uint8_t block[4096];
  for (uint32_t base = imageEnd + 1; base < fileSize;) {
    const uint32_t got = read(context, base, block, sizeof block);
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      if (block[i] == memberMarker &&
          chainsToEndMarker(read, context, fileSize, base + i, &broken)) {
        *archiveStart = base + i;
        return programArchiveFound;
      }
    }
    base += got;
  }
  return noArchiveBehindImage;
}
