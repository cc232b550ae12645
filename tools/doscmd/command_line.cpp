#include "command_line.h"

#include <cstdlib>

#include "drives.h"

namespace doscmd {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool endsWord(char c) { return isBlank(c) || c == '<' || c == '>'; }

constexpr const char* internalCommands[] = {
    "MD",    "MKDIR",  "CD",  "CHDIR", "COPY",   "DEL", "ERASE",    "ECHO", "REM",
    "TYPE",  "EXIT",   "DIR", "VER",   "SET",    "CLS", "PAUSE",    "GOTO", "IF",
    "SHIFT", "CALL",   "FOR", "REN",   "RENAME", "RD",  "RMDIR",    "PATH", "PROMPT",
    "BREAK", "VERIFY", "VOL", "DATE",  "TIME",   "LH",  "LOADHIGH", "CTTY"};

// The commands whose whole rest of the line is their text: the command that IF and FOR carry
// out, whose redirections are that command's own. (REM's redirections are taken, as DOS takes
// them: "REM > F" makes an empty F.)
bool keepsWholeLine(const std::string& internal) { return internal == "IF" || internal == "FOR"; }

// What may follow an internal command's name in its word, as DOS ends the name there: "ECHO.",
// "CD\", "CD..", "DIR/W", "PATH=C:\DOS", "ECHO,".
bool endsCommandName(char c) {
  return c == '.' || c == '\\' || c == '/' || c == '=' || c == ',' || c == ';';
}

// One redirection at line[at] ('<' or '>'), taken into command; at ends behind its name.
void takeRedirection(std::string_view line, size_t* at, CommandLine* command) {
  const char c = line[*at];
  bool append = false;
  ++*at;
  // Only ">" doubles. In "<<A" the second "<" ends an empty name, which sets
  // redirectionMissingName, and is then taken as a redirection of its own from A.
  if (c == '>' && *at < line.size() && line[*at] == '>') {
    append = true;
    ++*at;
  }
  while (*at < line.size() && isBlank(line[*at])) ++*at;
  const size_t fileStart = *at;
  while (*at < line.size() && !endsWord(line[*at])) ++*at;
  const std::string file(line.substr(fileStart, *at - fileStart));
  // Not cleared again, even when a later redirection does have a name.
  if (file.empty()) command->redirectionMissingName = true;
  if (c == '<') {
    command->inputFile = file;
  } else {
    command->outputFile = file;
    // Set with each output name, so ">>A >B" ends with B and no appending.
    command->appendOutput = append;
  }
}

}  // namespace

std::string upperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Independent of the locale; where char is signed, bytes from 0x80 are negative and fall
    // outside the range.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper;
}

std::string internalCommandName(const std::string& word, std::string* restOfWord) {
  size_t letters = 0;
  while (letters < word.size() && ((word[letters] >= 'A' && word[letters] <= 'Z') ||
                                   (word[letters] >= 'a' && word[letters] <= 'z'))) {
    ++letters;
  }
  if (letters < word.size() && !endsCommandName(word[letters])) return {};
  const std::string name = upperAscii(word.substr(0, letters));
  for (const char* command : internalCommands) {
    if (name == command) {
      *restOfWord = word.substr(letters);
      return name;
    }
  }
  return {};
}

std::string cutToCommandLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // The line end is already gone and does not count: 127 characters with CR LF stay whole, 130
  // lose their last three.
  if (line.size() > longestCommandLine) line = line.substr(0, longestCommandLine);
  return std::string(line);
}

CommandLine parseCommandLine(std::string_view line) {
  CommandLine command;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  size_t at = 0;
  while (at < line.size() && isBlank(line[at])) ++at;
  // The "@" and redirections in front of the command word, in any order.
  for (;;) {
    if (at < line.size() && line[at] == '@' && !command.quiet) {
      command.quiet = true;
      ++at;
    } else if (at < line.size() && (line[at] == '<' || line[at] == '>')) {
      takeRedirection(line, &at, &command);
    } else {
      break;
    }
    while (at < line.size() && isBlank(line[at])) ++at;
  }
  const size_t nameStart = at;
  while (at < line.size() && !endsWord(line[at])) ++at;
  command.name = std::string(line.substr(nameStart, at - nameStart));

  std::string rest;
  std::string restOfWord;
  if (keepsWholeLine(internalCommandName(command.name, &restOfWord))) {
    rest = std::string(line.substr(at));
  } else {
    // Between double quotes "<" and ">" are text, as DOS reads them ("ECHO "a>b"").
    bool quoted = false;
    while (at < line.size()) {
      if (!quoted && (line[at] == '<' || line[at] == '>')) {
        takeRedirection(line, &at, &command);
      } else {
        if (line[at] == '"') quoted = !quoted;
        rest += line[at++];
      }
    }
  }
  command.arguments = rest;
  command.words = splitWords(rest);
  return command;
}

std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (isBlank(c)) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word has no blank behind it to store it in the loop.
  if (!word.empty()) words.push_back(word);
  return words;
}

std::vector<std::string> splitParameters(std::string_view text) {
  std::string blanked(text);
  for (char& c : blanked) {
    if (c == ',' || c == ';' || c == '=') c = ' ';
  }
  return splitWords(blanked);
}

std::vector<std::string> splitPipeline(std::string_view line) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == '|' && !quoted) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::string expandLine(const std::string& line, const std::vector<std::string>* parameters) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      out += line[i];
      continue;
    }
    if (i + 1 >= line.size()) {
      if (parameters == nullptr) out += '%';  // a "%" that ends a batch line is dropped
      continue;
    }
    const char next = line[i + 1];
    if (next == '%') {
      out += '%';
      ++i;
    } else if (next >= '0' && next <= '9') {
      const size_t index = static_cast<size_t>(next - '0');
      if (parameters == nullptr) {
        out += line.substr(i, 2);  // no batch file: no parameters to fill in
      } else if (index < parameters->size()) {
        out += (*parameters)[index];
      }
      ++i;
    } else {
      const size_t close = line.find('%', i + 1);
      if (close == std::string::npos) {
        // A lone "%" in a batch line is dropped ("100%" is "100"); typed, it stays.
        if (parameters == nullptr) out += '%';
        continue;
      }
      const std::string name = upperAscii(line.substr(i + 1, close - i - 1));
      const char* value = getenv(name.c_str());
      if (value != nullptr) out += dos::utf8ToDosBytes(value);
      i = close;
    }
  }
  return out;
}

}  // namespace doscmd
