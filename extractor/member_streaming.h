// The one streaming loop of every program that decodes members, the three blocks it works in
// and the sink it writes into. It keeps nothing between calls: each caller owns its blocks, its
// sink and the decoders it passes.
#pragma once

#include <cstdint>

#include "decoder_contract.h"

// The largest InputBuffer or OutputBuffer: 4,064 paragraphs, 65,024 bytes.
constexpr uint16_t largestBufferParagraphs = 4064;
constexpr uint16_t largestBufferSize = largestBufferParagraphs * 16;

// A memory block taken from DOS: its segment, its host address and its size in bytes.
struct BufferDescriptor {
  uint16_t segment;
  uint16_t size;
  uint8_t* data;
};

// The loop's three blocks: WorkArea for the decoder, InputBuffer for chunks of the member's
// data, OutputBuffer for what the decoder produces.
struct ExtractorBuffers {
  uint16_t workAreaSegment;
  uint8_t* workArea;
  BufferDescriptor inputBuffer;
  BufferDescriptor outputBuffer;
};

// The decoder the loop calls for each packed method.
struct DecoderTable {
  const decoders::DecoderOperations* method10;
  const decoders::DecoderOperations* method11;
};

// The formats' own decoders, method 10's and method 11's.
extern const DecoderTable methodDecoders;

// 1 for the methods the loop decodes: stored, 10 and 11.
int isSupportedMethod(uint8_t method);

// Where the streaming loop hands the produced bytes, buffer by buffer.
struct MemberSink {
  // 0 or an error code (101 for a write that stored fewer bytes than asked); nullptr writes
  // nothing, for a test of the data alone.
  uint16_t (*write)(const uint8_t* bytes, uint16_t count, void* context);
  // Told the count of bytes produced so far after every chunk or decoder call; may be nullptr.
  void (*progress)(uint32_t bytesOut, void* context);
  void* context;
};

// A member's data as the loop reads it.
struct MemberData {
  uint16_t handle;  // stands on the member's first data byte
  uint8_t method;   // one that isSupportedMethod accepts
  uint32_t compressedSize;
  uint16_t crc;
};

enum StreamOutcome : uint8_t {
  streamComplete = 0,     // every byte handed to the sink, the CRC-16 matched
  streamCrcMismatch = 1,  // decoded to its end with another CRC; the last bytes were kept back
  streamReadFailed = 2,   // the archive could not be read: errorCode is the DOS error
  streamWriteFailed = 3,  // the sink refused bytes: errorCode is its error
};

struct StreamResult {
  StreamOutcome outcome;
  uint8_t decodedToEnd;  // the data ran to its end and the CRC was compared
  uint16_t errorCode;
  uint16_t crc;  // of the bytes produced
  uint32_t bytesOut;
};

// The loop: chunks of the member's data into InputBuffer, stored data straight to the sink,
// packed data through the table's decoder for its method into OutputBuffer (offered 501 to
// 4096 bytes a call, handed to the sink once 500 or fewer are free), a call without progress
// ending the member, the CRC-16 over every produced byte.
StreamResult streamMember(const MemberData& member, const ExtractorBuffers& buffers,
                          const DecoderTable& table, const MemberSink& sink);
