// Programs that doscmd starts: found by their DOS path as DOS finds them, started with fork and
// exec (never through a shell), waited for.
//
// A file that carries an archive of this format but cannot run on this host by itself runs
// through the extractor built with doscmd (1ZANTOR beside it): a DOS self-extracting program
// (an MZ executable), and a self-extracting file of ours without an execute bit. doscmd finds
// where the archive begins and names the file and that offset to the extractor's DOS layer in
// ZANTOR_DOS_PROGRAM; the extractor then reads the file as its own, with the command tail, the
// current directory, the drives and the console it was given, and its exit level is the error
// level. Nothing of the archive is copied.
//
// A drive mapped to a FAT image has no host paths: a program there is read through the DOS
// layer, and only the two kinds above can run from it, named to the extractor by their DOS path.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>

#include "archive_format.h"
#include "archive_start.h"
#include "command_line.h"
#include "commands.h"
#include "dos.h"
#include "drives.h"
#include "file_names.h"
#include "image_files.h"
#include "process.h"

namespace doscmd {
namespace {

std::string extensionOf(const std::string& dosPath) {
  const std::string name = lastComponent(dosPath);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : upperAscii(name.substr(dot + 1));
}

bool isRegularFile(const std::string& dosPath, std::string* hostPath) {
  if (isOnImage(dosPath)) {
    FoundFile file;
    hostPath->clear();  // no host path: the program is read through the DOS layer
    return imageEntry(dosPath, &file) && S_ISREG(file.status.st_mode);
  }
  struct stat status;
  return dos::dosPathToHostPath(dosPath.c_str(), hostPath) == 0 &&
         stat(hostPath->c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// In the child: a program file without an execute bit runs from a copy in memory, as DOS runs
// any .COM or .EXE file. Returns only when it could not be started.
void executeWithoutExecuteBit(const std::string& hostPath, char** argv) {
  const int file = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return;
  // Not close-on-exec: a script's interpreter opens the copy by its /proc path.
  const int copy = memfd_create("doscmd-program", 0);
  if (copy < 0) return;
  char buffer[65536];
  ssize_t got;
  while ((got = read(file, buffer, sizeof buffer)) > 0) {
    if (write(copy, buffer, static_cast<size_t>(got)) != got) return;
  }
  close(file);
  fexecve(copy, argv, environ);
}

uint32_t readFromFile(void* context, uint32_t offset, uint8_t* into, uint32_t count) {
  const int file = *static_cast<const int*>(context);
  uint32_t done = 0;
  while (done < count) {
    const ssize_t got = pread(file, into + done, count - done, static_cast<off_t>(offset) + done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint32_t>(got);
  }
  return done;
}

// readFromFile's counterpart for a file on an image drive, open as the DOS handle in context.
uint32_t readFromImage(void* context, uint32_t offset, uint8_t* into, uint32_t count) {
  const uint16_t handle = *static_cast<const uint16_t*>(context);
  uint32_t position = 0;
  // The layer reads a start offset as the unsigned 32-bit number it is.
  if (dos::dosMoveFilePointer(handle, dos::seekFromStart, static_cast<int32_t>(offset),
                              &position) != 0) {
    return 0;
  }
  uint32_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<uint16_t>(std::min<uint32_t>(count - done, 32768));
    uint16_t got = 0;
    if (dos::dosReadFile(handle, into + done, chunk, &got) != 0 || got == 0) break;
    done += got;
  }
  return done;
}

bool isMzHeader(const uint8_t* first) {
  return (first[0] == 'M' && first[1] == 'Z') || (first[0] == 'Z' && first[1] == 'M');
}

// Where the first field block of a file of ours says its archive begins; 0 when there is none.
uint32_t fieldBlockArchiveStart(const std::string& bytes) {
  const size_t tag = bytes.find(std::string(fieldTag(), fieldTagSize));
  if (tag == std::string::npos || tag + fieldBlockSize > bytes.size()) return 0;
  const auto* field = reinterpret_cast<const uint8_t*>(bytes.data() + tag + fieldArchiveStart);
  return static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
         static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
}

// What a program file is to doscmd.
enum class ProgramKind {
  hostProgram,          // anything the host may run itself
  dosProgram,           // an MZ executable with an archive: through the extractor
  dosProgramNoArchive,  // an MZ executable without one: this host cannot run it
  ownArchive,           // a self-extracting file of ours that may not be executed: the extractor
};

// The kind of the file, with where its archive begins for the extractor's route. A file of ours
// is known by its field block (the first one), whose archiveStart is not 0.
ProgramKind programKind(const std::string& hostPath, bool executable, uint32_t* archiveStart) {
  int file = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return ProgramKind::hostProgram;
  struct stat status;
  uint8_t first[2] = {};
  ProgramKind kind = ProgramKind::hostProgram;
  if (fstat(file, &status) == 0 && readFromFile(&file, 0, first, 2) == 2 && isMzHeader(first)) {
    const auto size = static_cast<uint32_t>(std::min<off_t>(status.st_size, UINT32_MAX));
    kind = findProgramArchive(readFromFile, &file, size, archiveStart) == programArchiveFound
               ? ProgramKind::dosProgram
               : ProgramKind::dosProgramNoArchive;
  } else if (!executable) {
    std::ifstream in(hostPath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *archiveStart = fieldBlockArchiveStart(bytes);
    if (*archiveStart != 0) kind = ProgramKind::ownArchive;
  }
  close(file);
  return kind;
}

// The same for a file on an image drive, which never has an execute bit.
ProgramKind imageProgramKind(const std::string& dosPath, uint32_t* archiveStart) {
  FoundFile file;
  uint16_t handle = 0;
  if (!imageEntry(dosPath, &file) || dos::dosOpenFile(dosPath.c_str(), 0, &handle) != 0) {
    return ProgramKind::hostProgram;
  }
  uint8_t first[2] = {};
  ProgramKind kind = ProgramKind::hostProgram;
  if (readFromImage(&handle, 0, first, 2) == 2 && isMzHeader(first)) {
    const auto size = static_cast<uint32_t>(file.status.st_size);
    kind = findProgramArchive(readFromImage, &handle, size, archiveStart) == programArchiveFound
               ? ProgramKind::dosProgram
               : ProgramKind::dosProgramNoArchive;
  }
  dos::dosCloseFile(handle);
  std::string bytes;
  if (kind == ProgramKind::hostProgram && readImageFile(dosPath, &bytes)) {
    *archiveStart = fieldBlockArchiveStart(bytes);
    if (*archiveStart != 0) kind = ProgramKind::ownArchive;
  }
  return kind;
}

// The extractor image built with doscmd: beside it, where the build and an installation put both,
// else in ../lib/zantor/, where the Debian package keeps the programs that are no commands.
std::string extractorBesideDoscmd() {
  char self[PATH_MAX];
  if (realpath("/proc/self/exe", self) == nullptr) return {};
  std::string path = self;
  path.resize(path.rfind('/') + 1);
  const std::string packaged = path + "../lib/zantor/1ZANTOR";
  if (access((path + "1ZANTOR").c_str(), X_OK) != 0 && access(packaged.c_str(), X_OK) == 0)
    return packaged;
  return path + "1ZANTOR";
}

// Starts the program and waits for it: through the extractor when hosted names the DOS program
// it stands for (ZANTOR_DOS_PROGRAM), else the host program itself.
void startProgram(Interpreter& interpreter, const std::string& dosPath, const std::string& hostPath,
                  const std::string& hosted, bool executable, const std::string& tail) {
  const std::string notAProgram = "Cannot run " + dosPath + ": not a program for this host";
  const bool throughExtractor = !hosted.empty();
  const std::string extractor = throughExtractor ? extractorBesideDoscmd() : std::string();
  if (throughExtractor && access(extractor.c_str(), X_OK) != 0) {
    printErrorLine("Cannot run " + dosPath + ": the extractor " + dos::utf8ToDosBytes(extractor) +
                   " is missing");
    interpreter.errorLevel = 1;
    return;
  }
  std::string blanksOnly = tail;
  for (char& c : blanksOnly) {
    if (c == '\t') c = ' ';
  }
  std::vector<std::string> arguments = dos::argumentsFromCommandTail(blanksOnly);
  // A program on an image drive has no host path; the extractor takes its name from hosted.
  std::string programName = hostPath.empty() ? dosPath : hostPath;
  std::vector<char*> argv;
  argv.push_back(programName.data());
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    failed("Insufficient memory");
    return;
  }
  dos::dosFlushConsole();
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    failed("Insufficient memory");
    return;
  }
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);  // the DOS layer ignores it for doscmd, not for the programs
    if (throughExtractor) {
      setenv("ZANTOR_DOS_PROGRAM", hosted.c_str(), 1);
      execv(extractor.c_str(), argv.data());
    } else if (executable) {
      useHostSearchPath();
      execv(hostPath.c_str(), argv.data());
    } else {
      useHostSearchPath();
      executeWithoutExecuteBit(hostPath, argv.data());
    }
    const int err = errno;
    const ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int execError = 0;
  ssize_t got;
  do {
    got = read(report[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int waitStatus = 0;
  while (waitpid(child, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof execError)) {
    printErrorLine(notAProgram);
    interpreter.errorLevel = 1;
    return;
  }
  if (WIFEXITED(waitStatus)) {
    interpreter.errorLevel = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    interpreter.errorLevel = (128 + WTERMSIG(waitStatus)) & 0xFF;
  }
}

const char dosProgramRefused[] =
    ": this host runs no DOS programs other than self-extractors of this format";

// A program on an image drive: only a self-extractor, through the extractor, by its DOS path.
void runImageProgram(Interpreter& interpreter, const std::string& dosPath,
                     const std::string& tail) {
  uint32_t archiveStart = 0;
  const ProgramKind kind = imageProgramKind(dosPath, &archiveStart);
  std::string fullPath;
  if (kind == ProgramKind::dosProgramNoArchive) {
    printErrorLine("Cannot run " + dosPath + dosProgramRefused);
    interpreter.errorLevel = 1;
    return;
  }
  if (kind == ProgramKind::hostProgram || !fullImagePath(dosPath, &fullPath)) {
    printErrorLine("Cannot run " + dosPath +
                   ": a drive mapped to an image runs no programs other than self-extractors of "
                   "this format");
    interpreter.errorLevel = 1;
    return;
  }
  startProgram(interpreter, dosPath, {}, std::to_string(archiveStart) + ":" + fullPath, false,
               tail);
}

}  // namespace

bool isBatchName(const std::string& dosPath) { return extensionOf(dosPath) == "BAT"; }

namespace {

// The host's PATH as doscmd found it, for the host programs it starts; PATH itself is DOS's.
std::string hostSearchPath;
bool hostSearchPathSet = false;

// The program a name stands for in one directory (prefix: "" or ending in "\\" or ":").
bool findProgramIn(const std::string& prefix, const std::string& name, std::string* dosPath,
                   std::string* hostPath) {
  std::vector<std::string> candidates;
  const std::string extension = extensionOf(name);
  if (extension == "COM" || extension == "EXE" || extension == "BAT") {
    candidates.push_back(name);
  } else if (lastComponent(name).find('.') == std::string::npos) {
    candidates = {name + ".COM", name + ".EXE", name + ".BAT", name};
  }
  for (const std::string& candidate : candidates) {
    if (isRegularFile(prefix + candidate, hostPath)) {
      *dosPath = prefix + candidate;
      return true;
    }
  }
  return false;
}

}  // namespace

bool findProgram(const std::string& name, std::string* dosPath, std::string* hostPath) {
  if (name.empty() || isNullDevice(name)) return false;
  if (findProgramIn("", name, dosPath, hostPath)) return true;
  // As DOS searches: only a bare name, and only after the current directory.
  const char* path = getenv("PATH");
  if (path == nullptr || name.find_first_of("\\/:") != std::string::npos) return false;
  const std::string directories = dos::utf8ToDosBytes(path);
  size_t at = 0;
  while (at <= directories.size()) {
    size_t end = directories.find(';', at);
    if (end == std::string::npos) end = directories.size();
    std::string directory = directories.substr(at, end - at);
    at = end + 1;
    while (!directory.empty() && (directory.back() == ' ' || directory.back() == '\t')) {
      directory.pop_back();
    }
    if (directory.empty()) continue;
    const char last = directory.back();
    if (last != '\\' && last != '/' && last != ':') directory += '\\';
    if (findProgramIn(directory, name, dosPath, hostPath)) return true;
  }
  return false;
}

void setUpSearchPath() {
  const char* host = getenv("PATH");
  hostSearchPathSet = host != nullptr;
  if (host != nullptr) hostSearchPath = host;
  const char* dosPath = getenv("DOS_PATH");
  if (dosPath != nullptr && *dosPath != '\0') {
    setenv("PATH", dosPath, 1);
  } else {
    unsetenv("PATH");
  }
}

void useHostSearchPath() {
  const char* dosPath = getenv("PATH");
  if (dosPath != nullptr && *dosPath != '\0') {
    setenv("DOS_PATH", dosPath, 1);
  } else {
    unsetenv("DOS_PATH");
  }
  if (hostSearchPathSet) {
    setenv("PATH", hostSearchPath.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

// A host program: its tail split at blanks and tabs into its arguments; its exit code becomes
// the error level. A .COM or .EXE file needs no execute bit; a program without an extension
// (a host program) does.
void runProgram(Interpreter& interpreter, const std::string& dosPath, const std::string& hostPath,
                const std::string& tail) {
  if (hostPath.empty()) {
    runImageProgram(interpreter, dosPath, tail);
    return;
  }
  const std::string notAProgram = "Cannot run " + dosPath + ": not a program for this host";
  struct stat status;
  const bool dosProgramName = extensionOf(dosPath) == "COM" || extensionOf(dosPath) == "EXE";
  if (stat(hostPath.c_str(), &status) != 0 || ((status.st_mode & 0111) == 0 && !dosProgramName)) {
    printErrorLine(notAProgram);
    interpreter.errorLevel = 1;
    return;
  }
  const bool executable = (status.st_mode & 0111) != 0;
  uint32_t archiveStart = 0;
  const ProgramKind kind = dosProgramName || executable
                               ? programKind(hostPath, executable, &archiveStart)
                               : ProgramKind::hostProgram;
  if (kind == ProgramKind::dosProgramNoArchive) {
    printErrorLine("Cannot run " + dosPath + dosProgramRefused);
    interpreter.errorLevel = 1;
    return;
  }
  const bool throughExtractor = kind == ProgramKind::dosProgram || kind == ProgramKind::ownArchive;
  startProgram(interpreter, dosPath, hostPath,
               throughExtractor ? std::to_string(archiveStart) + ":" + hostPath : std::string(),
               executable, tail);
}

}  // namespace doscmd
