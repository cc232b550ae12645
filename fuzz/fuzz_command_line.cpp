// The extractor's parseCommandLine over any command tail, against a model of the rules written
// independently of it: the same three flags and the same targetDir, or, for a last directory
// word too long for targetDir, the refusal (result 0, targetDir empty). The tail lives in an
// allocation of exactly its length and ends with the carriage return, so a parser that reads
// past the carriage return is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_tail.h"

namespace {

struct ModelResult {
  uint8_t overwrite = 0;
  uint8_t usePaths = 0;
  uint8_t noQuestion = 0;
  std::string directory;  // the last directory word with its "\" added, unbounded
};

// One character at a time, as the tail is read: blanks and control characters are skipped, "/"
// starts a switch word whose first letter alone counts and which only a space or the carriage
// return ends, anything else starts a directory word that replaces the one before.
ModelResult model(const std::string& tail) {
  ModelResult result;
  size_t i = 0;
  auto at = [&](size_t k) -> uint8_t { return static_cast<uint8_t>(tail[k]); };
  while (at(i) != '\r') {
    const uint8_t c = at(i);
    if (c <= 0x20) {
      ++i;
    } else if (c == '/') {
      ++i;
      uint8_t letter = at(i);
      if (letter >= 0x61) letter = static_cast<uint8_t>(letter - 0x20);
      const bool known = letter == 'W' || letter == 'P' || letter == 'N';
      if (letter == 'W') result.overwrite = 1;
      if (letter == 'P') result.usePaths = 1;
      if (letter == 'N') result.noQuestion = 1;
      if (known) ++i;
      while (at(i) != '\r' && at(i) != ' ') ++i;
      if (at(i) == ' ') ++i;
    } else {
      std::string word;
      while (at(i) > 0x20) word += static_cast<char>(at(i++));
      if (word.back() != '\\' && word.back() != ':') word += '\\';
      result.directory = word;
    }
  }
  return result;
}

[[noreturn]] void differs(const char* what, const std::string& tail) {
  std::fprintf(stderr, "parseCommandLine: %s for the tail:", what);
  for (const char c : tail) std::fprintf(stderr, " %02X", static_cast<uint8_t>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A command tail is the arguments joined by blanks: no NUL inside, at most one line. What
  // follows a carriage return inside the data is simply never read.
  std::string tail(reinterpret_cast<const char*>(data), size);
  tail = tail.substr(0, tail.find('\0'));
  tail += '\r';
  const ModelResult expected = model(tail);

  char* exact = static_cast<char*>(std::malloc(tail.size()));
  std::memcpy(exact, tail.data(), tail.size());
  ExtractOptions options{};
  char targetDir[targetDirSize];
  std::memset(targetDir, 0x5A, targetDirSize);  // what the parser does not write stays visible
  const int fits = parseCommandLine(exact, &options, targetDir);
  std::free(exact);

  if (options.overwrite != expected.overwrite) differs("/W", tail);
  if (options.usePaths != expected.usePaths) differs("/P", tail);
  if (options.noQuestion != expected.noQuestion) differs("/N", tail);
  if (std::memchr(targetDir, '\0', targetDirSize) == nullptr)
    differs("targetDir unterminated", tail);
  const bool expectedFits = expected.directory.size() <= targetDirSize - 1;
  if ((fits == 1) != expectedFits) differs("the result", tail);
  if (expectedFits && expected.directory != targetDir) differs("targetDir", tail);
  if (!expectedFits && targetDir[0] != '\0') differs("a refused directory word kept", tail);
  return 0;
}
