// doscmd's commands: the internal ones (MD, CD, COPY, DEL, ECHO, REM, TYPE, EXIT, a drive
// change), batch files, and host programs started with fork and exec (never through a shell).
//
// Messages are DOS's own texts. They go to standard output, so "> NUL" hides them too, except
// "Bad command or file name" and the not-a-program message, which go to standard error as the
// command that would have written to the redirection never ran.
#include "interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "command_line.h"
#include "dos.h"
#include "drives.h"
#include "process.h"

namespace doscmd {
namespace {

constexpr char lineEnd[] = "\r\n";

void print(const std::string& text) {
  for (const char c : text) dos::dosWriteCharacter(static_cast<uint8_t>(c));
}

void printLine(const std::string& text) {
  print(text);
  print(lineEnd);
}

void printErrorLine(const std::string& text) {
  const std::string line = text + lineEnd;
  uint16_t written;
  dos::dosWriteFile(2, line.data(), static_cast<uint16_t>(line.size()), &written);
}

bool failed(Interpreter& interpreter, const std::string& message) {
  if (!message.empty()) printLine(message);
  interpreter.errorLevel = 1;
  return false;
}

bool isNullDevice(const std::string& name) {
  std::string base = name;
  const size_t slash = base.find_last_of("\\/:");
  if (slash != std::string::npos && !(slash + 1 == base.size() && base[slash] == ':')) {
    base = base.substr(slash + 1);
  }
  if (!base.empty() && base.back() == ':') base.pop_back();
  const size_t dot = base.find('.');
  return upperAscii(base.substr(0, dot)) == "NUL";
}

bool isConsoleDevice(const std::string& name) {
  std::string base = upperAscii(name);
  if (!base.empty() && base.back() == ':') base.pop_back();
  return base == "CON";
}

// The standard input and output of one command, redirected and put back.
struct Redirection {
  int savedInput = -1;
  int savedOutput = -1;
};

int openRedirectionFile(const std::string& name, int flags) {
  if (isNullDevice(name)) return open("/dev/null", flags | O_CLOEXEC);
  std::string hostPath;
  if (dos::dosPathToHostPath(name.c_str(), &hostPath) != 0) return -1;
  struct stat status;
  if ((flags & O_ACCMODE) != O_RDONLY && stat(hostPath.c_str(), &status) == 0 &&
      (S_ISDIR(status.st_mode) || (status.st_mode & S_IWUSR) == 0)) {
    return -1;
  }
  return open(hostPath.c_str(), flags | O_CLOEXEC, 0666);
}

bool redirect(Interpreter& interpreter, const CommandLine& command, Redirection* saved) {
  if (command.redirectionMissingName) return failed(interpreter, "Syntax error");
  dos::dosFlushConsole();
  if (!command.inputFile.empty() && !isConsoleDevice(command.inputFile)) {
    const int input = openRedirectionFile(command.inputFile, O_RDONLY);
    if (input < 0) return failed(interpreter, "File not found");
    saved->savedInput = fcntl(0, F_DUPFD_CLOEXEC, 10);
    dup2(input, 0);
    close(input);
  }
  if (!command.outputFile.empty() && !isConsoleDevice(command.outputFile)) {
    const int output = openRedirectionFile(
        command.outputFile, O_WRONLY | O_CREAT | (command.appendOutput ? O_APPEND : O_TRUNC));
    if (output < 0) {
      if (saved->savedInput >= 0) {
        dup2(saved->savedInput, 0);
        close(saved->savedInput);
        saved->savedInput = -1;
      }
      return failed(interpreter, "File creation error");
    }
    saved->savedOutput = fcntl(1, F_DUPFD_CLOEXEC, 10);
    dup2(output, 1);
    close(output);
  }
  return true;
}

void restore(Redirection* saved) {
  dos::dosFlushConsole();
  if (saved->savedInput >= 0) {
    dup2(saved->savedInput, 0);
    close(saved->savedInput);
  }
  if (saved->savedOutput >= 0) {
    dup2(saved->savedOutput, 1);
    close(saved->savedOutput);
  }
  *saved = {};
}

bool statHost(const std::string& dosPath, std::string* hostPath, struct stat* status) {
  return dos::dosPathToHostPath(dosPath.c_str(), hostPath) == 0 &&
         stat(hostPath->c_str(), status) == 0;
}

std::string lastComponent(const std::string& dosPath) {
  const size_t cut = dosPath.find_last_of("\\/:");
  return cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
}

std::vector<std::string> withoutSwitches(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  for (const std::string& word : words) {
    if (word[0] != '/') kept.push_back(word);
  }
  return kept;
}

void makeDirectory(Interpreter& interpreter, const std::vector<std::string>& words) {
  if (words.empty()) {
    failed(interpreter, "Required parameter missing");
    return;
  }
  const uint16_t error = dos::dosMakeDirectory(words[0].c_str());
  if (error == dos::errorInvalidDrive) {
    failed(interpreter, "Invalid drive");
  } else if (error != 0) {
    failed(interpreter, "Unable to create directory");
  }
}

void changeDirectory(Interpreter& interpreter, const std::vector<std::string>& words) {
  if (words.empty()) {
    const std::string shown = prompt();
    printLine(shown.substr(0, shown.size() - 1));
    return;
  }
  const uint16_t error = dos::dosSetCurrentDirectory(words[0].c_str());
  if (error == dos::errorInvalidDrive) {
    failed(interpreter, "Invalid drive");
  } else if (error != 0) {
    failed(interpreter, "Invalid directory");
  }
}

void changeDrive(Interpreter& interpreter, char letter) {
  const std::string folder = dos::driveFolder(letter);
  if (folder.empty()) {
    failed(interpreter, "Invalid drive");
    return;
  }
  const char path[] = {letter, ':', '.', '\0'};
  if (dos::dosSetCurrentDirectory(path) != 0) {
    failed(interpreter, "Invalid drive");
  }
}

void deleteFile(Interpreter& interpreter, const std::vector<std::string>& words) {
  const std::vector<std::string> names = withoutSwitches(words);
  if (names.empty()) {
    failed(interpreter, "Required parameter missing");
    return;
  }
  switch (dos::dosDeleteFile(names[0].c_str())) {
    case dos::errorNone: break;
    case dos::errorFileNotFound: failed(interpreter, "File not found"); break;
    case dos::errorPathNotFound: failed(interpreter, "Path not found"); break;
    case dos::errorInvalidDrive: failed(interpreter, "Invalid drive"); break;
    default: failed(interpreter, "Access denied"); break;
  }
}

// COPY SOURCE [DESTINATION]: one file; a destination that is a directory (or none: the current
// one) gets the source's name. The copy keeps the source's permission bits and times.
void copyFile(Interpreter& interpreter, const std::vector<std::string>& words) {
  const std::string noneCopied = "        0 file(s) copied";
  const std::vector<std::string> names = withoutSwitches(words);
  if (names.empty()) {
    failed(interpreter, "Required parameter missing");
    return;
  }
  const std::string& source = names[0];
  std::string sourceHost;
  struct stat sourceStatus;
  const uint16_t sourceError = dos::dosPathToHostPath(source.c_str(), &sourceHost);
  if (sourceError == dos::errorInvalidDrive) {
    failed(interpreter, "Invalid drive");
    printLine(noneCopied);
    return;
  }
  if (sourceError != 0 || stat(sourceHost.c_str(), &sourceStatus) != 0 ||
      S_ISDIR(sourceStatus.st_mode)) {
    failed(interpreter, "File not found - " + source);
    printLine(noneCopied);
    return;
  }
  std::string target = names.size() > 1 ? names[1] : std::string();
  std::string targetHost;
  struct stat targetStatus;
  const char last = target.empty() ? '\0' : target.back();
  if (target.empty() || last == '\\' || last == '/' || last == ':' ||
      (statHost(target, &targetHost, &targetStatus) && S_ISDIR(targetStatus.st_mode))) {
    if (!target.empty() && last != '\\' && last != '/' && last != ':') target += '\\';
    target += lastComponent(source);
  }
  if (statHost(target, &targetHost, &targetStatus) && targetStatus.st_dev == sourceStatus.st_dev &&
      targetStatus.st_ino == sourceStatus.st_ino) {
    failed(interpreter, "File cannot be copied onto itself");
    printLine(noneCopied);
    return;
  }

  uint16_t in;
  if (dos::dosOpenFile(source.c_str(), 0, &in) != 0) {
    failed(interpreter, "File not found - " + source);
    printLine(noneCopied);
    return;
  }
  uint16_t out;
  const uint16_t createError = dos::dosCreateFile(target.c_str(), 0, &out);
  if (createError != 0) {
    dos::dosCloseFile(in);
    failed(interpreter, createError == dos::errorAccessDenied   ? "Access denied"
                        : createError == dos::errorInvalidDrive ? "Invalid drive"
                                                                : "File creation error");
    printLine(noneCopied);
    return;
  }
  static uint8_t buffer[32768];
  bool complete = true;
  for (;;) {
    uint16_t got = 0;
    if (dos::dosReadFile(in, buffer, sizeof buffer, &got) != 0) {
      complete = false;
      break;
    }
    if (got == 0) break;
    uint16_t put = 0;
    if (dos::dosWriteFile(out, buffer, got, &put) != 0 || put != got) {
      complete = false;
      break;
    }
  }
  dos::dosCloseFile(in);
  dos::dosCloseFile(out);
  if (!complete) {
    dos::dosDeleteFile(target.c_str());
    failed(interpreter, "Insufficient disk space");
    printLine(noneCopied);
    return;
  }
  dos::dosPathToHostPath(target.c_str(), &targetHost);
  chmod(targetHost.c_str(), sourceStatus.st_mode & 07777);
  const struct timespec times[2] = {sourceStatus.st_atim, sourceStatus.st_mtim};
  utimensat(AT_FDCWD, targetHost.c_str(), times, 0);
  printLine("        1 file(s) copied");
}

void typeFile(Interpreter& interpreter, const std::vector<std::string>& words) {
  if (words.empty()) {
    failed(interpreter, "Required parameter missing");
    return;
  }
  uint16_t handle;
  if (dos::dosOpenFile(words[0].c_str(), 0, &handle) != 0) {
    failed(interpreter, "File not found - " + words[0]);
    return;
  }
  static uint8_t buffer[32768];
  uint16_t got = 0;
  while (dos::dosReadFile(handle, buffer, sizeof buffer, &got) == 0 && got > 0) {
    for (uint16_t i = 0; i < got; ++i) {
      if (buffer[i] == 0x1A) {  // end of text
        got = 0;
        break;
      }
      dos::dosWriteCharacter(buffer[i]);
    }
    if (got == 0) break;
  }
  dos::dosCloseFile(handle);
}

// ECHO text, ECHO. (blank line), ECHO ON / ECHO OFF, ECHO alone (the state).
void echo(Interpreter& interpreter, const std::string& text) {
  size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
  if (first == text.size() && (text.empty() || text[0] != '.')) {
    printLine(interpreter.echoOn ? "ECHO is on" : "ECHO is off");
    return;
  }
  const std::string word = upperAscii(text.substr(first));
  if (text[0] != '.' && (word == "ON" || word == "OFF")) {
    interpreter.echoOn = word == "ON";
    return;
  }
  printLine(text.substr(1));
}

bool hasExtension(const std::string& dosPath) {
  return lastComponent(dosPath).find('.') != std::string::npos;
}

bool isBatchName(const std::string& dosPath) {
  const std::string name = upperAscii(lastComponent(dosPath));
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".BAT") == 0;
}

// The program a command word names: as written when it has an extension, else with .COM, .EXE
// and .BAT in that order, and last as written (host programs carry no extension).
bool findProgram(const std::string& name, std::string* dosPath, std::string* hostPath) {
  std::vector<std::string> candidates;
  if (hasExtension(name)) {
    candidates.push_back(name);
  } else {
    candidates = {name + ".COM", name + ".EXE", name + ".BAT", name};
  }
  for (const std::string& candidate : candidates) {
    struct stat status;
    if (statHost(candidate, hostPath, &status) && S_ISREG(status.st_mode)) {
      *dosPath = candidate;
      return true;
    }
  }
  return false;
}

std::string substituteBatchParameters(const std::string& line,
                                      const std::vector<std::string>& arguments) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%' || i + 1 >= line.size()) {
      out += line[i];
      continue;
    }
    const char next = line[i + 1];
    if (next == '%') {
      out += '%';
      ++i;
    } else if (next >= '0' && next <= '9') {
      const size_t index = static_cast<size_t>(next - '0');
      if (index < arguments.size()) out += arguments[index];
      ++i;
    } else {
      const size_t close = line.find('%', i + 1);
      if (close == std::string::npos) {
        out += '%';
        continue;
      }
      const std::string name = upperAscii(line.substr(i + 1, close - i - 1));
      const char* value = getenv(name.c_str());
      if (value != nullptr) out += dos::utf8ToDosBytes(value);
      i = close;
    }
  }
  return out;
}

