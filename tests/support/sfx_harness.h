// Helpers of the end-to-end tests: temporary folders mapped as drives, self-extracting files
// made with the archive writer, and runs of the built programs with their console bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "scratch_folder.h"

namespace sfx {

using archive::Bytes;

std::string extractorImagePath();
std::string mkzantorPath();

Bytes readHostFile(const std::string& path);
void writeHostFile(const std::string& path, const Bytes& bytes, unsigned mode = 0644);
void writeHostFile(const std::string& path, const std::string& text, unsigned mode = 0644);
// Writes a host file whose modification and access time is the given local time (month 1 to
// 12); returns that time.
long writeDatedHostFile(const std::string& path, const Bytes& bytes, int year, int month, int day,
                        int hour, int minute, int second);
bool hostFileExists(const std::string& path);
// The names in a host folder, sorted.
std::vector<std::string> folderNames(const std::string& path);

// A scratch folder with c/ inside, for drive C:; removed at the end.
struct TempDrive {
  TempDrive();
  testSupport::ScratchFolder folder;
  std::string root;  // the scratch folder
  std::string c;     // the host folder of C:
};

struct Run {
  std::vector<std::string> arguments;
  std::string input;  // standard input; its end answers any further question
  std::vector<std::pair<std::string, std::string>> environment;  // besides DOS_DRIVE_C
  std::string workingDirectory;
  long fileSizeLimit = -1;      // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
  bool fileSizeSignal = false;  // with fileSizeLimit: SIGXFSZ left at its default, as ulimit -f
  bool outputUnread = false;    // standard output a pipe whose reader has gone
};

struct Outcome {
  int exitCode = -1;
  std::string output;  // standard output, byte for byte
  std::string errors;
};

// Runs a program with DOS_DRIVE_C = drive.c (no other DOS_ variable inherited).
Outcome runProgram(const std::string& program, const TempDrive& drive, const Run& run);

// A member with its data stored.
archive::Member storedMember(const std::string& name, const Bytes& data, uint16_t date = 0x5A6B,
                             uint16_t time = 0x6C2E);
Bytes textBytes(const std::string& text);
// Deterministic bytes that do not repeat in any short period.
Bytes patternBytes(size_t size, uint32_t seed);

// The extractor image followed by archiveBytes, its fields set; written to path as a program.
void writeSelfExtractor(const std::string& path, const Bytes& archiveBytes,
                        const std::string& ownName = "1ZANTOR.EXE");

// Console pieces of a member: "Expanding " + path + the empty bar.
std::string expanding(const std::string& path);
// Filled cells and the backspaces back to the first cell.
std::string cells(int count);
std::string backspaces(int count);
// The whole line of a member that fills its bar in one step and extracts cleanly.
std::string cleanMember(const std::string& path);

// The host time_t of a DOS date and time in local time.
long hostTimeOf(uint16_t date, uint16_t time);
long modificationTime(const std::string& path);

}  // namespace sfx
