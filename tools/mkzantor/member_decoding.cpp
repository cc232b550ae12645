#include "member_decoding.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "archive_format.h"
#include "crc16.h"
#include "decoder_contract.h"
#include "method10/method10.h"
#include "method11/method11.h"

namespace decoding {

namespace {

// The largest InputBuffer the extractor ever has; a chunk's count must fit 16 bits.
constexpr uint32_t chunkSize = 65024;
// OutputBuffer: written out to the sink once 500 bytes or fewer are free, as in the extractor.
constexpr uint32_t outputSize = 65024;

// The buffers, taken once per process: decoder state, a chunk of input, decoded output.
struct DecodeBuffers {
  std::vector<uint8_t> workArea;
  std::vector<uint8_t> input;
  std::vector<uint8_t> output;
};

DecodeBuffers& buffers() {
  static DecodeBuffers taken = [] {
    DecodeBuffers b;
    b.workArea.assign(workAreaSize, 0);
    b.input.assign(chunkSize, 0);
    b.output.assign(outputSize, 0);
    return b;
  }();
  return taken;
}

// Reads up to count bytes at position; the count read (0 at the end of the file), -1 on error.
long readAt(int descriptor, uint8_t* into, uint32_t count, uint64_t position) {
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got =
        pread(descriptor, into + done, count - done, static_cast<off_t>(position + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<uint32_t>(got);
  }
  return static_cast<long>(done);
}

}  // namespace

bool isSupportedMethod(uint8_t method) {
  return method == methodStored || method == methodPacked10 || method == methodPacked11;
}

DecodeResult decodeMember(int descriptor, const archiveScan::MemberEntry& member, OutputSink sink,
                          ProgressHook progress, void* context) {
  DecodeResult result;
  if (!isSupportedMethod(member.method)) {
    result.outcome = DecodeOutcome::unsupported;
    return result;
  }
  DecodeBuffers& b = buffers();
  const decoders::DecoderOperations* decoder = nullptr;
  if (member.method == methodPacked10) decoder = &Method10Decoder::operations;
  if (member.method == methodPacked11) decoder = &Method11Decoder::operations;
  if (decoder != nullptr) decoder->init(b.workArea.data());

  uint16_t runningCrc = 0;
  uint32_t bytesRead = 0;
  uint32_t outputFill = 0;
  bool finished = false;
  while (!finished) {
    // A chunk: the smaller of the buffer and the member's data still unread.
    const uint32_t wanted = std::min(chunkSize, member.compressedSize - bytesRead);
    const long got = readAt(descriptor, b.input.data(), wanted,
                            static_cast<uint64_t>(member.dataOffset) + bytesRead);
    if (got < 0) {
      result.outcome = DecodeOutcome::readFailed;
      result.readError = errno;
      return result;
    }
    const auto chunk = static_cast<uint32_t>(got);
    bytesRead += chunk;
    const uint16_t lastChunk = (chunk == 0 || bytesRead == member.compressedSize) ? 1 : 0;

    if (decoder == nullptr) {
      // Stored data goes to the sink straight from the chunk.
      runningCrc = crc16Update(runningCrc, b.input.data(), chunk);
      result.produced += chunk;
      if (chunk != 0 && sink != nullptr && !sink(b.input.data(), chunk, context)) {
        result.outcome = DecodeOutcome::sinkFailed;
        return result;
      }
      finished = lastChunk == 1;
      if (progress != nullptr) progress(result.produced, context);
      continue;
    }

    uint32_t chunkLeft = chunk;
    uint32_t inputOffset = 0;
    for (;;) {
      uint32_t space = outputSize - outputFill;
      if (space <= decoders::outputFlushThreshold) {
        if (sink != nullptr && !sink(b.output.data(), outputFill, context)) {
          result.outcome = DecodeOutcome::sinkFailed;
          return result;
        }
        outputFill = 0;
        space = outputSize;
      }
      space = std::min<uint32_t>(space, decoders::maxOutputSpace);
      uint16_t consumed = static_cast<uint16_t>(chunkLeft);
      uint16_t produced = static_cast<uint16_t>(space);
      const uint16_t done =
          decoder->decode(b.input.data() + inputOffset, &consumed, b.output.data() + outputFill,
                          &produced, b.workArea.data(), lastChunk);
      // Never trust a count beyond what was offered; a call without progress ends the member.
      consumed = static_cast<uint16_t>(std::min<uint32_t>(consumed, chunkLeft));
      produced = static_cast<uint16_t>(std::min<uint32_t>(produced, space));
      runningCrc = crc16Update(runningCrc, b.output.data() + outputFill, produced);
      outputFill += produced;
      inputOffset += consumed;
      result.produced += produced;
      if (done == 1 || (consumed == 0 && produced == 0)) {
        finished = true;
        break;
      }
      chunkLeft -= consumed;
      if (chunkLeft == 0) break;
    }
    if (progress != nullptr) progress(result.produced, context);
  }
  result.crc = runningCrc;
  if (runningCrc != member.crc) {
    result.outcome = DecodeOutcome::crcMismatch;
    return result;
  }
  if (outputFill != 0 && sink != nullptr && !sink(b.output.data(), outputFill, context)) {
    result.outcome = DecodeOutcome::sinkFailed;
    return result;
  }
  return result;
}

}  // namespace decoding
