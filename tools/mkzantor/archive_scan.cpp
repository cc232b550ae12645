/*
 * Finds where an archive begins in a file and walks its members, turning what the reader reports
 * into plain data. The container is told from the first bytes or, failing that, from a field block
 * searched for in the file. beginWalk then opens two handles, scans the archive once and leaves an
 * ArchiveWalk that nextMember advances until it returns false; endWalk releases a walk left early.
 * The reader answers through the callbacks in listingReports, which reach the walk by its
 * reportContext and gather lines and counts in walk.pending until the next stage takes them.
 * listArchive runs the whole sequence and keeps a copy of each member.
 */
#include "archive_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "archive_reader.h"
#include "archive_start.h"
#include "archive_walk.h"
#include "dos.h"
#include "dos_embedding.h"
#include "member_streaming.h"
#include "report_texts.h"

namespace archiveScan {

namespace {

// Little-endian, as DOS stores numbers: the bytes 0x34 0x12 give 0x1234. The caller must have two
// bytes there.
uint16_t word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t doubleWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(word(bytes)) | static_cast<uint32_t>(word(bytes + 2)) << 16;
}

// The extractor's own header check over the first bytes of a file (a short file is padded as
// the reader pads a short read).
bool beginsWithMemberHeader(const uint8_t* bytes, size_t count) {
  ArchiveReader reader{};
  clearMemberHeader(&reader);
  // The smaller of the two sizes bounds the copy, so neither a short input is read past its end
  // nor the header field written past its own.
  std::memcpy(reader.memberHeader, bytes, std::min(count, memberHeaderSize));
  return count >= 2 && checkMemberHeader(&reader) == 1;
}

// ---- What the readers and the walk tell, kept as data -----------------------------------------

ArchiveWalk& walkOf(ArchiveReader* reader) {
  // Valid only while reportContext points to the walk, which beginWalk sets before the first read;
  // each callback below depends on it.
  return *static_cast<ArchiveWalk*>(reader->reportContext);
}

// Empties the pending report as it hands it over, so nothing is told twice. The fresh ReaderReport
// is needed because moving copies plain counters without setting them to zero.
ReaderReport takePending(ArchiveWalk& walk) {
  ReaderReport taken = std::move(walk.pending);
  walk.pending = ReaderReport{};
  return taken;
}

// Where the warning ends up depends on who takes pending next: the scan's report, a member's
// header or record report, or the end report.
void keepBadHeader(ArchiveReader* reader) {
  ReaderReport& report = walkOf(reader).pending;
  report.lines.emplace_back(badHeaderWarning);
  ++report.warnings;
}

void keepSkipped(ArchiveReader* reader, uint32_t count) {
  ReaderReport& report = walkOf(reader).pending;
  char line[32];
  formatSkipReport(count, line);
  report.lines.emplace_back(line);
  ++report.skipReports;
  report.bytesSkipped += count;
}

// dosErrorMet stands apart from the count because pending is emptied at each stage, while the flag
// must last until nextMember looks at it.
void keepDosError(ArchiveReader* reader, uint16_t errorCode) {
  ArchiveWalk& walk = walkOf(reader);
  walk.pending.lines.emplace_back(dosErrorText(errorCode));
  ++walk.pending.dosErrors;
  walk.dosErrorMet = true;
  walk.comment.clear();  // a comment cut short by the error is not kept
}

// A long comment arrives in several pieces, which collect here until keepComment files them as one
// string.
void keepCommentPiece(ArchiveReader* reader, const char* text) { walkOf(reader).comment += text; }

// Records are handled for memberCounter: 0 the archive, k the k-th member (the one in hand).
void keepComment(ArchiveReader* reader) {
  ArchiveWalk& walk = walkOf(reader);
  std::vector<std::string>& comments =
      reader->memberCounter == 0 ? walk.listing->comments : walk.member.comments;
  // A moved-from string has no specified content, so the clear() that follows is what makes the
  // next comment start empty.
  comments.push_back(std::move(walk.comment));
  walk.comment.clear();
}

// A later record for the same member replaces the earlier path. storedPathCut tells that the
// record was longer than what was kept: length 100 with 79 kept sets it.
void keepStoredPath(ArchiveReader* reader, uint32_t length, uint16_t kept) {
  if (reader->memberCounter == 0) return;  // the archive's own stored path names no member
  MemberEntry& member = walkOf(reader).member;
  member.storedPath = reader->storedPath;
  member.storedPathCut = length > kept;
}

// The entry is filled in place, so that its strings keep their room from member to member.
void keepMember(ArchiveReader* reader) {
  // Clears the path and comments of the member before, so this must run ahead of the callbacks for
  // the new member's own trailer records.
  ArchiveWalk& walk = walkOf(reader);
  MemberEntry& entry = walk.member;
  entry.number = reader->memberCounter;
  char name[memberNameFieldSize];
  memberName(reader, name);
  entry.name = name;
  entry.storedPath.clear();
  entry.storedPathCut = false;
  entry.comments.clear();
  entry.method = memberMethod(reader);
  entry.compressedSize = memberCompressedSize(reader);
  entry.originalSize = memberOriginalSize(reader);
  entry.date = memberDate(reader);
  entry.time = memberTime(reader);
  entry.crc = memberCrc(reader);
  // The scan position is one past the header's first byte at this point, hence the 1 taken off.
  entry.headerOffset = reader->scanPosition - 1;
  // Right only while the handle still stands directly behind the header; a read or seek before
  // this line would shift dataOffset.
  entry.dataOffset = currentPosition(reader->headerHandle);
  const uint64_t fileSize = walk.listing->fileSize;
  // The comparison keeps the unsigned subtraction from wrapping when the data would begin past the
  // end. In a file of 1000 bytes with data at 900 and a packed size of 300, present and
  // dataAvailable are both 100.
  const uint64_t present = fileSize > entry.dataOffset ? fileSize - entry.dataOffset : 0;
  entry.dataAvailable = static_cast<uint32_t>(std::min<uint64_t>(present, entry.compressedSize));
  // Takes what was told up to and including this header. Anything reported afterwards belongs to
  // the member's records, and nextMember collects it into recordReport.
  entry.headerReport = takePending(walk);
  entry.recordReport = ReaderReport{};
}

// The walk can end on something other than an end marker, so the header in hand is checked for
// both the marker byte and the method.
void keepEnd(ArchiveReader* reader) {
  walkOf(reader).listing->endMarkerFound =
      reader->memberHeader[headerMarker] == memberMarker && memberMethod(reader) == methodEndMarker;
}

// Filled by position: the order must follow the fields of ReaderReports.
const ReaderReports listingReports = {keepBadHeader, keepSkipped,    keepDosError, keepCommentPiece,
                                      keepComment,   keepStoredPath, keepMember,   keepEnd};

}  // namespace

