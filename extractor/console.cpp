/*
 * Turns text, numbers and failures into console output, with printString as the one path to DOS
 * that the other functions share. The reader and the walk reach it through the table at the end,
 * whose entries format an event and print it. Failures also leave their mark in exitLevel, and a
 * No after the archive's comment ends the program from inside a report.
 */
#include "console.h"

#include <cstring>

#include "archive_reader.h"
#include "dos.h"
#include "extractor_state.h"
#include "report_texts.h"

const char lineEnd[] = "\r\n";

void printString(const char* text) {
  dos::dosWriteCharacters(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void printLine(const char* text) {
  printString(text);
  printString(lineEnd);
}

void printDecimal(uint32_t value) {
  // Ten digits for the largest value, 4294967295, and the NUL.
  char buffer[11];
  formatDecimal(value, buffer);
  printString(buffer);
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
  if (errorCode == dos::errorNone) return handle;
  // Code 2 names the path and leaves exitLevel alone; code 6 sets it to 7.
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
  // Member 0 marks the archive's own records; the walk reads the next record only after this
  // report, so the field is still current.
  if (trailerMember(reader) == 0 && !extractOptions.noQuestion) {
    printString("Continue?");
    if (!askYesNo()) dos::dosTerminate(0);
  }
}

// The stored path waits in the reader for the member's extraction; the rest shows nothing.
void keepQuietAboutPath(ArchiveReader*, uint32_t, uint16_t) {}
void keepQuiet(ArchiveReader*) {}

}  // namespace

// Entries go by position, and several share a signature, so a swapped pair would still compile.
const ReaderReports consoleReports = {showBadHeader,    showSkipped, showDosError,
                                      showCommentPiece, endComment,  keepQuietAboutPath,
                                      keepQuiet,        keepQuiet};
