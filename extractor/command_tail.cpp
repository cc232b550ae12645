#include "command_tail.h"

namespace {

constexpr char carriageReturn = '\r';

bool isBlank(char c) { return static_cast<uint8_t>(c) <= 0x20; }

// The tail ends at its carriage return (a NUL ends it too, should the CR be missing).
bool isEnd(char c) { return c == carriageReturn || c == '\0'; }

}  // namespace

int parseCommandLine(const char* commandTail, ExtractOptions* options, char* targetDirectory) {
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
      if (letter == 'W') options->overwrite = 1;
      if (letter == 'P') options->usePaths = 1;
      if (letter == 'N') options->noQuestion = 1;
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
        targetDirectory[write++] = last;
      } else {
        tooLong = true;
      }
      ++p;
    }
    if (last != '\\' && last != ':') {
      if (write < targetDirSize - 1) {
        targetDirectory[write++] = '\\';
      } else {
        tooLong = true;
      }
    }
  }
  if (tooLong) write = 0;
  targetDirectory[write] = '\0';
  return tooLong ? 0 : 1;
}
