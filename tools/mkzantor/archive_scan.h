// Reading an archive the way the extractor reads it: which container holds it, then the
// extractor's own walk (its readers over the DOS layer, the file opened by its host path), whose
// reports are gathered into a listing of members, comments, stored paths and the damage met, or
// handed over member by member.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_reader.h"

namespace archiveScan {

enum class ContainerKind {
  selfExtractor,  // a file of ours: an image whose field block gives archiveStart
  dosProgram,     // an MZ executable: the archive begins where its declared load image ends
  bareArchive,    // the file begins with a member header
};

const char* containerName(ContainerKind kind);

struct Container {
  ContainerKind kind = ContainerKind::bareArchive;
  uint32_t archiveStart = 0;
  std::string ownName;  // selfExtractor only
};

// Finds the archive in a file's bytes (the file's first bytes suffice for MZ and bare archives;
// a field block may stand anywhere in front of the archive). False with a reason in *error.
bool findContainer(const std::vector<uint8_t>& bytes, Container* container, std::string* error);
// The same for a host file, reading it as far as needed.
bool findContainerOfFile(const std::string& hostPath, Container* container, std::string* error);

// What the readers reported at one point of the walk: the lines the extractor shows for it
// (warnings, skip reports, DOS error texts), with their counts.
struct ReaderReport {
  std::vector<std::string> lines;
  uint32_t warnings = 0;      // "Warning!  Encountered bad archive header!"
  uint32_t skipReports = 0;   // "Skipped N bytes."
  uint64_t bytesSkipped = 0;  // the sum of those N
  uint32_t dosErrors = 0;     // DOS error texts
  void add(const ReaderReport& other);
  // The counts alone, the lines left out.
  void addCounts(const ReaderReport& other);
  // Nothing reported (each line is counted once, so the counts tell).
  bool empty() const { return warnings == 0 && skipReports == 0 && dosErrors == 0; }
};

struct MemberEntry {
  uint32_t number = 0;                // 1 for the first member, as the trailer records count them
  std::string name;                   // the name field as DOS bytes (code page 437)
  std::string storedPath;             // DOS bytes, at most 79, as the extractor keeps it
  bool storedPathCut = false;         // the record held more than the 79 characters kept
  std::vector<std::string> comments;  // DOS bytes, as the extractor shows them
  uint8_t method = 0;
  uint32_t compressedSize = 0;
  uint32_t originalSize = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint16_t crc = 0;
  uint32_t headerOffset = 0;   // where the header was found
  uint32_t dataOffset = 0;     // the first byte of its data
  uint32_t dataAvailable = 0;  // of compressedSize, the bytes the file really holds
  ReaderReport headerReport;   // what reading (or searching for) its header reported
  ReaderReport recordReport;   // what reading its trailer records reported
};

struct ArchiveListing {
  std::string hostPath;
  uint64_t fileSize = 0;
  Container container;
  std::vector<std::string> comments;  // the archive's own comments
  std::vector<MemberEntry> members;
  ReaderReport archiveReport;    // the first pass and the archive's own records
  ReaderReport endReport;        // the header read that ended the second pass
  ReaderReport totalReport;      // everything the readers reported (of a walk, the counts only)
  bool endMarkerFound = false;   // the second pass ended on an end marker (not the file's end)
  bool dosErrorStopped = false;  // a DOS error ended the walk early
  // The members met, whether kept in members or not.
  uint32_t memberCount = 0;
  uint64_t compressedTotal = 0;
  uint64_t originalTotal = 0;
  bool dataCutShort = false;  // a member's data is cut short by the end of the file
};

// Lists the archive in the host file. False with a reason when it cannot be read at all or is
// no archive of this format; damage inside is part of the listing.
bool listArchive(const std::string& hostPath, ArchiveListing* listing, std::string* error);

// The same walk member by member, holding only the member in hand, so that what it takes stays
// the same for any number of members. The walk stays where beginWalk set it up (the readers'
// reports find it by its address).
struct ArchiveWalk {
  ArchiveListing* listing = nullptr;  // the archive's own part; its members stay empty
  MemberEntry member;                 // the member in hand, after nextMember
  // What the walk keeps between members.
  ArchiveReader reader{};
  ReaderReport pending;  // told since it was last taken
  std::string comment;   // the comment being told
  bool dosErrorMet = false;
  bool open = false;
  uint16_t listHandle = 0;    // the first pass and the trailer list
  uint16_t memberHandle = 0;  // the second pass
  uint32_t next = 0;          // where the next member header is read
};

// Finds the archive and makes the first pass: listing holds the container, the archive's
// comments and archiveReport. False with a reason, as listArchive.
bool beginWalk(const std::string& hostPath, ArchiveListing* listing, ArchiveWalk* walk,
               std::string* error);
// The next member into walk->member, its totals added to the listing. False at the walk's end:
// the listing's end part is then set and the file closed.
bool nextMember(ArchiveWalk* walk);
// Closes the file of a walk left before its end (after the end it does nothing).
void endWalk(ArchiveWalk* walk);

}  // namespace archiveScan
