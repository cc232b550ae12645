// Decoding one member's data from the archive through the extractor's own streaming loop
// (streamMember), handing the output to a sink: mkzantor's test and extract.
#pragma once

#include <cstdint>

#include "archive_scan.h"

namespace decoding {

// Receives produced bytes in order; false stops the member (a write that failed).
using OutputSink = bool (*)(const uint8_t* bytes, uint32_t count, void* context);
// Told how many bytes have been produced so far, after every chunk or decoder call.
using ProgressHook = void (*)(uint64_t produced, void* context);

enum class DecodeOutcome {
  intact,       // every byte produced, CRC-16 matches the header
  crcMismatch,  // decoded to its end (or the file's), CRC-16 differs
  unsupported,  // a method other than 2, 10 and 11: nothing decoded
  readFailed,   // the archive file could not be read
  sinkFailed,   // the sink refused bytes
};

struct DecodeResult {
  DecodeOutcome outcome = DecodeOutcome::intact;
  uint64_t produced = 0;
  uint16_t crc = 0;
  int readError = 0;  // errno of a failed read
};

// Decodes member from the archive open on the DOS handle (whose file pointer it moves). sink
// may be nullptr (a test that only checks), progress too.
DecodeResult decodeMember(uint16_t handle, const archiveScan::MemberEntry& member, OutputSink sink,
                          ProgressHook progress, void* context);

}  // namespace decoding
