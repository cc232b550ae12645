// doscmd's internal commands: MD, CD, a drive change, COPY, DEL, DIR, TYPE, ECHO, SET, VER, CLS
// and PAUSE, with DOS's own messages. Messages go to standard output, so "> NUL" hides them.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_line.h"
#include "commands.h"
#include "dos.h"
#include "dos_time.h"
#include "drives.h"
#include "file_names.h"
#include "image_files.h"

extern char** environ;

namespace doscmd {
namespace {

std::string copiedLine(unsigned count) {
  char line[40];
  std::snprintf(line, sizeof line, "%9u file(s) copied", count);
  return line;
}

bool statHost(const std::string& dosPath, std::string* hostPath, struct stat* status) {
  return dos::dosPathToHostPath(dosPath.c_str(), hostPath) == 0 &&
         stat(hostPath->c_str(), status) == 0;
}

bool endsInSeparator(const std::string& path) {
  const char last = path.empty() ? '\0' : path.back();
  return last == '\\' || last == '/' || last == ':';
}

bool isProgramName(const std::string& dosPath) {
  const std::string name = upperAscii(lastComponent(dosPath));
  for (const char* extension : {".COM", ".EXE", ".BAT"}) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, extension) == 0) return true;
  }
  return false;
}

// The outcome of one file's copy: "" when it went well, else DOS's message.
std::string copyOne(const FoundFile& source, const std::string& target, bool append) {
  if (isNullDevice(target)) return {};  // read nothing, write nothing: the null device
  if (isOnImage(target)) {
    std::string from;
    std::string to;
    if (source.onImage && fullImagePath(source.dosPath, &from) && fullImagePath(target, &to) &&
        from == to) {
      return "File cannot be copied onto itself";
    }
    return writeProtectMessage(target);
  }
  std::string targetHost;
  struct stat targetStatus;
  if (!append && statHost(target, &targetHost, &targetStatus) &&
      targetStatus.st_dev == source.status.st_dev && targetStatus.st_ino == source.status.st_ino) {
    return "File cannot be copied onto itself";
  }
  const bool fromNull = isNullDevice(source.dosPath);
  uint16_t in = 0;
  if (!fromNull && dos::dosOpenFile(source.dosPath.c_str(), 0, &in) != 0) {
    return "File not found - " + source.dosPath;
  }
  uint16_t out;
  uint16_t createError = 0;
  if (append) {
    createError = dos::dosOpenFile(target.c_str(), 1, &out);
    uint32_t end = 0;
    if (createError == 0) dos::dosMoveFilePointer(out, dos::seekFromEnd, 0, &end);
  } else {
    createError = dos::dosCreateFile(target.c_str(), 0, &out);
  }
  if (createError != 0) {
    if (!fromNull) dos::dosCloseFile(in);
    return createError == dos::errorAccessDenied   ? "Access denied"
           : createError == dos::errorInvalidDrive ? "Invalid drive"
                                                   : "File creation error";
  }
  static uint8_t buffer[32768];
  bool complete = true;
  bool readFailed = false;
  while (!fromNull) {
    uint16_t got = 0;
    if (dos::dosReadFile(in, buffer, sizeof buffer, &got) != 0) {
      complete = false;
      readFailed = true;
      break;
    }
    if (got == 0) break;
    uint16_t put = 0;
    if (dos::dosWriteFile(out, buffer, got, &put) != 0 || put != got) {
      complete = false;
      break;
    }
  }
  if (!fromNull) dos::dosCloseFile(in);
  dos::dosCloseFile(out);
  if (!complete) {
    dos::dosDeleteFile(target.c_str());
    // A damaged image is no full disk; DOS names the drive it could not read.
    if (readFailed && source.onImage) {
      const std::string letter = source.dosPath.size() > 1 && source.dosPath[1] == ':'
                                     ? source.dosPath.substr(0, 1)
                                     : std::string(1, dos::dosCurrentImageDrive());
      return "Read fault error reading drive " + upperAscii(letter);
    }
    return "Insufficient disk space";
  }
  if (append || fromNull) return {};
  // The copy keeps the source's permission bits and times; a program's name makes it one.
  dos::dosPathToHostPath(target.c_str(), &targetHost);
  mode_t mode = source.status.st_mode & 07777;
  if (isProgramName(target)) mode |= (mode & 0444) >> 2;
  chmod(targetHost.c_str(), mode);
  const struct timespec times[2] = {source.status.st_atim, source.status.st_mtim};
  utimensat(AT_FDCWD, targetHost.c_str(), times, 0);
  return {};
}

