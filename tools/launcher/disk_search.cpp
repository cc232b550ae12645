/*
 * Looks at what kind of thing a named disk is and gathers the disk files from it: a folder and a
 * FAT image are searched at their top level, and a file bearing a disk file's name is read
 * directly. The same name test picks the candidates on each route. Failures have two levels: a
 * disk that cannot be searched returns false with a reason, while a single unreadable file is
 * still appended, with its problem set and no bytes. Results are added to the caller's list, so
 * several disks can be searched into one list and a number may occur more than once.
 */
#include "disk_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fat_volume.h"

namespace diskSearch {

namespace {

// Trailing slashes go first, so "/mnt/1zantor.dat/" gives "1zantor.dat" and not an empty name; "/"
// alone gives an empty one.
std::string baseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string tooLarge(uint64_t size) {
  return "is " + std::to_string(size) + " bytes, larger than a disk file can be (" +
         std::to_string(largestDiskFile) + ")";
}

// A host file's bytes; the kind of file is checked on the descriptor that reads them.
std::string readHostFile(const std::string& path, std::vector<uint8_t>* bytes) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return std::string("cannot be read: ") + std::strerror(errno);
  struct stat status {};
  std::string problem;
  if (fstat(descriptor, &status) != 0) {
    problem = std::string("cannot be read: ") + std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    problem = "is a folder, not a file";
  } else if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
    problem = "is not a regular file";
  } else {
    bytes->clear();
    uint8_t chunk[65536];
    for (;;) {
      const ssize_t got = read(descriptor, chunk, sizeof chunk);
      // A signal can interrupt a read before it delivers anything; that is no error of the file.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        problem = std::string("cannot be read: ") + std::strerror(errno);
        break;
      }
      if (got == 0) break;
      // Tested before the insert, so bytes never grows past the limit; a file of exactly 67108864
      // bytes still passes. Reading stops here with the true size unknown, hence "at least".
      if (bytes->size() + static_cast<size_t>(got) > largestDiskFile) {
        problem = tooLarge(bytes->size() + static_cast<size_t>(got)) + " at least";
        break;
      }
      bytes->insert(bytes->end(), chunk, chunk + got);
    }
  }
  close(descriptor);
  // Drops what was read before a failure, so a part of a file is never taken for the whole.
  if (!problem.empty()) bytes->clear();
  return problem;
}

// Names are collected and the directory closed before the files are read. On a case-sensitive file
// system "1ZANTOR.DAT" and "1zantor.dat" can both be present, and both are appended.
bool searchFolder(const std::string& disk, std::vector<FoundFile>* found, std::string* why) {
  DIR* directory = opendir(disk.c_str());
  if (directory == nullptr) {
    *why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(directory)) {
    if (diskNumberOf(entry->d_name) != 0) names.emplace_back(entry->d_name);
  }
  closedir(directory);
  for (const std::string& name : names) {
    FoundFile file;
    file.number = diskNumberOf(name);
    file.disk = disk;
    file.name = name;
    file.problem = readHostFile(disk + "/" + name, &file.bytes);
    found->push_back(std::move(file));
  }
  return true;
}

// Once the volume is open, each way out must close it.
bool searchImage(const std::string& disk, std::vector<FoundFile>* found, std::string* why) {
  fat::Volume volume;
  if (!fat::openVolume(disk, &volume, why)) return false;
  std::vector<fat::Entry> entries;
  if (fat::listDirectory(&volume, fat::rootEntry(), &entries) != 0) {
    // A disk file may stand behind the damage: saying it is missing would mislead.
    fat::closeVolume(&volume);
    *why = "cannot be read: its root directory is damaged";
    return false;
  }
  for (const fat::Entry& entry : entries) {
    const int number = diskNumberOf(entry.name);
    if (number == 0) continue;
    FoundFile file;
    file.number = number;
    file.disk = disk;
    file.name = entry.name;
    if (entry.isDirectory()) {
      file.problem = "is a folder, not a file";
    } else if (entry.size > largestDiskFile) {
      // The directory entry gives the size, so an oversized file is refused without reading it and
      // the figure is exact.
      file.problem = tooLarge(entry.size);
    } else {
      std::string bytes;
      if (fat::readWholeFile(&volume, entry, &bytes) != 0) {
        file.problem = "cannot be read: the image's file system is damaged";
      } else {
        file.bytes.assign(bytes.begin(), bytes.end());
      }
    }
    found->push_back(std::move(file));
  }
  fat::closeVolume(&volume);
  return true;
}

}  // namespace

std::string diskFileName(int number) { return std::to_string(number) + "ZANTOR.DAT"; }

// The whole name must match: "2zantor.dat" fails against number 1 and gives 2, while
// "2ZANTOR.DAT.BAK" gives 0.
int diskNumberOf(const std::string& name) {
  for (int number = 1; number <= diskCount; ++number) {
    if (strcasecmp(name.c_str(), diskFileName(number).c_str()) == 0) return number;
  }
  return 0;
}

bool searchDisk(const std::string& disk, std::vector<FoundFile>* found, std::string* why) {
  struct stat status {};
  if (stat(disk.c_str(), &status) != 0) {
    *why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  // Folders are settled before the name is looked at, so a folder called 1ZANTOR.DAT is searched,
  // not read as a disk file.
  if (S_ISDIR(status.st_mode)) return searchFolder(disk, found, why);
  if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
    *why = "is neither a folder, a disk image, a device nor a disk file";
    return false;
  }
  // A disk file named directly is known by its name; any other file or device is an image.
  const std::string name = baseName(disk);
  // The name decides before the content does: an image renamed to 1ZANTOR.DAT would be read as a
  // disk file and not opened as a volume.
  if (const int number = diskNumberOf(name); number != 0) {
    FoundFile file;
    file.number = number;
    file.disk = disk;
    file.name = name;
    file.namedDirectly = true;
    file.problem = readHostFile(disk, &file.bytes);
    found->push_back(std::move(file));
    return true;
  }
  return searchImage(disk, found, why);
}

}  // namespace diskSearch
