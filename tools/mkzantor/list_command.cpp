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
    "Usage: mkzantor list [OPTIONS] ARCHIVE...\n"
    "Lists the members of each ARCHIVE: a self-extracting file of ours, a DOS\n"
    "self-extracting program (MZ; the archive begins where its load image ends) or a bare\n"
    "archive. Several archives are each listed under a heading naming it; ARCHIVE - reads\n"
    "the archive from standard input.\n"
    "ARCHIVE may be a file inside a FAT disk image, IMAGE::DOSPATH (DISK1.IMG::1ZANTOR.DAT,\n"
    "disk.img::\\SUB\\X.EXE; \\ or /, any case), or an image alone: then every file on it\n"
    "that holds an archive is listed under a heading naming it, IMAGE::DOSPATH.\n"
    "One line per member: name, stored path, method, packed and original size, ratio, DOS\n"
    "date and time, CRC-16; then the comments, the totals and every damage that the\n"
    "extractor's readers report (their warnings, skip reports and DOS errors).\n"
    "\n"
    "  --json                 one JSON object per line: the archive first\n"
    "                         (\"type\":\"archive\"), then one per member (\"type\":\"member\")\n"
    "  -1, --names            one stored path and name per line, nothing else (the readers'\n"
    "                         lines go to standard error)\n"
    "  -m, --member PATTERN   list only the members PATTERN matches (repeatable): DOS\n"
    "                         wildcards * and ?, letters in either case, against the stored\n"
    "                         path and name (SOUND\\*.VOC), or the name alone when PATTERN\n"
    "                         holds no \\ (*.* every name, * the names without an extension)\n"
    "  -x, --exclude PATTERN  leave out the members PATTERN matches (repeatable)\n"
    "  -q, --quiet            the member lines and the damage only: no archive line,\n"
    "                         comments, column heads or totals\n"
    "  -V, --version          the version of mkzantor\n"
    "  --help                 this text\n"
    "\n"
    "Exit code: 0 no damage seen, 1 the readers reported damage, a member's data is cut\n"
    "short, or a -m PATTERN matched no member, 2 the file is no archive or cannot be read\n"
    "(an image with no archive, a DOS path that is not on it), or a mistaken command\n"
    "line; of several archives (or an image alone), the worst of them.\n";

