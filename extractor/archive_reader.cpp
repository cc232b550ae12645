/*
 * Walks the two lists of an archive, the member headers and the trailer records, through DOS file
 * calls. A read leaves the raw bytes in the ArchiveReader, and the accessors decode single fields
 * from them on demand. Both readers start where the file pointer stands and on readFound leave it
 * at the data, so the caller must read or pass over the data before the next call. On damaged
 * bytes they search forward for the next marker byte. They share scanPosition, which is kept one
 * byte past the start of the header or record last tried.
 */
#include "archive_reader.h"

#include "archive_start.h"
#include "dos.h"

namespace {

uint16_t word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// The upper word is widened before the shift, as a promoted int would overflow from 0x8000 up.
// Bytes 78 56 34 12 give 0x12345678.
uint32_t doubleWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(word(bytes)) | static_cast<uint32_t>(word(bytes + 2)) << 16;
}

int headerResult(const ArchiveReader* reader) {
  return memberMethod(reader) == methodEndMarker ? readEnd : readFound;
}

// Overwrites the member number, low byte first, so that trailerMember gives endOfListMember
// however the list ended: by its type 0 record, a short read or an error.
int endOfList(ArchiveReader* reader) {
  reader->trailerRecord[recordMember] = endOfListMember & 0xFF;
  reader->trailerRecord[recordMember + 1] = endOfListMember >> 8;
  return readEnd;
}

// Reads one byte of a search. 1: a byte is in *byte; 0: the end of the file or a reported error.
int readSearchByte(ArchiveReader* reader, uint16_t handle, uint8_t* byte) {
  uint16_t bytesRead = 0;
  const uint16_t error = dos::dosReadFile(handle, byte, 1, &bytesRead);
  if (error != dos::errorNone) {
    reader->reports->dosError(reader, error);
    return 0;
  }
  return bytesRead == 1 ? 1 : 0;
}

// The search for the next record after a damaged one. 1: a record's 8 bytes are in the buffer.
int searchTrailerRecord(ArchiveReader* reader) {
  const uint16_t handle = reader->recordHandle;
  reader->reports->badHeader(reader);
  const uint32_t start = reader->scanPosition;
  moveTo(handle, start);
  for (;;) {
    uint8_t byte = 0;
    if (!readSearchByte(reader, handle, &byte)) return 0;
    if (byte != recordMarker) continue;
    reader->scanPosition = currentPosition(handle);
    reader->trailerRecord[recordMarkerOffset] = recordMarker;
    uint16_t bytesRead = 0;
    const uint16_t error =
        dos::dosReadFile(handle, reader->trailerRecord + 1, trailerRecordSize - 1, &bytesRead);
    if (error != dos::errorNone) {
      reader->reports->dosError(reader, error);
      return 0;
    }
    // Unlike the member search, this one has no further check: the first 0xFE with 7 bytes behind
    // it is taken as a record.
    if (bytesRead < trailerRecordSize - 1) return 0;
    reader->reports->bytesSkipped(reader, reader->scanPosition - start);
    return 1;
  }
}

}  // namespace

uint8_t memberMethod(const ArchiveReader* reader) { return reader->memberHeader[headerMethod]; }
uint32_t memberCompressedSize(const ArchiveReader* reader) {
  return doubleWord(reader->memberHeader + headerCompressedSize);
}
uint16_t memberDate(const ArchiveReader* reader) { return word(reader->memberHeader + headerDate); }
uint16_t memberTime(const ArchiveReader* reader) { return word(reader->memberHeader + headerTime); }
uint16_t memberCrc(const ArchiveReader* reader) { return word(reader->memberHeader + headerCrc); }
uint32_t memberOriginalSize(const ArchiveReader* reader) {
  return doubleWord(reader->memberHeader + headerOriginalSize);
}

// The caller's buffer needs 13 bytes, for 12 characters and the NUL.
void memberName(const ArchiveReader* reader, char* name) {
  // A name field without its NUL would run into compressedSize: only 12 characters count.
  size_t i = 0;
  for (; i < longestMemberName && reader->memberHeader[headerName + i] != 0; ++i) {
    name[i] = static_cast<char>(reader->memberHeader[headerName + i]);
  }
  name[i] = '\0';
}

uint8_t trailerType(const ArchiveReader* reader) { return reader->trailerRecord[recordType]; }
uint16_t trailerMember(const ArchiveReader* reader) {
  return word(reader->trailerRecord + recordMember);
}
uint32_t trailerLength(const ArchiveReader* reader) {
  return doubleWord(reader->trailerRecord + recordLength);
}