const char* containerName(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::selfExtractor: return "self-extracting file";
    case ContainerKind::dosProgram: return "DOS self-extracting program";
    case ContainerKind::bareArchive: return "bare archive";
  }
  // Reached only by a value outside the enumeration. With no default label in the switch, a
  // compiler can warn when a new kind lacks a case.
  return "";
}

void ReaderReport::add(const ReaderReport& other) {
  lines.insert(lines.end(), other.lines.begin(), other.lines.end());
  addCounts(other);
}

// Leaves the lines out, so running totals can be kept during a walk without gathering the text of
// every report.
void ReaderReport::addCounts(const ReaderReport& other) {
  warnings += other.warnings;
  skipReports += other.skipReports;
  bytesSkipped += other.bytesSkipped;
  dosErrors += other.dosErrors;
}

namespace {

// DOS accepts the signature in either byte order. The 28 bytes of the fixed header also guarantee
// the words at 2 and 4 that programContainer reads.
bool isProgramHeader(const uint8_t* data, size_t size) {
  return size >= 28 && ((data[0] == 'M' && data[1] == 'Z') || (data[0] == 'Z' && data[1] == 'M'));
}

// Bytes of a file for the archive-start search: a buffer in memory, or a host file.
struct MemoryBytes {
  const uint8_t* data;
  size_t size;
};

uint32_t readMemory(void* context, uint32_t offset, uint8_t* into, uint32_t count) {
  const auto* bytes = static_cast<const MemoryBytes*>(context);
  // Returning here keeps the subtraction below from wrapping. Near the end the count is short: 28
  // bytes asked for at offset 90 of 100 give 10.
  if (offset >= bytes->size) return 0;
  const auto got = static_cast<uint32_t>(std::min<size_t>(count, bytes->size - offset));
  std::memcpy(into, bytes->data + offset, got);
  return got;
}

uint32_t readStream(void* context, uint32_t offset, uint8_t* into, uint32_t count) {
  auto* in = static_cast<std::ifstream*>(context);
  // An earlier read that met the end of the file leaves the stream failed, and seekg would then do
  // nothing.
  in->clear();
  in->seekg(offset);
  in->read(reinterpret_cast<char*>(into), count);
  return static_cast<uint32_t>(in->gcount());
}

// The archive of an MZ program, by the one rule the extractor and doscmd follow: where the load
// image its header declares ends, else the first chain of member headers behind it.
bool programContainer(const uint8_t* data, ReadBytesAt read, void* context, uint64_t fileSize,
                      Container* container, std::string* error) {
  const uint32_t lastPageBytes = word(data + 2);
  const uint32_t pages = word(data + 4);
  // The last page counts only its used bytes, and 0 there means a full page: 3 pages with 100
  // bytes in the last give 1536 - 412 = 1124. The value serves the messages only; the archive's
  // place comes from findProgramArchive.
  const uint32_t end = pages * 512 - (lastPageBytes != 0 && pages != 0 ? 512 - lastPageBytes : 0);
  // Must come before the size is narrowed to 32 bits for the search below.
  if (fileSize > 0xFFFFFFFFu) {
    *error = "the file is larger than a DOS file can be";
    return false;
  }
  uint32_t start = 0;
  switch (findProgramArchive(read, context, static_cast<uint32_t>(fileSize), &start)) {
    case programArchiveFound: break;
    case notAnMzProgram: *error = "the file is too short for an MZ header"; return false;
    case lastPageCountTooLarge:
      *error = "the MZ header's byte count of the last page (" + std::to_string(lastPageBytes) +
               ") is above 511";
      return false;
    case imageBeyondFile:
      *error = pages == 0
                   ? std::string("the MZ header declares a load image of 0 pages")
                   : "the MZ program's load image (" + std::to_string(end) +
                         " bytes) is longer than the file (" + std::to_string(fileSize) + ")";
      return false;
    case noArchiveBehindImage:
      *error = "no archive behind the MZ program's load image (it ends at " + std::to_string(end) +
               ", the file at " + std::to_string(fileSize) + ")";
      return false;
  }
  // The container is written only on success; a refusal leaves it as the caller passed it.
  container->kind = ContainerKind::dosProgram;
  container->archiveStart = start;
  return true;
}

// The archive of a file of ours, from the field block found at offset (block: its 33 bytes).
bool fieldBlockContainer(const uint8_t* block, uint64_t offset, uint64_t fileSize,
                         Container* container, std::string* error) {
  const uint32_t start = doubleWord(block + fieldArchiveStart);
  if (start == 0) {
    *error = "no archive is attached to this self-extracting file (its field block says none)";
    return false;
  }
  if (start == fileSize) {
    *error =
        "no archive is attached to this self-extracting file (its field block puts it at "
        "byte " +
        std::to_string(start) + ", the end of the file)";
    return false;
  }
  // The archive may begin right behind the block at the earliest: with the 33-byte block at offset
  // 1000, a start of 1033 passes and 1032 is refused.
  if (start > fileSize || start < offset + fieldBlockSize) {
    *error =
        "its field block puts the archive at byte " + std::to_string(start) + ", " +
        (start > fileSize ? "beyond the end of the file (" + std::to_string(fileSize) + " bytes)"
                          : std::string("inside the program in front of it"));
    return false;
  }
  const auto* name = reinterpret_cast<const char*>(block + fieldOwnName);
  container->kind = ContainerKind::selfExtractor;
  container->archiveStart = start;
  // The name may fill its field with no terminating zero, so the length is bounded by the field's
  // size.
  container->ownName.assign(name, strnlen(name, ownNameSize));
  return true;
}

// Bare archives and MZ programs are known by their first bytes; 1 found, 0 refused, -1 neither.
// The search behind an MZ program's image reads the file through read.
int containerByFirstBytes(const uint8_t* data, size_t size, ReadBytesAt read, void* context,
                          uint64_t fileSize, Container* container, std::string* error) {
  // The marker byte alone could begin any file, so the whole header has to pass the reader's check
  // too.
  if (size >= 2 && data[0] == memberMarker && beginsWithMemberHeader(data, size)) {
    container->kind = ContainerKind::bareArchive;
    container->archiveStart = 0;
    return 1;
  }
  // The answer for an MZ program is final: when it is refused, the callers do not go on to look
  // for a field block.
  if (isProgramHeader(data, size))
    return programContainer(data, read, context, fileSize, container, error);
  return -1;
}

const char notAnArchive[] = "neither an archive nor a self-extracting file of this format";

}  // namespace

