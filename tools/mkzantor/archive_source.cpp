#include "archive_source.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "archive_commands.h"
#include "archive_scan.h"
#include "codepage437.h"
#include "dos_names.h"
#include "fat_volume.h"

namespace archiveSource {

namespace {

const char separator[] = "::";

// An image's file copied into memory; closing the descriptor frees it.
struct MemoryFile {
  int descriptor = -1;
  std::string path;
};

bool makeMemoryFile(const std::string& bytes, MemoryFile* file, std::string* error) {
  file->descriptor = memfd_create("mkzantor-image-file", MFD_CLOEXEC);
  if (file->descriptor < 0) {
    *error = std::string("cannot hold it in memory: ") + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = write(file->descriptor, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      *error =
          std::string("cannot hold it in memory: ") + std::strerror(wrote < 0 ? errno : ENOSPC);
      close(file->descriptor);
      file->descriptor = -1;
      return false;
    }
    done += static_cast<size_t>(wrote);
  }
  file->path = "/proc/self/fd/" + std::to_string(file->descriptor);
  return true;
}

void report(const std::string& line) { std::fprintf(stderr, "mkzantor: %s\n", line.c_str()); }

std::string damageText(uint16_t code) {
  return "the image is damaged (DOS error " + std::to_string(code) + ")";
}

// Reads one file of the image into memory and hands it to visit.
int visitImageFile(fat::Volume* volume, const fat::Entry& entry, Source source,
                   const Visit& visit) {
  std::string bytes;
  if (const uint16_t code = fat::readWholeFile(volume, entry, &bytes)) {
    report(source.name + " cannot be read: " + damageText(code));
    return commands::exitCannotRun;
  }
  MemoryFile memory;
  std::string error;
  if (!makeMemoryFile(bytes, &memory, &error)) {
    report(source.name + ": " + error);
    return commands::exitCannotRun;
  }
  source.openPath = memory.path;
  const int code = visit(source);
  close(memory.descriptor);
  return code;
}

// The components of a DOS path from the root in DOS's upper case ("\" or "/" between them, "."
// and ".." as DOS takes them); false for a character that code page 437 lacks.
bool dosComponents(const std::string& utf8Path, std::vector<std::string>* components) {
  std::string component;
  const std::string path = utf8Path + '\\';
  for (const char c : path) {
    if (c != '\\' && c != '/') {
      component += c;
      continue;
    }
    if (component == "..") {
      if (!components->empty()) components->pop_back();
    } else if (!component.empty() && component != ".") {
      std::string dosName;
      if (!dosNames::upperCaseName(component, &dosName)) return false;
      components->push_back(dosName);
    }
    component.clear();
  }
  return true;
}

// IMAGE::DOSPATH: the one file it names.
int visitNamedFile(const std::string& word, size_t at, const Visit& visit, bool oneOfSeveral) {
  Source source;
  source.name = word;
  source.oneOfSeveral = oneOfSeveral;
  source.image = word.substr(0, at);
  source.dosPath = word.substr(at + sizeof separator - 1);
  std::vector<std::string> components;
  if (!dosComponents(source.dosPath, &components)) {
    report(word + ": the path cannot be written in DOS characters");
    return commands::exitCannotRun;
  }
  fat::Volume volume;
  std::string why;
  if (!fat::openVolume(source.image, &volume, &why)) {
    report(source.image + " " + why);
    return commands::exitCannotRun;
  }
  fat::Entry entry = fat::rootEntry();
  const uint16_t found = components.empty() ? 0 : fat::findPath(&volume, components, &entry);
  int code = commands::exitCannotRun;
  if (found == 2) {
    report(word + ": no such file on the image");
  } else if (found == 3) {
    report(word + ": no such folder on the image");
  } else if (found != 0) {
    report(word + ": " + damageText(found));
  } else if (entry.isDirectory()) {
    report(word + ": a folder on the image, not a file");
  } else {
    code = visitImageFile(&volume, entry, source, visit);
  }
  fat::closeVolume(&volume);
  return code;
}

// An image alone: every file on it that holds an archive, found by the container search over
// its bytes.
int visitWholeImage(const std::string& word, fat::Volume* volume, const Visit& visit) {
  struct Found {
    std::string dosPath;  // UTF-8
    fat::Entry entry;
  };
  std::vector<Found> archives;
  int worst = commands::exitIntact;
  // walkTree takes a plain function and a context: this lambda is the context.
  auto look = [&](const std::string& path, const fat::Entry& entry) {
    if (entry.isDirectory()) return true;
    const std::string dosPath = cp437::bytesToUtf8(path);
    std::string bytes;
    if (const uint16_t code = fat::readWholeFile(volume, entry, &bytes)) {
      report(word + separator + dosPath + " cannot be read: " + damageText(code));
      worst = commands::exitCannotRun;
      return true;
    }
    archiveScan::Container container;
    std::string error;
    if (archiveScan::findContainer(std::vector<uint8_t>(bytes.begin(), bytes.end()), &container,
                                   &error)) {
      archives.push_back({dosPath, entry});
    }
    return true;
  };
  const uint16_t walked = fat::walkTree(
      volume,
      [](const std::string& path, const fat::Entry& entry, void* context) {
        return (*static_cast<decltype(look)*>(context))(path, entry);
      },
      &look);
  if (walked != 0) {
    report(word + ": a folder on the image was skipped, " + damageText(walked));
    worst = commands::exitCannotRun;
  }
  if (archives.empty()) {
    report(word + ": no archive of this format on the image");
    return commands::exitCannotRun;
  }
  for (const Found& found : archives) {
    Source source;
    source.name = word + separator + found.dosPath;
    source.image = word;
    source.dosPath = found.dosPath;
    source.oneOfSeveral = true;
    const int code = visitImageFile(volume, found.entry, source, visit);
    worst = std::max(worst, code);
    if (code == commands::exitCannotRun) break;
  }
  return worst;
}

// Whether a file is worth opening as a volume. Bare archives and MZ programs are known by their
// first bytes, which no boot sector has; but a field block found by searching may be that of a
// self-extracting file stored on an image, with the image's own bytes around it, so a file that
// opens as a FAT volume counts as an image whatever that search found.
bool mayBeImage(const std::string& hostPath) {
  struct stat status {};
  if (stat(hostPath.c_str(), &status) != 0) return false;
  if (S_ISBLK(status.st_mode)) return true;
  if (!S_ISREG(status.st_mode)) return false;
  archiveScan::Container container;
  std::string error;
  return !archiveScan::findContainerOfFile(hostPath, &container, &error) ||
         container.kind == archiveScan::ContainerKind::selfExtractor;
}

// A host file (or standard input's copy in memory) by its path, shown by name.
int visitHostFile(const std::string& path, const std::string& name, const Visit& visit,
                  bool oneOfSeveral) {
  if (mayBeImage(path)) {
    fat::Volume volume;
    std::string why;
    if (fat::openVolume(path, &volume, &why)) {
      const int code = visitWholeImage(name, &volume, visit);
      fat::closeVolume(&volume);
      return code;
    }
  }
  Source source;
  source.name = name;
  source.openPath = path;
  source.oneOfSeveral = oneOfSeveral;
  return visit(source);
}

// Standard input, or a FIFO or a device that only streams, read whole into memory, where the
// readers can seek.
int visitStream(int descriptor, const std::string& name, const Visit& visit, bool oneOfSeveral) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      report("cannot read " + name + ": " + std::strerror(errno));
      return commands::exitCannotRun;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  MemoryFile memory;
  std::string error;
  if (!makeMemoryFile(bytes, &memory, &error)) {
    report(name + ": " + error);
    return commands::exitCannotRun;
  }
  const int code = visitHostFile(memory.path, name, visit, oneOfSeveral);
  close(memory.descriptor);
  return code;
}

// A FIFO or a character device (/dev/stdin on a pipe) is read as standard input is.
bool onlyStreams(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 &&
         (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode));
}

}  // namespace

const char standardInputName[] = "standard input";

int forEachArchive(const std::string& word, const Visit& visit, bool oneOfSeveral) {
  if (word == "-") return visitStream(STDIN_FILENO, standardInputName, visit, oneOfSeveral);
  if (onlyStreams(word)) {
    const int descriptor = open(word.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
      report("cannot read " + word + ": " + std::strerror(errno));
      return commands::exitCannotRun;
    }
    const int code = visitStream(descriptor, word, visit, oneOfSeveral);
    close(descriptor);
    return code;
  }
  // A host file of that very name wins over the reading as IMAGE::DOSPATH; DOS names hold no
  // ":", so the last "::" is the one between the two.
  struct stat status {};
  const size_t at = word.rfind(separator);
  if (at != std::string::npos && at != 0 && stat(word.c_str(), &status) != 0)
    return visitNamedFile(word, at, visit, oneOfSeveral);
  return visitHostFile(word, word, visit, oneOfSeveral);
}

}  // namespace archiveSource