const option listOptions[] = {
    {"json", no_argument, nullptr, modeOptions::optionJson},
    {"names", no_argument, nullptr, '1'},
    {"member", required_argument, nullptr, 'm'},
    {"exclude", required_argument, nullptr, 'x'},
    {"quiet", no_argument, nullptr, 'q'},
    {"version", no_argument, nullptr, 'V'},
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

// For each member, whether -m and -x let it be listed.
using Shown = std::vector<bool>;

size_t indexOf(const ArchiveListing& listing, const MemberEntry& member) {
  return static_cast<size_t>(&member - listing.members.data());
}

void printJson(const ArchiveListing& listing, const Shown& shown,
               const archiveSource::Source& source) {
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
    if (!shown[indexOf(listing, m)]) continue;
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

void printTable(const ArchiveListing& listing, const Shown& shown, bool quiet) {
  if (!quiet) std::printf("%s\n", archiveLine(listing).c_str());
  printReport(listing.archiveReport, "  ");
  if (!quiet) {
    for (const std::string& comment : listing.comments) printComment("comment: ", comment, "  ");
  }

  size_t nameWidth = 4;
  size_t pathWidth = 4;
  for (const MemberEntry& m : listing.members) {
    nameWidth = std::max(nameWidth, displayWidth(utf8Of(m.name)));
    pathWidth = std::max(pathWidth, displayWidth(utf8Of(m.storedPath)));
  }
  const std::string header = padRight("Name", nameWidth) + "  " + padRight("Path", pathWidth) +
                             "  Method      Packed    Original   Ratio  Date        Time      CRC";
  if (!quiet)
    std::printf("\n%s\n%s\n", header.c_str(), std::string(displayWidth(header), '-').c_str());
  uint64_t packed = 0;
  uint64_t original = 0;
  size_t count = 0;
  for (const MemberEntry& m : listing.members) {
    if (!shown[indexOf(listing, m)]) continue;
    ++count;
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
  if (!quiet) {
    std::printf("%s\n", std::string(displayWidth(header), '-').c_str());
    const std::string countText = format("%zu member%s", count, count == 1 ? "" : "s");
    std::printf("%s  %s  %6s  %10llu  %10llu  %6s\n", padRight(countText, nameWidth).c_str(),
                padRight("", pathWidth).c_str(), "", static_cast<unsigned long long>(packed),
                static_cast<unsigned long long>(original), ratioText(packed, original).c_str());
  }
  if (!listing.endMarkerFound) std::printf("no end marker: the archive ends with the file\n");
  if (listing.dosErrorStopped) std::printf("a DOS error ended the walk early\n");
  if (!quiet) {
    std::printf("damage reported by the readers: %s\n", damageSummary(listing.totalReport).c_str());
  }
}

// list --names: the stored path and name of each member listed, one a line; what the readers
// said on standard error.
void printNames(const ArchiveListing& listing, const Shown& shown) {
  printReport(listing.archiveReport, "  ", stderr);
  for (const MemberEntry& m : listing.members) {
    printReport(m.headerReport, "  ", stderr);
    printReport(m.recordReport, "  ", stderr);
    if (shown[indexOf(listing, m)]) std::printf("%s\n", memberLabel(m).c_str());
  }
  printReport(listing.endReport, "  ", stderr);
}

struct ListOptions {
  modeOptions::ReadingOptions reading;
  bool json = false;
  bool names = false;
};

// Reads list's command line; goOn, or the exit code of a run that ends there.
int readListOptions(const Arguments& arguments, ListOptions* options) {
  const int read = modeOptions::readReadingCommandLine(
      arguments, "hqV1m:x:", listOptions, listHelp, &options->reading,
      [options](int code, const std::string&, std::string*) {
        if (code == modeOptions::optionJson) {
          options->json = true;
        } else if (code == '1') {
          options->names = true;
        } else {
          return modeOptions::notShared;
        }
        return modeOptions::taken;
      });
  if (read != modeOptions::goOn) return read;
  if (options->reading.words.empty())
    return commandLine::usageError("list needs an archive", listHelp);
  if (options->json && options->names)
    return commandLine::usageError("--json and --names exclude each other", listHelp);
  return modeOptions::goOn;
}

int listArchive(const archiveSource::Source& source, const ListOptions& options,
                modeOptions::MemberChoice* choice) {
  ArchiveListing listing;
  if (!readListing(source, &listing)) return exitCannotRun;
  Shown shown(listing.members.size());
  bool damaged = readersDamaged(listing);
  for (const MemberEntry& m : listing.members) {
    shown[indexOf(listing, m)] = modeOptions::chooses(choice, m.storedPath, m.name);
    damaged = damaged || (shown[indexOf(listing, m)] && truncated(m));
  }
  if (options.json) {
    printJson(listing, shown, source);
  } else {
    printHeading(source);
    if (options.names) {
      printNames(listing, shown);
    } else {
      printTable(listing, shown, options.reading.quiet);
    }
  }
  return damaged ? exitDamaged : exitIntact;
}

}  // namespace

int listCommand(const Arguments& arguments) {
  ListOptions options;
  const int read = readListOptions(arguments, &options);
  if (read != modeOptions::goOn) return read;
  modeOptions::MemberChoice choice = modeOptions::choiceOf(options.reading);
  int worst = exitIntact;
  for (const std::string& word : options.reading.words) {
    const int code = archiveSource::forEachArchive(
        word,
        [&options, &choice](const archiveSource::Source& source) {
          return listArchive(source, options, &choice);
        },
        options.reading.words.size() > 1);
    worst = std::max(worst, code);
  }
  return modeOptions::reportUnmatched(choice, worst);
}

}  // namespace commands
