// Start-up of the extractor: the command line, the memory given back to DOS, the walk, and
// exitLevel as the exit code.
#pragma once

#include <cstdint>

struct DecoderTable;

// Start-up from the command tail to the walk's end, packed members decoded by the given table
// (methodDecoders in the program); the result is the exit code (exitLevel). Expects the DOS
// layer to be started; call resetExtractorState before a second run.
uint8_t runExtractor(const DecoderTable& decoders);