bool findContainer(const std::vector<uint8_t>& bytes, Container* container, std::string* error) {
  MemoryBytes memory{bytes.data(), bytes.size()};
  const int known = containerByFirstBytes(bytes.data(), bytes.size(), readMemory, &memory,
                                          bytes.size(), container, error);
  // On 0 the error text is already set; only -1 leads on to the tag search.
  if (known >= 0) return known == 1;
  const auto* tag = reinterpret_cast<const uint8_t*>(fieldTag());
  const auto at = std::search(bytes.begin(), bytes.end(), tag, tag + fieldTagSize);
  if (at == bytes.end()) {
    *error = notAnArchive;
    return false;
  }
  const auto offset = static_cast<size_t>(at - bytes.begin());
  // Checked before fieldBlockContainer reads the block, which takes its full length for granted.
  if (offset + fieldBlockSize > bytes.size()) {
    *error = "the field block is cut short by the end of the file";
    return false;
  }
  return fieldBlockContainer(bytes.data() + offset, offset, bytes.size(), container, error);
}

bool findContainerOfFile(const std::string& hostPath, Container* container, std::string* error) {
  std::ifstream in(hostPath, std::ios::binary);
  struct stat status {};
  if (!in || stat(hostPath.c_str(), &status) != 0) {
    *error = "cannot open " + hostPath + ": " + std::strerror(errno);
    return false;
  }
  const auto fileSize = static_cast<uint64_t>(status.st_size);
  uint8_t first[64] = {};
  in.read(reinterpret_cast<char*>(first), sizeof first);
  // The count really read goes along, so the zero padding of a shorter file is not taken for its
  // content.
  const auto firstCount = static_cast<size_t>(in.gcount());
  const int known =
      containerByFirstBytes(first, firstCount, readStream, &in, fileSize, container, error);
  if (known >= 0) return known == 1;

  // The field block stands in the image, in front of the archive: the first tag counts. The
  // file is searched in large pieces that overlap by a block's length.
  in.clear();
  // Starts over from the first byte, since the reads above moved the stream; the clear() before it
  // matters for files shorter than the first read.
  in.seekg(0);
  std::vector<uint8_t> piece(1u << 20);
  uint64_t pieceStart = 0;
  size_t kept = 0;
  const auto* tag = reinterpret_cast<const uint8_t*>(fieldTag());
  for (;;) {
    // New bytes go behind those kept from the piece before, so the buffer always holds one
    // unbroken stretch of the file.
    in.read(reinterpret_cast<char*>(piece.data() + kept),
            static_cast<std::streamsize>(piece.size() - kept));
    const size_t filled = kept + static_cast<size_t>(in.gcount());
    if (in.bad()) {
      *error = "cannot read " + hostPath;
      return false;
    }
    const auto end = piece.begin() + static_cast<long>(filled);
    const auto at = std::search(piece.begin(), end, tag, tag + fieldTagSize);
    if (at != end) {
      const auto offset = static_cast<size_t>(at - piece.begin());
      // A tag whose block runs past the piece is not lost: it lies in the bytes kept below and is
      // found again once more of the file has been read.
      if (offset + fieldBlockSize <= filled) {
        return fieldBlockContainer(piece.data() + offset, pieceStart + offset, fileSize, container,
                                   error);
      }
      if (!in) {
        *error = "the field block is cut short by the end of the file";
        return false;
      }
    }
    if (!in) {
      *error = notAnArchive;
      return false;
    }
    // Keep the last block's length of bytes, so a block across two pieces is still seen whole.
    kept = std::min(filled, fieldBlockSize);
    std::memmove(piece.data(), piece.data() + filled - kept, kept);
    // Keeps pieceStart the file offset of piece[0]. With 1048576 bytes filled and 33 kept it grows
    // by 1048543, so a tag at 1048560 moves to 17 and still adds up to the same file offset.
    pieceStart += filled - kept;
  }
}

