// Command tails and host arguments, for the host tools that start programs (doscmd).
//
// A program's command tail is its host arguments joined with single blanks, ended by CR. Host
// arguments are UTF-8; the tail holds DOS bytes, so each argument's characters become code page
// 437 bytes where the page has them (other bytes pass as they are). A program that starts
// another splits the tail at blanks into the child's arguments (no empty ones), each turned back
// into UTF-8, so the child rebuilds the same tail.
#pragma once

#include <string>
#include <vector>

namespace dos {

// The command tail (without its CR) of these host arguments.
std::string commandTailFromArguments(const std::vector<std::string>& arguments);

// The host arguments that carry this tail (text up to a CR or the end).
std::vector<std::string> argumentsFromCommandTail(const std::string& tail);

}  // namespace dos
