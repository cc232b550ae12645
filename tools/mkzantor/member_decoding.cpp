#include "member_decoding.h"

#include <cerrno>
#include <vector>

#include "archive_format.h"
#include "archive_reader.h"
#include "member_streaming.h"

namespace decoding {

namespace {

// The extractor's three blocks at their largest, taken once per process.
const ExtractorBuffers& buffers() {
  static std::vector<uint8_t> workArea(workAreaSize);
  static std::vector<uint8_t> input(largestBufferSize);
  static std::vector<uint8_t> output(largestBufferSize);
  static const ExtractorBuffers taken = {0,
                                         workArea.data(),
                                         {0, largestBufferSize, input.data()},
                                         {0, largestBufferSize, output.data()}};
  return taken;
}

// The caller's sink and hook behind the loop's.
struct Forward {
  OutputSink sink;
  ProgressHook progress;
  void* context;
};

// Any code but 0 stops the loop; which one does not matter here.
constexpr uint16_t sinkRefused = 101;

uint16_t forwardWrite(const uint8_t* bytes, uint16_t count, void* context) {
  const auto* forward = static_cast<const Forward*>(context);
  return forward->sink(bytes, count, forward->context) ? 0 : sinkRefused;
}

void forwardProgress(uint32_t bytesOut, void* context) {
  const auto* forward = static_cast<const Forward*>(context);
  forward->progress(bytesOut, forward->context);
}

}  // namespace

DecodeResult decodeMember(uint16_t handle, const archiveScan::MemberEntry& member, OutputSink sink,
                          ProgressHook progress, void* context) {
  DecodeResult result;
  if (!isSupportedMethod(member.method)) {
    result.outcome = DecodeOutcome::unsupported;
    return result;
  }
  Forward forward{sink, progress, context};
  const MemberSink loopSink{sink != nullptr ? forwardWrite : nullptr,
                            progress != nullptr ? forwardProgress : nullptr, &forward};
  moveTo(handle, member.dataOffset);
  const MemberData data{handle, member.method, member.compressedSize, member.crc};
  const StreamResult streamed = streamMember(data, buffers(), methodDecoders, loopSink);
  // The DOS layer fails a read straight after the host's read, whose errno still stands.
  const int readError = errno;
  result.produced = streamed.bytesOut;
  result.crc = streamed.crc;
  switch (streamed.outcome) {
    case streamComplete: result.outcome = DecodeOutcome::intact; break;
    case streamCrcMismatch: result.outcome = DecodeOutcome::crcMismatch; break;
    case streamReadFailed:
      result.outcome = DecodeOutcome::readFailed;
      result.readError = readError;
      break;
    case streamWriteFailed: result.outcome = DecodeOutcome::sinkFailed; break;
  }
  return result;
}

}  // namespace decoding