// The walk keeps pointers to the listing and, through the reader, to itself, so neither may be
// moved or destroyed before the walk ends. On failure no handle stays open and the walk is left
// closed, which makes nextMember and endWalk do nothing.
bool beginWalk(const std::string& hostPath, ArchiveListing* listing, ArchiveWalk* walk,
               std::string* error) {
  *listing = ArchiveListing{};
  listing->hostPath = hostPath;
  walk->listing = listing;
  walk->open = false;
  struct stat status {};
  if (stat(hostPath.c_str(), &status) != 0) {
    *error = "cannot read " + hostPath + ": " + std::strerror(errno);
    return false;
  }
  // Folders and devices are turned away before anything is opened or searched.
  if (!S_ISREG(status.st_mode)) {
    *error = "cannot read " + hostPath + ": " +
             (S_ISDIR(status.st_mode) ? std::strerror(EISDIR) : "not a regular file");
    return false;
  }
  listing->fileSize = static_cast<uint64_t>(status.st_size);
  // Offsets in the archive are 32 bits wide, so the narrowing further on relies on this limit.
  if (listing->fileSize > 0xFFFFFFFFu) {
    *error = hostPath + " is larger than a DOS file can be";
    return false;
  }
  if (!findContainerOfFile(hostPath, &listing->container, error)) return false;

  // Two handles, as the extractor has: one for the trailer list, one for members.
  uint16_t firstHandle = 0;
  uint16_t secondHandle = 0;
  const uint16_t firstOpen = dos::dosOpenHostFile(hostPath.c_str(), &firstHandle);
  // When the first open fails its error is carried over, so the one check below covers both
  // handles.
  const uint16_t secondOpen = firstOpen == dos::errorNone
                                  ? dos::dosOpenHostFile(hostPath.c_str(), &secondHandle)
                                  : firstOpen;
  if (secondOpen != dos::errorNone) {
    // Only the second open failed in this case, and the first handle would otherwise leak.
    if (firstOpen == dos::errorNone) dos::dosCloseFile(firstHandle);
    *error = "cannot open " + hostPath + " (DOS error " + std::to_string(secondOpen) + ")";
    return false;
  }
  const uint32_t start = listing->container.archiveStart;

  // The extractor's walk, with comments read in pieces of its largest InputBuffer.
  static std::vector<uint8_t> commentBuffer(largestBufferSize);
  walk->member = MemberEntry{};
  walk->pending = ReaderReport{};
  walk->comment.clear();
  walk->dosErrorMet = false;
  walk->reader = ArchiveReader{};
  ArchiveReader& reader = walk->reader;
  reader.reports = &listingReports;
  reader.reportContext = walk;
  reader.commentBuffer = commentBuffer.data();
  reader.commentBufferSize = largestBufferSize;
  reader.headerHandle = firstHandle;
  moveTo(firstHandle, start);
  scanArchive(&reader);
  // Taken at once, or the scan's reports would show up in the first member's headerReport.
  listing->archiveReport = takePending(*walk);
  listing->totalReport.addCounts(listing->archiveReport);

  // Headers are read through the second handle from here on, which leaves the first one's position
  // to the trailer list.
  reader.headerHandle = secondHandle;
  walk->listHandle = firstHandle;
  walk->memberHandle = secondHandle;
  walk->next = start;
  // Set last, so that each early return above leaves a walk that counts as closed.
  walk->open = true;
  return true;
}

