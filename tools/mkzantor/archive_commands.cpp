/*
 * Implements the list, test and extract modes of mkzantor, each a function that parses its
 * arguments, prints its findings and returns an exit code. All three first walk the whole archive
 * into an ArchiveListing and work from that. Test and extract then open the archive a second time
 * and pass each member to decoding::decodeMember, which differs between them only in its
 * callbacks: test supplies a progress display and no sink, extract a sink that writes to a
 * temporary file. Names, paths and comments stay as DOS bytes in the listing and are converted to
 * UTF-8 when shown or used as host names.
 */
#include "archive_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "archive_scan.h"
#include "archive_writer.h"
#include "codepage437.h"
#include "dos.h"
#include "dos_embedding.h"
#include "dos_time.h"
#include "member_decoding.h"
#include "member_extraction.h"

namespace commands {

namespace {

using archiveScan::ArchiveListing;
using archiveScan::MemberEntry;
using archiveScan::ReaderReport;

// The exit codes promised here come from listingDamaged for 0 and 1, and from usageError or
// readListing for 2, so a change in those needs a change in this text.
const char listHelp[] =
    "Usage: mkzantor list [--json] ARCHIVE\n"
    "Lists the members of ARCHIVE: a self-extracting file of ours, a DOS self-extracting\n"
    "program (MZ; the archive begins where its load image ends) or a bare archive.\n"
    "One line per member: name, stored path, method, packed and original size, ratio, DOS\n"
    "date and time, CRC-16; then the comments, the totals and every damage that the\n"
    "extractor's readers report (their warnings, skip reports and DOS errors).\n"
    "\n"
    "  --json   one JSON object per line: the archive first (\"type\":\"archive\"), then one\n"
    "           per member (\"type\":\"member\")\n"
    "\n"
    "Exit code: 0 no damage seen, 1 the readers reported damage or a member's data is cut\n"
    "short, 2 the file is no archive or cannot be read.\n";

const char testHelp[] =
    "Usage: mkzantor test ARCHIVE\n"
    "Decodes every member of ARCHIVE without writing anything and checks its CRC-16,\n"
    "reporting each member as it goes (with a progress display on a terminal).\n"
    "\n"
    "Exit code: 0 every member intact and no damage reported by the readers; 1 a member\n"
    "failed its CRC, has a method other than 2, 10 and 11, or the readers met damage;\n"
    "2 the file is no archive or cannot be read.\n";

const char extractHelp[] =
    "Usage: mkzantor extract [OPTIONS] ARCHIVE [FOLDER]\n"
    "Extracts the members of ARCHIVE into the host FOLDER (default: the current folder).\n"
    "Names are code page 437 and become UTF-8; the DOS date and time (local time) become\n"
    "the files' modification times. Each member is written to a temporary file beside its\n"
    "target and renamed over it only when its CRC-16 matched. Names and stored paths that\n"
    "would lead outside FOLDER (\"..\", a drive letter, a leading backslash) are refused.\n"
    "\n"
    "  --overwrite ask|always|never   an existing file: ask on the terminal (the default;\n"
    "                                 the end of input answers no), replace it, or keep it\n"
    "  --paths keep|flat              keep the members' stored paths below FOLDER (default)\n"
    "                                 or put every member directly into FOLDER\n"
    "\n"
    "Exit code: 0 every member extracted (or kept by the overwrite policy), 1 a member was\n"
    "damaged, refused or not supported, or the readers met damage, 2 the file is no\n"
    "archive, or writing failed (extraction stops there).\n";

// ---- Small formatting helpers -----------------------------------------------------------------

std::string utf8Of(const std::string& dosBytes) { return cp437::bytesToUtf8(dosBytes); }

// Counts characters by skipping UTF-8 continuation bytes, whose top two bits are 10. An accented
// letter stored as C3 A9 counts once, so table columns line up where a byte count would put them
// off.
size_t displayWidth(const std::string& utf8) {
  size_t width = 0;
  for (const char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Pads by displayed characters, which printf's own width cannot do because it counts bytes. Text
// already at or over the width is returned whole, never cut.
std::string padRight(const std::string& text, size_t width) {
  const size_t shown = displayWidth(text);
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

// The attribute makes the compiler check the arguments against the pattern at every call.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  // A longer result is cut to 255 characters. The callers pass only numbers and short fixed words,
  // and join names and paths of unknown length outside this function.
  char buffer[256];
  va_list list;
  va_start(list, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, list);
  va_end(list);
  return buffer;
}

// DOS packs a date as seven bits of years since 1980, four of month and five of day. 0x1A6F gives
// 13, 3 and 15, so 1993-03-15. Fields are not checked, so a zero date prints as 1980-00-00.
std::string dosDateText(uint16_t date) {
  return format("%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu);
}

// Five bits of hours, six of minutes and five of two-second steps. 0x73C5 gives 14, 30 and 5,
// shown as 14:30:10; odd seconds cannot be expressed.
std::string dosTimeText(uint16_t time) {
  return format("%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u);
}

// Packed size as a share of the original, so 500 of 2000 bytes gives 25.0% and a member that grew
// shows more than 100%. An empty original gives a dash instead of a division by zero.
std::string ratioText(uint64_t packed, uint64_t original) {
  if (original == 0) return "-";
  return format("%.1f%%", 100.0 * static_cast<double>(packed) / static_cast<double>(original));
}

// A question mark marks a method other than 2, 10 and 11, so 12 appears as "12?".
std::string methodText(uint8_t method) {
  return method == 2 ? "2" : method == 10 ? "10" : method == 11 ? "11" : format("%u?", method);
}

// Quotes and escapes one JSON string. Bytes from 0x80 up pass through unchanged, so the input must
// already be UTF-8; the comparison with 0x20 uses the unsigned value because a signed char would
// make those bytes negative and escape them wrongly.
std::string jsonString(const std::string& utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20) {
      out += format("\\u%04x", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Builds a JSON array of strings. Set dosBytes when the items are still in code page 437, since
// jsonString expects UTF-8.
std::string jsonStrings(const std::vector<std::string>& items, bool dosBytes) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ",";
    out += jsonString(dosBytes ? utf8Of(items[i]) : items[i]);
  }
  return out + "]";
}

// Comments may hold CR LF pairs and other control bytes: shown indented, line by line.
void printComment(const char* label, const std::string& dosBytes, const std::string& indent) {
  std::string text = utf8Of(dosBytes);
  std::string line;
  bool first = true;
  // Prints the line gathered so far. The label appears on the first line only; later lines get as
  // many spaces, which keeps the text in one column.
  auto flush = [&] {
    std::printf("%s%s%s\n", indent.c_str(),
                first ? label : std::string(std::strlen(label), ' ').c_str(), line.c_str());
    line.clear();
    first = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The CR of a CR LF pair is dropped and the LF then ends the line, so "A\r\nB" gives two lines
    // and not an empty one between them. A CR on its own ends a line by itself.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') {
      flush();
      continue;
    }
    // Other control bytes become dots, so a comment cannot move the cursor or send escape
    // sequences to the terminal.
    line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '.' : c;
  }
  // Text after the last line break still has to be printed. An empty comment reaches this with
  // first still set and prints its bare label, while a closing line break adds no blank line.
  if (!line.empty() || first) flush();
}

// True when the file ends before the member's packed data does. The sizes come from the listing,
// so nothing needs decoding to find this out.
bool truncated(const MemberEntry& member) { return member.dataAvailable < member.compressedSize; }

std::string truncatedText(const MemberEntry& member) {
  return format("data cut short by the end of the file: %u of %u bytes present",
                member.dataAvailable, member.compressedSize);
}

// What the readers said, as indented lines.
void printReport(const ReaderReport& report, const std::string& indent) {
  for (const std::string& line : report.lines)
    std::printf("%sreader: %s\n", indent.c_str(), utf8Of(line).c_str());
}

// The one test of damage that all three modes share: anything in the total report, a walk stopped
// by a DOS error, or a member cut short. A missing end marker alone does not count here;
// printTable merely mentions it.
bool listingDamaged(const ArchiveListing& listing) {
  if (!listing.totalReport.empty() || listing.dosErrorStopped) return true;
  return std::any_of(listing.members.begin(), listing.members.end(), truncated);
}

// The heading line of the table, test and extract output. Only a self-extractor gets its own name
// added.
std::string archiveLine(const ArchiveListing& listing) {
  std::string line = listing.hostPath + ": " + archiveScan::containerName(listing.container.kind) +
                     format(", archive from byte %u of %llu", listing.container.archiveStart,
                            static_cast<unsigned long long>(listing.fileSize));
  if (listing.container.kind == archiveScan::ContainerKind::selfExtractor)
    line += ", own name " + utf8Of(listing.container.ownName);
  return line;
}

std::string damageSummary(const ReaderReport& report) {
  return format("%u warning%s, %u skip report%s (%llu bytes skipped), %u DOS error%s",
                report.warnings, report.warnings == 1 ? "" : "s", report.skipReports,
                report.skipReports == 1 ? "" : "s",
                static_cast<unsigned long long>(report.bytesSkipped), report.dosErrors,
                report.dosErrors == 1 ? "" : "s");
}

// Reads the listing or says why not; false after the message.
bool readListing(const std::string& path, ArchiveListing* listing) {
  std::string error;
  // The message goes to stderr, so the JSON or table on stdout stays free of it. Callers return
  // exitCannotRun on false.
  if (archiveScan::listArchive(path, listing, &error)) return true;
  std::fprintf(stderr, "mkzantor: %s\n", error.c_str());
  return false;
}

// The one archive argument of a mode, and its flags; false after a message.
bool wantHelp(const Arguments& arguments, const char* help) {
  // A help flag anywhere in the arguments wins: the callers ask this before parsing, so help
  // appears with exit code 0 even when other arguments are wrong.
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::fputs(help, stdout);
      return true;
    }
  }
  return false;
}

// Returns the exit code so that a parser can report the mistake and leave in one return statement.
int usageError(const std::string& message, const char* help) {
  std::fprintf(stderr, "mkzantor: %s\n\n%s", message.c_str(), help);
  return exitCannotRun;
}

// ---- list ---------------------------------------------------------------------------------

void printJson(const ArchiveListing& listing) {
  // The sums are 64 bits wide because the 32-bit sizes of several members can together pass 4 GB.
  uint64_t packed = 0;
  uint64_t original = 0;
  for (const MemberEntry& m : listing.members) {
    packed += m.compressedSize;
    original += m.originalSize;
  }
  const ReaderReport& total = listing.totalReport;
  std::printf(
      "{\"type\":\"archive\",\"path\":%s,\"container\":%s,\"archiveStart\":%u,\"fileSize\":%llu,"
      "\"ownName\":%s,\"comments\":%s,\"members\":%zu,\"compressedSize\":%llu,"
      "\"originalSize\":%llu,\"endMarker\":%s,\"warnings\":%u,\"skipReports\":%u,"
      "\"bytesSkipped\":%llu,\"dosErrors\":%u,\"damaged\":%s,\"readerLines\":%s,"
      "\"endReaderLines\":%s}\n",
      jsonString(listing.hostPath).c_str(),
      jsonString(archiveScan::containerName(listing.container.kind)).c_str(),
      listing.container.archiveStart, static_cast<unsigned long long>(listing.fileSize),
      jsonString(utf8Of(listing.container.ownName)).c_str(),
      jsonStrings(listing.comments, true).c_str(), listing.members.size(),
      static_cast<unsigned long long>(packed), static_cast<unsigned long long>(original),
      listing.endMarkerFound ? "true" : "false", total.warnings, total.skipReports,
      static_cast<unsigned long long>(total.bytesSkipped), total.dosErrors,
      listingDamaged(listing) ? "true" : "false",
      jsonStrings(listing.archiveReport.lines, true).c_str(),
      jsonStrings(listing.endReport.lines, true).c_str());
  for (const MemberEntry& m : listing.members) {
    // The header and record reports are merged in a copy, which leaves the listing as it was and
    // gives each member one set of counts and lines.
    ReaderReport report = m.headerReport;
    report.add(m.recordReport);
    // The date and time are written twice, as readable text and as the raw DOS numbers, so a
    // program reading the output need not parse the text. The CRC is a string of four hex digits.
    std::printf(
        "{\"type\":\"member\",\"number\":%u,\"name\":%s,\"path\":%s,\"method\":%u,"
        "\"compressedSize\":%u,\"originalSize\":%u,\"date\":\"%s\",\"time\":\"%s\","
        "\"dosDate\":%u,\"dosTime\":%u,\"crc\":\"%04X\",\"headerOffset\":%u,\"comments\":%s,"
        "\"storedPathCut\":%s,\"dataCutShort\":%s,\"warnings\":%u,\"skipReports\":%u,"
        "\"bytesSkipped\":%llu,\"dosErrors\":%u,\"readerLines\":%s}\n",
        m.number, jsonString(utf8Of(m.name)).c_str(), jsonString(utf8Of(m.storedPath)).c_str(),
        m.method, m.compressedSize, m.originalSize, dosDateText(m.date).c_str(),
        dosTimeText(m.time).c_str(), m.date, m.time, m.crc, m.headerOffset,
        jsonStrings(m.comments, true).c_str(), m.storedPathCut ? "true" : "false",
        truncated(m) ? "true" : "false", report.warnings, report.skipReports,
        static_cast<unsigned long long>(report.bytesSkipped), report.dosErrors,
        jsonStrings(report.lines, true).c_str());
  }
}

void printTable(const ArchiveListing& listing) {
  std::printf("%s\n", archiveLine(listing).c_str());
  printReport(listing.archiveReport, "  ");
  for (const std::string& comment : listing.comments) printComment("comment: ", comment, "  ");

  // Both widths start at 4, the length of the headings "Name" and "Path", and grow to the longest
  // entry. This takes a pass of its own because the header is printed before the first row.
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
    // Reports are printed in the order of the walk: what was met at the member's header, then its
    // comments, then what followed in its records.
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
  // An archive without its end marker is listed normally, and this line alone does not change the
  // exit code.
  if (!listing.endMarkerFound) std::printf("no end marker: the archive ends with the file\n");
  if (listing.dosErrorStopped) std::printf("a DOS error ended the walk early\n");
  std::printf("damage reported by the readers: %s\n", damageSummary(listing.totalReport).c_str());
}

// ---- test ---------------------------------------------------------------------------------

struct TestProgress {
  // Set only when stdout is a terminal, which keeps carriage returns and percentages out of
  // redirected output.
  bool terminal = false;
  std::string label;
  // The original size from the member's header, taken as 100%.
  uint64_t total = 0;
  // The last percentage drawn. It is set back to -1 for each member, so that even 0% is drawn
  // once.
  int shownPercent = -1;
};

// Callback for decodeMember, with a TestProgress as its context. It redraws only when the whole
// percentage changes, so frequent calls cost little output.
void showTestProgress(uint64_t produced, void* context) {
  auto* progress = static_cast<TestProgress*>(context);
  if (!progress->terminal) return;
  int percent = 100;
  // An empty member shows 100% and avoids the division. Otherwise 50 of 200 bytes gives 25, and
  // the cap holds the display at 100 when the data runs longer than the header says.
  if (progress->total != 0)
    percent = static_cast<int>(std::min<uint64_t>(100, produced * 100 / progress->total));
  if (percent == progress->shownPercent) return;
  progress->shownPercent = percent;
  std::printf("\r%s %3d%%", progress->label.c_str(), percent);
  // The line has no line break, so without a flush it could stay in the buffer unseen.
  std::fflush(stdout);
}

// Path and name are joined exactly as stored, with no separator added.
std::string memberLabel(const MemberEntry& m) { return utf8Of(m.storedPath + m.name); }

// ---- extract ------------------------------------------------------------------------------

struct OutputTarget {
  int descriptor = -1;
  // The errno of the failed write, kept here because later calls may change errno before
  // extractCommand builds its message.
  int error = 0;
};

// The sink that extractCommand gives to decodeMember; false reports that the data could not be
// written. write may take less than it was offered, so the loop goes on from there: if 1000 of
// 4096 bytes were taken, the next call offers 3096 from offset 1000.
bool writeToTarget(const uint8_t* bytes, uint32_t count, void* context) {
  auto* target = static_cast<OutputTarget*>(context);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t wrote = write(target->descriptor, bytes + done, count - done);
    // A signal interrupted the call before it wrote anything, so the same bytes are offered again.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write of zero bytes sets no errno. It is reported as a full disk, which also keeps the
      // loop from running forever.
      target->error = wrote < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<uint32_t>(wrote);
  }
  return true;
}

enum class OverwritePolicy { ask, always, never };

// The question goes to stderr, so it is seen even when stdout is redirected. Only the first
// character counts: "yes" replaces the file, while an empty line or a leading space keeps it.
bool askOverwrite(const std::string& path) {
  std::fprintf(stderr, "%s exists.  Overwrite it? [y/N] ", path.c_str());
  std::fflush(stderr);
  std::string answer;
  // At the end of input the answer is no, so an unattended run replaces nothing. The line break
  // finishes the prompt's line.
  if (!std::getline(std::cin, answer)) {
    std::fputc('\n', stderr);
    return false;
  }
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

bool makeDirectories(const std::string& directory, std::string* error) {
  std::error_code failure;
  // The overload with an error code reports failure without throwing, and a folder that already
  // exists is no error.
  std::filesystem::create_directories(directory, failure);
  if (failure) {
    *error = failure.message();
    return false;
  }
  return true;
}

}  // namespace

// Backslashes are replaced while the text is still code page 437, where each character is one
// byte. "DIR\FILE.TXT" becomes "DIR/FILE.TXT".
std::string hostNameOf(const std::string& dosBytes) {
  std::string name = dosBytes;
  std::replace(name.begin(), name.end(), '\\', '/');
  return utf8Of(name);
}

int listCommand(const Arguments& arguments) {
  if (wantHelp(arguments, listHelp)) return exitIntact;
  bool json = false;
  std::string path;
  for (const std::string& argument : arguments) {
    if (argument == "--json") {
      // A lone "-" is too short to count as an option and is taken as a file name.
      json = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return usageError("unknown option " + argument, listHelp);
    } else if (path.empty()) {
      path = argument;
    } else {
      return usageError("list takes one archive", listHelp);
    }
  }
  if (path.empty()) return usageError("list needs an archive", listHelp);
  ArchiveListing listing;
  if (!readListing(path, &listing)) return exitCannotRun;
  if (json) {
    printJson(listing);
  } else {
    printTable(listing);
  }
  // Damage does not stop the listing; everything is printed first and only the exit code tells.
  return listingDamaged(listing) ? exitDamaged : exitIntact;
}

int testCommand(const Arguments& arguments) {
  if (wantHelp(arguments, testHelp)) return exitIntact;
  std::string path;
  for (const std::string& argument : arguments) {
    if (argument.size() > 1 && argument[0] == '-')
      return usageError("unknown option " + argument, testHelp);
    if (!path.empty()) return usageError("test takes one archive", testHelp);
    path = argument;
  }
  if (path.empty()) return usageError("test needs an archive", testHelp);
  ArchiveListing listing;
  if (!readListing(path, &listing)) return exitCannotRun;
  // The listing holds only descriptions of the members, so decoding needs a handle of its own. It
  // stays open across the loop and is closed after it.
  uint16_t archiveHandle = 0;
  if (dos::dosOpenHostFile(path.c_str(), &archiveHandle) != dos::errorNone) {
    std::fprintf(stderr, "mkzantor: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
    return exitCannotRun;
  }
  std::printf("%s\n", archiveLine(listing).c_str());
  printReport(listing.archiveReport, "  ");
  TestProgress progress;
  progress.terminal = isatty(STDOUT_FILENO) != 0;
  size_t intact = 0;
  size_t damaged = 0;
  size_t unsupported = 0;
  bool readFailed = false;
  for (const MemberEntry& m : listing.members) {
    printReport(m.headerReport, "  ");
    printReport(m.recordReport, "  ");
    progress.label = "Testing " + memberLabel(m);
    progress.total = m.originalSize;
    progress.shownPercent = -1;
    showTestProgress(0, &progress);
    // With a null sink the data is decoded and its CRC computed, but nothing is written.
    const decoding::DecodeResult result =
        decoding::decodeMember(archiveHandle, m, nullptr, showTestProgress, &progress);
    std::string verdict;
    switch (result.outcome) {
      case decoding::DecodeOutcome::intact: verdict = "OK"; break;
      case decoding::DecodeOutcome::crcMismatch:
        verdict = format("CRC mismatch (header %04X, data %04X)", m.crc, result.crc);
        break;
      case decoding::DecodeOutcome::unsupported:
        verdict = format("compression type %u not supported", m.method);
        break;
      case decoding::DecodeOutcome::readFailed:
        verdict = std::string("read error: ") + std::strerror(result.readError);
        break;
      case decoding::DecodeOutcome::sinkFailed: verdict = "stopped"; break;
    }
    const bool good = result.outcome == decoding::DecodeOutcome::intact;
    // A length that differs from the header is only remarked on; with a matching CRC the member
    // still counts as intact.
    if (good && result.produced != m.originalSize) {
      verdict += format(" (but %llu bytes, the header says %u)",
                        static_cast<unsigned long long>(result.produced), m.originalSize);
    }
    if (truncated(m)) verdict += "; " + truncatedText(m);
    // Returns to the start of the line and erases it, so the verdict takes the place of the
    // percentage.
    if (progress.terminal) std::printf("\r\033[K");
    std::printf("Testing %s  %s\n", memberLabel(m).c_str(), verdict.c_str());
    std::fflush(stdout);
    // Each tested member lands in exactly one counter. One whose CRC matched although its packed
    // data is cut short counts as damaged.
    if (result.outcome == decoding::DecodeOutcome::unsupported) {
      ++unsupported;
    } else if (good && !truncated(m)) {
      ++intact;
    } else {
      ++damaged;
    }
    // A read error ends the test, so the three counters may add up to less than the number of
    // members, and the exit code becomes exitCannotRun.
    if (result.outcome == decoding::DecodeOutcome::readFailed) {
      readFailed = true;
      break;
    }
  }
  printReport(listing.endReport, "  ");
  dos::dosCloseFile(archiveHandle);
  // Intact members are not enough: damage the readers met between members or at the end of the
  // archive also makes the result unclean.
  const bool clean = damaged == 0 && unsupported == 0 && !listingDamaged(listing) && !readFailed;
  std::printf("%zu member%s: %zu intact, %zu damaged, %zu not supported; readers: %s\n",
              listing.members.size(), listing.members.size() == 1 ? "" : "s", intact, damaged,
              unsupported, damageSummary(listing.totalReport).c_str());
  std::printf("%s\n", clean ? "All members intact." : "The archive is damaged.");
  if (readFailed) return exitCannotRun;
  return clean ? exitIntact : exitDamaged;
}

int extractCommand(const Arguments& arguments) {
  if (wantHelp(arguments, extractHelp)) return exitIntact;
  OverwritePolicy policy = OverwritePolicy::ask;
  bool keepPaths = true;
  std::vector<std::string> words;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--overwrite" || argument == "--paths") {
      if (i + 1 >= arguments.size()) return usageError(argument + " needs a value", extractHelp);
      // Taking the value advances i, so the loop does not see it again as an archive or folder.
      const std::string& value = arguments[++i];
      if (argument == "--overwrite") {
        if (value == "ask")
          policy = OverwritePolicy::ask;
        else if (value == "always")
          policy = OverwritePolicy::always;
        else if (value == "never")
          policy = OverwritePolicy::never;
        else
          return usageError("--overwrite takes ask, always or never", extractHelp);
      } else {
        if (value == "keep")
          keepPaths = true;
        else if (value == "flat")
          keepPaths = false;
        else
          return usageError("--paths takes keep or flat", extractHelp);
      }
    } else if (argument.size() > 1 && argument[0] == '-') {
      return usageError("unknown option " + argument, extractHelp);
    } else {
      words.push_back(argument);
    }
  }
  if (words.empty() || words.size() > 2)
    return usageError("extract takes ARCHIVE [FOLDER]", extractHelp);
  const std::string folder = words.size() == 2 ? words[1] : ".";
  ArchiveListing listing;
  if (!readListing(words[0], &listing)) return exitCannotRun;
  uint16_t archiveHandle = 0;
  if (dos::dosOpenHostFile(words[0].c_str(), &archiveHandle) != dos::errorNone) {
    std::fprintf(stderr, "mkzantor: cannot open %s: %s\n", words[0].c_str(), std::strerror(errno));
    return exitCannotRun;
  }
  std::printf("%s\n", archiveLine(listing).c_str());
  printReport(listing.archiveReport, "  ");
  // Damage found while listing already decides on exit code 1 at best, yet the members are still
  // extracted.
  bool damaged = listingDamaged(listing);
  bool stopped = false;
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  // The mask can only be read by setting it, so it is set to 0 and put back at once. It is needed
  // below for the mode of the finished files.
  const mode_t mask = umask(0);
  umask(mask);
  for (const MemberEntry& m : listing.members) {
    printReport(m.headerReport, "  ");
    printReport(m.recordReport, "  ");
    const std::string storedPath = keepPaths ? m.storedPath : "";
    const std::string label = utf8Of(storedPath + m.name);
    // Checked before anything is created, so an unsupported member leaves neither folder nor file
    // and the run goes on with the next.
    if (!isSupportedMethod(m.method)) {
      std::printf("%s: compression type %u not supported, not extracted\n", label.c_str(),
                  m.method);
      damaged = true;
      continue;
    }
    // The extractor's own rule: neither the name, nor the stored path, nor both joined may
    // lead out of the target folder.
    const std::string joined = storedPath + m.name;
    if (m.name.empty()) {
      std::printf("Not extracted, member %u has no name\n", m.number);
      damaged = true;
      continue;
    }
    // The joined text needs its own check because the parts meet without a separator: a path "."
    // and a name ".\X" would together read "..\X".
    if (!staysInTargetDirectory(m.name.c_str()) || !staysInTargetDirectory(storedPath.c_str()) ||
        !staysInTargetDirectory(joined.c_str())) {
      std::printf("Not extracted, the name leads outside the target directory: %s\n",
                  label.c_str());
      damaged = true;
      continue;
    }
    const std::string target = folder + "/" + hostNameOf(joined);
    struct stat existing {};
    // lstat looks at the entry itself, so a symbolic link at the target is refused like a folder
    // or device, and is not followed to the file behind it.
    if (lstat(target.c_str(), &existing) == 0) {
      if (!S_ISREG(existing.st_mode)) {
        std::printf("%s: not extracted, %s is there and is no file\n", label.c_str(),
                    target.c_str());
        damaged = true;
        continue;
      }
      // Under the policy "never" this stays false and no question is asked. A kept file does not
      // count as damage.
      bool replace = policy == OverwritePolicy::always;
      if (policy == OverwritePolicy::ask) replace = askOverwrite(target);
      if (!replace) {
        std::printf("%s: kept the existing file\n", label.c_str());
        continue;
      }
    }
    // Folders are made only now, after every refusal and the overwrite question, so a skipped
    // member leaves no empty folder behind.
    const std::string directory = std::filesystem::path(target).parent_path().string();
    std::string failure;
    if (!makeDirectories(directory, &failure)) {
      std::printf("%s: cannot make %s: %s\n", label.c_str(), directory.c_str(), failure.c_str());
      damaged = true;
      continue;
    }
    // The temporary file lies in the target's own folder because rename works only within one file
    // system. mkstemp replaces the X's in this string, so afterwards it holds the real name for
    // rename and unlink.
    std::string temporary = directory + "/.mkzantor-XXXXXX";
    OutputTarget output;
    output.descriptor = mkstemp(temporary.data());
    if (output.descriptor < 0) {
      std::printf("%s: cannot create a file in %s: %s\n", label.c_str(), directory.c_str(),
                  std::strerror(errno));
      damaged = true;
      continue;
    }
    if (terminal) {
      std::printf("Extracting %s", label.c_str());
      std::fflush(stdout);
    }
    const decoding::DecodeResult result =
        decoding::decodeMember(archiveHandle, m, writeToTarget, nullptr, &output);
    bool complete = result.outcome == decoding::DecodeOutcome::intact;
    std::string verdict = "OK";
    if (complete) {
      std::time_t when = 0;
      // mkstemp creates files that only the owner can read or write. This gives the usual mode of
      // a new file: with a mask of 022, 0666 becomes 0644.
      fchmod(output.descriptor, 0666 & ~mask);
      // The time is set after the last write, since writing would change it again, and before
      // close, since it goes through the descriptor. If the DOS date cannot be converted, the file
      // keeps the time of its extraction.
      if (dos::unpackDosDateTime(m.date, m.time, &when)) {
        const timespec times[2] = {{when, 0}, {when, 0}};
        futimens(output.descriptor, times);
      }
    }
    // close comes first in the condition so that it runs for every member. Its error matters only
    // for a complete file, as some file systems report a failed write only here.
    if (close(output.descriptor) != 0 && complete) {
      output.error = errno;
      complete = false;
      verdict = std::string("write error: ") + std::strerror(output.error);
      stopped = true;
    }
    // The target appears or is replaced in this single step, so an existing file survives until
    // the new one is complete and its CRC has matched. A failed rename marks damage but does not
    // stop the run.
    if (complete && rename(temporary.c_str(), target.c_str()) != 0) {
      verdict = std::string("cannot rename into place: ") + std::strerror(errno);
      complete = false;
      damaged = true;
    }
    // A failed decode replaces the verdict. A CRC mismatch concerns one member and lets the run
    // continue, while read and write errors stop it.
    switch (result.outcome) {
      case decoding::DecodeOutcome::intact: break;
      case decoding::DecodeOutcome::crcMismatch:
        verdict = "CRC mismatch, file damaged, not extracted";
        damaged = true;
        break;
      case decoding::DecodeOutcome::readFailed:
        verdict = std::string("read error: ") + std::strerror(result.readError);
        stopped = true;
        break;
      case decoding::DecodeOutcome::sinkFailed:
        verdict = std::string("write error: ") + std::strerror(output.error);
        stopped = true;
        break;
      case decoding::DecodeOutcome::unsupported: break;
    }
    // After a successful rename the temporary name no longer exists; in every other case the
    // partial file is removed here, before the loop can end.
    if (!complete) unlink(temporary.c_str());
    if (terminal) std::printf("\r\033[K");
    std::printf("Extracting %s  %s\n", label.c_str(), verdict.c_str());
    std::fflush(stdout);
    if (stopped) break;
  }
  // After a stop the end of the archive was not reached, so its report is left out.
  if (!stopped) printReport(listing.endReport, "  ");
  dos::dosCloseFile(archiveHandle);
  // A stop outranks damage: even if earlier members were damaged, the result is exitCannotRun.
  if (stopped) return exitCannotRun;
  return damaged ? exitDamaged : exitIntact;
}

}  // namespace commands
