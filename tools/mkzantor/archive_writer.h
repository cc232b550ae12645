// The archive writer of mkzantor: member headers, member data, the end marker, the trailer
// list and the field block of the extractor image. The pieces are plain appends to a byte
// vector, so tests can also put together damaged archives from them (garbage between members,
// wrong CRCs, cut files, records of unknown types or out of order, arbitrary raw bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "archive_format.h"

namespace archive {

using Bytes = std::vector<uint8_t>;

// The format's figures, under the names the writer's users know them by.
using ::fieldTag;
using ::fieldTagSize;
using ::largestOriginalSize;
using ::memberHeaderSize;
using ::memberMarker;
using ::methodPacked10;
using ::methodPacked11;
using ::methodStored;
using ::ownNameSize;
using ::recordComment;
using ::recordMarker;
using ::recordStoredPath;
using ::trailerRecordSize;
constexpr size_t longestDosName = longestMemberName;

// The 29 bytes of a member header, field by field; every field may be set to anything.
struct MemberHeaderFields {
  uint8_t marker = memberMarker;
  uint8_t method = methodStored;
  std::array<uint8_t, memberNameFieldSize> name{};
  uint32_t compressedSize = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t crc = 0;
  uint32_t originalSize = 0;
};

// A member as mkzantor writes it: its DOS name (code page 437 bytes), the method, its date and
// time, the original data and the data as stored in the archive.
struct Member {
  std::string dosName;
  uint8_t method = methodStored;
  uint16_t date = 0;
  uint16_t time = 0;
  Bytes original;
  Bytes packed;
};

// The records of the trailer list that mkzantor writes.
struct ArchiveRecords {
  std::vector<std::string> archiveComments;
  // For member k (1-based): its comments, and its stored path ("" for an empty record).
  std::vector<std::pair<uint16_t, std::string>> memberComments;
  std::vector<std::pair<uint16_t, std::string>> storedPaths;
  // One stored-path record per member (empty unless storedPaths names one), as on the disks.
  bool pathRecordPerMember = true;
};

// CRC-16 of member data.
uint16_t memberCrc(const Bytes& data);

// A name field: the bytes of name, NUL-padded to 13 (longer names are cut to 13 bytes).
std::array<uint8_t, 13> nameField(const std::string& name);

// The header that describes member (sizes and CRC from its data).
MemberHeaderFields headerFor(const Member& member);

void appendBytes(Bytes& out, const Bytes& bytes);
void appendText(Bytes& out, const std::string& text);
void appendHeader(Bytes& out, const MemberHeaderFields& header);
// Header and packed data.
void appendMember(Bytes& out, const Member& member);
// 0x1A 0x00.
void appendEndMarker(Bytes& out);
// An 8-byte record (any marker, type, member and length) without data.
void appendRecordHeader(Bytes& out, uint8_t type, uint16_t member, uint32_t length,
                        uint8_t marker = recordMarker);
// A record and its data (length = data size).
void appendRecord(Bytes& out, uint8_t type, uint16_t member, const std::string& data);
// 0xFE 0x00, the two bytes that end the shipped trailer lists.
void appendListEnd(Bytes& out);

// The whole archive: members, end marker, trailer list in ascending member order, list end.
Bytes buildArchive(const std::vector<Member>& members, const ArchiveRecords& records);

// How a member's data is stored.
enum class MethodChoice { automatic, stored, packed10, packed11 };
// How hard the encoders try: 1 the fastest, 9 the smallest (and the default).
constexpr unsigned fastestLevel = 1;
constexpr unsigned smallestLevel = 9;
// Below this level automatic leaves method 10 untried: method 11 is nearly always the smaller.
constexpr unsigned firstLevelTryingMethod10 = 4;
// Fills member.method and member.packed from member.original. Automatic takes the smallest of
// stored and every encoder that accepts the data (an encoder only when smaller than stored).
// False when the chosen encoder cannot pack the data.
bool packMember(Member& member, MethodChoice choice, unsigned level = smallestLevel);

// The offset of the field block in an image; -1 when there is none, -2 when there are several.
long findFieldBlock(const Bytes& image);
// archiveStart as it stands in the image's field block (0 for a bare image).
uint32_t imageArchiveStart(const Bytes& image, size_t blockOffset);
// Writes archiveStart and ownName (at most 12 bytes) into the field block at blockOffset.
void writeFields(Bytes& image, size_t blockOffset, uint32_t archiveStart,
                 const std::string& ownName);

// The self-extracting file: the bare image (an image that already carries an archive is cut
// back to its archiveStart), the archive behind it and the fields set. False with a message in
// *error when the image has no single field block or the name is too long.
bool buildSelfExtractor(const Bytes& image, const Bytes& archiveBytes, const std::string& ownName,
                        Bytes* out, std::string* error);

// The DOS form of a self-extracting file: a small DOS program of our own (it prints one line
// saying where the archive is unpacked, and ends with error level 1) and the archive right
// behind the load image its MZ header declares, as on the game's original disks.
Bytes buildDosProgram(const Bytes& archiveBytes);

}  // namespace archive