// Leaves the next member in walk->member, which the following call overwrites; a caller that wants
// to keep it must copy it. At the end it closes the handles itself.
bool nextMember(ArchiveWalk* walk) {
  if (!walk->open) return false;
  ArchiveListing& listing = *walk->listing;
  // The extractor stops behind the member in hand once a DOS error has been reported.
  const bool stopped =
      listing.memberCount > 0 && (walk->dosErrorMet || listing.memberCount == 0xFFFF);
  // A DOS error met during the opening scan does not stop the first member, because memberCount is
  // still 0 then. Once stopped is true, nothing more is read.
  if (stopped || readNextMember(&walk->reader, &walk->next) != readFound) {
    // Stays false when the walk ended by itself or at the limit of 65535 members.
    listing.dosErrorStopped = stopped && walk->dosErrorMet;
    listing.endReport = takePending(*walk);
    listing.totalReport.addCounts(listing.endReport);
    endWalk(walk);
    return false;
  }
  MemberEntry& member = walk->member;
  // keepMember has already taken the header's part, so what is pending now came from the member's
  // trailer records.
  member.recordReport = takePending(*walk);
  ++listing.memberCount;
  listing.compressedTotal += member.compressedSize;
  listing.originalTotal += member.originalSize;
  if (member.dataAvailable < member.compressedSize) listing.dataCutShort = true;
  listing.totalReport.addCounts(member.headerReport);
  listing.totalReport.addCounts(member.recordReport);
  return true;
}

// May be called more than once, or after nextMember has reached the end: open guards against
// closing a handle twice.
void endWalk(ArchiveWalk* walk) {
  if (!walk->open) return;
  dos::dosCloseFile(walk->listHandle);
  dos::dosCloseFile(walk->memberHandle);
  walk->open = false;
}

bool listArchive(const std::string& hostPath, ArchiveListing* listing, std::string* error) {
  ArchiveWalk walk;
  if (!beginWalk(hostPath, listing, &walk, error)) return false;
  while (nextMember(&walk)) listing->members.push_back(walk.member);
  // The lines too, in the order they were told.
  listing->totalReport = listing->archiveReport;
  // The assignment above drops the running counts, so adding each report in full here does not
  // count it twice.
  for (const MemberEntry& member : listing->members) {
    listing->totalReport.add(member.headerReport);
    listing->totalReport.add(member.recordReport);
  }
  listing->totalReport.add(listing->endReport);
  return true;
}

}  // namespace archiveScan