void runBatch(Interpreter& interpreter, const std::string& dosPath, const std::string& hostPath,
              const std::vector<std::string>& words) {
  // The whole file is read first and closed, so the programs it starts do not inherit it.
  std::string content;
  {
    std::ifstream file(hostPath, std::ios::binary);
    if (!file) {
      failed(interpreter, "Batch file missing");
      return;
    }
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> arguments = {dosPath};
  arguments.insert(arguments.end(), words.begin(), words.end());
  size_t at = 0;
  while (at < content.size() && !interpreter.exitRequested) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(at, end - at);
    at = end + 1;
    const size_t stop = line.find('\x1A');
    const bool lastLine = stop != std::string::npos;
    if (lastLine) line.resize(stop);
    if (runLine(interpreter, line, true, arguments)) return;
    if (lastLine) return;
  }
}

// A host program: started with fork and exec, its tail split at blanks into its arguments,
// waited for; its exit code becomes the error level.
void runProgram(Interpreter& interpreter, const std::string& dosPath, const std::string& hostPath,
                const std::string& tail) {
  struct stat status;
  if (stat(hostPath.c_str(), &status) != 0 || (status.st_mode & 0111) == 0) {
    printErrorLine("Cannot run " + dosPath + ": not a program for this host");
    interpreter.errorLevel = 1;
    return;
  }
  std::vector<std::string> arguments = dos::argumentsFromCommandTail(tail);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(hostPath.c_str()));
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    failed(interpreter, "Insufficient memory");
    return;
  }
  dos::dosFlushConsole();
  const pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    failed(interpreter, "Insufficient memory");
    return;
  }
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);  // the DOS layer ignores it for doscmd, not for the programs
    execv(hostPath.c_str(), argv.data());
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
    printErrorLine("Cannot run " + dosPath + ": not a program for this host");
    interpreter.errorLevel = 1;
    return;
  }
  if (WIFEXITED(waitStatus)) {
    interpreter.errorLevel = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    interpreter.errorLevel = (128 + WTERMSIG(waitStatus)) & 0xFF;
  }
}

