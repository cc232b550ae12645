/*
 * Takes an existing archive apart and builds its changed successor in memory, copying whatever the
 * change does not touch. openArchive fills an OpenArchive with the listing, the file's bytes, its
 * mode and the trailer records; it must have returned opened before the other steps run. The
 * caller then describes the new archive as ResultMembers, each either pointing to an old member by
 * index or to a freshly packed one. checkKeptMembers test-decodes the old members that stay,
 * buildResult puts the new file together, and writeResult stores it and reports. The matching
 * functions at the end compare DOS names and paths without regard to ASCII case.
 */
#include "archive_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codepage437.h"
#include "dos.h"
#include "dos_embedding.h"
#include "listing_text.h"
#include "member_decoding.h"
#include "member_packing.h"

namespace rewrite {

namespace {

using archive::Bytes;
using archiveScan::MemberEntry;

// Low byte first whatever the host's byte order: the bytes 34 12 give 0x1234.
uint16_t word(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
// Both halves are widened to 32 bits before the shift; a uint16_t alone would be promoted to a
// signed int, and a high half of 0x8000 or more would reach its sign bit.
uint32_t doubleWord(const uint8_t* bytes) {
  return static_cast<uint32_t>(word(bytes)) | static_cast<uint32_t>(word(bytes + 2)) << 16;
}

// Replaces the contents of bytes with the whole file. On failure it returns false with the errno
// value in error, and bytes may hold the part read so far.
bool readWhole(const std::string& path, Bytes* bytes, int* error) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    *error = errno;
    return false;
  }
  bytes->clear();
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    // A read interrupted by a signal before it delivered anything is repeated, not taken for a
    // failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = errno;
      // errno is saved before this call, since close may set it anew.
      close(descriptor);
      return false;
    }
    if (got == 0) break;
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  close(descriptor);
  return true;
}

// Prints the refusal and returns archiveDamaged, so that a check can end its function with "return
// refuse(...)".
int refuse(const OpenArchive& archive, const std::string& why) {
  std::fprintf(stderr, "mkzantor: %s: the archive is damaged (%s); it was left as it was\n",
               archive.path.c_str(), why.c_str());
  return archiveDamaged;
}

// What the readers met, one line each, under the refusal.
void showDamage(const archiveScan::ArchiveListing& listing) {
  for (const std::string& line : listing.archiveReport.lines)
    std::fprintf(stderr, "  reader: %s\n", listingText::utf8Of(line).c_str());
  for (const MemberEntry& m : listing.members) {
    for (const std::string& line : m.headerReport.lines)
      std::fprintf(stderr, "  reader, at member %u: %s\n", m.number,
                   listingText::utf8Of(line).c_str());
    for (const std::string& line : m.recordReport.lines)
      std::fprintf(stderr, "  reader, in the records of member %u: %s\n", m.number,
                   listingText::utf8Of(line).c_str());
    if (listingText::truncated(m))
      std::fprintf(stderr, "  member %u %s: %s\n", m.number, listingText::memberLabel(m).c_str(),
                   listingText::truncatedText(m).c_str());
  }
  for (const std::string& line : listing.endReport.lines)
    std::fprintf(stderr, "  reader, at the end: %s\n", listingText::utf8Of(line).c_str());
}

