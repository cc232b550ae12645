// Runs the whole extractor inside the calling process, as often as wanted: the DOS layer
// started afresh with a command line, drive C: mapped to a host folder that is also the current
// directory, the keys that its questions read, and the console captured. The extractor's unit
// tests, the fault table and the extractor fuzz target share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "member_streaming.h"

namespace runner {

struct RunSetup {
  std::string driveFolder;             // host folder mapped as C: and made the current directory
  std::vector<std::string> arguments;  // the command line, e.g. {"/W", "C:\\OUT"}
  std::string keys;                    // standard input for the questions; then end of input
  // Below 3 the extractor finds its own file as ownName in the current directory, from 3 on
  // by its path (ownDosPath for a run inside a test process); both name the same file.
  std::string dosVersion = "5.00";
  unsigned memoryKilobytes = 640;
  std::string faults;  // a DOS_FAULTS text (the fault-injection variant of the layer only)
  const DecoderTable* decoders = &methodDecoders;  // the decoders of the packed methods
};

struct RunResult {
  std::string console;  // the raw DOS bytes written to standard output
  int exitCode = -1;
  bool terminated = false;  // ended inside the walk through DOS function 4Ch ("Continue?" No)
  // The calls of each operation the run made (with the fault-injection variant of the layer).
  uint32_t calls[dos::faultOperationCount] = {};
};

// Where the archive begins in the self-extracting files written for in-process runs, and the
// name under which they are written into the drive folder's root.
constexpr uint32_t imageSize = 32;
constexpr const char* ownName = "1ZANTOR.EXE";
constexpr const char* ownDosPath = "C:\\1ZANTOR.EXE";

// Sets the extractor's fields as mkzantor sets them in the file (archiveStart = imageSize,
// ownName) and its own path to ownDosPath. Once per process, before the first run.
void setUpFields();

// The self-extracting file for an archive: imageSize bytes standing in for the program image,
// then the archive.
std::vector<uint8_t> selfExtractingFile(const std::vector<uint8_t>& archive);

// One run of the extractor: start-up, the walk, the end. Every handle is closed afterwards.
RunResult runInProcess(const RunSetup& setup);

// The program started as runInProcess starts it, without running the extractor, for tests that
// call its pieces: the console goes to *console and the keys come from setup.keys until
// stopInProcess, which closes every handle and restores the current directory. Both give false
// when they cannot change the current directory.
bool startInProcess(const RunSetup& setup, std::string* console);
bool stopInProcess();

}  // namespace runner
