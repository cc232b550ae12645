// mkzantor list: an archive's members, comments and damage, as a table or as JSON Lines.
#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "archive_commands.h"
#include "archive_scan.h"
#include "command_line.h"
#include "listing_text.h"
#include "mode_options.h"

namespace commands {

namespace {

using namespace listingText;
using Json = nlohmann::ordered_json;

const char listHelp[] =
    "Usage: mkzantor list [--json] ARCHIVE\n"
    "Lists the members of ARCHIVE: a self-extracting file of ours, a DOS self-extracting\n"
    "program (MZ; the archive begins where its load image ends) or a bare archive.\n"
    "ARCHIVE may be a file inside a FAT disk image, IMAGE::DOSPATH (DISK1.IMG::1ZANTOR.DAT,\n"
    "disk.img::\\SUB\\X.EXE; \\ or /, any case), or an image alone: then every file on it\n"
    "that holds an archive is listed under a heading naming it, IMAGE::DOSPATH.\n"
    "One line per member: name, stored path, method, packed and original size, ratio, DOS\n"
    "date and time, CRC-16; then the comments, the totals and every damage that the\n"
    "extractor's readers report (their warnings, skip reports and DOS errors).\n"
    "\n"
    "  --json   one JSON object per line: the archive first (\"type\":\"archive\"), then one\n"
    "           per member (\"type\":\"member\")\n"
    "\n"
    "Exit code: 0 no damage seen, 1 the readers reported damage or a member's data is cut\n"
    "short, 2 the file is no archive or cannot be read (an image with no archive, a DOS\n"
    "path that is not on it); of an image alone, the worst of its archives.\n";

const option listOptions[] = {
    {"json", no_argument, nullptr, modeOptions::optionJson},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

Json utf8Strings(const std::vector<std::string>& dosTexts) {
  Json list = Json::array();
  for (const std::string& text : dosTexts) list.push_back(utf8Of(text));
  return list;
}

// One object a line; a host path that is no UTF-8 shows its odd bytes as U+FFFD.
void printLine(const Json& object) {
  std::printf("%s\n", object.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
}

void printJson(const ArchiveListing& listing, const archiveSource::Source& source) {
  uint64_t packed = 0;
  uint64_t original = 0;
  for (const MemberEntry& m : listing.members) {
    packed += m.compressedSize;
    original += m.originalSize;
  }
  const ReaderReport& total = listing.totalReport;
  Json archive;
  archive["type"] = "archive";
  archive["path"] = listing.hostPath;
  if (!source.image.empty()) {
    archive["image"] = source.image;
    archive["dosPath"] = source.dosPath;
  }
  archive["container"] = archiveScan::containerName(listing.container.kind);
  archive["archiveStart"] = listing.container.archiveStart;
  archive["fileSize"] = listing.fileSize;
  archive["ownName"] = utf8Of(listing.container.ownName);
  archive["comments"] = utf8Strings(listing.comments);
  archive["members"] = listing.members.size();
  archive["compressedSize"] = packed;
  archive["originalSize"] = original;
  archive["endMarker"] = listing.endMarkerFound;
  archive["warnings"] = total.warnings;
  archive["skipReports"] = total.skipReports;
  archive["bytesSkipped"] = total.bytesSkipped;
  archive["dosErrors"] = total.dosErrors;
  archive["damaged"] = listingDamaged(listing);
  archive["readerLines"] = utf8Strings(listing.archiveReport.lines);
  archive["endReaderLines"] = utf8Strings(listing.endReport.lines);
  printLine(archive);
  for (const MemberEntry& m : listing.members) {
    ReaderReport report = m.headerReport;
    report.add(m.recordReport);
    Json member;
    member["type"] = "member";
    member["number"] = m.number;
    member["name"] = utf8Of(m.name);
    member["path"] = utf8Of(m.storedPath);
    member["method"] = m.method;
    member["compressedSize"] = m.compressedSize;
    member["originalSize"] = m.originalSize;
    member["date"] = dosDateText(m.date);
    member["time"] = dosTimeText(m.time);
    member["dosDate"] = m.date;
    member["dosTime"] = m.time;
    member["crc"] = format("%04X", m.crc);
    member["headerOffset"] = m.headerOffset;
    member["comments"] = utf8Strings(m.comments);
    member["storedPathCut"] = m.storedPathCut;
    member["dataCutShort"] = truncated(m);
    member["warnings"] = report.warnings;
    member["skipReports"] = report.skipReports;
    member["bytesSkipped"] = report.bytesSkipped;
    member["dosErrors"] = report.dosErrors;
    member["readerLines"] = utf8Strings(report.lines);
    printLine(member);
  }
}

void printTable(const ArchiveListing& listing) {
  std::printf("%s\n", archiveLine(listing).c_str());
  printReport(listing.archiveReport, "  ");
  for (const std::string& comment : listing.comments) printComment("comment: ", comment, "  ");

  size_t nameWidth = 4;
  size_t pathWidth = 4;
  for (const MemberEntry& m : listing.members) {
    nameWidth = std::max(nameWidth, displayWidth(utf8Of(m.name)));
    pathWidth = std::max(pathWidth, displayWidth(utf8Of(m.storedPath)));
  }
  const std::string header = padRight("Name", nameWidth) + "  " + padRight("Path", pathWidth) +
                             "  Method      Packed    Original   Ratio  Date        Time      CRC";
  std::printf("\n%s\n%s\n", header.c_str(), std::string(displayWidth(header), '-').c_str());
  uint64_t packed = 0;
  uint64_t original = 0;
  for (const MemberEntry& m : listing.members) {
    packed += m.compressedSize;
    original += m.originalSize;
    std::printf(
        "%s  %s  %6s  %10u  %10u  %6s  %s  %s  %04X\n", padRight(utf8Of(m.name), nameWidth).c_str(),
        padRight(utf8Of(m.storedPath), pathWidth).c_str(), methodText(m.method).c_str(),
        m.compressedSize, m.originalSize, ratioText(m.compressedSize, m.originalSize).c_str(),
        dosDateText(m.date).c_str(), dosTimeText(m.time).c_str(), m.crc);
    printReport(m.headerReport, "    ");
    for (const std::string& comment : m.comments) printComment("comment: ", comment, "    ");
    if (m.storedPathCut)
      std::printf("    note: the stored path is longer than the 79 characters kept\n");
    printReport(m.recordReport, "    ");
    if (truncated(m)) std::printf("    damage: %s\n", truncatedText(m).c_str());
  }
  printReport(listing.endReport, "  ");
  std::printf("%s\n", std::string(displayWidth(header), '-').c_str());
  const std::string count =
      format("%zu member%s", listing.members.size(), listing.members.size() == 1 ? "" : "s");
  std::printf("%s  %s  %6s  %10llu  %10llu  %6s\n", padRight(count, nameWidth).c_str(),
              padRight("", pathWidth).c_str(), "", static_cast<unsigned long long>(packed),
              static_cast<unsigned long long>(original), ratioText(packed, original).c_str());
  if (!listing.endMarkerFound) std::printf("no end marker: the archive ends with the file\n");
  if (listing.dosErrorStopped) std::printf("a DOS error ended the walk early\n");
  std::printf("damage reported by the readers: %s\n", damageSummary(listing.totalReport).c_str());
}

struct ListOptions {
  modeOptions::ReadingOptions reading;
  bool json = false;
};

// Reads list's command line; goOn, or the exit code of a run that ends there.
int readListOptions(const Arguments& arguments, ListOptions* options) {
  const int read =
      modeOptions::readReadingCommandLine(arguments, "h", listOptions, listHelp, &options->reading,
                                          [options](int code, const std::string&, std::string*) {
                                            if (code != modeOptions::optionJson)
                                              return modeOptions::notShared;
                                            options->json = true;
                                            return modeOptions::taken;
                                          });
  if (read != modeOptions::goOn) return read;
  const std::vector<std::string>& words = options->reading.words;
  if (words.empty()) return commandLine::usageError("list needs an archive", listHelp);
  if (words.size() > 1) return commandLine::usageError("list takes one archive", listHelp);
  return modeOptions::goOn;
}

int runList(const ListOptions& options) {
  const bool json = options.json;
  return archiveSource::forEachArchive(options.reading.words[0],
                                       [json](const archiveSource::Source& source) {
                                         ArchiveListing listing;
                                         if (!readListing(source, &listing)) return exitCannotRun;
                                         if (json) {
                                           printJson(listing, source);
                                         } else {
                                           printHeading(source);
                                           printTable(listing);
                                         }
                                         return listingDamaged(listing) ? exitDamaged : exitIntact;
                                       });
}

}  // namespace

int listCommand(const Arguments& arguments) {
  ListOptions options;
  const int read = readListOptions(arguments, &options);
  return read != modeOptions::goOn ? read : runList(options);
}

}  // namespace commands
