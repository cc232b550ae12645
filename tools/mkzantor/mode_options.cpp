/*
 * Turns command-line words and options into the settings the modes run with, and reports what is
 * wrong with them. For packing, readPackingOption takes one option at a time into a PackingOptions
 * and leaves codes it does not know to its caller; gatherHostMembers then turns the collected
 * words into members. For reading, readReadingCommandLine handles the whole command line, after
 * which choiceOf, chooses for each member and reportUnmatched at the end apply the patterns. Texts
 * and patterns bound for an archive are converted to code page 437 here, and one that cannot be
 * converted exactly is refused.
 */
#include "mode_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "codepage437.h"
#include "archive_rewrite.h"
#include "dos_names.h"

namespace modeOptions {

namespace {

// "N=TEXT" with N from 1 to 65535.
bool parseNumbered(const std::string& text, uint16_t* number, std::string* rest) {
  // The first equals sign splits the word, so "3=A=B" gives 3 and "A=B".
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // The number must end right at the equals sign, which refuses "3x=A". A number too large for
  // strtoul comes back as its maximum and fails the range check, so the cast below cannot cut
  // anything off.
  if (end != text.c_str() + equals || value < 1 || value > 0xFFFF) return false;
  *number = static_cast<uint16_t>(value);
  *rest = text.substr(equals + 1);
  return true;
}

ReadResult bad(const std::string& why, std::string* problem) {
  *problem = why;
  return badValue;
}

// Only the form of the number is checked here, since the member count is not known yet;
// numberBeyondMembers compares it later. A comment keeps its case, while a path is brought into
// stored form first: "2=sub\deep" is kept as 2 with "SUB\DEEP\".
ReadResult readNumbered(int code, const std::string& value, PackingOptions* options,
                        std::string* problem) {
  const std::string name = code == optionPath ? "--path" : "--member-comment";
  uint16_t number = 0;
  std::string rest;
  std::string text;
  if (!parseNumbered(value, &number, &rest) || !cp437::utf8ToBytesExactly(rest, &text))
    return bad(name + " takes N=TEXT with N from 1", problem);
  if (code == optionMemberComment) {
    options->memberComments.emplace_back(number, text);
    return taken;
  }
  for (char& c : text) c = static_cast<char>(cp437::toUpper(static_cast<uint8_t>(c)));
  // A folder, given with or without its last backslash.
  if (!text.empty() && text.back() != '\\') text += '\\';
  const std::string pathProblem = dosNames::storedPathProblem(text);
  if (!pathProblem.empty())
    return bad("--path " + value + ": the stored path " + pathProblem, problem);
  options->storedPaths.emplace_back(number, text);
  return taken;
}

}  // namespace

// Returns taken when the option was stored, badValue with the problem text set, or notShared for a
// code the caller has to deal with itself.
ReadResult readPackingOption(int code, const std::string& value, PackingOptions* options,
                             std::string* problem) {
  std::string text;
  switch (code) {
    case commandLine::wordCode:
      if (options->target.empty()) {
        options->target = value;
      } else {
        // Each word keeps the method in force when it is read, so --method affects only the words
        // after it: in "OUT.EXE A --method 10 B", A has the default method and B has 10.
        options->memberWords.emplace_back(value, options->method);
      }
      return taken;
    case 'q': options->quiet = true; return taken;
    case optionImage: options->form.imagePath = value; return taken;
    case optionDos: options->form.dos = true; return taken;
    case optionShortNames: options->shortNames = true; return taken;
    case optionNoPathRecords: options->pathRecords = false; return taken;
    case optionOwnName:
      // The form already holds a default name, so this flag is what tells a name given by the user
      // from that default.
      options->ownNameGiven = true;
      if (!cp437::utf8ToBytesExactly(value, &options->form.ownName))
        return bad("--own-name needs a DOS name", problem);
      // The length is taken after conversion, when each character is one byte, so an accented
      // letter counts once.
      if (options->form.ownName.empty() || options->form.ownName.size() > archive::longestDosName)
        return bad("--own-name must have 1 to 12 characters", problem);
      return taken;
    case optionMethod:
      if (!commandLine::parseMethod(value, &options->method))
        return bad("--method takes auto, 2, 10 or 11", problem);
      return taken;
    case optionLevel:
      if (!commandLine::parseLevel(value, &options->settings.level))
        return bad("--level takes a number from 1 to 9", problem);
      return taken;
    // The digit options set the same field as --level, so the last one given wins.
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': options->settings.level = static_cast<unsigned>(code - '0'); return taken;
    case 'j':
      if (!commandLine::parseJobs(value, &options->settings.jobs))
        return bad("--jobs takes a number from 1 to " + std::to_string(commandLine::maxJobs),
                   problem);
      return taken;
    case optionComment:
      if (!cp437::utf8ToBytesExactly(value, &text))
        return bad("--comment needs a text in code page 437", problem);
      options->archiveComments.push_back(text);
      return taken;
    case optionMemberComment:
    case optionPath: return readNumbered(code, value, options, problem);
    default: return notShared;
  }
}

// Returns the text for the first number that is too high, looking through the comments before the
// paths, or an empty string when all fit. With 3 files given, "--path 4=SUB" yields "--path names
// file 4 of 3 given". Zero needs no test, as parseNumbered refuses it.
std::string numberBeyondMembers(const PackingOptions& options, size_t memberCount,
                                bool countsFilesGiven) {
  const std::pair<const char*, const std::vector<Numbered>*> lists[] = {
      {"--member-comment", &options.memberComments}, {"--path", &options.storedPaths}};
  for (const auto& [name, list] : lists) {
    for (const auto& [number, unused] : *list) {
      if (number <= memberCount) continue;
      if (countsFilesGiven) {
        return std::string(name) + " names file " + std::to_string(number) + " of " +
               std::to_string(memberCount) + " given";
      }
      return std::string(name) + " names member " + std::to_string(number) + ", which is not there";
    }
  }
  return "";
}

int gatherHostMembers(const PackingOptions& options, const char* purpose, const char* outcome,
                      std::vector<packing::HostMember>* members) {
  packing::Messages messages;
  for (const auto& [word, wordMethod] : options.memberWords)
    packing::addHostArgument(word, wordMethod, true, members, &messages);
  // Names are assigned once all words are expanded, because equal names can come from different
  // words. Messages from both steps are collected before the report, so the user sees them
  // together.
  packing::assignDosNames(members, options.shortNames, &messages);
  if (!packing::reportMessages(messages)) return 1;
  const std::string nothing = std::string("; nothing was ") + outcome;
  if (members->empty()) {
    std::fprintf(stderr, "mkzantor: the folders given hold no files%s\n", nothing.c_str());
    return 1;
  }
  if (packing::isOneOfTheMembers(options.target, *members)) {
    std::fprintf(stderr, "mkzantor: %s is also one of the files to %s%s\n", options.target.c_str(),
                 purpose, nothing.c_str());
    return 1;
  }
  return goOn;
}

// Returns goOn when the mode should proceed; any other way out is the result to end with. Help and
// version end the reading at once, so later words are not looked at.
int readReadingCommandLine(const Arguments& arguments, const char* shortOptions,
                           const option* table, const char* help, ReadingOptions* options,
                           const OwnOption& own) {
  commandLine::OptionReader reader(arguments, shortOptions, table);
  std::string value;
  for (int result; (result = reader.next(&value)) != commandLine::endCode;) {
    std::string problem;
    switch (result) {
      case commandLine::wordCode: options->words.push_back(value); continue;
      case 'h': std::fputs(help, stdout); return 0;
      case 'V': std::fputs(commandLine::versionText, stdout); return 0;
      case 'q': options->quiet = true; continue;
      case 'm':
      case 'x': {
        Pattern pattern{value, ""};
        if (!cp437::utf8ToBytesExactly(value, &pattern.dos) || value.empty()) {
          return commandLine::usageError(
              value.empty()
                  ? std::string("-") + static_cast<char>(result) + " needs a pattern"
                  : "the pattern " + value + " holds a character that code page 437 lacks",
              help);
        }
        (result == 'm' ? options->members : options->excludes).push_back(pattern);
        continue;
      }
      // This leaves only the first switch; the code then goes to the mode's own handler below.
      default: break;
    }
    // A mode without options of its own may pass an empty function, which must not be called.
    switch (own ? own(result, value, &problem) : notShared) {
      case taken: continue;
      case badValue: return commandLine::usageError(problem, help);
      case notShared: return commandLine::usageError(reader.problem(result), help);
    }
  }
  return goOn;
}

// The choice points to the options rather than copying them, so they must outlive it, and their
// member patterns must not change: matched has one flag for each, by index.
MemberChoice choiceOf(const ReadingOptions& options) {
  MemberChoice choice;
  choice.options = &options;
  choice.matched.assign(options.members.size(), false);
  return choice;
}

bool chooses(MemberChoice* choice, const std::string& storedPath, const std::string& name) {
  const ReadingOptions& options = *choice->options;
  // Exclusion comes first and marks nothing, so a member pattern whose only matches are excluded
  // is later reported as unmatched.
  for (const Pattern& pattern : options.excludes) {
    if (rewrite::patternMatches(pattern.dos, storedPath, name)) return false;
  }
  if (options.members.empty()) return true;
  bool taken = false;
  // The loop goes on after a match so that every pattern fitting this member is marked; stopping
  // early would make a second fitting pattern look unmatched.
  for (size_t i = 0; i < options.members.size(); ++i) {
    if (!rewrite::patternMatches(options.members[i].dos, storedPath, name)) continue;
    choice->matched[i] = true;
    taken = true;
  }
  return taken;
}

// Meaningful only after chooses has seen all members. An exit code of 0 becomes 1 when a pattern
// matched nothing, while a higher one such as 2 is kept.
int reportUnmatched(const MemberChoice& choice, int exitCode) {
  bool unmatched = false;
  for (size_t i = 0; i < choice.matched.size(); ++i) {
    if (choice.matched[i]) continue;
    const Pattern& pattern = choice.options->members[i];
    // Standard output is buffered apart from standard error; flushing keeps earlier output ahead
    // of this line when both go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "mkzantor: no member matches %s%s\n", pattern.given.c_str(),
                 rewrite::patternHint(pattern.dos).c_str());
    unmatched = true;
  }
  return unmatched ? std::max(exitCode, 1) : exitCode;
}

}  // namespace modeOptions
