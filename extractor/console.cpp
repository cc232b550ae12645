/*
 * Turns the extractor's text and the archive walk's events into console output. Lines, numbers and
 * error texts all pass through printString, the place where characters are written. The readers
 * and the walk reach the file-local functions through the consoleReports table, while other
 * extractor code calls the public ones directly. Failures also change the shared exitLevel, which
 * extractArchive checks after each member.
 */
#include "console.h"

#include <cstring>

#include "archive_reader.h"
#include "dos.h"
#include "extractor_state.h"

const char lineEnd[] = "\r\n";
const char badHeaderWarning[] = "Warning!  Encountered bad archive header!";

namespace {

// Entries of an 8-bit code and its NUL-terminated text; the entry with code 0 comes last and
// catches every code not listed. 100 and 101 are the extractor's own codes.
// clang-format off
constexpr char dosErrorMessages[] =
    "\x0F" "Invalid drive\0"
    "\x64" "Disk read error\0"
    "\x65" "Disk full or write error\0"
    "\x00" "Disk Error";
// clang-format on

}  // namespace

void printString(const char* text) {
  while (*text != '\0') dos::dosWriteCharacter(static_cast<uint8_t>(*text++));
}

void printLine(const char* text) {
  printString(text);
  printString(lineEnd);
}

// The remainders yield the lowest digit first, so 405 is stored as "504" and then reversed in
// place. The do loop runs once even for 0, which gives "0" and keeps length - 1 from wrapping.
void formatDecimal(uint32_t value, char* buffer) {
  size_t length = 0;
  do {
    buffer[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  buffer[length] = '\0';
  for (size_t low = 0, high = length - 1; low < high; ++low, --high) {
    const char swap = buffer[low];
    buffer[low] = buffer[high];
    buffer[high] = swap;
  }
}

void printDecimal(uint32_t value) {
  // The largest value, 4294967295, takes ten digits and the NUL.
  char buffer[11];
  formatDecimal(value, buffer);
  printString(buffer);
}

const char* dosErrorText(uint16_t errorCode) {
  const uint8_t code = static_cast<uint8_t>(errorCode & 0xFF);
  const char* entry = dosErrorMessages;
  for (;;) {
    const uint8_t entryCode = static_cast<uint8_t>(entry[0]);
    const char* text = entry + 1;
    if (entryCode == code || entryCode == 0) return text;
    // Steps over the text and its NUL to the next code byte; without the final code 0 entry an
    // unlisted code would run past the table.
    entry = text + std::strlen(text) + 1;
  }
}

void reportDosError(uint16_t errorCode) {
  exitLevel = 7;
  printLine(dosErrorText(errorCode));
}

void reportNoMemory() {
  printLine("Insufficient Memory");
  raiseExitLevel(2);
}

int reportOpenFailure(uint16_t errorCode, uint16_t handle, const char* path) {
  // A 16-bit handle widens to a non-negative int, so it cannot be confused with -1.
  if (errorCode == dos::errorNone) return handle;
  if (errorCode >= 6) {
    reportDosError(errorCode);
    return -1;
  }
  printString("Could not open ");
  printLine(path);
  return -1;
}

int askYesNo() {
  printString(" [Y/N]:");
  int answer = 0;
  for (;;) {
    const int key = dos::dosReadCharacterWithEcho();
    if (key < 0) break;  // end of input: no
    if (key == 'N' || key == 'n') break;
    if (key == 'Y' || key == 'y') {
      answer = 1;
      break;
    }
  }
  printString(lineEnd);
  return answer;
}

void formatSkipReport(uint32_t count, char* buffer) {
  std::strcpy(buffer, "Skipped ");
  formatDecimal(count, buffer + std::strlen(buffer));
  std::strcat(buffer, " bytes.");
}

namespace {

void showBadHeader(ArchiveReader*) { printLine(badHeaderWarning); }

void showSkipped(ArchiveReader*, uint32_t count) {
  char line[32];
  formatSkipReport(count, line);
  printLine(line);
}

void showDosError(ArchiveReader*, uint16_t errorCode) { reportDosError(errorCode); }

void showCommentPiece(ArchiveReader*, const char* text) { printString(text); }

void endComment(ArchiveReader* reader) {
  printString(lineEnd);
  // Member 0 is the archive itself. The record can still be queried because handleMemberRecords
  // reads the next one only after this report.
  if (trailerMember(reader) == 0 && !extractOptions.noQuestion) {
    printString("Continue?");
    if (!askYesNo()) dos::dosTerminate(0);
  }
}

// The stored path waits in the reader for the member's extraction; the rest shows nothing.
void keepQuietAboutPath(ArchiveReader*, uint32_t, uint16_t) {}
void keepQuiet(ArchiveReader*) {}

}  // namespace

// Initialised by position, so the order must match the fields of ReaderReports.
const ReaderReports consoleReports = {showBadHeader,    showSkipped, showDosError,
                                      showCommentPiece, endComment,  keepQuietAboutPath,
                                      keepQuiet,        keepQuiet};
