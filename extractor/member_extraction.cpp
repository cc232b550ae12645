#include "member_extraction.h"

#include <cstring>

#include "archive_reader.h"
#include "console.h"
#include "crc16.h"
#include "decoder_contract.h"
#include "dos.h"
#include "extractor_testing.h"
#include "method10/method10.h"
#include "method11/method11.h"
#include "progress_bar.h"

namespace {

// The extractor's own code for a write that stored fewer bytes than asked.
constexpr uint16_t errorShortWrite = 101;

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

// A test may stand one decoder in for both packed methods.
const decoders::DecoderOperations* decoderForTests = nullptr;

const decoders::DecoderOperations& decoderFor(uint8_t method) {
  if (decoderForTests != nullptr) return *decoderForTests;
  return method == methodPacked10 ? method10Decoder::operations : method11Decoder::operations;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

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

// The existence test: find-first with mask 7 through a private disk transfer area.
bool outputFileExists(const char* outputPath) {
  uint8_t* savedArea = dos::dosGetDiskTransferArea();
  uint8_t privateArea[dos::diskTransferAreaSize];
  dos::dosSetDiskTransferArea(privateArea);
  const uint16_t error = dos::dosFindFirst(outputPath, 7);
  dos::dosSetDiskTransferArea(savedArea);
  return error == dos::errorNone;
}

// Tries to make every directory along the path, at each separator; all errors are ignored
// (a prefix such as "C:", an empty one or an existing directory simply fails).
void makeDirectoriesAlong(const char* path) {
  char prefix[outputPathSize];
  for (size_t i = 0; path[i] != '\0' && i < outputPathSize - 1; ++i) {
    if (isSeparator(path[i])) {
      std::memcpy(prefix, path, i);
      prefix[i] = '\0';
      dos::dosMakeDirectory(prefix);
    }
  }
}

// The directory part of a path: everything up to its last separator or colon.
void directoryOf(const char* path, char* directory) {
  size_t end = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (isSeparator(path[i]) || path[i] == ':') end = i + 1;
  }
  std::memcpy(directory, path, end);
  directory[end] = '\0';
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

int staysInTargetDirectory(const char* path) {
  if (isSeparator(path[0])) return 0;
  if (std::strchr(path, ':') != nullptr) return 0;
  for (const char* component = path; *component != '\0';) {
    size_t length = 0;
    while (component[length] != '\0' && !isSeparator(component[length])) ++length;
    if (length == 2 && component[0] == '.' && component[1] == '.') return 0;
    component += length;
    if (*component != '\0') ++component;
  }
  return 1;
}

int isDosDeviceName(const char* name) {
  static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  char base[9];
  size_t length = 0;
  while (name[length] != '\0' && name[length] != '.') {
    if (length == sizeof base - 1) return 0;
    const char c = name[length];
    base[length++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  base[length] = '\0';
  for (const char* device : devices) {
    if (std::strcmp(base, device) == 0) return 1;
  }
  return 0;
}

int createOutputFile(const char* outputPath, OutputFile* file) {
  // The target itself is never opened: a directory or a read-only file there fails as creating
  // it would, with 5; a missing file or directory is what creating resolves.
  uint16_t attributes = 0;
  uint16_t error = dos::dosGetFileAttributes(outputPath, &attributes);
  if (error == dos::errorNone &&
      (attributes & (dos::attributeDirectory | dos::attributeReadOnly)) != 0) {
    error = dos::errorAccessDenied;
  }
  if (error != dos::errorNone && error != dos::errorFileNotFound &&
      error != dos::errorPathNotFound) {
    reportOpenFailure(error, 0, outputPath);
    return 0;
  }
  char directory[outputPathSize];
  directoryOf(outputPath, directory);
  if (std::strlen(directory) == std::strlen(outputPath)) {
    // A member of no name: DOS makes the missing directories on the way, then cannot create a
    // file that is the directory itself.
    if (error == dos::errorPathNotFound) makeDirectoriesAlong(outputPath);
    reportOpenFailure(dos::errorAccessDenied, 0, outputPath);
    return 0;
  }
  error = dos::dosCreateTemporaryFile(directory, file->temporaryPath, &file->handle);
  if (error == dos::errorPathNotFound) {
    makeDirectoriesAlong(outputPath);
    error = dos::dosCreateTemporaryFile(directory, file->temporaryPath, &file->handle);
  }
  return reportOpenFailure(error, file->handle, outputPath) < 0 ? 0 : 1;
}

int isSupportedMethod(uint8_t method) {
  return method == methodStored || method == methodPacked10 || method == methodPacked11;
}

StreamResult streamMember(const MemberData& member, const ExtractorBuffers& buffers,
                          const MemberSink& sink) {
  const BufferDescriptor& input = buffers.inputBuffer;
  const BufferDescriptor& output = buffers.outputBuffer;
  const bool stored = member.method == methodStored;
  const decoders::DecoderOperations* decoder = stored ? nullptr : &decoderFor(member.method);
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

namespace {

// The extractor's sink: the output file and the member's progress bar.
struct FileSink {
  uint16_t handle;
  uint32_t originalSize;
  uint16_t cellsDrawn;
};

uint16_t writeToFile(const uint8_t* bytes, uint16_t count, void* context) {
  uint16_t written = 0;
  const uint16_t error =
      dos::dosWriteFile(static_cast<FileSink*>(context)->handle, bytes, count, &written);
  if (error != dos::errorNone) return error;
  return written < count ? errorShortWrite : uint16_t{dos::errorNone};
}

void drawProgress(uint32_t bytesOut, void* context) {
  auto* file = static_cast<FileSink*>(context);
  showProgress(bytesOut, file->originalSize, progressCells, &file->cellsDrawn);
}

}  // namespace

int streamMemberData(const OutputFile& file) {
  const ArchiveReader* reader = &archiveReader;
  FileSink fileSink{file.handle, memberOriginalSize(reader), 0};
  const MemberSink sink{writeToFile, drawProgress, &fileSink};
  const MemberData member{reader->headerHandle, memberMethod(reader), memberCompressedSize(reader),
                          memberCrc(reader)};
  showEmptyBar();
  const StreamResult result = streamMember(member, extractorBuffers, sink);
  if (result.decodedToEnd) {
    for (uint16_t i = 0; i < fileSink.cellsDrawn; ++i) dos::dosWriteCharacter(backspace);
  }
  switch (result.outcome) {
    case streamComplete:
      // "Finished. " follows once the file has taken its place under its name (extractMember).
      return 1;
    case streamCrcMismatch:
      printLine("CRC mismatch, file damaged.");
      raiseExitLevel(1);
      return 0;
    case streamReadFailed:
    case streamWriteFailed: reportDosError(result.errorCode); return 0;
  }
  return 0;
}

void setDecoderForTests(const decoders::DecoderOperations* decoder) { decoderForTests = decoder; }

void extractMember(const char* targetDirectory) {
  const uint8_t method = memberMethod(&archiveReader);
  if (!isSupportedMethod(method)) {
    printString("compression type ");
    printDecimal(method);
    printLine(" not supported.");
    return;
  }

  char name[13];
  memberName(&archiveReader, name);
  const char* storedPath = extractOptions.usePaths ? archiveReader.storedPath : "";
  // Names and stored paths come from the archive: none may lead out of the target directory,
  // alone or joined (the path "." and the name ".\X" make "..\X").
  char joined[storedPathSize + sizeof name];
  std::strcpy(joined, storedPath);
  std::strcat(joined, name);
  if (!staysInTargetDirectory(name) || !staysInTargetDirectory(storedPath) ||
      !staysInTargetDirectory(joined)) {
    printString("Not extracted, the name leads outside the target directory: ");
    printString(storedPath);
    printLine(name);
    raiseExitLevel(1);
    return;
  }
  if (isDosDeviceName(name)) {
    printString("Not extracted, the name is a DOS device: ");
    printString(storedPath);
    printLine(name);
    raiseExitLevel(1);
    return;
  }
  const size_t length = std::strlen(targetDirectory) + std::strlen(storedPath) + std::strlen(name);
  if (length > outputPathSize - 1) {
    printString("Not extracted, the output path is longer than 159 characters: ");
    printString(storedPath);
    printLine(name);
    raiseExitLevel(1);
    return;
  }
  char outputPath[outputPathSize];
  std::strcpy(outputPath, targetDirectory);
  std::strcat(outputPath, storedPath);
  std::strcat(outputPath, name);

  if (outputFileExists(outputPath) && !extractOptions.overwrite) {
    printString(outputPath);
    printString(" exists.  Overwrite it?");
    if (!askYesNo()) return;
  }

  OutputFile file{};
  if (!createOutputFile(outputPath, &file)) return;
  printString("Expanding ");
  printString(outputPath);
  int complete = streamMemberData(file);
  dos::dosSetFileDateTime(file.handle, memberDate(&archiveReader), memberTime(&archiveReader));
  dos::dosCloseFile(file.handle);
  if (complete) {
    // The finished file takes the target's place in one step; the old file stays until then.
    // Should that fail, the failure stands where "Finished. " would have stood.
    const uint16_t error = dos::dosRenameFile(file.temporaryPath, outputPath);
    if (error == dos::errorNone) {
      printLine("Finished. ");
    } else {
      reportOpenFailure(error, 0, outputPath);
      complete = 0;
    }
  }
  if (!complete) dos::dosDeleteFile(file.temporaryPath);
}
