// What list, test and extract show alike: names and paths in UTF-8, dates, ratios, comments,
// the readers' reports and the line that names the container.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive_scan.h"
#include "archive_source.h"

namespace listingText {

using archiveScan::ArchiveListing;
using archiveScan::MemberEntry;
using archiveScan::ReaderReport;

std::string utf8Of(const std::string& dosBytes);
// Columns a UTF-8 text takes (one per character).
size_t displayWidth(const std::string& utf8);
std::string padRight(const std::string& text, size_t width);
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string dosDateText(uint16_t date);
std::string dosTimeText(uint16_t time);
std::string ratioText(uint64_t packed, uint64_t original);
// A count with its thousands grouped: 1,457,664.
std::string withThousands(uint64_t value);
std::string methodText(uint8_t method);

// Comments may hold CR LF pairs and other control bytes: shown indented, line by line.
void printComment(const char* label, const std::string& dosBytes, const std::string& indent);
// The file ends before the member's data does.
bool truncated(const MemberEntry& member);
std::string truncatedText(const MemberEntry& member);
// What the readers said, as indented lines.
void printReport(const ReaderReport& report, const std::string& indent, FILE* to = stdout);
// Standard error, for a line of damage or of a failure, with standard output flushed first so
// that the lines of both keep their order on a terminal.
FILE* problemStream();
bool listingDamaged(const ArchiveListing& listing);
// The same without the members' cut data: what the readers reported, or a DOS error's stop.
bool readersDamaged(const ArchiveListing& listing);
// "PATH: KIND, archive from byte N of SIZE[, own name NAME]".
std::string archiveLine(const ArchiveListing& listing);
std::string damageSummary(const ReaderReport& report);
// Begins the walk over the source's members, the listing naming it as the user named it, or
// says why not on standard error; false after the message.
bool beginWalk(const archiveSource::Source& source, ArchiveListing* listing,
               archiveScan::ArchiveWalk* walk);
// The walk over the source and a DOS handle on its file for the decoders (test, extract); then,
// unless quiet, the heading and the archive line, and what the readers said of the archive
// itself. False after a line on standard error (the walk then ended).
bool openForDecoding(const archiveSource::Source& source, bool quiet, ArchiveListing* listing,
                     archiveScan::ArchiveWalk* walk, uint16_t* handle);
// "==> DISK1.IMG::SUB\X.EXE <==" in front of each archive found on an image given alone or
// named among several (a blank line between them), so that their lines can be told apart.
void printHeading(const archiveSource::Source& source);
// The member's stored path and name in UTF-8.
std::string memberLabel(const MemberEntry& m);

}  // namespace listingText
