/*
 * Gives doscmd's commands a view of FAT image drives in the same FoundFile form that host files
 * have. Directory entries come from the DOS layer, and fillFromEntry turns each into a made-up
 * stat, so callers can test kind and size the same way for both. imageEntry, fullImagePath and
 * readImageFile check for themselves that the path is on an image, while findImageFiles leaves
 * that to its caller, findFiles. Files are opened for reading only.
 */
#include "image_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "dos.h"
#include "dos_time.h"
#include "drives.h"

namespace doscmd {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The drive a path names: its own letter, else the current drive when that is an image drive.
char driveOf(const std::string& dosPath, size_t* rest) {
  // rest is where the path behind the drive begins: 2 for "A:SUB", 0 for "SUB".
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    *rest = 2;
    return upper(dosPath[0]);
  }
  *rest = 0;
  return dos::dosCurrentImageDrive();
}

// Runs of separators count as one and those at either end vanish: "\SUB\\FILE" gives "SUB" and
// "FILE". Whether the path began at the root is lost here, so the caller has to check that itself.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && isSeparator(path[at])) ++at;
    const size_t start = at;
    while (at < path.size() && !isSeparator(path[at])) ++at;
    if (at > start) parts.push_back(path.substr(start, at - start));
  }
  return parts;
}

void fillFromEntry(const dos::DirectoryEntry& entry, FoundFile* file) {
  // Device and inode numbers stay zero, so they cannot tell two image files apart; compare full
  // paths instead.
  file->status = {};
  const bool directory = (entry.attributes & dos::attributeDirectory) != 0;
  file->status.st_mode = directory ? S_IFDIR | 0755 : S_IFREG | 0644;
  file->status.st_size = static_cast<off_t>(entry.size);
  std::time_t when = 0;
  dos::unpackDosDateTime(entry.date, entry.time, &when);
  file->status.st_mtim = {when, 0};
  file->status.st_atim = {when, 0};
  file->hostPath.clear();
  file->onImage = true;
  // The packed values are kept beside the converted time so that a listing can show them without
  // converting back.
  file->date = entry.date;
  file->time = entry.time;
}

}  // namespace

bool isOnImage(const std::string& dosPath) { return dos::dosPathIsOnImage(dosPath.c_str()); }

// Only the call's success matters; the label itself is dropped.
bool isImageDrive(char letter) {
  std::string label;
  return dos::dosImageVolumeLabel(letter, &label);
}

bool imageEntry(const std::string& dosPath, FoundFile* file) {
  dos::DirectoryEntry entry;
  if (!isOnImage(dosPath) || dos::dosImageEntry(dosPath.c_str(), &entry) != 0) return false;
  fillFromEntry(entry, file);
  file->dosPath = dosPath;
  file->name = entry.name;
  return true;
}

bool isImageDirectory(const std::string& dosPath) {
  FoundFile file;
  return imageEntry(dosPath, &file) && S_ISDIR(file.status.st_mode);
}