uint32_t currentPosition(uint16_t handle) {
  uint32_t position = 0;
  dos::dosMoveFilePointer(handle, dos::seekFromCurrent, 0, &position);
  return position;
}

void moveTo(uint16_t handle, uint32_t position) {
  uint32_t newPosition = 0;
  // The DOS call takes a signed 32-bit offset, so a position it cannot express goes to the end of
  // the file, where the next read gets no bytes.
  if (position > 0x7FFFFFFFu) {
    dos::dosMoveFilePointer(handle, dos::seekFromEnd, 0, &newPosition);
    return;
  }
  dos::dosMoveFilePointer(handle, dos::seekFromStart, static_cast<int32_t>(position), &newPosition);
}

void moveForward(uint16_t handle, uint32_t distance) {
  // Summed in 64 bits, as a damaged length could wrap the position backwards: 0x100 + 0xFFFFFFFF
  // would become 0xFF. The capped value makes moveTo go to the end of the file.
  const uint64_t target = static_cast<uint64_t>(currentPosition(handle)) + distance;
  moveTo(handle, target > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(target));
}

// Fills the header with values that cannot pass, such as method 255 above highestMethod, so a
// short read is not completed by bytes of the header before it.
void clearMemberHeader(ArchiveReader* reader) {
  reader->memberHeader[headerMarker] = 0;
  reader->memberHeader[headerMethod] = 255;
  for (size_t i = 2; i < memberHeaderSize; ++i) reader->memberHeader[i] = 0xFF;
}

int checkMemberHeader(const ArchiveReader* reader) {
  return memberHeaderPasses(reader->memberHeader);
}

// The byte count is not tested, as the two-byte end marker may be the last thing in the file. With
// more behind it the read runs past the marker, and the trailer list then begins at scanPosition +
// 1.
int readMemberHeader(ArchiveReader* reader) {
  const uint16_t handle = reader->headerHandle;
  reader->scanPosition = currentPosition(handle) + 1;
  clearMemberHeader(reader);
  uint16_t bytesRead = 0;
  uint16_t error = dos::dosReadFile(handle, reader->memberHeader, memberHeaderSize, &bytesRead);
  if (error != dos::errorNone) {
    reader->reports->dosError(reader, error);
    return readEnd;
  }
  if (checkMemberHeader(reader)) return headerResult(reader);

  // Damaged: search from the byte behind the damaged header's first byte for a 0x1A that
  // begins 29 bytes passing the check.
  if (!reader->quiet) reader->reports->badHeader(reader);
  const uint32_t start = reader->scanPosition;
  moveTo(handle, start);
  for (;;) {
    uint8_t byte = 0;
    if (!readSearchByte(reader, handle, &byte)) return readEnd;
    if (byte != memberMarker) continue;
    reader->scanPosition = currentPosition(handle);
    clearMemberHeader(reader);
    reader->memberHeader[headerMarker] = memberMarker;
    error = dos::dosReadFile(handle, reader->memberHeader + 1, memberHeaderSize - 1, &bytesRead);
    if (error != dos::errorNone) {
      reader->reports->dosError(reader, error);
      return readEnd;
    }
    if (!checkMemberHeader(reader)) {
      // Back to just behind this 0x1A, as the true header may begin within the 28 bytes just read.
      moveTo(handle, reader->scanPosition);
      continue;
    }
    // Both positions are one past a header's first byte, so the difference counts from the damaged
    // header itself: damaged at 100, found at 130, 131 - 101 = 30 bytes skipped.
    if (!reader->quiet) reader->reports->bytesSkipped(reader, reader->scanPosition - start);
    return headerResult(reader);
  }
}

int readTrailerRecord(ArchiveReader* reader) {
  const uint16_t handle = reader->recordHandle;
  for (;;) {
    reader->scanPosition = currentPosition(handle) + 1;
    uint16_t bytesRead = 0;
    const uint16_t error =
        dos::dosReadFile(handle, reader->trailerRecord, trailerRecordSize, &bytesRead);
    if (error != dos::errorNone) {
      reader->reports->dosError(reader, error);
      return endOfList(reader);
    }
    // A short record ends the list without a report, which lets 0xFE 0x00 at the end of the file
    // close it.
    if (bytesRead < trailerRecordSize) return endOfList(reader);
    if (reader->trailerRecord[recordMarkerOffset] != recordMarker && !searchTrailerRecord(reader)) {
      return endOfList(reader);
    }
    const uint8_t type = trailerType(reader);
    if (type == recordEndOfList) return endOfList(reader);
    if (type == recordComment || type == recordStoredPath) return readFound;
    moveForward(handle, trailerLength(reader));  // a record of another type: pass over its data
  }
}
