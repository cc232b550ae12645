// doscmd's interpreter: carries out command lines and batch files on the DOS layer.
#pragma once

#include <string>
#include <vector>

namespace doscmd {

struct Interpreter {
  int errorLevel = 0;          // the last program's exit code, 1 after a failed command
  bool echoOn = true;          // batch lines are shown (ECHO OFF stops it)
  bool exitRequested = false;  // EXIT was given
};

// Carries out one command line. Lines of a batch file (inBatch) are shown before they run
// unless they begin with "@" or ECHO is off; batchArguments are %0 to %9 there.
// Result: true when the line started a batch file, which ends the batch it stands in (as on DOS,
// where one batch file passes control to another).
bool runLine(Interpreter& interpreter, const std::string& line, bool inBatch,
             const std::vector<std::string>& batchArguments);

// The DOS prompt for the current directory, e.g. "C:\GAME>".
std::string prompt();

}  // namespace doscmd
