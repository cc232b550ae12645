#include "member_streaming.h"

#include "archive_format.h"
#include "crc16.h"
#include "dos.h"
#include "method10/method10.h"
#include "method11/method11.h"

namespace {

// The state of one run of the streaming loop, reset for every member.
struct StreamState {
  uint32_t bytesRead;  // compressed bytes read from the archive
  uint32_t bytesOut;   // bytes produced
  uint16_t runningCrc;
  uint16_t outputFill;   // bytes waiting to be written
  uint16_t chunkLeft;    // bytes of the chunk not yet consumed
  uint16_t inputOffset;  // first unconsumed byte of the chunk in InputBuffer
  uint16_t lastChunk;
  uint16_t finished;
};

// Hands outputFill bytes from source to the sink; 0 or its error code. Nothing to write leaves
// the file as it is.
uint16_t writeOutput(const MemberSink& sink, const uint8_t* source, StreamState& state) {
  if (state.outputFill == 0 || sink.write == nullptr) {
    state.outputFill = 0;
    return dos::errorNone;
  }
  const uint16_t error = sink.write(source, state.outputFill, sink.context);
  if (error != dos::errorNone) return error;
  state.outputFill = 0;
  return dos::errorNone;
}

// Calls the decoder once on the rest of the chunk; adds what it produced to OutputBuffer.
void decodeStep(const decoders::DecoderOperations& decoder, const ExtractorBuffers& buffers,
                StreamState& state, uint16_t outputSpace, uint16_t* consumed, uint16_t* produced) {
  uint16_t inputCount = state.chunkLeft;
  uint16_t space = outputSpace;
  state.finished = decoder.decode(buffers.inputBuffer.data + state.inputOffset, &inputCount,
                                  buffers.outputBuffer.data + state.outputFill, &space,
                                  buffers.workArea, state.lastChunk);
  // The loop's buffers never trust a count beyond what was offered.
  if (inputCount > state.chunkLeft) inputCount = state.chunkLeft;
  if (space > outputSpace) space = outputSpace;
  // A decoder that made no progress would be called forever: the member ends, the CRC decides.
  if (state.finished != 1 && inputCount == 0 && space == 0) state.finished = 1;
  *consumed = inputCount;
  *produced = space;
}

}  // namespace

const DecoderTable methodDecoders = {&method10Decoder::operations, &method11Decoder::operations};

int isSupportedMethod(uint8_t method) {
  return method == methodStored || method == methodPacked10 || method == methodPacked11;
}

StreamResult streamMember(const MemberData& member, const ExtractorBuffers& buffers,
                          const DecoderTable& table, const MemberSink& sink) {
  const BufferDescriptor& input = buffers.inputBuffer;
  const BufferDescriptor& output = buffers.outputBuffer;
  const bool stored = member.method == methodStored;
  const decoders::DecoderOperations* decoder = nullptr;
  if (!stored) decoder = member.method == methodPacked10 ? table.method10 : table.method11;
  StreamState state{};
  StreamResult result{};
  if (decoder != nullptr) decoder->init(buffers.workArea);

  while (state.finished != 1) {
    // A chunk: the smaller of the InputBuffer size and the member's data still unread.
    const uint32_t unread = member.compressedSize - state.bytesRead;
    const uint16_t wanted = unread < input.size ? static_cast<uint16_t>(unread) : input.size;
    uint16_t chunk = 0;
    uint16_t error = dos::dosReadFile(member.handle, input.data, wanted, &chunk);
    if (error != dos::errorNone) {
      result.outcome = streamReadFailed;
      result.errorCode = error;
      return result;
    }
    state.bytesRead += chunk;
    state.lastChunk = (chunk == 0 || state.bytesRead == member.compressedSize) ? 1 : 0;
    state.chunkLeft = chunk;
    state.inputOffset = 0;

    if (stored) {
      // Stored data goes straight from InputBuffer to the sink.
      state.outputFill = chunk;
      error = writeOutput(sink, input.data, state);
      if (error != dos::errorNone) {
        result.outcome = streamWriteFailed;
        result.errorCode = error;
        return result;
      }
      state.runningCrc = crc16Update(state.runningCrc, input.data, chunk);
      state.bytesOut += chunk;
      if (sink.progress != nullptr) sink.progress(state.bytesOut, sink.context);
      state.finished = state.lastChunk;
      continue;
    }

    for (;;) {
      uint16_t space = static_cast<uint16_t>(output.size - state.outputFill);
      if (space <= decoders::outputFlushThreshold) {
        error = writeOutput(sink, output.data, state);
        if (error != dos::errorNone) {
          result.outcome = streamWriteFailed;
          result.errorCode = error;
          return result;
        }
        space = output.size;
      }
      if (space > decoders::maxOutputSpace) space = decoders::maxOutputSpace;
      uint16_t consumed = 0;
      uint16_t produced = 0;
      decodeStep(*decoder, buffers, state, space, &consumed, &produced);
      state.runningCrc = crc16Update(state.runningCrc, output.data + state.outputFill, produced);
      state.outputFill = static_cast<uint16_t>(state.outputFill + produced);
      state.inputOffset = static_cast<uint16_t>(state.inputOffset + consumed);
      state.bytesOut += produced;
      if (sink.progress != nullptr) sink.progress(state.bytesOut, sink.context);
      if (state.finished == 1) break;
      state.chunkLeft = static_cast<uint16_t>(state.chunkLeft - consumed);
      if (state.chunkLeft == 0) break;
    }
  }

  result.decodedToEnd = 1;
  result.crc = state.runningCrc;
  result.bytesOut = state.bytesOut;
  if (state.runningCrc != member.crc) {
    result.outcome = streamCrcMismatch;  // what still waits in OutputBuffer is not written
    return result;
  }
  const uint16_t error = writeOutput(sink, stored ? input.data : output.data, state);
  if (error != dos::errorNone) {
    result.outcome = streamWriteFailed;
    result.errorCode = error;
    return result;
  }
  result.outcome = streamComplete;
  return result;
}
