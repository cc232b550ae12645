// The extractor's module-level state: a few plain records that the start-up, the readers, the
// walk and the member extraction share. Everything is reset by resetExtractorState, so one
// process can run the whole extractor many times (tests, the in-process fuzzer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive_reader.h"
#include "member_streaming.h"

// The switches /W, /P and /N; a switch sets its flag to 1 and nothing clears it again.
struct ExtractOptions {
  uint8_t overwrite;   // /W: an existing output file is overwritten without a question
  uint8_t usePaths;    // /P: the member's stored path goes between targetDir and its name
  uint8_t noQuestion;  // /N: no "Continue?" after the archive comment
};

// targetDir holds at most 79 characters and its NUL; it is empty or ends in "\" or ":".
constexpr size_t targetDirSize = 80;
// outputPath: targetDir, storedPath and the name, at most 159 characters and the NUL.
constexpr size_t outputPathSize = 160;

extern ExtractOptions extractOptions;
extern char targetDir[targetDirSize];
extern uint8_t exitLevel;
// The streaming loop's three blocks (member_streaming.h), allocated once per run and never
// freed.
extern ExtractorBuffers extractorBuffers;
// The readers' and the walk's context: the two handles on the program's own file (never
// closed, DOS closes them at the end), the header buffers and the current stored path.
extern ArchiveReader archiveReader;

// Puts every record back to its state before start-up.
void resetExtractorState();

// exitLevel is only ever raised.
inline void raiseExitLevel(uint8_t level) {
  if (exitLevel < level) exitLevel = level;
}
