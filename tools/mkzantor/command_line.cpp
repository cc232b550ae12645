#include "command_line.h"

#include <cstdio>
#include <cstring>

namespace commandLine {

const char versionText[] = "mkzantor " ZANTOR_VERSION "\n";

ArgumentVector::ArgumentVector(const Arguments& arguments) : words_(arguments) {
  words_.insert(words_.begin(), "mkzantor");
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
  optind = 0;  // a fresh scan, also after an earlier mode's
  opterr = 0;
}

std::string optionProblem(int result, char** argv, int index, const option* options) {
  const std::string word = index > 0 ? argv[index - 1] : "";
  if (result == ':') {
    if (optopt != 0) return std::string("-") + static_cast<char>(optopt) + " needs a value";
    for (const option* o = options; o->name != nullptr; ++o) {
      if (word.rfind(std::string("--") + o->name, 0) == 0)
        return std::string("--") + o->name + " needs a value";
    }
    return word + " needs a value";
  }
  if (optopt != 0 && word.size() == 2) return std::string("unknown option -") +
                                              static_cast<char>(optopt);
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

int usageError(const std::string& message, const char* help) {
  std::fprintf(stderr, "mkzantor: %s\n\n%s", message.c_str(), help);
  return 2;
}

}  // namespace commandLine
