// Extraction of one member: the output path, the overwrite question, the output file, the
// streaming loop (member_streaming.h) through InputBuffer, a decoder and OutputBuffer, the
// CRC-16 check and the date and time. The member's data is written to a temporary file beside
// the target, which replaces the target only when the CRC matched, so a failed member never
// destroys an old file.
#pragma once

#include <cstdint>

#include "extractor_state.h"
#include "member_streaming.h"

// The output file in hand: written through handle under temporaryPath, renamed to its real
// name once complete.
struct OutputFile {
  uint16_t handle;
  char temporaryPath[outputPathSize + 96];
};

// Extracts the current member (header in the reader's buffer, headerHandle on its data) through
// the given decoders.
void extractMember(const char* targetDirectory, const DecoderTable& decoders);

// Checks the target, creates the temporary file beside it (making missing directories along
// outputPath); 1 with the file open, 0 after the failure has been reported.
int createOutputFile(const char* outputPath, OutputFile* file);

// The extractor's run of the loop for the current member: the bar, the output file, the CRC
// report. 1 when the member was completely written with a matching CRC (the caller prints
// "Finished. " once the file stands under its name).
int streamMemberData(const OutputFile& file, const DecoderTable& decoders);
