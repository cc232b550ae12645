// Start-up of the extractor: the command line, the memory given back to DOS, the walk, and
// exitLevel as the exit code.
#pragma once

#include <cstdint>

// Reads the command tail (up to its carriage return) into extractOptions and targetDir, as DOS
// programs of this kind do: /W, /P and /N anywhere, one directory word, the last one winning.
// 1 when the directory word fits targetDir, 0 when it is too long (targetDir is then empty).
int parseCommandLine(const char* commandTail);

struct DecoderTable;

// Start-up from the command tail to the walk's end, packed members decoded by the given table
// (methodDecoders in the program); the result is the exit code (exitLevel). Expects the DOS
// layer to be started; call resetExtractorState before a second run.
uint8_t runExtractor(const DecoderTable& decoders);
