// Find-first (function 4Eh) on host folders and image drives, DOS name patterns, and the disk
// transfer area it fills.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"
#include "dos_host.h"
#include "dos_time.h"
#include "drives.h"
#include "file_table.h"

namespace dos {

namespace {

// DOS name patterns: "*" any run, "?" one character, letters in either case; "NAME.*" also
// matches "NAME" (DOS names without an extension have an implied empty one).
bool patternMatches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  // The star is tried against every remaining suffix, the empty one at the terminating NUL
  // included, so a trailing "*" matches whatever is left.
  if (*pattern == '*') {
    for (const char* rest = name;; ++rest) {
      if (patternMatches(pattern + 1, rest)) return true;
      if (*rest == '\0') return false;
    }
  }
  // The name has run out with pattern left over, which matches only if exactly ".*" remains: for
  // "*.*" and "README" the star takes all of "README" and ".*" is left here.
  if (*name == '\0') return pattern[0] == '.' && pattern[1] == '*' && pattern[2] == '\0';
  if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                             std::tolower(static_cast<unsigned char>(*name))) {
    return false;
  }
  return patternMatches(pattern + 1, name + 1);
}

// Stores the low byte first whatever the host's byte order and drops bits above 15: 0x1234 becomes
// 34 12.
void put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// The current transfer area must have room for all 43 bytes. At most 12 name bytes are copied, to
// offsets 30 to 41, so the cleared byte 42 still ends the longest name.
void fillTransferArea(const DirectoryEntry& entry) {
  uint8_t* area = files.transferArea;
  std::memset(area, 0, diskTransferAreaSize);
  area[21] = entry.attributes;
  put16(area + 22, entry.time);
  put16(area + 24, entry.date);
  // The 32-bit size goes out as two words, low word first: 0x00012345 gives 0x2345 at 26 and
  // 0x0001 at 28.
  put16(area + 26, entry.size & 0xFFFF);
  put16(area + 28, entry.size >> 16);
  std::memcpy(area + 30, entry.name.data(), std::min<size_t>(entry.name.size(), 12));
}

// Turns host data into a DirectoryEntry first, so that host folders and image drives share one
// layout of the area.
void fillTransferArea(const struct stat& status, const std::string& hostName) {
  DirectoryEntry entry;
  entry.name = utf8ToDosBytes(hostName);
  entry.attributes = attributesOf(status);
  packDosDateTime(status.st_mtime, &entry.date, &entry.time);
  entry.size = S_ISDIR(status.st_mode) ? 0 : static_cast<uint32_t>(status.st_size);
  fillTransferArea(entry);
}

bool fitsMask(uint8_t attributes, uint16_t mask) {
  if ((attributes & attributeDirectory) != 0) return (mask & attributeDirectory) != 0;
  // The archive bit is left out and so never excludes a file. A read-only file (0x21) leaves 0x01
  // here: mask 0 rejects it, mask 0x01 lets it through.
  const uint8_t special = attributes & (attributeReadOnly | attributeHidden | attributeSystem);
  return (special & ~mask) == 0;
}

bool fitsMask(const struct stat& status, uint16_t mask) {
  return fitsMask(attributesOf(status), mask);
}

}  // namespace

