#include "extractor_state.h"

#include <cstring>

ExtractOptions extractOptions;
char targetDir[targetDirSize];
uint8_t exitLevel;
ExtractorBuffers extractorBuffers;
ArchiveReaderState readerState;
ArchiveHandles archiveHandles;
WalkState walkState;

void resetExtractorState() {
  extractOptions = ExtractOptions{};
  std::memset(targetDir, 0, sizeof targetDir);
  exitLevel = 0;
  extractorBuffers = ExtractorBuffers{};
  readerState = ArchiveReaderState{};
  archiveHandles = ArchiveHandles{};
  walkState = WalkState{};
}
