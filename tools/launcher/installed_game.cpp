/*
 * Works out where an installation landed and what should be there. The listings are first reduced
 * to one member per file name; those names then drive a walk below the chosen folder, which scores
 * each directory by its recently changed member files and keeps the best. With that directory
 * known, a member's host path can be looked up and the directory written as a DOS path. Names are
 * compared without regard to case throughout, because the host may hold them in another case than
 * the archive.
 */
#include "installed_game.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <utility>

#include "archive_commands.h"

namespace installedGame {

namespace {

// The deepest a DOS path of INSTALL's 30 characters can reach: "A\B\...", one level per two.
constexpr int deepestLevel = 15;
// Bounds the walk of a folder such as a home directory.
constexpr size_t mostDirectoriesVisited = 100000;

std::string upperAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A host name that a DOS path can name: 1 to 8 characters, an optional dot and 1 to 3 more,
// none of DOS's forbidden ones (characters, not bytes: UTF-8 stands for code page 437).
bool isDosName(const std::string& name) {
  size_t baseLength = 0;
  size_t extensionLength = 0;
  bool dotSeen = false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Skipping these counts a character once however many bytes it takes: an umlaut stored as C3
    // 84 adds 1, not 2.
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte of the character before
    if (byte == '.') {
      if (dotSeen || baseLength == 0) return false;
      dotSeen = true;
      continue;
    }
    if (byte < 0x20 || std::strchr(" \"*+,/:;<=>?[\\]|", byte) != nullptr) return false;
    ++(dotSeen ? extensionLength : baseLength);
  }
  return baseLength >= 1 && baseLength <= 8 && extensionLength <= 3 &&
         (!dotSeen || extensionLength >= 1);
}

// Uses the change time, which programs cannot set at will as they can the modification time. A
// change at exactly since counts.
bool changedSince(const struct stat& status, timespec since) {
  return status.st_ctim.tv_sec > since.tv_sec ||
         (status.st_ctim.tv_sec == since.tv_sec && status.st_ctim.tv_nsec >= since.tv_nsec);
}

struct Walk {
  std::set<std::string> memberNames;  // upper case
  timespec since{};
  // Device and inode identify a directory whatever path led to it, so links that form a loop end
  // the walk there.
  std::set<std::pair<dev_t, ino_t>> visited;
  std::string best;
  size_t bestCount = 0;
};

// Scores one directory, then descends. The starting folder is level 0 and its own name is not
// tested; entries are followed down to level 15. Past the visit limit further directories are
// skipped and the best so far stands.
void visit(Walk* walk, const std::string& directory, int level) {
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  if (walk->visited.size() >= mostDirectoriesVisited) return;
  if (!walk->visited.insert({status.st_dev, status.st_ino}).second) return;
  DIR* handle = opendir(directory.c_str());
  if (handle == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(handle)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(handle);
  // readdir gives no fixed order; sorting makes the choice between equally good directories
  // repeatable.
  std::sort(names.begin(), names.end());
  size_t count = 0;
  std::vector<std::string> below;
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    struct stat entryStatus {};
    // lstat keeps a link to a member file from being counted. Such a link may go into below, where
    // the stat at the top of visit turns it away.
    if (lstat(path.c_str(), &entryStatus) != 0) continue;
    if (S_ISREG(entryStatus.st_mode)) {
      if (walk->memberNames.count(upperAscii(name)) != 0 && changedSince(entryStatus, walk->since))
        ++count;
    } else if (level < deepestLevel && isDosName(name)) {
      below.push_back(path);  // a directory, or a link that may lead to one
    }
  }
  // The strict comparison keeps the first directory on a tie, and a parent is scored before those
  // below it.
  if (count > walk->bestCount) {
    walk->bestCount = count;
    walk->best = directory;
  }
  for (const std::string& path : below) visit(walk, path, level + 1);
}

}  // namespace

// diskFiles and listings run in parallel, so diskFiles needs an entry for each listing.
std::vector<InstalledMember> installedMembers(
    const std::vector<std::string>& diskFiles,
    const std::vector<archiveScan::ArchiveListing>& listings) {
  std::vector<InstalledMember> members;
  for (size_t disk = 0; disk < listings.size(); ++disk) {
    for (const archiveScan::MemberEntry& member : listings[disk].members) {
      // The extractor runs without /P: every member lands in the directory itself.
      InstalledMember installed{diskFiles[disk], member, commands::hostNameOf(member.name)};
      const std::string key = upperAscii(installed.hostName);
      // Removing the earlier entry and appending the new one also moves the name to its later
      // place: A and B on disk 1, then A on disk 2, leaves B, then A from disk 2.
      members.erase(std::remove_if(members.begin(), members.end(),
                                   [&](const InstalledMember& earlier) {
                                     return upperAscii(earlier.hostName) == key;
                                   }),
                    members.end());
      members.push_back(std::move(installed));
    }
  }
  return members;
}

bool findInstallDirectory(const std::string& folder, const std::vector<InstalledMember>& members,
                          timespec since, std::string* directory) {
  Walk walk;
  walk.since = since;
  for (const InstalledMember& member : members)
    walk.memberNames.insert(upperAscii(member.hostName));
  visit(&walk, folder, 0);
  // No match at all, which includes an empty member list, leaves *directory untouched.
  if (walk.bestCount == 0) return false;
  *directory = walk.best;
  return true;
}

// An empty result covers both no matching entry and a directory that cannot be opened. If several
// entries differ only in case, the first one readdir returns is taken.
std::string installedPath(const std::string& directory, const std::string& hostName) {
  const std::string exact = directory + "/" + hostName;
  struct stat status {};
  if (lstat(exact.c_str(), &status) == 0) return exact;
  DIR* handle = opendir(directory.c_str());
  if (handle == nullptr) return "";
  std::string found;
  while (const dirent* entry = readdir(handle)) {
    if (strcasecmp(entry->d_name, hostName.c_str()) == 0) {
      found = directory + "/" + entry->d_name;
      break;
    }
  }
  closedir(handle);
  return found;
}

// Expects directory to begin with folder, as the paths built by visit do; only the length is used
// to cut. With "/home/dos" and "/home/dos/game/sub", the rest "/game/sub" becomes "\GAME\SUB".
std::string dosPathOf(const std::string& folder, const std::string& directory) {
  std::string below = directory.size() > folder.size() ? directory.substr(folder.size()) : "";
  std::replace(below.begin(), below.end(), '/', '\\');
  return below.empty() ? "\\" : upperAscii(below);
}

}  // namespace installedGame
