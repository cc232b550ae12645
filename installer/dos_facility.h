// What the installer asks of DOS: an environment lookup, and starting a program with a command
// tail and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace installer {

// The value of an environment variable, the name turned to upper case first (DOS keeps its
// names in upper case); a missing variable gives empty text.
std::string environmentValue(const char* name);

// The arguments a host program gets for a command tail: the tail split at blanks, no empty ones.
std::vector<std::string> tailArguments(const std::string& tail);

// Runs the host program at path with the command tail (at most 126 characters of it used) and
// waits until it has ended; its exit code is not looked at. False when the program cannot be
// started at all (an empty path, no such file, not a program), with the reason in *reason.
// The path is used whole: DOS kept 79 characters of it, but a host path is often longer, and a
// cut one would only name a program that is not there.
bool runProgram(const std::string& path, const std::string& tail, std::string* reason);

}  // namespace installer
