// What every mode's command line shares: the words behind the mode word as an argument vector
// for getopt_long, the method names, the version and the usage errors.
#pragma once

#include <getopt.h>

#include <string>
#include <vector>

#include "archive_writer.h"

namespace commandLine {

using Arguments = std::vector<std::string>;

// argv-style copies of the words (argv[0] is "mkzantor"), for getopt_long; resets getopt.
class ArgumentVector {
 public:
  explicit ArgumentVector(const Arguments& arguments);
  int count() const { return static_cast<int>(pointers_.size()) - 1; }
  char** values() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// getopt_long's reading of an option it does not accept, as "unknown option --frobnicate" or
// "--method needs a value"; index is the option's place in argv.
std::string optionProblem(int result, char** argv, int index, const option* options);

// "auto", "2", "10" or "11".
bool parseMethod(const std::string& text, archive::MethodChoice* method);

// The line --version prints.
extern const char versionText[];

// The message and the mode's help on standard error; the result is exit code 2.
int usageError(const std::string& message, const char* help);

}  // namespace commandLine
