/*
 * Prepares host files for a test, runs a program on them in a child process and hands back its
 * exit code and console bytes. A TempDrive supplies the folder that runProgram maps as drive C:
 * and, one level above it, room for the files that stand in for the console. writeSelfExtractor
 * makes an executable that runProgram can start, and the small string builders spell out the
 * console output to compare with.
 */
#include "sfx_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace sfx {

namespace fs = std::filesystem;

std::string extractorImagePath() { return std::string(ZANTOR_BIN_DIR) + "/1ZANTOR"; }
std::string mkzantorPath() { return std::string(ZANTOR_BIN_DIR) + "/mkzantor"; }

Bytes readHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The chmod after writing gives the exact mode whatever the umask, also when the file was there
// before. It waits until the inner block has closed the stream.
void writeHostFile(const std::string& path, const Bytes& bytes, unsigned mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), mode);
}

void writeHostFile(const std::string& path, const std::string& text, unsigned mode) {
  writeHostFile(path, textBytes(text), mode);
}

long writeDatedHostFile(const std::string& path, const Bytes& bytes, int year, int month, int day,
                        int hour, int minute, int second) {
  // The times are set last, because writing the file would move its modification time again.
  writeHostFile(path, bytes);
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime decide whether daylight saving time applies on that day.
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
  return static_cast<long>(when);
}

bool hostFileExists(const std::string& path) {
  struct stat status {};
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  return ::lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> folderNames(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  // A folder that cannot be opened gives an empty list, the same as an empty folder.
  for (const auto& entry : fs::directory_iterator(path, error))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Members are initialised in the order the struct declares them, so folder exists before root is
// taken from it, and root before c.
TempDrive::TempDrive() : root(folder.path()), c(root + "/c") { fs::create_directory(c); }

Outcome runProgram(const std::string& program, const TempDrive& drive, const Run& run) {
  // These files lie beside c, not in it, so they do not show up on drive C:. Using files instead
  // of pipes lets the program write any amount while the parent just waits for it to end.
  const std::string inputPath = drive.root + "/.stdin";
  const std::string outputPath = drive.root + "/.stdout";
  const std::string errorPath = drive.root + "/.stderr";
  writeHostFile(inputPath, run.input);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = ::open(inputPath.c_str(), O_RDONLY);
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    int pipeEnds[2];
    // With the only read end closed, a write to standard output raises SIGPIPE, or fails with
    // EPIPE if that is ignored. The .stdout file stays empty, and so does Outcome::output.
    if (run.outputUnread) {
      if (::pipe(pipeEnds) != 0) ::_exit(125);
      ::close(pipeEnds[0]);
      ::dup2(pipeEnds[1], 1);
    }
    // A relative program path would be looked up from this directory, since execv comes after the
    // change.
    if (!run.workingDirectory.empty() && ::chdir(run.workingDirectory.c_str()) != 0) ::_exit(126);
    for (const char* name : {"DOS_VERSION", "DOS_MEMORY", "DOS_FAULTS"}) ::unsetenv(name);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const std::string name = std::string("DOS_DRIVE_") + letter;
      ::unsetenv(name.c_str());
    }
    ::setenv("DOS_DRIVE_C", drive.c.c_str(), 1);
    // Set after DOS_DRIVE_C, so an entry of that name replaces the drive's mapping.
    for (const auto& [name, value] : run.environment) ::setenv(name.c_str(), value.c_str(), 1);
    // An ignored signal stays ignored across execv, so a write past the limit fails with EFBIG; at
    // its default SIGXFSZ ends the program. The limit also holds for the .stdout and .stderr
    // files.
    if (run.fileSizeLimit >= 0) {
      ::signal(SIGXFSZ, run.fileSizeSignal ? SIG_DFL : SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(run.fileSizeLimit),
                         static_cast<rlim_t>(run.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : run.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  Outcome outcome;
  // Death by signal 9 gives 137. The codes 125, 126 and 127 can also come from the child's own
  // setup: the pipe, the directory change or execv failed.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const Bytes output = readHostFile(outputPath);
  const Bytes errors = readHostFile(errorPath);
  outcome.output.assign(output.begin(), output.end());
  outcome.errors.assign(errors.begin(), errors.end());
  ::unlink(inputPath.c_str());
  ::unlink(outputPath.c_str());
  ::unlink(errorPath.c_str());
  return outcome;
}

// Stored means not compressed, so the packed bytes are the original ones.
archive::Member storedMember(const std::string& name, const Bytes& data, uint16_t date,
                             uint16_t time) {
  archive::Member member;
  member.dosName = name;
  member.method = archive::methodStored;
  member.date = date;
  member.time = time;
  member.original = data;
  member.packed = data;
  return member;
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes patternBytes(size_t size, uint32_t seed) {
  Bytes bytes(size);
  // Xorshift never leaves a state of zero; the + 1 makes seed 0 start from 1 instead.
  uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

void writeSelfExtractor(const std::string& path, const Bytes& archiveBytes,
                        const std::string& ownName) {
  Bytes file;
  std::string error;
  if (!archive::buildSelfExtractor(readHostFile(extractorImagePath()), archiveBytes, ownName, &file,
                                   &error)) {
    throw std::runtime_error(error);
  }
  writeHostFile(path, file, 0755);
}

std::string backspaces(int count) { return std::string(static_cast<size_t>(count), '\x08'); }

std::string cells(int count) { return std::string(static_cast<size_t>(count), '\xDB'); }

std::string expanding(const std::string& path) {
  return "Expanding " + path + " " + std::string(10, '\xB0') + backspaces(10);
}

std::string cleanMember(const std::string& path) {
  // The ten full cells cover the empty bar, and after ten backspaces "Finished. ", with its blank
  // exactly ten characters, overwrites them.
  return expanding(path) + cells(10) + backspaces(10) + "Finished. \r\n";
}

// Unpacks the DOS bit fields. Time 0x6C2E holds 13, 33 and 14, which is 13:33:28 because seconds
// are kept in steps of two. A year field of 45 counts from 1980 and becomes tm_year 125, counted
// from 1900.
long hostTimeOf(uint16_t date, uint16_t time) {
  std::tm local{};
  local.tm_year = (date >> 9) + 80;
  local.tm_mon = ((date >> 5) & 15) - 1;
  local.tm_mday = date & 31;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 63;
  local.tm_sec = (time & 31) * 2;
  local.tm_isdst = -1;
  return static_cast<long>(std::mktime(&local));
}

// Unlike hostFileExists this follows symbolic links; -1 means the file could not be examined.
long modificationTime(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return static_cast<long>(status.st_mtime);
}

}  // namespace sfx
