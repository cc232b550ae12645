/*
 * Cuts DOS names and paths apart and turns a path into the files it stands for. findFiles hands
 * image paths to findImageFiles, looks a plain name up directly, and for a pattern reads the host
 * directory and tests each name after converting it to DOS bytes. Matching and forming new names
 * both go through splitName, so pattern and name are cut by the same rule. Nothing is kept between
 * calls.
 */
#include "file_names.h"

#include <dirent.h>

#include <algorithm>

#include "command_line.h"
#include "dos.h"
#include "drives.h"
#include "image_files.h"

namespace doscmd {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A name split into its base name and extension at its last dot ("." and ".." keep theirs).
void splitName(const std::string& name, std::string* base, std::string* extension) {
  // The last dot counts: "A.B.TXT" has the base "A.B" and the extension "TXT".
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name == "." || name == "..") {
    *base = name;
    extension->clear();
  } else {
    *base = name.substr(0, dot);
    *extension = name.substr(dot + 1);
  }
}

bool fieldMatches(const std::string& pattern, const std::string& field) {
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    // What the pattern holds behind a "*" is not looked at: "A*B" matches "AXY".
    if (pattern[i] == '*') return true;
    if (pattern[i] == '?') continue;  // also past the end of the field: DOS pads with blanks
    if (i >= field.size() || upper(pattern[i]) != upper(field[i])) return false;
  }
  // The pattern ended without a "*", so characters left in the field mean no match: "A?" stops at
  // 2 and refuses "ABC".
  return i >= field.size();
}

// One index walks both strings, so a plain character replaces the source's character at its place:
// "X?Z*" on "ABCDE" gives "XBZDE".
std::string fieldFromPattern(const std::string& pattern, const std::string& field) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') {
      // substr throws when its start lies past the end, which a source shorter than the pattern
      // would cause.
      if (i < field.size()) out += field.substr(i);
      break;
    }
    if (pattern[i] == '?') {
      if (i < field.size()) out += field[i];
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace

bool hasWildcards(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

bool nameMatches(const std::string& pattern, const std::string& name) {
  std::string patternBase, patternExtension, base, extension;
  splitName(pattern, &patternBase, &patternExtension);
  splitName(name, &base, &extension);
  // A pattern without a dot ("*", "A?") has an empty extension, as DOS reads "A?" as "A?.".
  return fieldMatches(patternBase, base) && fieldMatches(patternExtension, extension);
}

bool matchesEveryName(const std::string& pattern) {
  std::string base, extension;
  splitName(pattern, &base, &extension);
  const auto everyField = [](const std::string& field, size_t longest) {
    const size_t marks = field.find_first_not_of('?');
    return marks == std::string::npos ? field.size() >= longest : field[marks] == '*';
  };
  return pattern.find('.') != std::string::npos && everyField(base, 8) && everyField(extension, 3);
}

std::string nameFromPattern(const std::string& pattern, const std::string& sourceName) {
  std::string patternBase, patternExtension, base, extension;
  splitName(pattern, &patternBase, &patternExtension);
  splitName(sourceName, &base, &extension);
  std::string name = fieldFromPattern(patternBase, base);
  const std::string newExtension = fieldFromPattern(patternExtension, extension);
  // No dot is written without an extension: "*." on "A.TXT" gives "A".
  if (!newExtension.empty()) name += "." + newExtension;
  return name;
}

std::string lastComponent(const std::string& dosPath) {
  const size_t cut = dosPath.find_last_of("\\/:");
  return cut == std::string::npos ? dosPath : dosPath.substr(cut + 1);
}

std::string directoryPart(const std::string& dosPath) {
  const size_t cut = dosPath.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : dosPath.substr(0, cut + 1);
}

bool isNullDevice(const std::string& name) {
  std::string base = name;
  // The colon of "NUL:" has to go first, since lastComponent cuts behind a colon and would return
  // an empty name.
  if (!base.empty() && base.back() == ':') base.pop_back();
  base = lastComponent(base);
  const size_t dot = base.find('.');
  return upperAscii(base.substr(0, dot)) == "NUL";
}

unsigned findFiles(const std::string& dosPath, bool directories, std::vector<FoundFile>* found) {
  found->clear();
  if (isOnImage(dosPath)) return findImageFiles(dosPath, directories, found);
  const std::string pattern = lastComponent(dosPath);
  const std::string directory = directoryPart(dosPath);
  if (!hasWildcards(pattern)) {
    FoundFile file;
    if (pattern.empty()) return 0;
    if (const uint16_t error = dos::dosPathToHostPath(dosPath.c_str(), &file.hostPath))
      return error;
    // A missing file is no error here: the result is 0 and found stays empty, so callers have to
    // test both.
    if (stat(file.hostPath.c_str(), &file.status) != 0) return 0;
    if (S_ISDIR(file.status.st_mode) && !directories) return 0;
    file.dosPath = dosPath;
    file.name = dos::utf8ToDosBytes(file.hostPath.substr(file.hostPath.rfind('/') + 1));
    found->push_back(file);
    return 0;
  }
  std::string hostDirectory;
  // The added "." makes the path name the directory itself: "C:\SUB\" becomes "C:\SUB\.", and "C:"
  // becomes "C:.".
  const std::string directoryPath = directory.empty() ? "." : directory + ".";
  if (const uint16_t error = dos::dosPathToHostPath(directoryPath.c_str(), &hostDirectory)) {
    return error;
  }
  DIR* listing = opendir(hostDirectory.c_str());
  if (listing == nullptr) return dos::errorPathNotFound;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(listing);
  // readdir promises no order. The sort compares host bytes, so upper case letters come before
  // lower case ones.
  std::sort(names.begin(), names.end());
  for (const std::string& hostName : names) {
    FoundFile file;
    file.name = dos::utf8ToDosBytes(hostName);
    if (!nameMatches(pattern, file.name)) continue;
    file.hostPath = hostDirectory + "/" + hostName;
    if (stat(file.hostPath.c_str(), &file.status) != 0) continue;
    // Directories pass only when asked for; of the rest only regular files do, so pipes, sockets
    // and device nodes are left out.
    if (S_ISDIR(file.status.st_mode) ? !directories : !S_ISREG(file.status.st_mode)) continue;
    file.dosPath = directory + file.name;
    found->push_back(file);
  }
  return 0;
}

}  // namespace doscmd
