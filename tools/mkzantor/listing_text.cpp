/*
 * Turns raw archive data into text for the terminal and opens archives for the commands that read
 * them. DOS bytes pass through utf8Of before they are printed, and numeric fields go through
 * format, which builds short pieces that callers join into lines. beginWalk starts the scan and
 * openForDecoding builds on it, adding the DOS handle, the heading and the archive line. Ordinary
 * lines go to standard output and failures to standard error, so the order of flushes matters
 * where the two meet.
 */
#include "listing_text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codepage437.h"
#include "dos.h"
#include "dos_embedding.h"

namespace listingText {

std::string utf8Of(const std::string& dosBytes) { return cp437::bytesToUtf8(dosBytes); }

size_t displayWidth(const std::string& utf8) {
  size_t width = 0;
  for (const char c : utf8) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte character such as
    // C3 A9 adds one column.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

// Pads by columns rather than bytes, which keeps tables aligned for non-ASCII names; text already
// wide enough comes back whole, never cut.
std::string padRight(const std::string& text, size_t width) {
  const size_t shown = displayWidth(text);
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

std::string format(const char* pattern, ...) {
  // Longer results are cut to 255 characters, so text of unbounded length, such as a path, has to
  // be joined outside this function.
  char buffer[256];
  va_list list;
  va_start(list, pattern);
  std::vsnprintf(buffer, sizeof buffer, pattern, list);
  va_end(list);
  return buffer;
}

// The year since 1980 sits in the top 7 bits, then 4 bits of month and 5 of day: 0x0021 gives
// 1980-01-01.
std::string dosDateText(uint16_t date) {
  return format("%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 0x0Fu, date & 0x1Fu);
}

// Seconds are stored halved in the low 5 bits, so only even values appear: 0xBF7D gives 23:59:58.
std::string dosTimeText(uint16_t time) {
  return format("%02u:%02u:%02u", time >> 11, (time >> 5) & 0x3Fu, (time & 0x1Fu) * 2u);
}

std::string ratioText(uint64_t packed, uint64_t original) {
  // An empty original has no ratio, and this return also avoids dividing by zero.
  if (original == 0) return "-";
  return format("%.1f%%", 100.0 * static_cast<double>(packed) / static_cast<double>(original));
}

std::string methodText(uint8_t method) {
  // A method other than these three keeps its number with a question mark, so 7 shows as "7?".
  return method == 2 ? "2" : method == 10 ? "10" : method == 11 ? "11" : format("%u?", method);
}

void printComment(const char* label, const std::string& dosBytes, const std::string& indent) {
  std::string text = utf8Of(dosBytes);
  std::string line;
  bool first = true;
  auto flush = [&] {
    // Only the first line carries the label; later ones get as many blanks as the label has bytes,
    // so the text lines up under an ASCII label.
    std::printf("%s%s%s\n", indent.c_str(),
                first ? label : std::string(std::strlen(label), ' ').c_str(), line.c_str());
    line.clear();
    first = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The CR of a pair is dropped and its LF ends the line; a lone CR ends a line by itself.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') {
      flush();
      continue;
    }
    // The cast matters where char is signed: without it, UTF-8 bytes from 0x80 up would compare as
    // negative and turn into dots.
    line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '.' : c;
  }
  // Prints a last line that has no line end, and the bare label for an empty comment; a trailing
  // line end adds no blank line.
  if (!line.empty() || first) flush();
}

bool truncated(const MemberEntry& member) { return member.dataAvailable < member.compressedSize; }

std::string truncatedText(const MemberEntry& member) {
  return format("data cut short by the end of the file: %u of %u bytes present",
                member.dataAvailable, member.compressedSize);
}

void printReport(const ReaderReport& report, const std::string& indent, FILE* to) {
  if (!report.lines.empty() && to == stderr) std::fflush(stdout);
  for (const std::string& line : report.lines)
    std::fprintf(to, "%sreader: %s\n", indent.c_str(), utf8Of(line).c_str());
}

FILE* problemStream() {
  std::fflush(stdout);
  return stderr;
}

bool readersDamaged(const ArchiveListing& listing) {
  return !listing.totalReport.empty() || listing.dosErrorStopped;
}

bool listingDamaged(const ArchiveListing& listing) {
  return readersDamaged(listing) || listing.dataCutShort;
}

std::string archiveLine(const ArchiveListing& listing) {
  // The path is joined outside format, whose buffer could cut it short.
  std::string line = listing.hostPath + ": " + archiveScan::containerName(listing.container.kind) +
                     format(", archive from byte %u of %llu", listing.container.archiveStart,
                            static_cast<unsigned long long>(listing.fileSize));
  if (listing.container.kind == archiveScan::ContainerKind::selfExtractor)
    line += ", own name " + utf8Of(listing.container.ownName);
  return line;
}

std::string damageSummary(const ReaderReport& report) {
  // Zero takes the plural as well: one warning and no errors reads "1 warning" and "0 DOS errors".
  return format("%u warning%s, %u skip report%s (%llu bytes skipped), %u DOS error%s",
                report.warnings, report.warnings == 1 ? "" : "s", report.skipReports,
                report.skipReports == 1 ? "" : "s",
                static_cast<unsigned long long>(report.bytesSkipped), report.dosErrors,
                report.dosErrors == 1 ? "" : "s");
}

bool beginWalk(const archiveSource::Source& source, ArchiveListing* listing,
               archiveScan::ArchiveWalk* walk) {
  std::string error;
  const bool read = archiveScan::beginWalk(source.openPath, listing, walk, &error);
  // Set even when the scan fails, and before any caller prints archiveLine, which shows this path.
  listing->hostPath = source.name;
  if (read) return true;
  // An in-memory copy's path means nothing to the user: name the file as given.
  if (source.openPath != source.name) {
    // The search resumes after the inserted name, so a name that itself contains openPath is not
    // replaced again without end.
    for (size_t at = 0; (at = error.find(source.openPath, at)) != std::string::npos;
         at += source.name.size())
      error.replace(at, source.openPath.size(), source.name);
  }
  // The container's reasons do not name the file; the file's own do.
  if (error.find(source.name) == std::string::npos) error = source.name + ": " + error;
  std::fprintf(stderr, "mkzantor: %s\n", error.c_str());
  return false;
}

bool openForDecoding(const archiveSource::Source& source, bool quiet, ArchiveListing* listing,
                     archiveScan::ArchiveWalk* walk, uint16_t* handle) {
  if (!beginWalk(source, listing, walk)) return false;
  if (dos::dosOpenHostFile(source.openPath.c_str(), handle) != dos::errorNone) {
    std::fprintf(stderr, "mkzantor: cannot open %s: %s\n", source.name.c_str(),
                 std::strerror(errno));
    // The walk has already begun here, and a caller that gets false is not left with one to end.
    archiveScan::endWalk(walk);
    return false;
  }
  if (!quiet) {
    printHeading(source);
    std::printf("%s\n", archiveLine(*listing).c_str());
  }
  // Shown even when quiet; printReport flushes standard output first, so the archive line above
  // stays ahead of it.
  printReport(listing->archiveReport, "  ", stderr);
  return true;
}

void printHeading(const archiveSource::Source& source) {
  if (!source.oneOfSeveral) return;
  // Kept across calls and set only once a heading is printed, so the first heading has no blank
  // line before it.
  static bool headingShown = false;  // a blank line between one archive's lines and the next
  std::printf("%s==> %s <==\n", headingShown ? "\n" : "", source.name.c_str());
  headingShown = true;
}

std::string memberLabel(const MemberEntry& m) { return utf8Of(m.storedPath + m.name); }

std::string withThousands(uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three; seven digits get one
    // before the second and one before the fifth.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace listingText