// The trailer list from its first record on, as the extractor's one forward sweep reads it: a
// record of 8 bytes and its data, until a record of type 0 or fewer than 8 bytes are left. Only
// records of types 1 and 2 are handled by member, so only their order counts.
int readTrailerList(OpenArchive* archive, size_t at) {
  const Bytes& bytes = archive->bytes;
  uint16_t lastMember = 0;
  for (;;) {
    // at never passes the end of bytes, so the subtraction cannot wrap. The size test stands first
    // because the type byte may be read only when a full record is left.
    if (bytes.size() - at < trailerRecordSize || bytes[at + recordType] == recordEndOfList) {
      // A closing record needs its marker as well; a rest shorter than a record is accepted as it
      // is.
      if (bytes.size() - at >= trailerRecordSize && bytes[at] != recordMarker)
        return refuse(*archive, "a trailer record without its marker");
      // Everything from the closing record on, or the short rest, is kept unparsed, and
      // buildResult puts it back behind the rewritten records.
      archive->listTail.assign(bytes.begin() + static_cast<long>(at), bytes.end());
      return opened;
    }
    if (bytes[at] != recordMarker) return refuse(*archive, "a trailer record without its marker");
    TrailerEntry entry;
    entry.type = bytes[at + recordType];
    entry.member = word(&bytes[at + recordMember]);
    const uint32_t length = doubleWord(&bytes[at + recordLength]);
    // The length is compared with what is left behind the record's head, not added to at, so a
    // length near 4 GB cannot wrap a sum where size_t has 32 bits.
    if (length > bytes.size() - at - trailerRecordSize) {
      return refuse(*archive, "the data of a trailer record for member " +
                                  std::to_string(entry.member) + " runs past the end of the file");
    }
    if (entry.type == recordComment || entry.type == recordStoredPath) {
      // The sweep waits at a record for a member it has passed, so none behind it is seen.
      if (entry.member < lastMember) {
        return refuse(*archive, "the trailer records of member " + std::to_string(entry.member) +
                                    " stand behind those of member " + std::to_string(lastMember));
      }
      // Equal numbers pass, so a member may have several records: 1, 1, 3 is accepted, while 1, 3,
      // 2 is refused at the 2.
      lastMember = entry.member;
    }
    const auto from = bytes.begin() + static_cast<long>(at);
    // The entry holds the head together with the data, so that it can later be copied whole with
    // no field rebuilt.
    entry.bytes.assign(from, from + static_cast<long>(trailerRecordSize + length));
    archive->records.push_back(std::move(entry));
    at += trailerRecordSize + length;
  }
}

// Copies the record and then overwrites just its member number, low byte first: 300 is stored as
// 2C 01. Type, length and data stay as they were.
void appendRenumbered(Bytes& out, const TrailerEntry& entry, uint16_t number) {
  const size_t at = out.size();
  archive::appendBytes(out, entry.bytes);
  out[at + recordMember] = static_cast<uint8_t>(number & 0xFF);
  out[at + recordMember + 1] = static_cast<uint8_t>(number >> 8);
}

// Folds a to z only; bytes above 7F, such as the accented letters of code page 437, are compared
// exactly. The cast keeps them positive where char is signed.
uint8_t foldAscii(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<uint8_t>(byte - 'a' + 'A') : byte;
}

std::string folded(const std::string& text) {
  std::string out;
  for (const char c : text) out += static_cast<char>(foldAscii(c));
  return out;
}

// "sound" and "SOUND\" both give "SOUND\". An empty path stays empty, so a member without a path
// is not mistaken for one stored under "\".
std::string foldedPath(const std::string& storedPath) {
  std::string path = folded(storedPath);
  if (!path.empty() && path.back() != '\\') path += '\\';
  return path;
}

// One field (the base name or the extension) as DOS matches it: "?" one character, or none
// at the field's end; "*" the rest of the field.
bool fieldMatches(const std::string& pattern, const std::string& field) {
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == '*') return true;
    if (pattern[i] == '?') continue;
    if (i >= field.size() || foldAscii(pattern[i]) != foldAscii(field[i])) return false;
  }
  return i >= field.size();
}

