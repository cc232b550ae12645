// doscmd, the command interpreter for DOS batch files on this host. "/C COMMAND" carries out
// one command and ends with its error level; with no "/C" it reads commands from standard input
// (showing a prompt on a terminal) until its end or EXIT.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "dos.h"
#include "interpreter.h"

namespace {

const char usage[] =
    "Carries out DOS commands and batch files on this host.\r\n"
    "\r\n"
    "DOSCMD [/C command]\r\n"
    "\r\n"
    "  /C command   carries out the command and ends with its error level\r\n"
    "  /?, --help   shows this text\r\n"
    "  --version    shows the version\r\n"
    "\r\n"
    "Without /C, commands are read from standard input (with a prompt on a terminal) until\r\n"
    "EXIT or the end of the input. Drives are the folders (or FAT images, read-only) that\r\n"
    "DOS_DRIVE_A to DOS_DRIVE_Z name. Internal commands: BREAK CALL CD CLS COPY CTTY DATE\r\n"
    "DEL DIR ECHO EXIT FOR GOTO IF LH MD PATH PAUSE PROMPT RD REM REN SET SHIFT TIME TYPE\r\n"
    "VER VERIFY VOL; COMMAND /C (or %COMSPEC% /C) starts a second interpreter; any other\r\n"
    "command word is a program or batch file (.COM, .EXE, .BAT), looked for in the current\r\n"
    "directory, then in the DOS search path PATH, which starts as DOS_PATH. \"A | B\" runs\r\n"
    "A, then B with A's output as its input. DATE and TIME leave the host's clock as it is.\r\n"
    "Messages go to standard error; only a program's end sets the error level.\r\n"
    "A DOS self-extracting program runs through the extractor 1ZANTOR beside doscmd.\r\n";

}  // namespace

int main(int argc, char** argv) {
  dos::dosStartProgram(argc, argv);
  std::string tail = dos::dosCommandTail();
  if (!tail.empty() && tail.back() == '\r') tail.pop_back();
  size_t at = tail.find_first_not_of(" \t");
  if (at == std::string::npos) at = tail.size();
  const std::string first = tail.substr(at, tail.find_first_of(" \t", at) - at);

  if (first == "/?" || first == "--help") {
    doscmd::print(usage);
    dos::dosTerminate(0);
  }
  if (first == "--version") {
    doscmd::print("doscmd " DOSCMD_VERSION "\r\n");
    dos::dosTerminate(0);
  }
  doscmd::setUpSearchPath();
  // As COMMAND.COM names itself in COMSPEC when nothing else does, so "%COMSPEC% /C" works and
  // the programs it starts find it.
  if (getenv("COMSPEC") == nullptr) {
    char self[PATH_MAX];
    if (realpath("/proc/self/exe", self) != nullptr) setenv("COMSPEC", self, 1);
  }
  doscmd::Interpreter interpreter;
  if (tail.size() >= at + 2 && tail[at] == '/' && (tail[at + 1] == 'C' || tail[at + 1] == 'c')) {
    doscmd::runLine(interpreter, tail.substr(at + 2));
    dos::dosTerminate(static_cast<uint8_t>(interpreter.errorLevel));
  }

  const bool interactive = isatty(0);
  std::string line;
  while (!interpreter.exitRequested) {
    if (interactive) doscmd::print("\r\n" + doscmd::prompt());
    if (!doscmd::readPromptLine(&line)) break;
    doscmd::runLine(interpreter, line);
  }
  dos::dosTerminate(static_cast<uint8_t>(interpreter.errorLevel));
}
