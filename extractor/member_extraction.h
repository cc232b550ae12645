// Extraction of one member: the output path, the overwrite question, the output file, the
// streaming loop through InputBuffer, a decoder and OutputBuffer, the CRC-16 check and the
// date and time. The member's data is written to a temporary file beside the target, which
// replaces the target only when the CRC matched, so a failed member never destroys an old file.
#pragma once

#include <cstdint>

#include "extractor_state.h"

// The output file in hand: written through handle under temporaryPath, renamed to its real
// name once complete.
struct OutputFile {
  uint16_t handle;
  char temporaryPath[outputPathSize + 96];
};

// Extracts the current member (header in the reader's buffer, headerHandle on its data).
void extractMember(const char* targetDirectory);

// 1 when name and (under /P) the stored path keep the output file inside targetDir: no ".."
// component, no drive letter or colon, no leading "\" or "/".
int staysInTargetDirectory(const char* path);

// Checks the target, creates the temporary file beside it (making missing directories along
// outputPath); 1 with the file open, 0 after the failure has been reported.
int createOutputFile(const char* outputPath, OutputFile* file);

// The streaming loop; 1 when the member was completely written with a matching CRC (the
// caller prints "Finished. " once the file stands under its name).
int streamMemberData(const OutputFile& file);