std::string twoDigits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

// "12-24-26  3:07p": DOS's date and time columns of a DOS date and time.
std::string dateAndTime(uint16_t date, uint16_t time) {
  const unsigned hour = time >> 11;
  char text[32];
  std::snprintf(text, sizeof text, "%s-%s-%s  %2u:%s%c", twoDigits((date >> 5) & 15).c_str(),
                twoDigits(date & 31).c_str(), twoDigits(1980 + (date >> 9)).c_str(),
                hour % 12 == 0 ? 12 : hour % 12, twoDigits((time >> 5) & 63).c_str(),
                hour < 12 ? 'a' : 'p');
  return text;
}

// The columns of a file: an image's entry keeps its own, a host file's modification time.
std::string dateAndTime(const FoundFile& file) {
  if (file.onImage) return dateAndTime(file.date, file.time);
  uint16_t date;
  uint16_t time;
  dos::packDosDateTime(file.status.st_mtime, &date, &time);
  return dateAndTime(date, time);
}

std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// What DIR lists for its argument: a directory's whole contents, "NAME" as "NAME.*".
std::string listedPattern(const std::string& path) {
  if (path.empty()) return "*.*";
  if (endsInSeparator(path)) return path + "*.*";
  const std::string last = lastComponent(path);
  if (!hasWildcards(last)) {
    std::string host;
    struct stat status;
    if (last == "." || last == ".." ||
        (statHost(path, &host, &status) && S_ISDIR(status.st_mode)) || isImageDirectory(path)) {
      return path + "\\*.*";
    }
    if (last.find('.') == std::string::npos) return path + ".*";
  }
  return path;
}

}  // namespace

void makeDirectory(Interpreter& interpreter, const std::vector<std::string>& words) {
  if (words.empty()) {
    failed(interpreter, "Required parameter missing");
    return;
  }
  if (isNullDevice(words[0])) {
    failed(interpreter, "Unable to create directory");
    return;
  }
  if (isOnImage(words[0])) {
    failed(interpreter, writeProtectMessage(words[0]));
    return;
  }
  const uint16_t error = dos::dosMakeDirectory(words[0].c_str());
  if (error == dos::errorInvalidDrive) {
    failed(interpreter, "Invalid drive");
  } else if (error != 0) {
    failed(interpreter, "Unable to create directory");
  }
}

void changeDirectory(Interpreter& interpreter, const std::vector<std::string>& words) {
  if (words.empty()) {
    const std::string shown = prompt();
    printLine(shown.substr(0, shown.size() - 1));
    return;
  }
  const uint16_t error = isNullDevice(words[0]) ? static_cast<uint16_t>(dos::errorPathNotFound)
                                                : dos::dosSetCurrentDirectory(words[0].c_str());
  if (error == dos::errorInvalidDrive) {
    failed(interpreter, "Invalid drive");
  } else if (error != 0) {
    failed(interpreter, "Invalid directory");
  }
}

void changeDrive(Interpreter& interpreter, char letter) {
  const std::string folder = dos::driveFolder(letter);
  if (folder.empty() && !isImageDrive(letter)) {
    failed(interpreter, "Invalid drive");
    return;
  }
  const char path[] = {letter, ':', '.', '\0'};
  if (dos::dosSetCurrentDirectory(path) != 0) {
    failed(interpreter, "Invalid drive");
  }
}

