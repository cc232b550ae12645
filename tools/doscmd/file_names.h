// DOS file names for doscmd's commands: wildcards as DOS matches them, the files a name or
// pattern stands for, and the devices (NUL) that a name may mean in place of a file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace doscmd {

// True when the name (DOS bytes) holds "*" or "?".
bool hasWildcards(const std::string& name);

// DOS's match of a name against a pattern, field by field: the base name (before the last dot)
// and the extension are compared apart; "?" stands for one character or none at the end of a
// field, "*" for the rest of its field; letters compare in either case. "*.*" matches every
// name, "*." the names without an extension.
bool nameMatches(const std::string& pattern, const std::string& name);

// True when the pattern matches every name ("*.*", "????????.???"), as DEL asks before.
bool matchesEveryName(const std::string& pattern);

// The name a wildcard destination gives a source file, as DOS's COPY forms it: "*" takes the
// rest of the source's field, "?" the source's character at its place ("*.BAK" of "A.TXT" is
// "A.BAK").
std::string nameFromPattern(const std::string& pattern, const std::string& sourceName);

// The last component of a DOS path, and the part in front of it (with its "\" or ":").
std::string lastComponent(const std::string& dosPath);
std::string directoryPart(const std::string& dosPath);

// The null device: a last component "NUL" (with any extension, or "NUL:"), in any directory.
bool isNullDevice(const std::string& name);

struct FoundFile {
  std::string dosPath;   // the directory part as typed, then the name (DOS bytes)
  std::string name;      // the name as the directory holds it (DOS bytes)
  std::string hostPath;  // empty for a file on a drive mapped to an image
  struct stat status;    // on an image drive: made from the entry (see image_files.h)
  bool onImage = false;
  uint16_t date = 0;  // on an image drive: the entry's own DOS date and time
  uint16_t time = 0;
};

// The files a DOS path stands for, in name order: those that match its last component when it
// holds wildcards, else the one it names (when it exists). Directories only with directories
// set; names that begin with "." (the host's hidden files) never. Result 0 or the DOS error of
// the path's directory (3 for a missing one, 15 for a drive with no mapping).
unsigned findFiles(const std::string& dosPath, bool directories, std::vector<FoundFile>* found);

}  // namespace doscmd
