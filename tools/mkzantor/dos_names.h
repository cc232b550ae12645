// Member names as DOS holds them: the rules a name and each folder of a stored path must meet,
// the upper case of a host name, and the short 8.3 names DOS gives to names that break them.
// Every name here is code page 437 bytes.
#pragma once

#include <map>
#include <set>
#include <string>

namespace dosNames {

// Why a name (one component: "README.TXT", a folder's "SOUND") cannot be a DOS name, or empty
// when it can: 1 to 8 characters, an optional dot and 1 to 3 more, no blank, control character
// or one of "*+,/:;<=>?[\]|, and no device name (CON, NUL, ...).
std::string nameProblem(const std::string& name);

// Why a stored path ("", "SUB\DEEP\") cannot be one, or empty when it can: each folder a DOS
// name, no "." or "..", no drive and no leading backslash, so that the path stays below the
// target directory, and no longer than the extractor keeps.
std::string storedPathProblem(const std::string& storedPath);

// A host name (UTF-8) in DOS's upper case as code page 437 holds it; false when a character is
// not on the page.
bool upperCaseName(const std::string& utf8, std::string* dosName);

// Short names for the members and folders of one stored path each: a name that already is a
// DOS name and is still free keeps it; any other gets the first free "BASE~N.EXT" made of its
// characters (LONGFI~1.TXT, LONGFI~2.TXT, ...).
class ShortNames {
 public:
  // Takes a name as its own when it is a DOS name and still free in that stored path; false
  // (and nothing taken) otherwise.
  bool claim(const std::string& storedPath, const std::string& dosName);
  // The short name for a host name (UTF-8) in that stored path, taken at once.
  std::string make(const std::string& storedPath, const std::string& hostName);

 private:
  std::map<std::string, std::set<std::string>> taken_;
};

}  // namespace dosNames
