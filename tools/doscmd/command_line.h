// One command line of doscmd taken apart the way the DOS command interpreter does it: the "@"
// that hides a batch line, the command word, the redirections, the rest of the line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace doscmd {

// DOS keeps at most this many characters of a command line (its buffer holds 128 bytes with
// the CR); the rest of a longer line is dropped.
constexpr size_t longestCommandLine = 127;

struct CommandLine {
  bool quiet = false;              // a leading "@": the batch line is not shown
  std::string name;                // the command word (DOS bytes as typed); empty for an empty line
  std::string arguments;           // the rest of the line without its redirections, as typed
  std::vector<std::string> words;  // arguments split at blanks and tabs
  std::string inputFile;           // "< NAME"
  std::string outputFile;          // "> NAME" or ">> NAME"
  bool appendOutput = false;       // ">>"
  bool redirectionMissingName = false;  // a "<", ">" or ">>" with no name behind it
};

// Takes one line (one part of a pipeline) apart; a trailing CR or LF is ignored. The command
// word ends at a blank, a tab or a redirection symbol. Redirections may stand anywhere, also in
// front of the command word, with or without blanks after the symbol; the last of each kind
// counts. Between double quotes in the arguments "<" and ">" are text. IF and FOR keep the whole
// rest of their line as text, which they hand on to the command they run.
CommandLine parseCommandLine(std::string_view line);

// The internal command a command word names, with what of the word follows it ("ECHO." is
// ECHO with ".", "MD\GAME" is MD with "\GAME", "DIR/W" is DIR with "/W"; the name may end at
// ".", "\", "/", "=", "," or ";"); empty when the word names no internal command.
std::string internalCommandName(const std::string& word, std::string* restOfWord);

// The words of a text, split at blanks and tabs (no empty ones).
std::vector<std::string> splitWords(std::string_view text);

// A batch file's parameters (%1 to %9) as DOS separates them: at blanks, tabs, ",", ";" and "=".
std::vector<std::string> splitParameters(std::string_view text);

// The commands of a pipeline: the line cut at each "|" that stands outside double quotes (one
// part when there is none; parts may be empty or blank).
std::vector<std::string> splitPipeline(std::string_view line);

// Upper case of ASCII letters only (DOS bytes 0x80-0xFF stay as they are).
std::string upperAscii(std::string_view text);

// The line cut to the characters DOS keeps of it (a trailing CR or LF is dropped first).
std::string cutToCommandLine(std::string_view line);

// What the line becomes once its replaceable parts are filled in: "%%" is "%", "%NAME%" the
// value of the environment variable NAME (nothing when it is not set; letters folded to upper
// case), and, when parameters is not null (a batch file), "%0" to "%9" its parameters. A lone
// "%" with no closing one is dropped in a batch file, as DOS drops it, and stays elsewhere.
std::string expandLine(const std::string& line, const std::vector<std::string>* parameters);

}  // namespace doscmd
