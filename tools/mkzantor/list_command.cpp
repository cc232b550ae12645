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

// Printed for --help and handed to every usage error, so an option changed in listOptions or in
// the short option string must be changed here too.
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

// The long names share the codes of the short letters, so both forms meet in one place; --json has
// no letter and uses a code of its own. getopt_long finds the end of the table by the entry of
// zeros, which must stay last.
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

// JSON text must be UTF-8, so DOS strings are converted one by one. Starting from Json::array()
// makes an empty list print as [] and not as null.
Json utf8Strings(const std::vector<std::string>& dosTexts) {
  Json list = Json::array();
  for (const std::string& text : dosTexts) list.push_back(utf8Of(text));
  return list;
}

// One object a line; a host path that is no UTF-8 shows its odd bytes as U+FFFD.
void printLine(const Json& object) {
  // The indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
  // a reader can split the output at line ends. Without the replace handler, dump would throw on a
  // string that is not valid UTF-8.
  std::printf("%s\n", object.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
}

using archiveScan::ArchiveWalk;

// The archive object and the table's column widths need every member before the first one is
// shown: a first walk finds them, keeping only the totals and the widths, and a second walk
// shows the members.
struct Survey {
  ArchiveListing listing;  // at the end of the first walk
  // Both widths start at 4, the length of the column heads Name and Path, so a column is never
  // narrower than its head.
  size_t nameWidth = 4;
  size_t pathWidth = 4;
};

// False when the walk cannot begin; the survey must not be used then. The totals in
// survey->listing are complete only because the loop runs to the last member.
bool surveyArchive(const archiveSource::Source& source, Survey* survey) {
  ArchiveWalk walk;
  if (!beginWalk(source, &survey->listing, &walk)) return false;
  while (nextMember(&walk)) {
    const MemberEntry& m = walk.member;
    // Widths are measured on the converted text, as it will be shown. Members that -m or -x leave
    // out count as well, so a long hidden name still widens the column.
    survey->nameWidth = std::max(survey->nameWidth, displayWidth(utf8Of(m.name)));
    survey->pathWidth = std::max(survey->pathWidth, displayWidth(utf8Of(m.storedPath)));
  }
  return true;
}

// The second walk: each member and whether -m and -x let it be listed; a listed member whose
// data is cut short is damage.
struct Listing {
  ArchiveWalk walk;
  // Not owned: listCommand keeps one choice for all archives of the command line. It must be set
  // before the first nextMember.
  modeOptions::MemberChoice* choice = nullptr;
  bool shown = false;     // the member in hand is listed
  bool cutShort = false;  // a listed member's data is cut short
};

// Wraps the walk's own nextMember and serves all three output forms. Every member passes through
// chooses, listed or not, and listCommand later asks the same choice which patterns matched
// nothing, so a loop that went around this function would spoil that answer.
bool nextMember(Listing* listing) {
  if (!nextMember(&listing->walk)) return false;
  const MemberEntry& m = listing->walk.member;
  listing->shown = modeOptions::chooses(listing->choice, m.storedPath, m.name);
  // Once set, the flag stays set for the rest of the archive. A member that is not listed never
  // sets it, so leaving out a cut member with -x keeps it from counting here.
  listing->cutShort = listing->cutShort || (listing->shown && truncated(m));
  return true;
}

// The archive object goes out before the members, so its totals must come from whole, the finished
// first walk; the second walk has read no members yet. These figures cover the whole archive: with
// -m fewer member lines follow, but "members" stays the full count.
void printJson(const ArchiveListing& whole, const archiveSource::Source& source, Listing* listing) {
  const ReaderReport& total = whole.totalReport;
  Json archive;
  archive["type"] = "archive";
  archive["path"] = whole.hostPath;
  // These two keys exist only for an archive inside a disk image; for others they are absent, not
  // empty.
  if (!source.image.empty()) {
    archive["image"] = source.image;
    archive["dosPath"] = source.dosPath;
  }
  archive["container"] = archiveScan::containerName(whole.container.kind);
  archive["archiveStart"] = whole.container.archiveStart;
  archive["fileSize"] = whole.fileSize;
  archive["ownName"] = utf8Of(whole.container.ownName);
  archive["comments"] = utf8Strings(whole.comments);
  archive["members"] = whole.memberCount;
  archive["compressedSize"] = whole.compressedTotal;
  archive["originalSize"] = whole.originalTotal;
  archive["endMarker"] = whole.endMarkerFound;
  archive["warnings"] = total.warnings;
  archive["skipReports"] = total.skipReports;
  archive["bytesSkipped"] = total.bytesSkipped;
  archive["dosErrors"] = total.dosErrors;
  archive["damaged"] = listingDamaged(whole);
  // What the readers said outside the members comes in two lists: readerLines from before the
  // first member and endReaderLines from after the last.
  archive["readerLines"] = utf8Strings(whole.archiveReport.lines);
  archive["endReaderLines"] = utf8Strings(whole.endReport.lines);
  printLine(archive);
  while (nextMember(listing)) {
    if (!listing->shown) continue;
    const MemberEntry& m = listing->walk.member;
    // A copy, because the member in hand belongs to the walk. Adding the record's report gives one
    // set of counts and lines for the whole member.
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
    // Date and time appear twice, as readable text and as the raw DOS numbers below: 7 March 1995
    // is 0x1E67, printed as dosDate 7783.
    member["date"] = dosDateText(m.date);
    member["time"] = dosTimeText(m.time);
    member["dosDate"] = m.date;
    member["dosTime"] = m.time;
    // A string of four hex digits, so leading zeros survive: 0x2F becomes "002F".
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

// Only the column widths come from the survey. Everything else comes from the listing that the
// second walk fills as it goes, so its end report, end marker and damage totals may be read only
// after the loop.
void printTable(const Survey& survey, Listing* listing, bool quiet) {
  const ArchiveListing& archive = *listing->walk.listing;
  if (!quiet) std::printf("%s\n", archiveLine(archive).c_str());
  // Not tied to quiet: -q drops the archive line, comments, heads and totals, but damage is shown
  // all the same.
  printReport(archive.archiveReport, "  ");
  if (!quiet) {
    for (const std::string& comment : archive.comments) printComment("comment: ", comment, "  ");
  }

  const size_t nameWidth = survey.nameWidth;
  const size_t pathWidth = survey.pathWidth;
  const std::string header = padRight("Name", nameWidth) + "  " + padRight("Path", pathWidth) +
                             "  Method      Packed    Original   Ratio  Date        Time      CRC";
  if (!quiet)
    std::printf("\n%s\n%s\n", header.c_str(), std::string(displayWidth(header), '-').c_str());
  // The sums are 64 bits wide because many members' 32-bit sizes can add up to more than 4 GB.
  // They cover the listed members only, unlike the totals of --json.
  uint64_t packed = 0;
  uint64_t original = 0;
  size_t count = 0;
  while (nextMember(listing)) {
    // Skips the member's reader reports along with its row, so the lines shown belong to listed
    // members. The damage summary at the end still counts the whole archive.
    if (!listing->shown) continue;
    const MemberEntry& m = listing->walk.member;
    ++count;
    packed += m.compressedSize;
    original += m.originalSize;
    // The two text columns are padded beforehand, as printf's own widths count bytes: an accented
    // letter takes two bytes in UTF-8 but one column on the screen.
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
  // The readers meet the archive's end only when the loop has run out, so this report cannot be
  // printed earlier.
  printReport(archive.endReport, "  ");
  if (!quiet) {
    std::printf("%s\n", std::string(displayWidth(header), '-').c_str());
    const std::string countText = format("%zu member%s", count, count == 1 ? "" : "s");
    // The empty strings keep the Path and Method columns in place, so the sums stand under Packed
    // and Original. The casts match %llu, as uint64_t is a different type on different platforms.
    std::printf("%s  %s  %6s  %10llu  %10llu  %6s\n", padRight(countText, nameWidth).c_str(),
                padRight("", pathWidth).c_str(), "", static_cast<unsigned long long>(packed),
                static_cast<unsigned long long>(original), ratioText(packed, original).c_str());
  }
  // This and the next line are shown with -q too, since they tell how the walk ended.
  if (!archive.endMarkerFound) std::printf("no end marker: the archive ends with the file\n");
  if (archive.dosErrorStopped) std::printf("a DOS error ended the walk early\n");
  if (!quiet) {
    std::printf("damage reported by the readers: %s\n", damageSummary(archive.totalReport).c_str());
  }
}

// list --names: the stored path and name of each member listed, one a line; what the readers
// said on standard error.
void printNames(Listing* listing) {
  // The listing that the walk fills, so endReport is complete only after the loop. The reports go
  // to standard error to keep standard output to names alone, ready for a script.
  const ArchiveListing& archive = *listing->walk.listing;
  printReport(archive.archiveReport, "  ", stderr);
  while (nextMember(listing)) {
    const MemberEntry& m = listing->walk.member;
    // Printed before shown is looked at: unlike the table, this form passes on what the readers
    // say about members that are not listed.
    printReport(m.headerReport, "  ", stderr);
    printReport(m.recordReport, "  ", stderr);
    if (listing->shown) std::printf("%s\n", memberLabel(m).c_str());
  }
  printReport(archive.endReport, "  ", stderr);
}

// What list adds to the options that it shares with the other reading modes; the archive words,
// the patterns and quiet lie in reading.
struct ListOptions {
  modeOptions::ReadingOptions reading;
  bool json = false;
  bool names = false;
};

// Reads list's command line; goOn, or the exit code of a run that ends there.
int readListOptions(const Arguments& arguments, ListOptions* options) {
  // The callback takes the two codes that only list knows and returns notShared for the rest. In
  // the short option string the colons after m and x mark the letters that need an argument.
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
  // Anything but goOn is already an exit code, and the command ends with it.
  if (read != modeOptions::goOn) return read;
  if (options->reading.words.empty())
    return commandLine::usageError("list needs an archive", listHelp);
  // Both forms claim standard output for themselves. Combining either with -q is not refused; only
  // printTable is given quiet.
  if (options->json && options->names)
    return commandLine::usageError("--json and --names exclude each other", listHelp);
  return modeOptions::goOn;
}

// Table and JSON walk the source twice from its start, so it must be one that can be read again.
// Returns exitCannotRun if either walk cannot begin, and otherwise whether damage was seen.
int listArchive(const archiveSource::Source& source, const ListOptions& options,
                modeOptions::MemberChoice* choice) {
  // --names shows no widths and no totals in front of the members: one walk does.
  Survey survey;
  if (!options.names && !surveyArchive(source, &survey)) return exitCannotRun;
  ArchiveListing archive;
  Listing listing;
  listing.choice = choice;
  // The second walk fills a fresh listing. Reusing the survey's would mix its finished totals with
  // those of a walk under way.
  if (!beginWalk(source, &archive, &listing.walk)) return exitCannotRun;
  if (options.json) {
    printJson(survey.listing, source, &listing);
  } else {
    // The JSON form prints no heading, as its archive object names the path itself and a plain
    // line would break the format of one object a line.
    printHeading(source);
    if (options.names) {
      printNames(&listing);
    } else {
      printTable(survey, &listing, options.reading.quiet);
    }
  }
  endWalk(&listing.walk);
  // The readers' damage counts for the whole archive, listed or not, while cut data counts only
  // for listed members. Nothing is decoded here, so a wrong CRC alone still gives exitIntact.
  return readersDamaged(archive) || listing.cutShort ? exitDamaged : exitIntact;
}

}  // namespace

int listCommand(const Arguments& arguments) {
  ListOptions options;
  const int read = readListOptions(arguments, &options);
  if (read != modeOptions::goOn) return read;
  // Made once, before the loop, so matches add up over all archives: a pattern that fits a member
  // of any of them is not reported as unmatched.
  modeOptions::MemberChoice choice = modeOptions::choiceOf(options.reading);
  int worst = exitIntact;
  for (const std::string& word : options.reading.words) {
    // One word can stand for several archives, as a disk image does, so the callback may run more
    // than once for a word. The last argument asks for headings when several words were given.
    const int code = archiveSource::forEachArchive(
        word,
        [&options, &choice](const archiveSource::Source& source) {
          return listArchive(source, options, &choice);
        },
        options.reading.words.size() > 1);
    // The codes grow with the trouble, 0, 1 and 2, so the largest is the worst: archives giving 1,
    // 2 and 0 end in 2. The loop goes on after a failure, and later archives are still listed.
    worst = std::max(worst, code);
  }
  // Comes last, because only after every archive is it known that a pattern matched nothing. It
  // takes the worst code so far and returns the final one.
  return modeOptions::reportUnmatched(choice, worst);
}

}  // namespace commands
