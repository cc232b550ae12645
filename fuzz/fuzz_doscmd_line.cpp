// doscmd's line parsing over any batch line: what it takes apart must be consistent, and the
// parts put back together must parse to the same parts. Only the parser runs: a fuzzed line
// carried out could start any host program.
//   - the command word, the redirection names and the words hold no blank, tab, "<" or ">";
//   - outside IF and FOR (which keep their whole line), the arguments hold no "<" or ">" outside
//   double quotes (every redirection was taken out);
//   - the words are the arguments split at blanks and tabs, none empty;
//   - the internal command that the command word names is a prefix of it, up to ".", "\", "/",
//     "=", "," or ";";
//   - the line rebuilt from the parts ("@", the redirections in front of the word, the word and
//     the arguments) parses to the same parts;
//   - the parts of a pipeline put back together with "|" are the line, and none holds a "|"
//     outside double quotes; the parameters hold no blank, tab, ",", ";" or "=".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"

namespace {

[[noreturn]] void finding(const char* what, const std::string& line) {
  std::fprintf(stderr, "doscmd parseCommandLine: %s for the line:", what);
  for (const char c : line) std::fprintf(stderr, " %02X", static_cast<uint8_t>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

bool holdsSeparator(const std::string& text) {
  return text.find_first_of(" \t<>") != std::string::npos;
}

bool sameParts(const doscmd::CommandLine& a, const doscmd::CommandLine& b) {
  return a.quiet == b.quiet && a.name == b.name && a.arguments == b.arguments &&
         a.words == b.words && a.inputFile == b.inputFile && a.outputFile == b.outputFile &&
         a.appendOutput == b.appendOutput && a.redirectionMissingName == b.redirectionMissingName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One line of a batch file: the reader splits the file at its line ends, so a CR or LF only
  // ever ends a line.
  std::string line(reinterpret_cast<const char*>(data), size);
  line = line.substr(0, line.find_first_of("\r\n"));
  if (size > line.size() && (size - line.size()) % 2 == 0) line += "\r\n";

  const doscmd::CommandLine parts = doscmd::parseCommandLine(line);
  std::string rest;
  const std::string internal = doscmd::internalCommandName(parts.name, &rest);
  const bool wholeLine = internal == "IF" || internal == "FOR";

  if (holdsSeparator(parts.name)) finding("a separator in the command word", line);
  if (holdsSeparator(parts.inputFile)) finding("a separator in the input name", line);
  if (holdsSeparator(parts.outputFile)) finding("a separator in the output name", line);
  if (!wholeLine) {
    bool quoted = false;
    for (const char c : parts.arguments) {
      if (c == '"') quoted = !quoted;
      if (!quoted && (c == '<' || c == '>')) finding("a redirection left in the arguments", line);
    }
  }
  if (parts.appendOutput && parts.outputFile.empty() && !parts.redirectionMissingName)
    finding("append without an output name", line);

  std::string joined;
  for (const std::string& word : parts.words) {
    if (word.empty() || word.find_first_of(" \t") != std::string::npos)
      finding("a word with a blank or an empty word", line);
    joined += word;
  }
  std::string squeezed;
  for (const char c : parts.arguments) {
    if (c != ' ' && c != '\t') squeezed += c;
  }
  if (joined != squeezed) finding("the words are not the arguments", line);

  if (!internal.empty()) {
    if (doscmd::upperAscii(parts.name.substr(0, internal.size())) != internal ||
        parts.name.substr(internal.size()) != rest)
      finding("the internal command is no prefix of the command word", line);
    if (!rest.empty() && std::string_view(".\\/=,;").find(rest[0]) == std::string_view::npos)
      finding("an internal command followed by a letter", line);
  }

  const std::vector<std::string> pipeline = doscmd::splitPipeline(line);
  std::string rejoined;
  for (const std::string& part : pipeline) {
    bool quoted = false;
    for (const char c : part) {
      if (c == '"') quoted = !quoted;
      if (c == '|' && !quoted) finding("a bar left in a part of the pipeline", line);
    }
    rejoined += (&part == &pipeline[0] ? "" : "|") + part;
  }
  if (rejoined != line) finding("the pipeline's parts are not the line", line);
  for (const std::string& parameter : doscmd::splitParameters(parts.arguments)) {
    if (parameter.empty() || parameter.find_first_of(" \t,;=") != std::string::npos)
      finding("a parameter with a separator", line);
  }

  // Put back together, the redirections in front of the word (where every command takes them,
  // and where a quote in the arguments cannot hide them). A line without a command word cannot
  // be rebuilt (its arguments would become the word), nor one whose redirection lacks its name.
  if (parts.name.empty() || parts.redirectionMissingName) return 0;
  std::string redirections;
  if (!parts.inputFile.empty()) redirections += "<" + parts.inputFile + " ";
  if (!parts.outputFile.empty()) {
    redirections += (parts.appendOutput ? ">>" : ">") + parts.outputFile + " ";
  }
  const std::string rebuilt =
      (parts.quiet ? "@" : "") + redirections + parts.name + parts.arguments;
  const doscmd::CommandLine again = doscmd::parseCommandLine(rebuilt);
  if (!sameParts(parts, again)) finding("the rebuilt line parses differently", line);
  return 0;
}
