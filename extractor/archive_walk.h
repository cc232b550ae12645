// The walk over the archive: a quiet first pass to the end marker, behind which the trailer
// records are read in one forward sweep, in step with a second pass over the members. The walk
// keeps its state in the reader's context and tells what it meets through the context's
// reports; the extractor (extraction_run.h) extracts each member it meets, mkzantor lists,
// tests or extracts them.
#pragma once

#include <cstdint>

#include "archive_reader.h"

// The first pass from headerHandle's position; leaves recordHandle (the same handle) on the
// trailer list and handles the archive's own records.
void scanArchive(ArchiveReader* reader);
// Handles the records due for memberCounter (comments told piece by piece, a stored path kept)
// and advances memberCounter by one.
void handleMemberRecords(ArchiveReader* reader);
// The second pass's step: reads the member header at *next, keeps the member's stored path and
// handles its records, and sets *next behind its data. readEnd (told as the end) at the end
// marker, the end of the file or a DOS error; readFound (told as a member found) otherwise.
int readNextMember(ArchiveReader* reader, uint32_t* next);