// COPY SOURCE [DESTINATION]. The source may hold wildcards (each file copied is named as it
// goes) or be NUL; the destination may be a directory (or none: the current one), a name with
// wildcards, NUL, or one file, into which several sources are joined one after the other.
void copyFiles(Interpreter& interpreter, const std::vector<std::string>& words) {
  const std::vector<std::string> names = withoutSwitches(words);
  if (names.empty()) {
    failed(interpreter, "Required parameter missing");
    return;
  }
  const std::string& source = names[0];
  std::vector<FoundFile> sources;
  const bool many = hasWildcards(lastComponent(source));
  if (isNullDevice(source)) {
    FoundFile null;
    null.dosPath = source;
    null.name = lastComponent(source);
    null.status = {};
    sources.push_back(null);
  } else {
    const unsigned error = findFiles(source, true, &sources);
    if (error == dos::errorInvalidDrive) {
      failed(interpreter, "Invalid drive");
      printLine(copiedLine(0));
      return;
    }
    if (many) {
      std::erase_if(sources, [](const FoundFile& file) { return S_ISDIR(file.status.st_mode); });
    }
    if (sources.empty() || S_ISDIR(sources[0].status.st_mode)) {
      failed(interpreter, "File not found - " + source);
      printLine(copiedLine(0));
      return;
    }
  }

  const std::string destination = names.size() > 1 ? names[1] : std::string();
  std::string destinationHost;
  struct stat destinationStatus;
  const bool intoDirectory =
      destination.empty() || endsInSeparator(destination) ||
      (!isNullDevice(destination) && statHost(destination, &destinationHost, &destinationStatus) &&
       S_ISDIR(destinationStatus.st_mode));
  const bool patterned = !intoDirectory && hasWildcards(lastComponent(destination));
  const bool joined = many && !intoDirectory && !patterned && !isNullDevice(destination);

  unsigned copied = 0;
  bool first = true;
  for (const FoundFile& file : sources) {
    std::string target = destination;
    if (intoDirectory) {
      if (!target.empty() && !endsInSeparator(target)) target += '\\';
      target += file.name;
    } else if (patterned) {
      target = directoryPart(destination) + nameFromPattern(lastComponent(destination), file.name);
    }
    if (joined && statHost(target, &destinationHost, &destinationStatus) &&
        destinationStatus.st_ino == file.status.st_ino &&
        destinationStatus.st_dev == file.status.st_dev && !first) {
      continue;  // the joined file itself is not read into itself
    }
    if (many) printLine(file.dosPath);
    const std::string problem = copyOne(file, target, joined && !first);
    if (!problem.empty()) {
      failed(interpreter, problem);
      printLine(copiedLine(joined ? 0 : copied));
      return;
    }
    first = false;
    if (!joined) ++copied;
  }
  printLine(copiedLine(joined ? 1 : copied));
}

// DEL NAME: one file, or every file that a pattern matches (a directory stands for all of its
// files); "*.*" asks first, as DOS does.
void deleteFiles(Interpreter& interpreter, const std::vector<std::string>& words) {
  const std::vector<std::string> names = withoutSwitches(words);
  if (names.empty()) {
    failed(interpreter, "Required parameter missing");
    return;
  }
  std::string path = names[0];
  if (isNullDevice(path)) {
    failed(interpreter, "Access denied");
    return;
  }
  if (isOnImage(path)) {
    // Nothing is deleted, so nothing is asked: what there is decides the message.
    if (!hasWildcards(lastComponent(path)) && isImageDirectory(path)) {
      path += endsInSeparator(path) ? "*.*" : "\\*.*";
    }
    std::vector<FoundFile> found;
    const unsigned error = findFiles(path, false, &found);
    failed(interpreter, error == dos::errorInvalidDrive ? "Invalid drive"
                        : error != 0                    ? "Path not found"
                        : found.empty()                 ? "File not found"
                                                        : writeProtectMessage(path));
    return;
  }
  std::string host;
  struct stat status;
  if (!hasWildcards(lastComponent(path)) && statHost(path, &host, &status) &&
      S_ISDIR(status.st_mode)) {
    path += endsInSeparator(path) ? "*.*" : "\\*.*";
  }
  if (!hasWildcards(lastComponent(path))) {
    switch (dos::dosDeleteFile(path.c_str())) {
      case dos::errorNone: break;
      case dos::errorFileNotFound: failed(interpreter, "File not found"); break;
      case dos::errorPathNotFound: failed(interpreter, "Path not found"); break;
      case dos::errorInvalidDrive: failed(interpreter, "Invalid drive"); break;
      default: failed(interpreter, "Access denied"); break;
    }
    return;
  }
  std::vector<FoundFile> found;
  const unsigned error = findFiles(path, false, &found);
  if (error == dos::errorInvalidDrive) {
    failed(interpreter, "Invalid drive");
    return;
  }
  if (error != 0) {
    failed(interpreter, "Path not found");
    return;
  }
  if (matchesEveryName(lastComponent(path))) {
    print("All files in directory will be deleted!\r\nAre you sure (Y/N)?");
    int key = readKey();
    const bool yes = key == 'Y' || key == 'y';
    if (key >= 0x20 && key < 0x7F) print(std::string(1, static_cast<char>(key)));
    while (key >= 0 && key != '\r' && key != '\n') key = readKey();
    print("\r\n");
    if (!yes) return;
  }
  if (found.empty()) {
    failed(interpreter, "File not found");
    return;
  }
  for (const FoundFile& file : found) {
    if (dos::dosDeleteFile(file.dosPath.c_str()) != 0) failed(interpreter, "Access denied");
  }
}

