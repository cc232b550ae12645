// Changing an existing archive (add and delete): the file read and checked as the extractor
// reads it, its members and trailer records kept byte for byte, and the result written in the
// file's place. Only the archive changes: whatever stands in front of it (the Linux image with
// its field block, the DOS program of the original disks, or nothing) is copied as it is, so
// archiveStart stays where it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive_scan.h"
#include "archive_writer.h"

namespace rewrite {

// One record of the trailer list, as it stands in the file (its 8 bytes and its data).
struct TrailerEntry {
  uint8_t type = 0;
  uint16_t member = 0;
  archive::Bytes bytes;
};

// An archive ready to be changed: its bytes, the extractor's view of them, and the raw trailer
// list, all of it found undamaged.
struct OpenArchive {
  std::string path;
  mode_t mode = 0644;
  archive::Bytes bytes;
  archiveScan::ArchiveListing listing;
  std::vector<TrailerEntry> records;  // in the order of the file
  archive::Bytes listTail;            // from the list's end on (0xFE 0x00 and what follows)
};

// The exit codes of openArchive, as add and delete answer them.
enum OpenResult : int {
  opened = 0,
  archiveDamaged = 1,  // the readers met damage, or the bytes do not chain as they must
  noArchive = 2,       // unreadable, or no archive of this format
};

// Reads the archive at path and checks its structure: no reader warning, skip report or DOS
// error, no member cut short, an end marker behind the last member and a trailer list whose
// records lie whole in the file in ascending member order. Says why not on standard error.
int openArchive(const std::string& path, OpenArchive* archive);

// A member of the changed archive: an old member copied byte for byte, or a new one (added, or
// in the place of an old one whose trailer records it takes over).
struct ResultMember {
  int kept = -1;     // the old member (index into listing.members) whose bytes are copied
  int records = -1;  // the old member whose trailer records it keeps (kept or replaced)
  const archive::Member* fresh = nullptr;  // the new member's data, when kept is -1
  bool newComments = false;                // its comments below replace any old ones
  std::vector<std::string> comments;       // code page 437
  std::string storedPath;                  // for a member without old records
  bool pathRecord = true;                  // an empty stored-path record too
};

// The largest count of members the trailer records can number (0xFFFF ends the list).
constexpr size_t mostMembers = 0xFFFE;

// Decodes every kept member as test does and checks its CRC; false after a line on standard
// error for each that fails.
bool checkKeptMembers(const OpenArchive& archive, const std::vector<ResultMember>& result);

// The changed file: the bytes in front of the archive, the members, the end marker, the trailer
// records renumbered to the members' new places, and the list's end.
archive::Bytes buildResult(const OpenArchive& archive, const std::vector<ResultMember>& result);

// Writes the changed file in the old one's place through a temporary file, with its permission
// bits; then, unless quiet, the lines that tell what changed and the summary line. False after
// a line on standard error.
bool writeResult(const OpenArchive& archive, const std::vector<ResultMember>& result,
                 const archive::Bytes& file, const std::vector<std::string>& changes, bool quiet);

// A member's place as DOS compares names: equal for two members exactly when they are the same
// to DOS (ASCII letters in either case; a stored path with or without its last backslash).
std::string memberKey(const std::string& storedPath, const std::string& name);

// A DOS wildcard pattern ("*", "?"; code page 437) against a member. Without a "\" it meets
// the name alone; with one, the part in front of the last "\" meets the stored path folder by
// folder ("\*.*" the members without a stored path). Names match field by field as DEL
// matches them: "*.*" every name, "*" the names without an extension.
bool patternMatches(const std::string& pattern, const std::string& storedPath,
                    const std::string& name);

// For a pattern that matched nothing, what may be why (" (without a dot it matches only names
// without an extension, ...)"), or "".
std::string patternHint(const std::string& pattern);

// The member's stored path and name as the user reads them (UTF-8).
std::string shownName(const std::string& storedPath, const std::string& name);

}  // namespace rewrite