// Splits at the last dot, so "A.B.C" gives "A.B" and "C". A name without a dot has an empty
// extension, just as one ending in a dot has.
void splitName(const std::string& name, std::string* base, std::string* extension) {
  const size_t dot = name.rfind('.');
  *base = dot == std::string::npos ? name : name.substr(0, dot);
  *extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Base and extension are matched apart, which is why "*.*" matches "README" too, while "*" alone
// demands an empty extension and passes over "README.TXT".
bool nameMatches(const std::string& pattern, const std::string& name) {
  std::string patternBase, patternExtension, base, extension;
  splitName(pattern, &patternBase, &patternExtension);
  splitName(name, &base, &extension);
  return fieldMatches(patternBase, base) && fieldMatches(patternExtension, extension);
}

// Empty parts are skipped, so leading, trailing and doubled backslashes do not count:
// "\SOUND\\FX\" gives SOUND and FX.
std::vector<std::string> folders(const std::string& path) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from < path.size()) {
    size_t end = path.find('\\', from);
    if (end == std::string::npos) end = path.size();
    if (end > from) parts.push_back(path.substr(from, end - from));
    from = end + 1;
  }
  return parts;
}

}  // namespace

// Returns opened, noArchive when the file cannot be listed or read, or archiveDamaged when its
// contents are refused. Whatever archive held before is discarded, and after a failure it may be
// partly filled.
int openArchive(const std::string& path, OpenArchive* archive) {
  *archive = OpenArchive{};
  archive->path = path;
  std::string error;
  if (!archiveScan::listArchive(path, &archive->listing, &error)) {
    // The listing's own reasons name the file when the file itself failed; the container's don't.
    if (error.find(path) == std::string::npos) error = path + ": " + error;
    std::fprintf(stderr, "mkzantor: %s\n", error.c_str());
    return noArchive;
  }
  struct stat status {};
  int readError = 0;
  if (stat(path.c_str(), &status) != 0) readError = errno;
  if (readError != 0 || !readWhole(path, &archive->bytes, &readError)) {
    std::fprintf(stderr, "mkzantor: cannot read %s: %s\n", path.c_str(), std::strerror(readError));
    return noArchive;
  }
  // The permission bits, with set-id and sticky bits, are kept for writeResult to give to the new
  // file.
  archive->mode = status.st_mode & 07777;
  const archiveScan::ArchiveListing& listing = archive->listing;
  // The listing's offsets are about to be used as indexes into bytes, which come from a separate
  // read, so a differing length ends the run.
  if (archive->bytes.size() != listing.fileSize) {
    std::fprintf(stderr, "mkzantor: %s changed while it was read; it was left as it was\n",
                 path.c_str());
    return archiveDamaged;
  }
  if (listingText::listingDamaged(listing)) {
    const int result =
        refuse(*archive, "the readers report " + listingText::damageSummary(listing.totalReport));
    showDamage(listing);
    return result;
  }
  if (!listing.endMarkerFound) return refuse(*archive, "no end marker behind the last member");

  // Undamaged, the members follow each other from archiveStart without a gap, and the end
  // marker stands right behind the last one.
  size_t expected = listing.container.archiveStart;
  for (const MemberEntry& m : listing.members) {
    // buildResult copies from each header to the end of its data and nothing between members, so
    // bytes in a gap would be lost without a word.
    if (m.headerOffset != expected || m.dataOffset != expected + memberHeaderSize) {
      return refuse(*archive, "member " + std::to_string(m.number) + " " +
                                  listingText::memberLabel(m) +
                                  " does not begin where the member before it ends");
    }
    // Data at offset 500 with a compressed size of 120 puts the next header, or the end marker, at
    // 620.
    expected = static_cast<size_t>(m.dataOffset) + m.compressedSize;
  }
  const Bytes& bytes = archive->bytes;
  // The length is tested before the two marker bytes are read. With no members at all, the marker
  // is looked for right at archiveStart.
  if (expected + 2 > bytes.size() || bytes[expected] != memberMarker ||
      bytes[expected + 1] != methodEndMarker)
    return refuse(*archive, "the end marker does not follow the last member");
  return readTrailerList(archive, expected + 2);
}

