/*
 * Turns command-line words into options, plain words and checked values for mkzantor's modes. An
 * OptionReader is built on the words, next is called until it returns endCode, and problem puts an
 * error result into words, which usageError can print with the help. The scan's position lives in
 * getopt's global variables, so only one reader can be in use at a time.
 */
#include "command_line.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace commandLine {

const char versionText[] = "mkzantor " ZANTOR_VERSION "\n";

// The leading "-" makes getopt_long hand over plain words in their place among the options, and
// ":" makes a missing value come back as ':' instead of '?'.
OptionReader::OptionReader(const Arguments& arguments, const char* shortOptions,
                           const option* options)
    : words_(arguments), shortOptions_(std::string("-:") + shortOptions), options_(options) {
  words_.insert(words_.begin(), "mkzantor");
  // The pointers go into the strings of words_, so they are taken after the insertion, and words_
  // must not change from here on.
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
  optind = 0;  // a fresh scan
  opterr = 0;  // the mode says what is wrong, with its help
}

int OptionReader::next(std::string* value) {
  const int count = static_cast<int>(words_.size());
  if (!optionsDone_) {
    const int result =
        getopt_long(count, pointers_.data(), shortOptions_.c_str(), options_, nullptr);
    if (result != -1) {
      *value = optarg != nullptr ? optarg : "";
      return result;
    }
    // After "--" the remaining words are plain even if they start with a dash; scanning again
    // would read them as options.
    optionsDone_ = true;
  }
  if (optind >= count) return endCode;
  *value = pointers_[optind++];
  return wordCode;
}

// Call this right after next, before another scan changes optind and optopt.
std::string OptionReader::problem(int result) const {
  const std::string word = optind > 0 ? pointers_[optind - 1] : "";
  if (result == ':') {
    if (optopt != 0) return std::string("-") + static_cast<char>(optopt) + " needs a value";
    for (const option* o = options_; o->name != nullptr; ++o) {
      if (word.rfind(std::string("--") + o->name, 0) == 0)
        return std::string("--") + o->name + " needs a value";
    }
    return word + " needs a value";
  }
  if (optopt != 0 && word.size() == 2)
    return std::string("unknown option -") + static_cast<char>(optopt);
  return "unknown option " + word;
}

bool parseMethod(const std::string& text, archive::MethodChoice* method) {
  if (text == "auto")
    *method = archive::MethodChoice::automatic;
  else if (text == "2")
    *method = archive::MethodChoice::stored;
  else if (text == "10")
    *method = archive::MethodChoice::packed10;
  else if (text == "11")
    *method = archive::MethodChoice::packed11;
  else
    return false;
  return true;
}

namespace {

bool parseNumber(const std::string& text, unsigned lowest, unsigned highest, unsigned* number) {
  // Nine digits at most keep the value within 999999999, so the conversion cannot overflow. Signs
  // and spaces are refused too.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value < lowest || value > highest) return false;
  *number = static_cast<unsigned>(value);
  return true;
}

}  // namespace

bool parseJobs(const std::string& text, unsigned* jobs) {
  return parseNumber(text, 1, maxJobs, jobs);
}

unsigned defaultJobs() {
  // The cores the process may use (a taskset or a container's limit), not all the machine has.
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count < 1 ? 1 : std::min(static_cast<unsigned>(count), maxJobs);
}

bool parseLevel(const std::string& text, unsigned* level) {
  return parseNumber(text, archive::fastestLevel, archive::smallestLevel, level);
}

std::string inFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return "./" + name;  // never the root folder
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

int usageError(const std::string& message, const char* help) {
  std::fprintf(stderr, "mkzantor: %s\n\n%s", message.c_str(), help);
  return 2;
}

}  // namespace commandLine
