// Programs that doscmd starts: found by their DOS path as DOS finds them, started with fork and
// exec (never through a shell), waited for.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "command_line.h"
#include "commands.h"
#include "dos.h"
#include "drives.h"
#include "file_names.h"
#include "process.h"

namespace doscmd {
namespace {

std::string extensionOf(const std::string& dosPath) {
  const std::string name = lastComponent(dosPath);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : upperAscii(name.substr(dot + 1));
}

bool isRegularFile(const std::string& dosPath, std::string* hostPath) {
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

}  // namespace

bool isBatchName(const std::string& dosPath) { return extensionOf(dosPath) == "BAT"; }

bool findProgram(const std::string& name, std::string* dosPath, std::string* hostPath) {
  if (isNullDevice(name)) return false;
  std::vector<std::string> candidates;
  const std::string extension = extensionOf(name);
  if (extension == "COM" || extension == "EXE" || extension == "BAT") {
    candidates.push_back(name);
  } else if (lastComponent(name).find('.') == std::string::npos) {
    candidates = {name + ".COM", name + ".EXE", name + ".BAT", name};
  }
  for (const std::string& candidate : candidates) {
    if (isRegularFile(candidate, hostPath)) {
      *dosPath = candidate;
      return true;
    }
  }
  return false;
}

// A host program: its tail split at blanks and tabs into its arguments; its exit code becomes
// the error level. A .COM or .EXE file needs no execute bit; a program without an extension
// (a host program) does.
void runProgram(Interpreter& interpreter, const std::string& dosPath, const std::string& hostPath,
                const std::string& tail) {
  const std::string notAProgram = "Cannot run " + dosPath + ": not a program for this host";
  struct stat status;
  const bool dosProgramName = extensionOf(dosPath) == "COM" || extensionOf(dosPath) == "EXE";
  if (stat(hostPath.c_str(), &status) != 0 ||
      ((status.st_mode & 0111) == 0 && !dosProgramName)) {
    printErrorLine(notAProgram);
    interpreter.errorLevel = 1;
    return;
  }
  const bool executable = (status.st_mode & 0111) != 0;
  std::string blanksOnly = tail;
  for (char& c : blanksOnly) {
    if (c == '\t') c = ' ';
  }
  std::vector<std::string> arguments = dos::argumentsFromCommandTail(blanksOnly);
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
    if (executable) {
      execv(hostPath.c_str(), argv.data());
    } else {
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

}  // namespace doscmd
