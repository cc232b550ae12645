#include "member_extraction.h"

#include <cstring>

#include "archive_reader.h"
#include "console.h"
#include "dos.h"
#include "member_names.h"
#include "member_streaming.h"
#include "progress_bar.h"

namespace {

// The extractor's own code for a write that stored fewer bytes than asked.
constexpr uint16_t errorShortWrite = 101;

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
    if (isPathSeparator(path[i])) {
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
    if (isPathSeparator(path[i]) || path[i] == ':') end = i + 1;
  }
  std::memcpy(directory, path, end);
  directory[end] = '\0';
}

}  // namespace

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

int streamMemberData(const OutputFile& file, const DecoderTable& decoders) {
  const ArchiveReader* reader = &archiveReader;
  FileSink fileSink{file.handle, memberOriginalSize(reader), 0};
  const MemberSink sink{writeToFile, drawProgress, &fileSink};
  const MemberData member{reader->headerHandle, memberMethod(reader), memberCompressedSize(reader),
                          memberCrc(reader)};
  showEmptyBar();
  const StreamResult result = streamMember(member, extractorBuffers, decoders, sink);
  if (result.decodedToEnd) {
    writeRepeated(backspace, fileSink.cellsDrawn);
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

void extractMember(const char* targetDirectory, const DecoderTable& decoders) {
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
  int complete = streamMemberData(file, decoders);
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
