// doscmd, the command interpreter for DOS batch files on this host. "/C COMMAND" carries out
// one command and ends with its error level; with no "/C" it reads commands from standard input
// (showing a prompt on a terminal) until its end or EXIT.
#include <unistd.h>

#include <string>

#include "dos.h"
#include "interpreter.h"

int main(int argc, char** argv) {
  dos::dosStartProgram(argc, argv);
  std::string tail = dos::dosCommandTail();
  if (!tail.empty() && tail.back() == '\r') tail.pop_back();
  size_t at = tail.find_first_not_of(" \t");
  if (at == std::string::npos) at = tail.size();

  doscmd::Interpreter interpreter;
  if (tail.size() >= at + 2 && tail[at] == '/' && (tail[at + 1] == 'C' || tail[at + 1] == 'c')) {
    doscmd::runLine(interpreter, tail.substr(at + 2), false, {});
    dos::dosTerminate(static_cast<uint8_t>(interpreter.errorLevel));
  }

  const bool interactive = isatty(0);
  std::string line;
  while (!interpreter.exitRequested) {
    if (interactive) {
      for (const char c : "\r\n" + doscmd::prompt())
        dos::dosWriteCharacter(static_cast<uint8_t>(c));
    }
    dos::dosFlushConsole();
    line.clear();
    char c;
    ssize_t got;
    while ((got = read(0, &c, 1)) == 1 && c != '\n') line += c;
    if (got != 1 && line.empty()) break;
    doscmd::runLine(interpreter, line, false, {});
  }
  dos::dosTerminate(static_cast<uint8_t>(interpreter.errorLevel));
}
