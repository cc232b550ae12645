#include "startup.h"

#include "console.h"
#include "dos.h"
#include "extraction_run.h"
#include "extractor_state.h"

namespace {

constexpr char carriageReturn = '\r';

// The 16 KB that the program keeps of the memory it was loaded into.
constexpr uint16_t programParagraphs = 1024;

bool isBlank(char c) { return static_cast<uint8_t>(c) <= 0x20; }

// The tail ends at its carriage return (a NUL ends it too, should the CR be missing).
bool isEnd(char c) { return c == carriageReturn || c == '\0'; }

}  // namespace

int parseCommandLine(const char* commandTail) {
  size_t write = 0;
  bool tooLong = false;
  const char* p = commandTail;
  for (;;) {
    const char c = *p;
    if (isEnd(c)) break;
    if (isBlank(c)) {
      ++p;
      continue;
    }
    if (c == '/') {
      ++p;
      char letter = *p;
      if (static_cast<uint8_t>(letter) >= 0x61) letter = static_cast<char>(letter - 0x20);
      if (letter == 'W') extractOptions.overwrite = 1;
      if (letter == 'P') extractOptions.usePaths = 1;
      if (letter == 'N') extractOptions.noQuestion = 1;
      if (letter == 'W' || letter == 'P' || letter == 'N') ++p;
      // Only a space or the carriage return ends a switch word.
      while (!isEnd(*p) && *p != ' ') ++p;
      if (*p == ' ') ++p;
      continue;
    }
    // A directory word; a later one replaces an earlier one.
    write = 0;
    tooLong = false;
    char last = '\0';
    while (!isBlank(*p) && !isEnd(*p)) {
      last = *p;
      if (write < targetDirSize - 1) {
        targetDir[write++] = last;
      } else {
        tooLong = true;
      }
      ++p;
    }
    if (last != '\\' && last != ':') {
      if (write < targetDirSize - 1) {
        targetDir[write++] = '\\';
      } else {
        tooLong = true;
      }
    }
  }
  if (tooLong) write = 0;
  targetDir[write] = '\0';
  return tooLong ? 0 : 1;
}

uint8_t runExtractor(const DecoderTable& decoders) {
  // A word with characters DOS cannot spell would name some other directory: refused first.
  dos::dosRefuseUnspellableArguments();
  extractOptions = ExtractOptions{};
  const int directoryFits = parseCommandLine(dos::dosCommandTail());
  uint16_t largestFree = 0;
  dos::dosResizeMemoryBlock(dos::dosGetProgramSegmentPrefix(), programParagraphs, &largestFree);
  exitLevel = 0;
  if (!directoryFits) {
    printLine(
        "The target directory is too long (at most 78 characters, or 79 when it ends in \\ or "
        ":); nothing extracted.");
    raiseExitLevel(2);
    return exitLevel;
  }
  extractArchive(targetDir, decoders);
  return exitLevel;
}