bool isDriveChange(const std::string& name) {
  return name.size() == 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

}  // namespace

std::string prompt() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return ">";
  std::string dosPath;
  if (!dos::hostPathToDosPath(cwd, &dosPath)) dosPath = dos::utf8ToDosBytes(cwd);
  return dosPath + ">";
}

bool runLine(Interpreter& interpreter, const std::string& rawLine, bool inBatch,
             const std::vector<std::string>& batchArguments) {
  const std::string line = inBatch ? substituteBatchParameters(rawLine, batchArguments) : rawLine;
  const CommandLine command = parseCommandLine(line);
  if (inBatch && !command.quiet && interpreter.echoOn && !command.name.empty()) {
    std::string shown = line;
    while (!shown.empty() && (shown.back() == '\r' || shown.back() == '\n')) shown.pop_back();
    print(lineEnd);
    printLine(prompt() + shown);
  }
  if (command.name.empty() && command.inputFile.empty() && command.outputFile.empty()) return false;

  std::string restOfWord;
  const std::string internal = internalCommandName(command.name, &restOfWord);
  if (internal == "REM") return false;

  Redirection saved;
  if (!redirect(interpreter, command, &saved)) return false;
  bool startedBatch = false;
  const std::string argumentText = restOfWord + command.arguments;
  const std::vector<std::string> words = splitWords(argumentText);
  if (internal == "MD" || internal == "MKDIR") {
    makeDirectory(interpreter, words);
  } else if (internal == "CD" || internal == "CHDIR") {
    changeDirectory(interpreter, words);
  } else if (internal == "COPY") {
    copyFile(interpreter, words);
  } else if (internal == "DEL" || internal == "ERASE") {
    deleteFile(interpreter, words);
  } else if (internal == "ECHO") {
    echo(interpreter, argumentText);
  } else if (internal == "TYPE") {
    typeFile(interpreter, words);
  } else if (internal == "EXIT") {
    interpreter.exitRequested = true;
  } else if (isDriveChange(command.name)) {
    changeDrive(interpreter, command.name[0]);
  } else if (!command.name.empty()) {
    std::string dosPath;
    std::string hostPath;
    if (!findProgram(command.name, &dosPath, &hostPath)) {
      printErrorLine("Bad command or file name");
      interpreter.errorLevel = 1;
    } else if (isBatchName(dosPath)) {
      runBatch(interpreter, dosPath, hostPath, command.words);
      startedBatch = true;
    } else {
      runProgram(interpreter, dosPath, hostPath, command.arguments);
    }
  }
  restore(&saved);
  return startedBatch;
}

}  // namespace doscmd