bool hasWildcards(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

uint8_t attributesOf(const struct stat& status) {
  // A directory gets this one bit even when its owner-write bit is clear. Hidden and system are
  // not set for host files.
  if (S_ISDIR(status.st_mode)) return attributeDirectory;
  uint8_t attributes = attributeArchive;
  if (detail::isReadOnlyMode(status.st_mode)) attributes |= attributeReadOnly;
  return attributes;
}

// Splits a DOS path into its directory part (with its separator) and its last component.
void splitLastComponent(const char* path, std::string* directory, std::string* name) {
  const std::string_view whole = path;
  size_t cut = whole.find_last_of("\\/");
  // Without a separator, a drive's colon ends the directory part: "C:FILE" splits into "C:" and
  // "FILE".
  if (cut == std::string_view::npos)
    cut = (whole.size() >= 2 && whole[1] == ':') ? 1 : std::string_view::npos;
  if (cut == std::string_view::npos) {
    directory->clear();
    name->assign(whole);
  } else {
    directory->assign(whole.substr(0, cut + 1));
    name->assign(whole.substr(cut + 1));
  }
}

namespace detail {

void setDefaultTransferArea(uint8_t* area) { files.transferArea = area; }

}  // namespace detail

// Function 2Fh: the current disk transfer area (at first the one in the program prefix).
uint8_t* dosGetDiskTransferArea() { return files.transferArea; }

// Function 1Ah.
void dosSetDiskTransferArea(uint8_t* area) { files.transferArea = area; }

// Function 4Eh: the first file matching the path (wildcards "*" and "?" in its last component)
// whose attributes fit the mask; fills the disk transfer area.
uint16_t dosFindFirst(const char* path, uint16_t attributeMask) {
  endGrowth();
  std::string directory;
  std::string pattern;
  splitLastComponent(path, &directory, &pattern);
  detail::ImagePlace place;
  uint16_t placeError = 0;
  // The added "." makes each form name a folder: "C:\A\" becomes "C:\A\.", and "C:" becomes "C:.",
  // the current directory of that drive.
  const std::string directoryPath = directory.empty() ? "." : directory + ".";
  // Image drives must be handled before the host lookup, because dosPathToHostPath answers any
  // path on one with errorAccessDenied.
  if (detail::imagePlaceOf(directoryPath.c_str(), &place, &placeError)) {
    if (placeError != 0) return placeError;
    if (pattern.empty()) return errorFileNotFound;
    std::vector<DirectoryEntry> entries;
    const uint16_t error = dosImageDirectory(directoryPath.c_str(), &entries);
    // A listing that broke off part way is still searched; its error is returned below only if
    // none of the entries read fits.
    if (error != 0 && entries.empty()) return error;
    for (const DirectoryEntry& entry : entries) {
      if (!patternMatches(pattern.c_str(), entry.name.c_str()) ||
          !fitsMask(entry.attributes, attributeMask)) {
        continue;
      }
      fillTransferArea(entry);
      return errorNone;
    }
    if (error != 0) return error;
    return hasWildcards(pattern) ? errorNoMoreFiles : errorFileNotFound;
  }
  if (!hasWildcards(pattern)) {
    if (pattern.empty()) return errorFileNotFound;
    std::string hostPath;
    struct stat status;
    if (uint16_t error = statusOfPath(path, &hostPath, &status)) return error;
    if (!fitsMask(status, attributeMask)) return errorFileNotFound;
    // The name comes from the host path that was found, so its case may differ from the path asked
    // for.
    fillTransferArea(status, hostPath.substr(hostPath.rfind('/') + 1));
    return errorNone;
  }
  std::string hostDirectory;
  if (uint16_t error = dosPathToHostPath(directoryPath.c_str(), &hostDirectory)) return error;
  DIR* listing = opendir(hostDirectory.c_str());
  if (listing == nullptr) return errorPathNotFound;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(listing);
  // readdir promises no order; sorting makes the first match the lowest host name in byte order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // The pattern is in DOS bytes, so the name is converted before comparing; "?" then stands for
    // one character even where UTF-8 needs several bytes.
    if (!patternMatches(pattern.c_str(), utf8ToDosBytes(name).c_str())) continue;
    struct stat status;
    // A name that vanished since the listing, or a link whose target is gone, is passed over and
    // the search goes on.
    if (stat((hostDirectory + "/" + name).c_str(), &status) != 0) continue;
    if (!fitsMask(status, attributeMask)) continue;
    fillTransferArea(status, name);
    return errorNone;
  }
  return errorNoMoreFiles;
}

}  // namespace dos
