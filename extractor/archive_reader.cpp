#include "archive_reader.h"

#include "archive_start.h"
#include "console.h"
#include "dos.h"
#include "extractor_state.h"

namespace {

const char badHeaderWarning[] = "Warning!  Encountered bad archive header!";

uint16_t word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t doubleWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(word(bytes)) | static_cast<uint32_t>(word(bytes + 2)) << 16;
}

void reportSkipped(uint32_t count) {
  printString("Skipped ");
  printDecimal(count);
  printLine(" bytes.");
}

int headerResult() { return memberMethod() == 0 ? readEnd : readFound; }

int endOfList() {
  readerState.trailerRecord[recordMember] = 0xFF;
  readerState.trailerRecord[recordMember + 1] = 0xFF;
  return readEnd;
}

// Reads one byte of a search. 1: a byte is in *byte; 0: the end of the file or a reported error.
int readSearchByte(uint16_t handle, uint8_t* byte) {
  uint16_t bytesRead = 0;
  const uint16_t error = dos::dosReadFile(handle, byte, 1, &bytesRead);
  if (error != dos::errorNone) {
    reportDosError(error);
    return 0;
  }
  return bytesRead == 1 ? 1 : 0;
}

// The search for the next record after a damaged one. 1: a record's 8 bytes are in the buffer.
int searchTrailerRecord() {
  const uint16_t handle = archiveHandles.recordHandle;
  printLine(badHeaderWarning);
  const uint32_t start = readerState.scanPosition;
  moveTo(handle, start);
  for (;;) {
    uint8_t byte = 0;
    if (!readSearchByte(handle, &byte)) return 0;
    if (byte != recordMarker) continue;
    readerState.scanPosition = currentPosition(handle);
    readerState.trailerRecord[recordMarkerOffset] = recordMarker;
    uint16_t bytesRead = 0;
    const uint16_t error =
        dos::dosReadFile(handle, readerState.trailerRecord + 1, trailerRecordSize - 1, &bytesRead);
    if (error != dos::errorNone) {
      reportDosError(error);
      return 0;
    }
    if (bytesRead < trailerRecordSize - 1) return 0;
    reportSkipped(readerState.scanPosition - start);
    return 1;
  }
}

}  // namespace

uint8_t memberMethod() { return readerState.memberHeader[headerMethod]; }
uint32_t memberCompressedSize() {
  return doubleWord(readerState.memberHeader + headerCompressedSize);
}
uint16_t memberDate() { return word(readerState.memberHeader + headerDate); }
uint16_t memberTime() { return word(readerState.memberHeader + headerTime); }
uint16_t memberCrc() { return word(readerState.memberHeader + headerCrc); }
uint32_t memberOriginalSize() { return doubleWord(readerState.memberHeader + headerOriginalSize); }

void memberName(char* name) {
  // A name field without its NUL would run into compressedSize: only 12 characters count.
  size_t i = 0;
  for (; i < longestMemberName && readerState.memberHeader[headerName + i] != 0; ++i) {
    name[i] = static_cast<char>(readerState.memberHeader[headerName + i]);
  }
  name[i] = '\0';
}

uint8_t trailerType() { return readerState.trailerRecord[recordType]; }
uint16_t trailerMember() { return word(readerState.trailerRecord + recordMember); }
uint32_t trailerLength() { return doubleWord(readerState.trailerRecord + recordLength); }

uint32_t currentPosition(uint16_t handle) {
  uint32_t position = 0;
  dos::dosMoveFilePointer(handle, dos::seekFromCurrent, 0, &position);
  return position;
}

void moveTo(uint16_t handle, uint32_t position) {
  uint32_t newPosition = 0;
  if (position > 0x7FFFFFFFu) {
    dos::dosMoveFilePointer(handle, dos::seekFromEnd, 0, &newPosition);
    return;
  }
  dos::dosMoveFilePointer(handle, dos::seekFromStart, static_cast<int32_t>(position), &newPosition);
}

void moveForward(uint16_t handle, uint32_t distance) {
  const uint64_t target = static_cast<uint64_t>(currentPosition(handle)) + distance;
  moveTo(handle, target > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(target));
}

void clearMemberHeader() {
  readerState.memberHeader[headerMarker] = 0;
  readerState.memberHeader[headerMethod] = 255;
  for (size_t i = 2; i < memberHeaderSize; ++i) readerState.memberHeader[i] = 0xFF;
}

int checkMemberHeader() { return memberHeaderPasses(readerState.memberHeader); }

int readMemberHeader() {
  const uint16_t handle = archiveHandles.headerHandle;
  readerState.scanPosition = currentPosition(handle) + 1;
  clearMemberHeader();
  uint16_t bytesRead = 0;
  uint16_t error = dos::dosReadFile(handle, readerState.memberHeader, memberHeaderSize, &bytesRead);
  if (error != dos::errorNone) {
    reportDosError(error);
    return readEnd;
  }
  if (checkMemberHeader()) return headerResult();

  // Damaged: search from the byte behind the damaged header's first byte for a 0x1A that
  // begins 29 bytes passing the check.
  if (!readerState.quiet) printLine(badHeaderWarning);
  const uint32_t start = readerState.scanPosition;
  moveTo(handle, start);
  for (;;) {
    uint8_t byte = 0;
    if (!readSearchByte(handle, &byte)) return readEnd;
    if (byte != memberMarker) continue;
    readerState.scanPosition = currentPosition(handle);
    clearMemberHeader();
    readerState.memberHeader[headerMarker] = memberMarker;
    error =
        dos::dosReadFile(handle, readerState.memberHeader + 1, memberHeaderSize - 1, &bytesRead);
    if (error != dos::errorNone) {
      reportDosError(error);
      return readEnd;
    }
    if (!checkMemberHeader()) {
      moveTo(handle, readerState.scanPosition);
      continue;
    }
    if (!readerState.quiet) reportSkipped(readerState.scanPosition - start);
    return headerResult();
  }
}

int readTrailerRecord() {
  const uint16_t handle = archiveHandles.recordHandle;
  for (;;) {
    readerState.scanPosition = currentPosition(handle) + 1;
    uint16_t bytesRead = 0;
    const uint16_t error =
        dos::dosReadFile(handle, readerState.trailerRecord, trailerRecordSize, &bytesRead);
    if (error != dos::errorNone) {
      reportDosError(error);
      return endOfList();
    }
    if (bytesRead < trailerRecordSize) return endOfList();
    if (readerState.trailerRecord[recordMarkerOffset] != recordMarker && !searchTrailerRecord()) {
      return endOfList();
    }
    const uint8_t type = trailerType();
    if (type == recordEndOfList) return endOfList();
    if (type == recordComment || type == recordStoredPath) return readFound;
    moveForward(handle, trailerLength());  // a record of another type: pass over its data
  }
}
