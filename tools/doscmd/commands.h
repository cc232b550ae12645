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
// A line to standard error (for messages of commands that never ran).
void printErrorLine(const std::string& text);
// Prints the message (unless empty) and sets the error level to 1; false.
bool failed(Interpreter& interpreter, const std::string& message);

// The words that are not switches ("/W").
std::vector<std::string> withoutSwitches(const std::vector<std::string>& words);

void makeDirectory(Interpreter& interpreter, const std::vector<std::string>& words);
void changeDirectory(Interpreter& interpreter, const std::vector<std::string>& words);
void changeDrive(Interpreter& interpreter, char letter);
void copyFiles(Interpreter& interpreter, const std::vector<std::string>& words);
void deleteFiles(Interpreter& interpreter, const std::vector<std::string>& words);
void listDirectory(Interpreter& interpreter, const std::vector<std::string>& words);
void typeFile(Interpreter& interpreter, const std::vector<std::string>& words);
void echo(Interpreter& interpreter, const std::string& text);
void setVariable(Interpreter& interpreter, const std::string& text);
void showVersion();
void clearScreen();
void pause();

// The program a command word names: as written when it has the extension .COM, .EXE or .BAT,
// else (no extension) with .COM, .EXE and .BAT in that order, and last as written (host
// programs carry no extension). False for any other extension and for names not found.
bool findProgram(const std::string& name, std::string* dosPath, std::string* hostPath);
bool isBatchName(const std::string& dosPath);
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
