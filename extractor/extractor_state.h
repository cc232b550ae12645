// The extractor's module-level state: a few plain records that the start-up, the run over the
// program's own file, the console and the member extraction share (the engine's readers, walk
// and streaming loop keep none: they are handed archiveReader and extractorBuffers). Everything is
// reset by resetExtractorState, so one process can run the whole extractor many times (tests, the
// in-process fuzzer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive_reader.h"
#include "command_tail.h"
#include "member_streaming.h"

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
