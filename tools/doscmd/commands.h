// The pieces of doscmd's interpreter that its files share: console output, DOS's failure
// report, the internal commands (internal_commands.cpp), programs (programs.cpp) and the keys
// and lines read from the user (user_input.cpp).
#pragma once

#include <string>
#include <vector>

#include "interpreter.h"

namespace doscmd {

// DOS bytes to standard output through the DOS layer's console, with a CR LF for a line.
void print(const std::string& text);
void printLine(const std::string& text);
// A line to standard error, where DOS's command interpreter writes its messages (what was
// written to standard output is out first).
void printErrorLine(const std::string& text);
// Writes the message (unless empty) to standard error; false. The error level stays: only a
// program's end sets it.
bool failed(const std::string& message);

// The words that are not switches ("/W").
std::vector<std::string> withoutSwitches(const std::vector<std::string>& words);

void makeDirectory(const std::vector<std::string>& words);
void changeDirectory(const std::vector<std::string>& words);
void changeDrive(char letter);
void copyFiles(const std::vector<std::string>& words);
void deleteFiles(const std::vector<std::string>& words);
void listDirectory(const std::vector<std::string>& words);
void typeFile(const std::vector<std::string>& words);
void echo(Interpreter& interpreter, const std::string& text);
void setVariable(const std::string& text);
void renameFiles(const std::vector<std::string>& words);
void removeDirectory(const std::vector<std::string>& words);
void showVersion();
// "DOS Version 5.00", as VER and the prompt's $V show it.
std::string versionText();

// system_commands.cpp: PATH, PROMPT, BREAK and VERIFY, VOL, DATE and TIME.
void searchPathCommand(const std::string& text);
void promptCommand(const std::string& text);
void onOffCommand(const char* name, const std::vector<std::string>& words, bool* state);
void showVolume(const std::vector<std::string>& words);
void dateCommand(const std::vector<std::string>& words);
void timeCommand(const std::vector<std::string>& words);
// The host's date and time as DOS shows them: "Sat 01-04-2025", " 3:07:12.34p".
std::string currentDateText();
std::string currentTimeText();

void clearScreen();
void pause();

// The program a command word names: as written when it has the extension .COM, .EXE or .BAT,
// else (no extension) with .COM, .EXE and .BAT in that order, and last as written (host
// programs carry no extension). A name without a drive or directory is looked for in the
// current directory, then in each directory of the DOS search path (PATH) in turn. False for
// any other extension and for names not found.
bool findProgram(const std::string& name, std::string* dosPath, std::string* hostPath);
bool isBatchName(const std::string& dosPath);
// At start: the DOS search path PATH becomes what DOS_PATH says (none when it is not set), and
// the host's PATH is kept for the host programs doscmd starts.
void setUpSearchPath();
// In a child about to run a host program: the host's PATH back in its environment, and the DOS
// search path in DOS_PATH, so that a doscmd it starts searches the same DOS path.
void useHostSearchPath();
// Starts the program with the command tail and waits for it; its exit code is the error level.
void runProgram(Interpreter& interpreter, const std::string& dosPath, const std::string& hostPath,
                const std::string& tail);

// One key from standard input without echo (a terminal is read without Enter); -1 at its end.
int readKey();
// One line typed at the prompt. On a terminal the line is edited here: Backspace removes a
// character, keys that arrive as escape sequences are dropped, Ctrl-C drops the line, Ctrl-D on
// an empty line ends the input. False at the end of input.
bool readPromptLine(std::string* line);

}  // namespace doscmd
