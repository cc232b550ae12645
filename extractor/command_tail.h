// The extractor's command tail, read as DOS programs of this kind read it: the switches /W, /P
// and /N anywhere, one directory word, the last one winning. The reader keeps nothing: the
// caller owns the record and the directory it fills.
#pragma once

#include <cstddef>
#include <cstdint>

// The switches /W, /P and /N; a switch sets its flag to 1 and nothing clears it again.
struct ExtractOptions {
  uint8_t overwrite;   // /W: an existing output file is overwritten without a question
  uint8_t usePaths;    // /P: the member's stored path goes between targetDir and its name
  uint8_t noQuestion;  // /N: no "Continue?" after the archive comment
};

// targetDir holds at most 79 characters and its NUL; it is empty or ends in "\" or ":".
constexpr size_t targetDirSize = 80;

// Reads the command tail (up to its carriage return): the switches set their flags in *options,
// the directory word goes into targetDirectory (targetDirSize bytes) with a "\" added unless it
// ends in "\" or ":". 1 when the word fits, 0 when it is too long (targetDirectory is then
// empty).
int parseCommandLine(const char* commandTail, ExtractOptions* options, char* targetDirectory);
