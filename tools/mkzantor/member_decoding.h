// Decoding one member's data from the archive file through the extractor's decoders, with the
// extraction loop's discipline (large chunks of input, output space of 501 to 4096 bytes per
// call, the CRC-16 over every produced byte), handing the output to a sink.
#pragma once

#include <cstdint>

#include "archive_scan.h"

namespace decoding {

// Receives produced bytes in order; false stops the member (a write that failed).
using OutputSink = bool (*)(const uint8_t* bytes, uint32_t count, void* context);
// Told how many bytes have been produced so far, at least once per input chunk.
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

bool isSupportedMethod(uint8_t method);

// Decodes member from the open file descriptor (positions are read with pread, the descriptor's
// own offset is left alone). sink may be nullptr (a test that only checks), progress too.
DecodeResult decodeMember(int descriptor, const archiveScan::MemberEntry& member, OutputSink sink,
                          ProgressHook progress, void* context);

}  // namespace decoding
