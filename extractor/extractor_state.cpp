/*
 * Holds the extractor's shared globals and resets them by assigning fresh records, overwriting
 * buffer pointers without freeing their blocks.
 */
#include "extractor_state.h"

#include <cstring>

ExtractOptions extractOptions;
char targetDir[targetDirSize];
uint8_t exitLevel;
ExtractorBuffers extractorBuffers;
ArchiveReader archiveReader;

void resetExtractorState() {
  extractOptions = ExtractOptions{};
  std::memset(targetDir, 0, sizeof targetDir);
  exitLevel = 0;
  extractorBuffers = ExtractorBuffers{};
  archiveReader = ArchiveReader{};
}
