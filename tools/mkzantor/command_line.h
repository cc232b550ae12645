// What every mode's command line shares: the words behind the mode word as an argument vector
// for getopt_long, the method names, the version and the usage errors.
#pragma once

#include <getopt.h>

#include <string>
#include <vector>

#include "archive_writer.h"

namespace commandLine {

using Arguments = std::vector<std::string>;

constexpr int wordCode = 1;  // what OptionReader::next answers for a word that is no option
constexpr int endCode = -1;

// The options and words of a mode's command line in the order given, through getopt_long (in
// order, since create's --method applies to the members after it).
class OptionReader {
 public:
  // shortOptions as getopt takes them ("hq"); the words are those behind the mode word.
  OptionReader(const Arguments& arguments, const char* shortOptions, const option* options);
  // The next option's code (its value, if any, in *value); wordCode with the word in *value
  // for a word that is no option, also for each word after "--"; endCode at the end.
  int next(std::string* value);
  // What is wrong with the option that next answered with '?' or ':', as "unknown option
  // --frobnicate" or "--method needs a value".
  std::string problem(int result) const;

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
  std::string shortOptions_;
  const option* options_;
  bool optionsDone_ = false;
};

// "auto", "2", "10" or "11".
bool parseMethod(const std::string& text, archive::MethodChoice* method);

// A --jobs value: a whole number from 1 to maxJobs.
constexpr unsigned maxJobs = 1024;
bool parseJobs(const std::string& text, unsigned* jobs);
// The default number of jobs: the cores this process may run on.
unsigned defaultJobs();

// A --level value: a whole number from 1 to 9.
bool parseLevel(const std::string& text, unsigned* level);

// The path of name in a folder given on the command line: one separator between them, also
// when the folder was given with its own ("out/").
std::string inFolder(const std::string& folder, const std::string& name);

// The line --version prints.
extern const char versionText[];

// The message and the mode's help on standard error; the result is exit code 2.
int usageError(const std::string& message, const char* help);

}  // namespace commandLine
