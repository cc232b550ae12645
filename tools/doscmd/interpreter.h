// doscmd's interpreter: carries out command lines and batch files on the DOS layer.
#pragma once

#include <string>
#include <vector>

namespace doscmd {

// A batch file being carried out: its lines, where it stands, its parameters.
struct Batch {
  std::vector<std::string> lines;       // as read, each cut as DOS cuts command lines
  size_t next = 0;                      // the line to carry out next
  std::vector<std::string> parameters;  // %0 (the batch file's name as typed) and its words
  size_t shift = 0;                     // how often SHIFT moved %0 to %9 on
  bool chained = false;                 // another batch file takes its place: it ends
  struct Chain {
    std::string dosPath;
    std::string hostPath;
    std::vector<std::string> words;
  } chainTo;  // the batch file that takes its place
};

struct Interpreter {
  int errorLevel = 0;     // the last program's exit code (only a program's end sets it)
  bool echoOn = true;     // batch lines are shown (ECHO OFF stops it)
  bool breakOn = false;   // BREAK's state (shown, as this host checks for Ctrl-C anyway)
  bool verifyOn = false;  // VERIFY's state (shown; writes are not read back)
  int consoleSaved[3] = {-1, -1, -1};  // the console's descriptors while CTTY NUL holds
  bool exitRequested = false;          // EXIT was given
  Batch* batch = nullptr;              // the batch file being carried out, if any
  bool inFor = false;                  // a FOR's command is running (FOR cannot be nested)
  int batchDepth = 0;                  // batch files running, one inside the other through CALL
};

// Carries out one command line: a line of the current batch file when interpreter.batch is
// set (shown before it runs unless it begins with "@" or ECHO is off), else a /C command or a
// line typed at the prompt. The line is cut to DOS's length and its %-parts filled in first.
void runLine(Interpreter& interpreter, const std::string& line);

// The DOS prompt: what PROMPT sets ($P, $G, $N, $D, $T, $V, $_ and the rest), else the
// current directory and ">", e.g. "C:\GAME>".
std::string prompt();

// The current drive and directory as DOS spells it, e.g. "C:\GAME".
std::string currentDirectory();

}  // namespace doscmd
