// The figures of the archive and of the self-extracting file, in one place for the extractor's
// readers, the decoders' shared WorkArea, the archive writer and mkzantor's reading modes.
//
//   archiveStart:  MemberHeader (29 bytes), compressedSize bytes of data, the next member, ...
//   end marker:    0x1A 0x00
//   trailer list:  TrailerRecord (8 bytes) and length bytes of data, ..., ended by a record of
//                  type 0 (0xFE 0x00 suffices) or by the end of the file.
//
// All numbers are little-endian and unsigned.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "method10/method10_state.h"
#include "method11/method11_state.h"

// ---- Member headers -------------------------------------------------------------------------

constexpr uint8_t memberMarker = 0x1A;
constexpr size_t memberHeaderSize = 29;

// Offsets in the 29-byte MemberHeader.
enum MemberHeaderOffset : uint8_t {
  headerMarker = 0,
  headerMethod = 1,           // 0 in the end marker
  headerName = 2,             // 13 bytes: up to 12 characters and a NUL
  headerCompressedSize = 15,  // 4 bytes
  headerDate = 19,            // 2 bytes, DOS date
  headerTime = 21,            // 2 bytes, DOS time
  headerCrc = 23,             // 2 bytes
  headerOriginalSize = 25,    // 4 bytes
};
constexpr size_t memberNameFieldSize = 13;
constexpr size_t longestMemberName = memberNameFieldSize - 1;
static_assert(headerOriginalSize + 4 == memberHeaderSize);

// Methods: the end marker's 0, and the three the extractor decodes. Methods up to highestMethod
// pass the header check; the others among them are refused member by member.
constexpr uint8_t methodEndMarker = 0;
constexpr uint8_t methodStored = 2;
constexpr uint8_t methodPacked10 = 10;
constexpr uint8_t methodPacked11 = 11;
constexpr uint8_t highestMethod = 11;

// The largest originalSize a header may give; the check compares its upper 16 bits only.
constexpr uint32_t largestOriginalSize = 30081023;
constexpr uint16_t largestOriginalSizeHigh = largestOriginalSize >> 16;
static_assert((largestOriginalSize & 0xFFFF) == 0xFFFF, "the check sees whole upper words");

// ---- Trailer records ------------------------------------------------------------------------

constexpr uint8_t recordMarker = 0xFE;
constexpr size_t trailerRecordSize = 8;

// Offsets in the 8-byte TrailerRecord.
enum TrailerRecordOffset : uint8_t {
  recordMarkerOffset = 0,
  recordType = 1,    // 0 end of the list, 1 comment, 2 stored path, others skipped
  recordMember = 2,  // 2 bytes: 0 the archive, k the k-th member
  recordLength = 4,  // 4 bytes of data behind the record
};
static_assert(recordLength + 4 == trailerRecordSize);

enum TrailerRecordType : uint8_t { recordEndOfList = 0, recordComment = 1, recordStoredPath = 2 };

// ---- The field block in the extractor's image ----------------------------------------------

// The tag (16 bytes, no NUL), then archiveStart (4 bytes) and ownName (13 bytes, NUL-padded).
// The tag comes from a function, not a stored array: the image builds its block from it at
// compile time, and a named array would leave a second copy in its debug information.
constexpr const char* fieldTag() { return "#1ZANTOR-FIELDS#"; }
constexpr size_t fieldTagSize = 16;
constexpr size_t fieldArchiveStart = fieldTagSize;
constexpr size_t fieldOwnName = fieldArchiveStart + 4;
constexpr size_t ownNameSize = 13;
constexpr size_t fieldBlockSize = fieldOwnName + ownNameSize;
static_assert(fieldTag()[fieldTagSize] == 0 && fieldBlockSize == 33);

// ---- WorkArea -------------------------------------------------------------------------------

// Both decoders keep their whole state in one block: the larger of method 10's record and
// method 11's record with the tables behind it. Start-up takes 2,514 paragraphs for it.
constexpr size_t method11WorkAreaNeed = sizeof(method11Decoder::Method11State) +
                                        method11Decoder::tablesSlack +
                                        sizeof(method11Decoder::Method11Tables);
constexpr size_t workAreaSize =
    std::max(sizeof(method10Decoder::Method10State), method11WorkAreaNeed);
static_assert(workAreaSize == 40214, "WorkArea is 40,214 bytes");
static_assert(sizeof(method10Decoder::Method10State) == workAreaSize, "method 10 fills it exactly");
