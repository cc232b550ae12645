/*
 * Builds archives in memory and wraps them into files that can be handed out. member.packed has to
 * be filled, by packMember or by the caller, before buildArchive runs, because buildArchive copies
 * those bytes as they stand while it takes the CRC and the original size from member.original. The
 * finished archive then goes behind an extractor image, where buildSelfExtractor finds the field
 * block and records the offset at which the archive starts, or behind the small program of
 * buildDosProgram. Numbers are written byte by byte, low byte first, so the host's byte order does
 * not matter.
 */
#include "archive_writer.h"

#include <algorithm>
#include <cstring>

#include "crc16.h"
#include "method10_encoder.h"
#include "method11_encoder.h"

namespace archive {

namespace {

void appendWord(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void appendDoubleWord(Bytes& out, uint32_t value) {
  appendWord(out, static_cast<uint16_t>(value & 0xFFFF));
  appendWord(out, static_cast<uint16_t>(value >> 16));
}

}  // namespace

uint16_t memberCrc(const Bytes& data) { return crc16Update(0, data.data(), data.size()); }

// A 10-character name is followed by three NULs and a 12-character one by a single NUL; 13
// characters or more fill the field and leave no NUL at its end.
std::array<uint8_t, 13> nameField(const std::string& name) {
  std::array<uint8_t, 13> field{};
  std::memcpy(field.data(), name.data(), std::min(name.size(), field.size()));
  return field;
}

// The CRC and the original size describe the unpacked data, the compressed size the stored bytes.
// member.method must already match member.packed, since it is copied unchecked.
MemberHeaderFields headerFor(const Member& member) {
  MemberHeaderFields header;
  header.method = member.method;
  header.name = nameField(member.dosName);
  header.compressedSize = static_cast<uint32_t>(member.packed.size());
  header.date = member.date;
  header.time = member.time;
  header.crc = memberCrc(member.original);
  header.originalSize = static_cast<uint32_t>(member.original.size());
  return header;
}

void appendBytes(Bytes& out, const Bytes& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendText(Bytes& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// The order of these appends is the layout: 1 + 1 + 13 + 4 + 2 + 2 + 2 + 4 = 29 bytes, with no
// padding between the fields.
void appendHeader(Bytes& out, const MemberHeaderFields& header) {
  out.push_back(header.marker);
  out.push_back(header.method);
  out.insert(out.end(), header.name.begin(), header.name.end());
  appendDoubleWord(out, header.compressedSize);
  appendWord(out, header.date);
  appendWord(out, header.time);
  appendWord(out, header.crc);
  appendDoubleWord(out, header.originalSize);
}

void appendMember(Bytes& out, const Member& member) {
  appendHeader(out, headerFor(member));
  appendBytes(out, member.packed);
}

// The zero stands where a member header has its method.
void appendEndMarker(Bytes& out) {
  out.push_back(memberMarker);
  out.push_back(0);
}

void appendRecordHeader(Bytes& out, uint8_t type, uint16_t member, uint32_t length,
                        uint8_t marker) {
  out.push_back(marker);
  out.push_back(type);
  appendWord(out, member);
  appendDoubleWord(out, length);
}

void appendRecord(Bytes& out, uint8_t type, uint16_t member, const std::string& data) {
  appendRecordHeader(out, type, member, static_cast<uint32_t>(data.size()));
  appendText(out, data);
}

void appendListEnd(Bytes& out) {
  out.push_back(recordMarker);
  out.push_back(0);
}

Bytes buildArchive(const std::vector<Member>& members, const ArchiveRecords& records) {
  Bytes out;
  // Room for the members at once: growing by doubling copies tens of megabytes into fresh pages.
  size_t room = 2 + 2 + members.size() * trailerRecordSize;
  // The estimate covers headers, packed data, the two closing byte pairs and one bare record a
  // member. The text of comments and paths is not counted, so the vector may still grow later.
  for (const Member& member : members) room += memberHeaderSize + member.packed.size();
  out.reserve(room);
  for (const Member& member : members) appendMember(out, member);
  appendEndMarker(out);
  for (const std::string& comment : records.archiveComments)
    appendRecord(out, recordComment, 0, comment);
  // Scanning both lists once per member gives ascending order however the caller sorted them.
  // Entries of one member keep their given order, and an entry whose number fits no member is not
  // written.
  for (size_t index = 1; index <= members.size(); ++index) {
    const auto number = static_cast<uint16_t>(index);
    for (const auto& [member, comment] : records.memberComments) {
      if (member == number) appendRecord(out, recordComment, number, comment);
    }
    // An empty path in storedPaths also counts as written, so such a member does not get a second
    // empty record.
    bool pathWritten = false;
    for (const auto& [member, path] : records.storedPaths) {
      if (member == number) {
        appendRecord(out, recordStoredPath, number, path);
        pathWritten = true;
      }
    }
    if (!pathWritten && records.pathRecordPerMember)
      appendRecord(out, recordStoredPath, number, "");
  }
  appendListEnd(out);
  return out;
}

// A refused explicit choice returns before member is changed. Automatic cannot fail, because
// stored remains as the fallback.
bool packMember(Member& member, MethodChoice choice, unsigned level) {
  const Bytes& data = member.original;
  Bytes packed10;
  Bytes packed11;
  switch (choice) {
    case MethodChoice::stored:
      member.method = methodStored;
      member.packed = data;
      return true;
    case MethodChoice::packed10:
      if (!encoders::encodeMethod10(data.data(), data.size(), packed10)) return false;
      member.method = methodPacked10;
      member.packed = std::move(packed10);
      return true;
    case MethodChoice::packed11:
      if (!encoders::encodeMethod11(data.data(), data.size(), packed11, level)) return false;
      member.method = methodPacked11;
      member.packed = std::move(packed11);
      return true;
    case MethodChoice::automatic: break;
  }
  // The smallest of stored and each encoder's stream, copying the data only if stored wins.
  size_t smallest = data.size();
  member.method = methodStored;
  // Both comparisons are strict, so a tie goes to stored first and then to method 10. With 1000
  // bytes of data and 600 from each encoder, method 10 is kept; empty data ends up stored.
  if (level >= firstLevelTryingMethod10 &&
      encoders::encodeMethod10(data.data(), data.size(), packed10) && packed10.size() < smallest) {
    member.method = methodPacked10;
    smallest = packed10.size();
  }
  // The encoder has to come first in the condition: the size of packed11 means something only once
  // it has reported success.
  if (encoders::encodeMethod11(data.data(), data.size(), packed11, level) &&
      packed11.size() < smallest) {
    member.method = methodPacked11;
  }
  if (member.method == methodPacked11)
    member.packed = std::move(packed11);
  else if (member.method == methodPacked10)
    member.packed = std::move(packed10);
  else
    member.packed = data;
  return true;
}

long findFieldBlock(const Bytes& image) {
  const auto* tag = reinterpret_cast<const uint8_t*>(fieldTag());
  long found = -1;
  auto from = image.begin();
  for (;;) {
    const auto at = std::search(from, image.end(), tag, tag + fieldTagSize);
    if (at == image.end()) break;
    const auto offset = static_cast<size_t>(at - image.begin());
    // A tag too near the end to have a whole block behind it does not count, and a later tag would
    // be nearer still, so the search can stop.
    if (offset + fieldBlockSize > image.size()) break;
    if (found >= 0) return -2;
    found = static_cast<long>(offset);
    // Going on one byte further, not behind the whole tag, finds a second tag wherever it begins.
    from = at + 1;
  }
  return found;
}

// blockOffset must come from a successful findFieldBlock, which has made sure that the whole block
// lies inside the image; nothing is checked here.
uint32_t imageArchiveStart(const Bytes& image, size_t blockOffset) {
  const uint8_t* field = image.data() + blockOffset + fieldArchiveStart;
  return static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
         static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
}

void writeFields(Bytes& image, size_t blockOffset, uint32_t archiveStart,
                 const std::string& ownName) {
  uint8_t* field = image.data() + blockOffset + fieldArchiveStart;
  // 0x00012345 becomes the bytes 45 23 01 00, the order in which imageArchiveStart reads them.
  for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(archiveStart >> (8 * i));
  uint8_t* name = image.data() + blockOffset + fieldOwnName;
  // Clearing the field first removes the tail of a longer earlier name, and the copy stops one
  // byte short so that a NUL ends the name.
  std::memset(name, 0, ownNameSize);
  std::memcpy(name, ownName.data(), std::min(ownName.size(), ownNameSize - 1));
}

// Each refusal comes before the first write to out, so a failed call leaves it as it was. out must
// not be the image itself, because it is filled from it.
bool buildSelfExtractor(const Bytes& image, const Bytes& archiveBytes, const std::string& ownName,
                        Bytes* out, std::string* error) {
  const long block = findFieldBlock(image);
  if (block == -1) {
    *error = "the image holds no field block";
    return false;
  }
  if (block == -2) {
    *error = "the image holds more than one field block";
    return false;
  }
  if (ownName.empty() || ownName.size() > longestDosName) {
    *error = "the own name must have 1 to 12 characters";
    return false;
  }
  const auto offset = static_cast<size_t>(block);
  size_t imageSize = image.size();
  const uint32_t attached = imageArchiveStart(image, offset);
  // With an image of 50000 bytes and its block at 8000, a recorded start of 20000 cuts the copy to
  // 20000 bytes. Zero, a value at or before the block, or one at or past the end keeps the image
  // whole.
  if (attached != 0 && attached < imageSize && attached > offset) imageSize = attached;
  if (imageSize > 0xFFFFFFFFu - archiveBytes.size()) {
    *error = "the file would be too large";
    return false;
  }
  out->reserve(imageSize + archiveBytes.size());
  out->assign(image.begin(), image.begin() + static_cast<long>(imageSize));
  // The size after the cut is also the offset of the archive's first byte, so the append has to
  // follow directly.
  writeFields(*out, offset, static_cast<uint32_t>(imageSize), ownName);
  appendBytes(*out, archiveBytes);
  return true;
}

Bytes buildDosProgram(const Bytes& archiveBytes) {
  // Real-mode code at the start of the load module (CS:IP = its first byte). DS points at the
  // PSP at entry, so it is set to CS before the print-string call finds the text.
  static const char line[] =
      "This archive is unpacked on a Linux host by doscmd or mkzantor extract.\r\n$";
  // The offset doubles as the array's size: longer code would not compile and shorter code would
  // be filled up with zeros, so the text stays at byte 14.
  constexpr uint16_t textOffset = 14;
  const uint8_t code[textOffset] = {
      0x0E,                    // push cs
      0x1F,                    // pop ds
      0xBA, textOffset, 0x00,  // mov dx, offset of the text
      0xB4, 0x09,              // mov ah, 09h: print the text up to "$"
      0xCD, 0x21,              // int 21h
      0xB8, 0x01,       0x4C,  // mov ax, 4C01h: end with error level 1
      0xCD, 0x21,              // int 21h
  };
  constexpr uint16_t headerParagraphs = 2;  // the 28 bytes of the header, padded to 32
  // 32 + 14 + 74 = 120 bytes, header included. The header therefore declares 120 bytes in the last
  // page and (120 + 511) / 512 = 1 page, and the archive begins at file offset 120.
  const size_t loadImageSize = headerParagraphs * 16 + sizeof code + sizeof line - 1;

  Bytes out;
  out.push_back('M');
  out.push_back('Z');
  appendWord(out, static_cast<uint16_t>(loadImageSize % 512));          // bytes in the last page
  appendWord(out, static_cast<uint16_t>((loadImageSize + 511) / 512));  // pages
  appendWord(out, 0);                                                   // relocations
  appendWord(out, headerParagraphs);                                    // header size in paragraphs
  appendWord(out, 0x1000);  // at least 64 KB beyond the load module, for the stack
  appendWord(out, 0xFFFF);  // at most all there is
  appendWord(out, 0);       // SS, relative to the load module
  appendWord(out, 0xFFFE);  // SP: the top of that 64 KB
  appendWord(out, 0);       // checksum (unused)
  appendWord(out, 0);       // IP
  appendWord(out, 0);       // CS, relative to the load module
  appendWord(out, 0x1C);    // the (empty) relocation table
  appendWord(out, 0);       // overlay number
  out.resize(headerParagraphs * 16, 0);
  out.insert(out.end(), code, code + sizeof code);
  // The NUL that sizeof counts is left out: the print call stops at "$".
  out.insert(out.end(), line, line + sizeof line - 1);
  appendBytes(out, archiveBytes);
  return out;
}

}  // namespace archive