// DIR [PATH] [/W] [/B]: the volume and directory lines, one line per file (name, extension,
// size or <DIR>, date, time), and the counts; /W five names a line, /B the names alone.
void listDirectory(Interpreter& interpreter, const std::vector<std::string>& words) {
  bool wide = false;
  bool bare = false;
  std::string path;
  for (const std::string& word : words) {
    if (word[0] != '/') {
      if (path.empty()) path = word;
      continue;
    }
    for (size_t i = 1; i < word.size(); ++i) {
      const char option = static_cast<char>(word[i] & ~0x20);
      if (option == 'W') {
        wide = true;
      } else if (option == 'B') {
        bare = true;
      } else if (option != 'P' && option != 'A' && option != 'O') {
        failed(interpreter, "Invalid switch - /" + std::string(1, word[i]));
        return;
      }
    }
  }
  const std::string listed = listedPattern(path);
  std::vector<FoundFile> found;
  const unsigned error = findFiles(listed, true, &found);
  std::string hostDirectory;
  std::string dosDirectory;
  const std::string directory = directoryPart(listed);
  const bool onImage = isOnImage(directory + ".");
  std::string label;
  if (onImage) {
    FoundFile folder;
    if (error == dos::errorInvalidDrive) {
      failed(interpreter, "Invalid drive");
      return;
    }
    if (error != 0 || !imageEntry(directory + ".", &folder) || !S_ISDIR(folder.status.st_mode) ||
        !fullImagePath(directory + ".", &dosDirectory)) {
      failed(interpreter, "File not found");
      return;
    }
    dos::dosImageVolumeLabel(dosDirectory[0], &label);
    // The image's "." and ".." entries are made with the directory: they show its own time.
    if (!bare && dosDirectory.size() > 3) {
      const std::string pattern = lastComponent(listed);
      for (const char* dots : {"..", "."}) {
        if (!nameMatches(pattern, dots)) continue;
        FoundFile entry = folder;
        entry.name = dots;
        found.insert(found.begin(), entry);
      }
    }
  } else {
    if (error == dos::errorInvalidDrive ||
        dos::dosPathToHostPath((directory + ".").c_str(), &hostDirectory) != 0) {
      failed(interpreter, "Invalid drive");
      return;
    }
    struct stat directoryStatus;
    if (error != 0 || stat(hostDirectory.c_str(), &directoryStatus) != 0 ||
        !S_ISDIR(directoryStatus.st_mode)) {
      failed(interpreter, "File not found");
      return;
    }
    if (!dos::hostPathToDosPath(hostDirectory, &dosDirectory)) {
      dosDirectory = dos::utf8ToDosBytes(hostDirectory);
    }
    // A directory below a drive's root holds "." and "..", as DOS shows them.
    if (!bare && (dosDirectory.size() > 3 || dosDirectory.find(':') == std::string::npos)) {
      const std::string pattern = lastComponent(listed);
      for (const char* dots : {"..", "."}) {
        if (!nameMatches(pattern, dots)) continue;
        FoundFile entry;
        entry.name = dots;
        if (stat((hostDirectory + "/" + dots).c_str(), &entry.status) != 0) continue;
        found.insert(found.begin(), entry);
      }
    }
  }
  if (!bare) {
    const char letter = dosDirectory.size() > 1 && dosDirectory[1] == ':' ? dosDirectory[0] : '?';
    print("\r\n Volume in drive " + std::string(1, letter) +
          (label.empty() ? " has no label\r\n" : " is " + label + "\r\n"));
    printLine(" Directory of " + dosDirectory);
    print("\r\n");
  }
  if (found.empty()) {
    failed(interpreter, "File not found");
    return;
  }
  uint64_t bytes = 0;
  size_t column = 0;
  for (const FoundFile& file : found) {
    const bool isDirectory = S_ISDIR(file.status.st_mode);
    if (!isDirectory) bytes += static_cast<uint64_t>(file.status.st_size);
    if (bare) {
      printLine(file.name);
      continue;
    }
    const size_t dot =
        file.name == "." || file.name == ".." ? std::string::npos : file.name.rfind('.');
    const std::string base = file.name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : file.name.substr(dot + 1);
    if (wide) {
      const std::string shown = isDirectory ? "[" + file.name + "]" : file.name;
      print(++column % 5 == 0 ? shown + "\r\n" : padded(shown, 15) + " ");
      continue;
    }
    char size[24];
    if (isDirectory) {
      std::snprintf(size, sizeof size, " <DIR>    ");
    } else {
      std::snprintf(size, sizeof size, "%10llu",
                    static_cast<unsigned long long>(file.status.st_size));
    }
    printLine(padded(base, 8) + " " + padded(extension, 3) + size + " " + dateAndTime(file));
  }
  if (bare) return;
  if (wide && column % 5 != 0) print("\r\n");
  // An image drive shows what its FAT marks free, as a write-protected floppy does.
  struct statvfs disk;
  uint64_t imageFree = 0;
  const unsigned long long free =
      onImage ? (dos::dosImageFreeBytes(dosDirectory[0], &imageFree) ? imageFree : 0)
      : statvfs(hostDirectory.c_str(), &disk) == 0
          ? static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize
          : 0;
  char counts[96];
  std::snprintf(counts, sizeof counts, "%9zu file(s)%11llu bytes", found.size(),
                static_cast<unsigned long long>(bytes));
  printLine(counts);
  std::snprintf(counts, sizeof counts, "%28llu bytes free", free);
  printLine(counts);
}

