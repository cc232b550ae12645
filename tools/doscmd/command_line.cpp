#include "command_line.h"

namespace doscmd {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool endsWord(char c) { return isBlank(c) || c == '<' || c == '>'; }

constexpr const char* internalCommands[] = {"MD",    "MKDIR", "CD",  "CHDIR", "COPY", "DEL",
                                            "ERASE", "ECHO",  "REM", "TYPE",  "EXIT"};

}  // namespace

std::string upperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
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
  if (letters < word.size() && word[letters] != '.' && word[letters] != '\\') return {};
  const std::string name = upperAscii(word.substr(0, letters));
  for (const char* command : internalCommands) {
    if (name == command) {
      *restOfWord = word.substr(letters);
      return name;
    }
  }
  return {};
}

CommandLine parseCommandLine(std::string_view line) {
  CommandLine command;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  size_t at = 0;
  while (at < line.size() && isBlank(line[at])) ++at;
  if (at < line.size() && line[at] == '@') {
    command.quiet = true;
    ++at;
    while (at < line.size() && isBlank(line[at])) ++at;
  }
  const size_t nameStart = at;
  while (at < line.size() && !endsWord(line[at])) ++at;
  command.name = std::string(line.substr(nameStart, at - nameStart));

  std::string rest;
  std::string restOfWord;
  if (internalCommandName(command.name, &restOfWord) == "REM") {
    rest = std::string(line.substr(at));
  } else {
    while (at < line.size()) {
      const char c = line[at];
      if (c != '<' && c != '>') {
        rest += c;
        ++at;
        continue;
      }
      bool append = false;
      ++at;
      if (c == '>' && at < line.size() && line[at] == '>') {
        append = true;
        ++at;
      }
      while (at < line.size() && isBlank(line[at])) ++at;
      const size_t fileStart = at;
      while (at < line.size() && !endsWord(line[at])) ++at;
      const std::string file(line.substr(fileStart, at - fileStart));
      if (file.empty()) command.redirectionMissingName = true;
      if (c == '<') {
        command.inputFile = file;
      } else {
        command.outputFile = file;
        command.appendOutput = append;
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
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace doscmd
