// The walk over the archive: a quiet first pass to the end marker, behind which the trailer
// records are read in one forward sweep, in step with a second pass that extracts the members.
#pragma once

#include <cstdint>

// The extractor's main processing: buffers, own file, both passes. Its outcome is exitLevel.
void extractArchive(const char* targetDirectory);
// The first pass; leaves recordHandle on the trailer list and handles the archive's records.
void scanArchive();
// Handles the records due for memberCounter (comments shown, a stored path kept) and advances
// memberCounter by one.
void handleMemberRecords();
