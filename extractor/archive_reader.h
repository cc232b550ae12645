// The two readers of the archive behind the program image (its layout: archive_format.h), and
// the context that they and the walk work in.
//
// Both readers resynchronise after damage by searching byte by byte for the next marker. They
// and the walk print nothing: what they meet goes to the context's reports, which the
// extractor's console shows and mkzantor's listing keeps as data.
#pragma once

#include <cstdint>

#include "archive_format.h"

// storedPath keeps at most 79 characters of a stored-path record.
constexpr uint16_t storedPathSize = 80;

struct ArchiveReader;

// What the readers and the walk meet, told at the moment they meet it. Every entry is set.
struct ReaderReports {
  // A damaged member header (outside the quiet first pass) or trailer record; a search follows.
  void (*badHeader)(ArchiveReader* reader);
  // The search found the next header or record behind count bytes.
  void (*bytesSkipped)(ArchiveReader* reader, uint32_t count);
  // A read failed with this DOS error code; the reader answers "end".
  void (*dosError)(ArchiveReader* reader, uint16_t errorCode);
  // A piece of the current comment record's data, up to its first NUL.
  void (*commentPiece)(ArchiveReader* reader, const char* text);
  // The current comment record's data is through (the record is still in the buffer).
  void (*commentEnd)(ArchiveReader* reader);
  // A stored path of length bytes, of which kept stand in reader->storedPath.
  void (*storedPath)(ArchiveReader* reader, uint32_t length, uint16_t kept);
  // The second pass: a member header is in the buffer, headerHandle on its first data byte.
  void (*memberFound)(ArchiveReader* reader);
  // The second pass met the end marker, the end of the file or a DOS error.
  void (*end)(ArchiveReader* reader);
};

// Everything the readers and the walk keep for one archive; each program owns its own.
struct ArchiveReader {
  uint16_t headerHandle;  // member headers and member data
  uint16_t recordHandle;  // trailer records, behind the end marker
  // The two header buffers, holding the bytes as read.
  uint8_t memberHeader[memberHeaderSize];
  uint8_t trailerRecord[trailerRecordSize];
  uint32_t scanPosition;  // one past the first byte of what was read or found last
  uint8_t quiet;          // 1 during the first pass: no warning, no skip report
  // The walk: the member whose records are due, its stored path, and where comments are read
  // in pieces (InputBuffer in the extractor), one byte of it kept for a NUL.
  uint16_t memberCounter;
  char storedPath[storedPathSize];
  uint8_t* commentBuffer;
  uint16_t commentBufferSize;
  const ReaderReports* reports;
  void* reportContext;  // for the reports' own use
};

// What a reader found.
enum ReadResult : int { readEnd = 0, readFound = 1 };

// The member number of the record buffer once the list has ended; no member counter equals it.
constexpr uint16_t endOfListMember = 0xFFFF;

// Fields of the current MemberHeader.
uint8_t memberMethod(const ArchiveReader* reader);
uint32_t memberCompressedSize(const ArchiveReader* reader);
uint16_t memberDate(const ArchiveReader* reader);
uint16_t memberTime(const ArchiveReader* reader);
uint16_t memberCrc(const ArchiveReader* reader);
uint32_t memberOriginalSize(const ArchiveReader* reader);
// The member's name, at most 12 characters, into a buffer of 13 bytes.
void memberName(const ArchiveReader* reader, char* name);

// Fields of the current TrailerRecord.
uint8_t trailerType(const ArchiveReader* reader);
uint16_t trailerMember(const ArchiveReader* reader);
uint32_t trailerLength(const ArchiveReader* reader);

// DOS function 42h from the current position by 0.
uint32_t currentPosition(uint16_t handle);
// Moves the file pointer to a position from the start of the file. Positions a 32-bit signed
// DOS offset cannot name lie beyond the end of any file this extractor reads: the pointer goes
// to the end of the file then, so that what follows reads nothing.
void moveTo(uint16_t handle, uint32_t position);
// Moves forward by a 32-bit unsigned distance (never backwards, whatever its top bit).
void moveForward(uint16_t handle, uint32_t distance);

void clearMemberHeader(ArchiveReader* reader);
// 1 for a header that passes the checks (the end marker included), 0 for a damaged one.
int checkMemberHeader(const ArchiveReader* reader);
// readFound: a member header is in the buffer and headerHandle stands on its first data byte.
// readEnd: the end marker, the end of the file, or a DOS error that has been reported.
int readMemberHeader(ArchiveReader* reader);
// readFound: a record of type 1 or 2 is in the buffer and recordHandle stands on its data.
// readEnd: the end of the list; the buffer's member field is then endOfListMember.
int readTrailerRecord(ArchiveReader* reader);