// Kept members are copied without being unpacked, so damage in them would pass into the new
// archive unseen; decoding them here prevents that. Entries with a negative kept are skipped, as
// their old data is not carried over.
bool checkKeptMembers(const OpenArchive& archive, const std::vector<ResultMember>& result) {
  uint16_t handle = 0;
  if (dos::dosOpenHostFile(archive.path.c_str(), &handle) != dos::errorNone) {
    std::fprintf(stderr, "mkzantor: cannot open %s: %s\n", archive.path.c_str(),
                 std::strerror(errno));
    return false;
  }
  bool intact = true;
  for (const ResultMember& r : result) {
    if (r.kept < 0) continue;
    const MemberEntry& m = archive.listing.members[static_cast<size_t>(r.kept)];
    const decoding::DecodeResult decoded =
        decoding::decodeMember(handle, m, nullptr, nullptr, nullptr);
    std::string why;
    switch (decoded.outcome) {
      case decoding::DecodeOutcome::intact:
        // A matching CRC is not enough: the number of bytes produced must also be the one in the
        // header.
        if (decoded.produced != m.originalSize)
          why = listingText::format("%llu bytes, the header says %u",
                                    static_cast<unsigned long long>(decoded.produced),
                                    m.originalSize);
        break;
      case decoding::DecodeOutcome::crcMismatch:
        why = listingText::format("CRC mismatch (header %04X, data %04X)", m.crc, decoded.crc);
        break;
      // A member that cannot be decoded cannot be vouched for, so it stops the change just as a
      // damaged one does.
      case decoding::DecodeOutcome::unsupported:
        why = listingText::format("compression type %u, which cannot be checked", m.method);
        break;
      case decoding::DecodeOutcome::readFailed:
        why = std::string("read error: ") + std::strerror(decoded.readError);
        break;
      case decoding::DecodeOutcome::sinkFailed: why = "stopped"; break;
    }
    // An empty reason means the member passed. After a failure the loop goes on, so one run names
    // every bad member under a single headline.
    if (why.empty()) continue;
    if (intact) {
      std::fprintf(stderr,
                   "mkzantor: %s: the archive is damaged; it was left as it was (members that "
                   "are deleted or replaced need not be intact):\n",
                   archive.path.c_str());
    }
    intact = false;
    std::fprintf(stderr, "  member %u %s: %s\n", m.number, listingText::memberLabel(m).c_str(),
                 why.c_str());
  }
  dos::dosCloseFile(handle);
  return intact;
}

// Needs an archive that openArchive accepted, and a valid fresh pointer in each result member
// whose kept is negative. It changes neither argument.
Bytes buildResult(const OpenArchive& archive, const std::vector<ResultMember>& result) {
  const Bytes& bytes = archive.bytes;
  const auto begin = bytes.begin();
  // Whatever stands in front of the archive, such as a program, is copied first and unchanged.
  Bytes out(begin, begin + archive.listing.container.archiveStart);
  for (const ResultMember& r : result) {
    if (r.kept >= 0) {
      const MemberEntry& m = archive.listing.members[static_cast<size_t>(r.kept)];
      out.insert(out.end(), begin + m.headerOffset,
                 begin + static_cast<long>(m.dataOffset) + m.compressedSize);
    } else {
      archive::appendMember(out, *r.fresh);
    }
  }
  archive::appendEndMarker(out);
  // The archive's own records, then each member's in its new place: the list stays ascending.
  for (const TrailerEntry& entry : archive.records) {
    // Records numbered 0 belong to no single member; they go first and keep their number.
    if (entry.member == 0) archive::appendBytes(out, entry.bytes);
  }
  for (size_t index = 0; index < result.size(); ++index) {
    const ResultMember& r = result[index];
    // Numbers follow the place in the result. The cast cannot hold more than 65535, so the caller
    // must limit the count beforehand, as addCommand does with mostMembers.
    const auto number = static_cast<uint16_t>(index + 1);
    if (r.newComments) {
      for (const std::string& comment : r.comments)
        archive::appendRecord(out, recordComment, number, comment);
    }
    if (r.records >= 0) {
      // Records are found by the old number and written with the new one: if the second of three
      // members is left out, the records of number 3 are written as number 2. Those of the member
      // left out are asked for by no entry and go with it.
      const uint32_t old = archive.listing.members[static_cast<size_t>(r.records)].number;
      for (const TrailerEntry& entry : archive.records) {
        // New comments displace the old comment records alone; the stored path and records of
        // other types still come along.
        if (entry.member != old || (r.newComments && entry.type == recordComment)) continue;
        appendRenumbered(out, entry, number);
      }
    } else if (!r.storedPath.empty() || r.pathRecord) {
      // Reached just for members that take over no old records. An empty path is written when
      // pathRecord asks for it, and otherwise gets no record.
      archive::appendRecord(out, recordStoredPath, number, r.storedPath);
    }
  }
  archive::appendBytes(out, archive.listTail);
  return out;
}