void typeFile(Interpreter& interpreter, const std::vector<std::string>& words) {
  if (words.empty()) {
    failed(interpreter, "Required parameter missing");
    return;
  }
  if (isNullDevice(words[0])) return;
  uint16_t handle;
  if (dos::dosOpenFile(words[0].c_str(), 0, &handle) != 0) {
    failed(interpreter, "File not found - " + words[0]);
    return;
  }
  static uint8_t buffer[32768];
  uint16_t got = 0;
  while (dos::dosReadFile(handle, buffer, sizeof buffer, &got) == 0 && got > 0) {
    for (uint16_t i = 0; i < got; ++i) {
      if (buffer[i] == 0x1A) {  // end of text
        got = 0;
        break;
      }
      dos::dosWriteCharacter(buffer[i]);
    }
    if (got == 0) break;
  }
  dos::dosCloseFile(handle);
}

// ECHO text, ECHO. (blank line), ECHO ON / ECHO OFF, ECHO alone (the state).
void echo(Interpreter& interpreter, const std::string& text) {
  size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
  if (first == text.size() && (text.empty() || text[0] != '.')) {
    printLine(interpreter.echoOn ? "ECHO is on" : "ECHO is off");
    return;
  }
  const std::string word = upperAscii(text.substr(first));
  if (text[0] != '.' && (word == "ON" || word == "OFF")) {
    interpreter.echoOn = word == "ON";
    return;
  }
  printLine(text.substr(1));
}

// SET lists the environment, SET NAME=VALUE sets a variable (its name in upper case), SET NAME=
// removes it. The variables are this process's, so the programs it starts see them.
void setVariable(Interpreter& interpreter, const std::string& text) {
  size_t first = 0;
  while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
  if (first == text.size()) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      printLine(dos::utf8ToDosBytes(*entry));
    }
    return;
  }
  const size_t equals = text.find('=', first);
  if (equals == std::string::npos || equals == first) {
    failed(interpreter, "Syntax error");
    return;
  }
  const std::string name = dos::dosBytesToUtf8(upperAscii(text.substr(first, equals - first)));
  const std::string value = text.substr(equals + 1);
  const int result = value.empty() ? unsetenv(name.c_str())
                                   : setenv(name.c_str(), dos::dosBytesToUtf8(value).c_str(), 1);
  if (result != 0) failed(interpreter, "Out of environment space");
}

void showVersion() {
  const uint16_t version = dos::dosGetVersion();
  char line[48];
  std::snprintf(line, sizeof line, "DOS Version %u.%02u", version & 0xFF, version >> 8);
  print("\r\n");
  printLine(line);
  print("\r\n");
}

// On a terminal the screen is cleared and the cursor put home; a file or pipe gets nothing.
void clearScreen() {
  dos::dosFlushConsole();
  if (!isatty(1)) return;
  static const char clear[] = "\x1b[H\x1b[2J";
  const ssize_t ignored = write(1, clear, sizeof clear - 1);
  (void)ignored;
}

void pause() {
  print("Press any key to continue . . .");
  readKey();
  print("\r\n");
}

}  // namespace doscmd
