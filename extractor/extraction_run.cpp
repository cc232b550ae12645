/*
 * Goes over the program's own file twice: scanArchive runs first, then the file is reopened and
 * extractMember handles each member readNextMember finds.
 */
#include "extraction_run.h"

#include "archive_reader.h"
#include "archive_walk.h"
#include "buffers_and_own_file.h"
#include "console.h"
#include "extractor_state.h"
#include "member_extraction.h"

void extractArchive(const char* targetDirectory, const DecoderTable& decoders) {
  const uint32_t start = archiveStart();
  if (start == 0) {
    printLine("No archive is attached to this program.");
    raiseExitLevel(2);
    return;
  }
  if (!allocateBuffers()) return;
  ArchiveReader* reader = &archiveReader;
  reader->reports = &consoleReports;
  // The reader borrows InputBuffer, so allocateBuffers must have run; streamMember later
  // overwrites whatever was put there.
  reader->commentBuffer = extractorBuffers.inputBuffer.data;
  reader->commentBufferSize = extractorBuffers.inputBuffer.size;
  const char* name = findOwnFile();
  int handle = openForReading(name);
  if (handle < 0) return;
  reader->headerHandle = static_cast<uint16_t>(handle);
  moveTo(reader->headerHandle, start);
  scanArchive(reader);

  handle = openForReading(name);
  if (handle < 0) return;
  reader->headerHandle = static_cast<uint16_t>(handle);
  uint32_t next = start;
  while (readNextMember(reader, &next) == readFound) {
    extractMember(targetDirectory, decoders);
    // Level 2 ends the run, while a CRC mismatch raises only 1 and the next member is still tried.
    if (exitLevel >= 2) return;
  }
}
