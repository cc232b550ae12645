// Drives mapped to FAT images: DOS_DRIVE_X names an image file or a block device in place of a
// folder. Such a drive is read through the FAT reader and never written: every call that would
// change it fails with 5, as on a write-protected disk.
//
// An image drive keeps its own current directory (set by function 3Bh on a path of that drive),
// and becomes the current drive then, as a folder drive does when the host's current directory
// moves into it; paths without a drive letter are then read on the image. A program started
// from there inherits both through the environment (ZANTOR_DOS_CURRENT), which the program's own
// environment block leaves out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos.h"
#include "dos_host.h"
#include "dos_time.h"
#include "drives.h"
#include "fat_volume.h"

namespace dos {
namespace {

struct ImageDrive {
  bool looked = false;  // the setting below was looked at
  std::string setting;
  bool mapped = false;  // the setting names an image that opened
  fat::Volume volume;
  std::vector<std::string> currentDirectory;  // components from the root
};

struct OpenImageFile {
  bool used = false;
  char drive = 0;
  std::vector<uint32_t> clusters;
  uint32_t size = 0;
  uint32_t position = 0;
};

constexpr int openImageFileCount = 40;

// clang-tidy 14 flags the loop variable it invents for the arrays of records below.
// NOLINTNEXTLINE(readability-identifier-naming)
struct ImageDrives {
  ImageDrive drives[26];
  char currentDrive = 0;  // the image drive that is the current drive, 0 for the host's
  bool currentRead = false;
  OpenImageFile files[openImageFileCount];
};

ImageDrives images;

char upperLetter(char letter) {
  if (letter >= 'a' && letter <= 'z') return static_cast<char>(letter - 32);
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

std::string driveVariable(char letter) {
  std::string name = "DOS_DRIVE_X";
  name[10] = letter;
  return name;
}

// The image drive of a letter, opened at its first use and again when its setting changes.
ImageDrive* imageDrive(char letter) {
  letter = upperLetter(letter);
  if (letter == 0) return nullptr;
  char name[] = "DOS_DRIVE_X";
  name[10] = letter;
  const char* value = detail::environmentValue(name);
  ImageDrive& drive = images.drives[letter - 'A'];
  // Asked on every path a DOS call names: the setting is compared in place, not copied.
  const char* setting = value == nullptr ? "" : value;
  if (!drive.looked || drive.setting != setting) {
    fat::closeVolume(&drive.volume);
    drive = ImageDrive{};
    drive.looked = true;
    drive.setting = setting;
    struct stat status;
    if (*setting != '\0' && stat(setting, &status) == 0 &&
        (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
      std::string why;
      drive.mapped = fat::openVolume(drive.setting, &drive.volume, &why);
    }
  }
  return drive.mapped ? &drive : nullptr;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

const char currentVariable[] = "ZANTOR_DOS_CURRENT";

// The current image drive and its directory, as a parent program left them ("A:\SUB").
void readInheritedCurrentDirectory() {
  images.currentRead = true;
  const char* value = getenv(currentVariable);
  if (value == nullptr || upperLetter(value[0]) == 0 || value[1] != ':') return;
  ImageDrive* drive = imageDrive(value[0]);
  if (drive == nullptr) return;
  detail::ImagePlace place;
  uint16_t error = 0;
  const std::string path =
      std::string(1, value[0]) + ":\\" + (value + 2 + (isSeparator(value[2]) ? 1 : 0));
  if (!detail::imagePlaceOf(path.c_str(), &place, &error) || error != 0) return;
  fat::Entry entry;
  if (fat::findPath(&drive->volume, place.components, &entry) != 0 || !entry.isDirectory()) return;
  drive->currentDirectory = place.components;
  images.currentDrive = upperLetter(value[0]);
}

char currentImageDrive() {
  if (!images.currentRead) readInheritedCurrentDirectory();
  return images.currentDrive;
}

OpenImageFile* openFileOf(int slot) {
  if (slot < 0 || slot >= openImageFileCount || !images.files[slot].used) return nullptr;
  return &images.files[slot];
}

DirectoryEntry directoryEntryOf(const fat::Entry& entry) {
  return {entry.name, entry.attributes, entry.date, entry.time, entry.size};
}

}  // namespace

namespace detail {

uint16_t checkDriveSettings() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string name = driveVariable(letter);
    const char* value = getenv(name.c_str());
    if (value == nullptr || value[0] == '\0') continue;
    struct stat status;
    // A folder, or a path that is not there (an invalid drive when it is used), is no mistake.
    if (stat(value, &status) != 0 || S_ISDIR(status.st_mode)) continue;
    std::string why = "is neither a folder nor a FAT image";
    if (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode)) {
      if (imageDrive(letter) != nullptr) continue;
      fat::Volume volume;
      if (fat::openVolume(value, &volume, &why)) {
        fat::closeVolume(&volume);
        continue;
      }
      why = "is neither a folder nor a FAT image: it " + why;
    }
    const std::string line = name + "=\"" + value + "\" " + why + "\n";
    const ssize_t ignored = write(2, line.data(), line.size());
    (void)ignored;
    return 2;
  }
  return 0;
}

void resetImageDrives() {
  for (ImageDrive& drive : images.drives) fat::closeVolume(&drive.volume);
  images = ImageDrives{};
}

bool imagePlaceOf(const char* dosPath, ImagePlace* place, uint16_t* error) {
  *error = errorNone;
  const char* p = dosPath;
  char letter = 0;
  if (upperLetter(p[0]) != 0 && p[1] == ':') {
    letter = upperLetter(p[0]);
    p += 2;
  } else {
    letter = currentImageDrive();
  }
  if (letter == 0) return false;
  ImageDrive* drive = imageDrive(letter);
  if (drive == nullptr) return false;
  place->drive = letter;
  place->components.clear();
  if (!isSeparator(*p)) place->components = drive->currentDirectory;
  std::string component;
  while (nextPathComponent(&p, &component)) {
    if (component == ".") continue;
    if (component == "..") {
      if (place->components.empty()) {
        *error = errorPathNotFound;
        return true;
      }
      place->components.pop_back();
      continue;
    }
    place->components.push_back(component);
  }
  return true;
}

uint16_t findImageEntry(const ImagePlace& place, fat::Entry* entry) {
  ImageDrive* drive = imageDrive(place.drive);
  if (drive == nullptr) return errorInvalidDrive;
  return fat::findPath(&drive->volume, place.components, entry);
}

uint16_t openImageFile(const ImagePlace& place, int* slot) {
  fat::Entry entry;
  if (const uint16_t error = findImageEntry(place, &entry)) return error;
  if (entry.isDirectory()) return errorAccessDenied;
  for (int i = 0; i < openImageFileCount; ++i) {
    OpenImageFile& file = images.files[i];
    if (file.used) continue;
    ImageDrive* drive = imageDrive(place.drive);
    if (const uint16_t error = fat::fileClusters(&drive->volume, entry, &file.clusters))
      return error;
    file.used = true;
    file.drive = place.drive;
    file.size = entry.size;
    file.position = 0;
    *slot = i;
    return errorNone;
  }
  return errorTooManyOpenFiles;
}

uint16_t readImageFile(int slot, void* buffer, uint16_t count, uint16_t* bytesRead) {
  *bytesRead = 0;
  OpenImageFile* file = openFileOf(slot);
  if (file == nullptr) return errorInvalidHandle;
  ImageDrive* drive = imageDrive(file->drive);
  if (drive == nullptr) return fat::errorReadFault;
  size_t got = 0;
  const uint16_t error = fat::readFile(&drive->volume, file->clusters, file->size, file->position,
                                       buffer, count, &got);
  if (error != 0) return error;
  file->position += static_cast<uint32_t>(got);
  *bytesRead = static_cast<uint16_t>(got);
  return errorNone;
}

uint16_t seekImageFile(int slot, uint8_t origin, int32_t offset, uint32_t* newPosition) {
  OpenImageFile* file = openFileOf(slot);
  if (file == nullptr) return errorInvalidHandle;
  int64_t target = 0;
  switch (origin) {
    case seekFromStart: target = static_cast<int64_t>(static_cast<uint32_t>(offset)); break;
    case seekFromCurrent: target = static_cast<int64_t>(file->position) + offset; break;
    case seekFromEnd: target = static_cast<int64_t>(file->size) + offset; break;
    default: return errorInvalidFunction;
  }
  if (target < 0 || target > 0xFFFFFFFFll) return errorInvalidFunction;
  file->position = static_cast<uint32_t>(target);
  *newPosition = file->position;
  return errorNone;
}

void closeImageFile(int slot) {
  if (OpenImageFile* file = openFileOf(slot)) *file = OpenImageFile{};
}

uint16_t setImageCurrentDirectory(const ImagePlace& place) {
  fat::Entry entry;
  const uint16_t error = findImageEntry(place, &entry);
  if (error == errorInvalidDrive) return error;
  if (error != 0 || !entry.isDirectory()) return errorPathNotFound;
  ImageDrive* drive = imageDrive(place.drive);
  // Kept as the directories spell themselves, whatever case the path was typed in.
  std::vector<std::string> spelled;
  fat::Entry at = fat::rootEntry();
  for (const std::string& component : place.components) {
    if (fat::findEntry(&drive->volume, at, component, &at) != 0) return errorPathNotFound;
    spelled.push_back(at.name);
  }
  drive->currentDirectory = spelled;
  images.currentDrive = place.drive;
  images.currentRead = true;
  std::string value = std::string(1, place.drive) + ":\\";
  for (size_t i = 0; i < spelled.size(); ++i) {
    if (i > 0) value += '\\';
    value += spelled[i];
  }
  setenv(currentVariable, value.c_str(), 1);
  return errorNone;
}

void leaveImageDrive() {
  images.currentDrive = 0;
  images.currentRead = true;
  unsetenv(currentVariable);
}

bool isInheritedCurrentVariable(const char* environmentEntry) {
  const size_t length = sizeof currentVariable - 1;
  return std::strncmp(environmentEntry, currentVariable, length) == 0 &&
         environmentEntry[length] == '=';
}

}  // namespace detail

bool dosPathIsOnImage(const char* dosPath) {
  detail::ImagePlace place;
  uint16_t error = 0;
  return detail::imagePlaceOf(dosPath, &place, &error);
}

uint16_t dosImageEntry(const char* dosPath, DirectoryEntry* entry) {
  detail::ImagePlace place;
  uint16_t error = 0;
  if (!detail::imagePlaceOf(dosPath, &place, &error)) return errorInvalidDrive;
  if (error != 0) return error;
  fat::Entry found;
  if (place.components.empty()) {
    found = fat::rootEntry();
  } else if (const uint16_t lookup = detail::findImageEntry(place, &found)) {
    return lookup;
  }
  *entry = directoryEntryOf(found);
  return errorNone;
}

uint16_t dosImageDirectory(const char* dosPath, std::vector<DirectoryEntry>* entries) {
  entries->clear();
  detail::ImagePlace place;
  uint16_t error = 0;
  if (!detail::imagePlaceOf(dosPath, &place, &error)) return errorInvalidDrive;
  if (error != 0) return error;
  fat::Entry folder;
  if (const uint16_t lookup = detail::findImageEntry(place, &folder)) {
    return lookup == errorFileNotFound ? uint16_t{errorPathNotFound} : lookup;
  }
  if (!folder.isDirectory()) return errorPathNotFound;
  std::vector<fat::Entry> found;
  const uint16_t listed = fat::listDirectory(&imageDrive(place.drive)->volume, folder, &found);
  for (const fat::Entry& entry : found) entries->push_back(directoryEntryOf(entry));
  return listed;
}

bool dosImageVolumeLabel(char letter, std::string* label) {
  ImageDrive* drive = imageDrive(letter);
  if (drive == nullptr) return false;
  *label = drive->volume.label;
  return true;
}

bool dosImageCurrentDirectory(char letter, std::string* dosPath) {
  ImageDrive* drive = imageDrive(letter);
  if (drive == nullptr) return false;
  std::string path = std::string(1, upperLetter(letter)) + ":\\";
  for (size_t i = 0; i < drive->currentDirectory.size(); ++i) {
    if (i > 0) path += '\\';
    path += drive->currentDirectory[i];
  }
  *dosPath = path;
  return true;
}

char dosCurrentImageDrive() { return currentImageDrive(); }

bool dosImageFreeBytes(char letter, uint64_t* bytes) {
  ImageDrive* drive = imageDrive(letter);
  uint32_t clusters = 0;
  if (drive == nullptr || fat::countFreeClusters(&drive->volume, &clusters) != 0) return false;
  *bytes = static_cast<uint64_t>(clusters) * drive->volume.clusterSize;
  return true;
}

}  // namespace dos