// result must be the one file was built from, and the packed members its fresh pointers refer to
// must still exist, since their original sizes are added up here.
bool writeResult(const OpenArchive& archive, const std::vector<ResultMember>& result,
                 const Bytes& file, const std::vector<std::string>& changes, bool quiet) {
  // Writing comes before any report, so no change is announced that did not reach the disk.
  if (!packing::writeThroughTemporary(archive.path, file, archive.mode)) return false;
  if (quiet) return true;
  for (const std::string& line : changes) std::printf("%s\n", line.c_str());
  uint64_t in = 0;
  for (const ResultMember& r : result) {
    in += r.kept >= 0 ? archive.listing.members[static_cast<size_t>(r.kept)].originalSize
                      : r.fresh->original.size();
  }
  // The size given is that of the archive alone: a file of 12000 bytes with 5000 in front of the
  // archive counts as 7000.
  packing::printTotals(archive.path, result.size(), in,
                       file.size() - archive.listing.container.archiveStart);
  return true;
}

// Two members have equal keys when their path and name differ in ASCII case or in the path's
// closing backslash at most. The zero byte marks where the path ends; it must be a char, as the
// string literal "\0" would append nothing.
std::string memberKey(const std::string& storedPath, const std::string& name) {
  return foldedPath(storedPath) + '\0' + folded(name);
}

bool patternMatches(const std::string& pattern, const std::string& storedPath,
                    const std::string& name) {
  std::string given = pattern;
  for (char& c : given) {
    if (c == '/') c = '\\';
  }
  const size_t cut = given.rfind('\\');
  // A pattern without a folder looks at the name alone, so "*.VOC" matches such members in
  // whatever folder they are stored.
  if (cut == std::string::npos) return nameMatches(given, name);
  const std::string namePattern = given.substr(cut + 1);
  const std::vector<std::string> patternFolders = folders(given.substr(0, cut));
  const std::vector<std::string> memberFolders = folders(storedPath);
  // The depth must agree: "SOUND\*.*" does not reach into SOUND\FX\. A pattern such as "\*.TXT"
  // has no folder parts and so matches only members without a stored folder.
  if (patternFolders.size() != memberFolders.size()) return false;
  for (size_t i = 0; i < patternFolders.size(); ++i) {
    // Folder parts may hold wildcards too, under the same rules as names.
    if (!nameMatches(patternFolders[i], memberFolders[i])) return false;
  }
  // "SOUND\" stands for every member in SOUND\, as "SOUND\*.*" does.
  return nameMatches(namePattern.empty() ? "*.*" : namePattern, name);
}

std::string patternHint(const std::string& pattern) {
  // "READ*" gets the hint. "SOUND*\" does not, because its empty name part already stands for
  // every name.
  const bool fieldHint = !pattern.empty() && pattern.find('.') == std::string::npos &&
                         pattern.find('*') != std::string::npos && pattern.back() != '\\' &&
                         pattern.back() != '/';
  return fieldHint ? " (without a dot it matches only names without an extension, as DEL does; "
                     "*.* matches every name)"
                   : "";
}

std::string shownName(const std::string& storedPath, const std::string& name) {
  return cp437::bytesToUtf8(storedPath + name);
}

}  // namespace rewrite