unsigned findImageFiles(const std::string& dosPath, bool directories,
                        std::vector<FoundFile>* found) {
  found->clear();
  const std::string pattern = lastComponent(dosPath);
  const std::string directory = directoryPart(dosPath);
  if (!hasWildcards(pattern)) {
    if (pattern.empty()) return 0;
    dos::DirectoryEntry entry;
    // This lookup is made for its error code alone, because imageEntry turns every failure into
    // false. An invalid drive is reported; any other failure ends as 0 with nothing found.
    if (dos::dosImageEntry(dosPath.c_str(), &entry) == dos::errorInvalidDrive) {
      return dos::errorInvalidDrive;
    }
    FoundFile file;
    if (!imageEntry(dosPath, &file) || (S_ISDIR(file.status.st_mode) && !directories)) return 0;
    found->push_back(file);
    return 0;
  }
  const std::string directoryPath = directory.empty() ? "." : directory + ".";
  std::vector<dos::DirectoryEntry> entries;
  const uint16_t error = dos::dosImageDirectory(directoryPath.c_str(), &entries);
  // A damaged directory still gives the entries in front of the damage.
  if (error != 0 && entries.empty()) return error;
  std::sort(
      entries.begin(), entries.end(),
      [](const dos::DirectoryEntry& a, const dos::DirectoryEntry& b) { return a.name < b.name; });
  for (const dos::DirectoryEntry& entry : entries) {
    // This drops "." and ".." too; DIR puts them in front of its list itself.
    if (entry.name.empty() || entry.name[0] == '.' || !nameMatches(pattern, entry.name)) continue;
    if ((entry.attributes & (dos::attributeHidden | dos::attributeSystem)) != 0) continue;
    const bool isDirectory = (entry.attributes & dos::attributeDirectory) != 0;
    if (isDirectory && !directories) continue;
    FoundFile file;
    fillFromEntry(entry, &file);
    file.name = entry.name;
    file.dosPath = directory + entry.name;
    found->push_back(file);
  }
  return 0;
}

bool fullImagePath(const std::string& dosPath, std::string* fullPath) {
  size_t rest = 0;
  const char letter = driveOf(dosPath, &rest);
  std::string current;
  if (letter == 0 || !isOnImage(dosPath) || !dos::dosImageCurrentDirectory(letter, &current)) {
    return false;
  }
  std::vector<std::string> parts;
  // A path without a leading separator starts from the drive's current directory, whose "A:\"
  // takes the first 3 characters. With "A:\GAME\SAVE" current, "..\DOC" goes from GAME, SAVE to
  // GAME, DOC and ends as "A:\GAME\DOC".
  if (rest >= dosPath.size() || !isSeparator(dosPath[rest])) parts = components(current.substr(3));
  for (const std::string& part : components(dosPath.substr(rest))) {
    if (part == ".") continue;
    if (part == "..") {
      // There is nothing above the root, so a ".." too many makes the path invalid.
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  // Each name as the image spells it, as DIR and the prompt show it.
  std::string path = std::string(1, letter) + ":\\";
  for (size_t i = 0; i < parts.size(); ++i) {
    // The root already ends in a separator; each deeper level needs one added.
    const std::string prefix = i == 0 ? path : path + "\\";
    dos::DirectoryEntry entry;
    // Each level is looked up below the spelling already found, and the first missing one ends the
    // search with fullPath untouched.
    if (dos::dosImageEntry((prefix + parts[i]).c_str(), &entry) != 0) return false;
    path = prefix + entry.name;
  }
  *fullPath = path;
  return true;
}

bool readImageFile(const std::string& dosPath, std::string* bytes) {
  bytes->clear();
  uint16_t handle = 0;
  if (!isOnImage(dosPath) || dos::dosOpenFile(dosPath.c_str(), 0, &handle) != 0) return false;
  // The buffer is shared by all calls, so each piece is appended to bytes before the next read.
  // Its size also has to fit the 16-bit count that dosReadFile returns.
  static uint8_t buffer[32768];
  bool complete = true;
  for (;;) {
    uint16_t got = 0;
    if (dos::dosReadFile(handle, buffer, sizeof buffer, &got) != 0) {
      // What was read before the failure stays in bytes; only the result tells that the file is
      // incomplete. The loop is left by break so that the handle is still closed.
      complete = false;
      break;
    }
    if (got == 0) break;
    bytes->append(reinterpret_cast<const char*>(buffer), got);
  }
  dos::dosCloseFile(handle);
  return complete;
}

std::string writeProtectMessage(const std::string& dosPath) {
  size_t rest = 0;
  const char letter = driveOf(dosPath, &rest);
  // Without a drive letter to name, the message shows "?" rather than a zero byte.
  return "Write protect error writing drive " + std::string(1, letter == 0 ? '?' : letter);
}

}  // namespace doscmd
