#include "install_run.h"

#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "temporary_drive.h"

namespace installRun {

namespace {

bool isProgram(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

bool passedOn(const char* entry) {
  // DOS names are upper case, but a variable of another case would map a drive as well.
  return strncasecmp(entry, "COMSPEC=", 8) != 0 && strncasecmp(entry, "DOS_DRIVE_", 10) != 0;
}

}  // namespace

bool findPrograms(Programs* programs, std::string* why) {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    *why = std::string("cannot find its own program file: ") + std::strerror(errno);
    return false;
  }
  std::string folder(self, static_cast<size_t>(length));
  folder.erase(folder.rfind('/') + 1);
  const std::pair<std::string*, const char*> wanted[] = {{&programs->install, "INSTALL"},
                                                         {&programs->doscmd, "doscmd"}};
  for (const auto& [path, name] : wanted) {
    *path = folder + name;
    if (isProgram(*path)) continue;
    const int besideError = errno;
    // The Debian package keeps the programs that are no commands in /usr/lib/zantor/.
    if (isProgram(folder + "../lib/zantor/" + name)) {
      *path = folder + "../lib/zantor/" + name;
      continue;
    }
    *why = "needs " + *path + " beside it: " + std::strerror(besideError);
    return false;
  }
  return true;
}

std::vector<std::string> installEnvironment(char** environment, const Programs& programs,
                                            const std::string& driveA, const std::string& driveC) {
  std::vector<std::string> result;
  for (char** entry = environment; *entry != nullptr; ++entry) {
    if (passedOn(*entry)) result.emplace_back(*entry);
  }
  result.push_back("COMSPEC=" + programs.doscmd);
  result.push_back("DOS_DRIVE_A=" + driveA);
  result.push_back("DOS_DRIVE_C=" + driveC);
  return result;
}

Outcome runInstall(const Programs& programs, const std::string& driveA, const std::string& driveC) {
  Outcome outcome;
  // Everything the child needs is made before the fork: after it, the child calls only
  // async-signal-safe functions.
  std::vector<std::string> environment = installEnvironment(environ, programs, driveA, driveC);
  std::vector<char*> environmentPointers;
  for (std::string& entry : environment) environmentPointers.push_back(entry.data());
  environmentPointers.push_back(nullptr);
  std::string program = programs.install;
  char* arguments[] = {program.data(), nullptr};

  temporaryDrive::childStarting();
  const pid_t child = fork();
  if (child == 0) {
    temporaryDrive::childSignalsReset();
    if (chdir(driveA.c_str()) == 0) execve(program.c_str(), arguments, environmentPointers.data());
    const char message[] = "install-brontelworth: cannot start INSTALL\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(127);
  }
  if (child < 0) {
    const int error = errno;
    temporaryDrive::childStarted(0);
    temporaryDrive::childEnded();
    outcome.why = std::string("cannot start INSTALL: ") + std::strerror(error);
    return outcome;
  }
  temporaryDrive::childStarted(child);
  outcome.started = true;
  // Waited for without reaping, so that a signal passed on meanwhile can only reach INSTALL,
  // never a process that took its number.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  outcome.forwardedSignal = temporaryDrive::childEnded();
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.endingSignal = WTERMSIG(status);
  return outcome;
}

}  // namespace installRun
