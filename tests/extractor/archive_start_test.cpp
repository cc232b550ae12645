// Where the archive of a DOS program begins: one table of MZ containers made by hand around
// archives from the archive writer.
#include "archive_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "archive_writer.h"

namespace {

using archive::Bytes;

uint32_t readFromBytes(void* context, uint32_t offset, uint8_t* into, uint32_t count) {
  const Bytes& bytes = *static_cast<const Bytes*>(context);
  if (offset >= bytes.size()) return 0;
  const uint32_t got = std::min<uint32_t>(count, static_cast<uint32_t>(bytes.size() - offset));
  std::memcpy(into, bytes.data() + offset, got);
  return got;
}

// An MZ header declaring pages and lastPageBytes, padded with filler to imageSize bytes.
Bytes program(uint16_t lastPageBytes, uint16_t pages, size_t imageSize, uint8_t filler = 0x90) {
  Bytes bytes(imageSize, filler);
  const uint8_t header[6] = {'M',
                             'Z',
                             static_cast<uint8_t>(lastPageBytes),
                             static_cast<uint8_t>(lastPageBytes >> 8),
                             static_cast<uint8_t>(pages),
                             static_cast<uint8_t>(pages >> 8)};
  std::copy(header, header + 6, bytes.begin());
  std::fill(bytes.begin() + 6, bytes.begin() + 28, 0);
  return bytes;
}

Bytes twoMembers() {
  archive::Member first{"A.TXT", archive::methodStored, 0, 0, Bytes(300, 'a'), Bytes(300, 'a')};
  archive::Member second{"B.TXT", archive::methodStored, 0, 0, Bytes(5, 0x1A), Bytes(5, 0x1A)};
  return archive::buildArchive({first, second}, {});
}

Bytes joined(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(FindProgramArchive, FollowsTheLoadImageItsHeaderDeclares) {
  const Bytes archiveBytes = twoMembers();
  // A gap with markers that do not begin a chain: a lone 0x1A, a header that passes the check
  // but whose data runs past the next header, and an end marker with no member in front.
  Bytes decoy = {0x1A, 0xFF, 0x00};
  archive::MemberHeaderFields header;
  header.compressedSize = 7;
  archive::appendHeader(decoy, header);
  decoy.insert(decoy.end(), {0x1A, 0x00, 0x55});
  Bytes broken = archiveBytes;
  broken.resize(broken.size() - 40);  // the end marker and the second member are cut away
  Bytes header511 = program(511, 2, 1023);
  struct Case {
    const char* what;
    Bytes file;
    ProgramArchiveResult result;
    uint32_t start;
  };
  const Case cases[] = {
      {"last page count 0: whole pages", joined(program(0, 2, 1024), archiveBytes),
       programArchiveFound, 1024},
      {"last page count 511", joined(program(511, 2, 1023), archiveBytes), programArchiveFound,
       1023},
      {"last page count 1", joined(program(1, 3, 1025), archiveBytes), programArchiveFound, 1025},
      {"ZM signature",
       [&] {
         Bytes file = joined(program(0, 1, 512), archiveBytes);
         file[0] = 'Z';
         file[1] = 'M';
         return file;
       }(),
       programArchiveFound, 512},
      {"bytes between the image and the archive", joined(program(0, 1, 600), archiveBytes),
       programArchiveFound, 600},
      {"decoys in the gap", joined(joined(program(0, 1, 512), decoy), archiveBytes),
       programArchiveFound, static_cast<uint32_t>(512 + decoy.size())},
      {"last page count 512", joined(program(512, 2, 1024), archiveBytes), lastPageCountTooLarge,
       0},
      {"image longer than the file", program(0, 9, 4000), imageBeyondFile, 0},
      {"no pages", joined(program(0, 0, 28), archiveBytes), imageBeyondFile, 0},
      {"nothing behind the image", program(100, 2, 612), noArchiveBehindImage, 0},
      {"a chain that breaks before the end marker", joined(program(0, 1, 520), broken),
       noArchiveBehindImage, 0},
      {"a gap of filler only", program(0, 1, 5000, 0x1A), noArchiveBehindImage, 0},
      {"a bare archive", archiveBytes, notAnMzProgram, 0},
      {"a file shorter than an MZ header", Bytes{'M', 'Z', 0, 0, 1, 0}, notAnMzProgram, 0},
  };
  for (const Case& c : cases) {
    uint32_t start = 0;
    Bytes file = c.file;
    EXPECT_EQ(findProgramArchive(readFromBytes, &file, static_cast<uint32_t>(file.size()), &start),
              c.result)
        << c.what;
    EXPECT_EQ(start, c.start) << c.what;
  }
}

}  // namespace
