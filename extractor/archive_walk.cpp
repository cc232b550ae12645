#include "archive_walk.h"

#include "archive_reader.h"
#include "dos.h"

namespace {

// Tells a comment's data in pieces read into the comment buffer. 1 when done, 0 after a DOS
// error.
int showComment(ArchiveReader* reader) {
  const uint16_t bufferSize = reader->commentBufferSize;
  uint32_t length = trailerLength(reader);
  for (;;) {
    uint16_t pieceSize = 0;
    if ((length >> 16) != 0) {
      pieceSize = static_cast<uint16_t>(bufferSize - 1);
    } else {
      pieceSize = static_cast<uint16_t>(length);
      if (pieceSize == 0) break;
      if (pieceSize >= bufferSize) pieceSize = static_cast<uint16_t>(bufferSize - 1);
    }
    uint16_t bytesRead = 0;
    const uint16_t error =
        dos::dosReadFile(reader->recordHandle, reader->commentBuffer, pieceSize, &bytesRead);
    if (error != dos::errorNone) {
      reader->reports->dosError(reader, error);
      return 0;
    }
    if (bytesRead == 0) break;
    // The piece is at most the buffer's size - 1 bytes, so the NUL fits behind it.
    reader->commentBuffer[bytesRead] = 0;
    length -= bytesRead;
    reader->reports->commentPiece(reader, reinterpret_cast<const char*>(reader->commentBuffer));
  }
  reader->reports->commentEnd(reader);
  return 1;
}

// Keeps at most 79 characters of a stored path and passes over the rest of its data.
int keepStoredPath(ArchiveReader* reader) {
  const uint32_t length = trailerLength(reader);
  uint16_t wanted = static_cast<uint16_t>(length & 0xFFFF);
  if (wanted > storedPathSize - 1) wanted = storedPathSize - 1;
  uint16_t bytesRead = 0;
  const uint16_t error =
      dos::dosReadFile(reader->recordHandle, reader->storedPath, wanted, &bytesRead);
  if (error != dos::errorNone) {
    reader->reports->dosError(reader, error);
    return 0;
  }
  reader->storedPath[bytesRead] = '\0';
  moveForward(reader->recordHandle, length - bytesRead);
  reader->reports->storedPath(reader, length, bytesRead);
  return 1;
}

}  // namespace

void handleMemberRecords(ArchiveReader* reader) {
  for (;;) {
    if (trailerMember(reader) != reader->memberCounter) break;
    const int handled =
        trailerType(reader) == recordComment ? showComment(reader) : keepStoredPath(reader);
    // After a DOS error the record stays current; with memberCounter past it, no record of the
    // list is handled any more.
    if (!handled) break;
    readTrailerRecord(reader);
  }
  ++reader->memberCounter;
}

void scanArchive(ArchiveReader* reader) {
  reader->quiet = 1;
  while (readMemberHeader(reader) == readFound) {
    // The member's data begins behind its header, whose first byte lies before scanPosition.
    moveTo(reader->headerHandle,
           reader->scanPosition + (memberHeaderSize - 1) + memberCompressedSize(reader));
  }
  reader->quiet = 0;
  reader->recordHandle = reader->headerHandle;
  // Behind the end marker's two bytes.
  moveTo(reader->recordHandle, reader->scanPosition + 1);
  reader->memberCounter = 0;
  readTrailerRecord(reader);
  handleMemberRecords(reader);
}

int readNextMember(ArchiveReader* reader, uint32_t* next) {
  moveTo(reader->headerHandle, *next);
  if (readMemberHeader(reader) == readEnd) {
    reader->reports->end(reader);
    return readEnd;
  }
  reader->storedPath[0] = '\0';
  reader->reports->memberFound(reader);
  handleMemberRecords(reader);
  *next = currentPosition(reader->headerHandle) + memberCompressedSize(reader);
  return readFound;
}
