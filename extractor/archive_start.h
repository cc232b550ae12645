// Where an archive of this format begins: the check that a member header's 29 bytes pass, and
// the start of the archive that a DOS program (an MZ executable) carries behind its load image.
// Pure code over bytes handed in by the caller, so the extractor (through the DOS layer),
// doscmd and mkzantor (through host files) decide alike.
#pragma once

#include <cstdint>

#include "archive_format.h"

// 1 when the 29 bytes of a member header pass the readers' check (the end marker, method 0,
// included), 0 for a damaged one. Bytes that the file does not hold are given as 0.
int memberHeaderPasses(const uint8_t* header);

// Reads up to count bytes at offset into the buffer; the result is the number read (fewer only
// at the end of the file or on a failure, which both end the search).
using ReadBytesAt = uint32_t (*)(void* context, uint32_t offset, uint8_t* into, uint32_t count);

enum ProgramArchiveResult : int {
  programArchiveFound = 0,    // *archiveStart holds the offset of the first member header
  notAnMzProgram = 1,         // the file does not begin with an MZ header
  lastPageCountTooLarge = 2,  // the header's byte count of the last page is above 511
  imageBeyondFile = 3,        // the declared load image is longer than the file (or empty)
  noArchiveBehindImage = 4,   // neither at the image's end nor behind it does an archive chain
};

// The archive of a DOS program of fileSize bytes. It begins where the load image that the MZ
// header declares ends (pages x 512, less 512 minus the bytes in the last page when that count
// is not 0) if the header there passes the check; otherwise at the first later offset from which
// member headers (at least one) chain, each behind the previous one's data, to an end marker.
ProgramArchiveResult findProgramArchive(ReadBytesAt read, void* context, uint32_t fileSize,
                                        uint32_t* archiveStart);
