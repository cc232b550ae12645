#include "archive_walk.h"

#include "archive_reader.h"
#include "buffers_and_own_file.h"
#include "console.h"
#include "dos.h"
#include "extractor_state.h"
#include "member_extraction.h"

namespace {

// Shows a comment's data in pieces through InputBuffer. 1 when done, 0 after a DOS error.
int showComment() {
  const BufferDescriptor& input = extractorBuffers.inputBuffer;
  uint32_t length = trailerLength();
  for (;;) {
    uint16_t pieceSize = 0;
    if ((length >> 16) != 0) {
      pieceSize = static_cast<uint16_t>(input.size - 1);
    } else {
      pieceSize = static_cast<uint16_t>(length);
      if (pieceSize == 0) break;
      if (pieceSize >= input.size) pieceSize = static_cast<uint16_t>(input.size - 1);
    }
    uint16_t bytesRead = 0;
    const uint16_t error =
        dos::dosReadFile(archiveHandles.recordHandle, input.data, pieceSize, &bytesRead);
    if (error != dos::errorNone) {
      reportDosError(error);
      return 0;
    }
    if (bytesRead == 0) break;
    // The piece is at most InputBuffer size - 1 bytes, so the NUL fits behind it.
    input.data[bytesRead] = 0;
    length -= bytesRead;
    printString(reinterpret_cast<const char*>(input.data));
  }
  printString(lineEnd);
  if (trailerMember() == 0 && !extractOptions.noQuestion) {
    printString("Continue?");
    if (!askYesNo()) dos::dosTerminate(0);
  }
  return 1;
}

// Keeps at most 79 characters of a stored path and passes over the rest of its data.
int keepStoredPath() {
  const uint32_t length = trailerLength();
  uint16_t wanted = static_cast<uint16_t>(length & 0xFFFF);
  if (wanted > storedPathSize - 1) wanted = storedPathSize - 1;
  uint16_t bytesRead = 0;
  const uint16_t error =
      dos::dosReadFile(archiveHandles.recordHandle, walkState.storedPath, wanted, &bytesRead);
  if (error != dos::errorNone) {
    reportDosError(error);
    return 0;
  }
  walkState.storedPath[bytesRead] = '\0';
  moveForward(archiveHandles.recordHandle, length - bytesRead);
  return 1;
}

}  // namespace

void handleMemberRecords() {
  for (;;) {
    if (trailerMember() != walkState.memberCounter) break;
    const int handled = trailerType() == recordComment ? showComment() : keepStoredPath();
    // After a DOS error the record stays current; with memberCounter past it, no record of the
    // list is handled any more.
    if (!handled) break;
    readTrailerRecord();
  }
  ++walkState.memberCounter;
}

void scanArchive() {
  readerState.quiet = 1;
  while (readMemberHeader() == readFound) {
    moveTo(archiveHandles.headerHandle, readerState.scanPosition + (memberHeaderSize - 1) + memberCompressedSize());
  }
  readerState.quiet = 0;
  archiveHandles.recordHandle = archiveHandles.headerHandle;
  moveTo(archiveHandles.recordHandle, readerState.scanPosition + 1);
  walkState.memberCounter = 0;
  readTrailerRecord();
  handleMemberRecords();
}

void extractArchive(const char* targetDirectory) {
  const uint32_t start = archiveStart();
  if (start == 0) {
    printLine("No archive is attached to this program.");
    raiseExitLevel(2);
    return;
  }
  if (!allocateBuffers()) return;
  const char* name = findOwnFile();
  int handle = openForReading(name);
  if (handle < 0) return;
  archiveHandles.headerHandle = static_cast<uint16_t>(handle);
  moveTo(archiveHandles.headerHandle, start);
  scanArchive();

  handle = openForReading(name);
  if (handle < 0) return;
  archiveHandles.headerHandle = static_cast<uint16_t>(handle);
  uint32_t next = start;
  for (;;) {
    moveTo(archiveHandles.headerHandle, next);
    if (readMemberHeader() == readEnd) return;
    walkState.storedPath[0] = '\0';
    handleMemberRecords();
    next = currentPosition(archiveHandles.headerHandle) + memberCompressedSize();
    extractMember(targetDirectory);
    if (exitLevel >= 2) return;
  }
}
