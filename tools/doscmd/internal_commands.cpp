// doscmd's internal commands that work on files and directories, and the simple ones: MD, CD,
// RD, a drive change, COPY, DEL, REN, DIR, TYPE, ECHO, SET, VER, CLS and PAUSE, with DOS's own
// messages, which go to standard error (failed) as COMMAND.COM writes them.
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

namespace doscmd {
namespace {

std::string copiedLine(unsigned count) {
  char line[40];
  std::snprintf(line, sizeof line, "%9u file(s) copied", count);
  return line;
}

// False both when the path has no host counterpart and when nothing is there. The status may be
// read only after true.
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
    // The length test wants at least one character before the extension, so a file named just
    // ".COM" does not count.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, extension) == 0) return true;
  }
  return false;
}

// The end of an ASCII file, which DOS's COPY stops at when reading one and writes after a join.
constexpr uint8_t endOfText = 0x1A;

enum class Transfer { done, readFailed, writeFailed };

// Moves the bytes of an open source onto an open target; an ASCII source ends at its first ^Z.
Transfer transfer(uint16_t in, uint16_t out, bool ascii) {
  static uint8_t buffer[32768];
  for (;;) {
    uint16_t got = 0;
    if (dos::dosReadFile(in, buffer, sizeof buffer, &got) != 0) return Transfer::readFailed;
    if (got == 0) return Transfer::done;
    bool ended = false;
    if (ascii) {
      const void* mark = std::memchr(buffer, endOfText, got);
      if (mark != nullptr) {
        got = static_cast<uint16_t>(static_cast<const uint8_t*>(mark) - buffer);
        ended = true;
      }
    }
    uint16_t put = 0;
    if (got > 0 && (dos::dosWriteFile(out, buffer, got, &put) != 0 || put != got)) {
      return Transfer::writeFailed;
    }
    if (ended) return Transfer::done;
  }
}

std::string createErrorMessage(uint16_t error) {
  return error == dos::errorAccessDenied   ? "Access denied"
         : error == dos::errorInvalidDrive ? "Invalid drive"
                                           : "File creation error";
}

// DOS's line for a copy that stopped: a damaged image is no full disk, so DOS names the drive
// it could not read.
std::string stoppedMessage(const FoundFile& source, Transfer result) {
  if (result == Transfer::readFailed && source.onImage) {
    const std::string letter = source.dosPath.size() > 1 && source.dosPath[1] == ':'
                                   ? source.dosPath.substr(0, 1)
                                   : std::string(1, dos::dosCurrentImageDrive());
    return "Read fault error reading drive " + upperAscii(letter);
  }
  return "Insufficient disk space";
}

bool sameFile(const FoundFile& file, const std::string& dosPath) {
  if (file.onImage || isOnImage(dosPath)) {
    std::string from;
    std::string to;
    return file.onImage && fullImagePath(file.dosPath, &from) && fullImagePath(dosPath, &to) &&
           from == to;
  }
  std::string host;
  struct stat status;
  return statHost(dosPath, &host, &status) && status.st_dev == file.status.st_dev &&
         status.st_ino == file.status.st_ino;
}

// The outcome of one file's copy: "" when it went well, else DOS's message. An ASCII copy (/A)
// reads the source up to its ^Z and ends the target with one.
std::string copyOne(const FoundFile& source, const std::string& target, bool ascii) {
  if (isNullDevice(target)) return {};  // read nothing, write nothing: the null device
  if (sameFile(source, target)) return "File cannot be copied onto itself";
  if (isOnImage(target)) return writeProtectMessage(target);
  const bool fromNull = isNullDevice(source.dosPath);
  uint16_t in = 0;
  if (!fromNull && dos::dosOpenFile(source.dosPath.c_str(), 0, &in) != 0) {
    return "File not found - " + source.dosPath;
  }
  uint16_t out;
  const uint16_t createError = dos::dosCreateFile(target.c_str(), 0, &out);
  if (createError != 0) {
    if (!fromNull) dos::dosCloseFile(in);
    return createErrorMessage(createError);
  }
  Transfer result = fromNull ? Transfer::done : transfer(in, out, ascii);
  uint16_t put = 0;
  if (result == Transfer::done && ascii &&
      (dos::dosWriteFile(out, &endOfText, 1, &put) != 0 || put != 1)) {
    result = Transfer::writeFailed;
  }
  if (!fromNull) dos::dosCloseFile(in);
  dos::dosCloseFile(out);
  if (result != Transfer::done) {
    dos::dosDeleteFile(target.c_str());
    return stoppedMessage(source, result);
  }
  if (fromNull) return {};
  // The copy keeps the source's permission bits and times; a program's name makes it one.
  std::string targetHost;
  dos::dosPathToHostPath(target.c_str(), &targetHost);
  mode_t mode = source.status.st_mode & 07777;
  if (isProgramName(target)) mode |= (mode & 0444) >> 2;
  chmod(targetHost.c_str(), mode);
  const struct timespec times[2] = {source.status.st_atim, source.status.st_mtim};
  utimensat(AT_FDCWD, targetHost.c_str(), times, 0);
  return {};
}

// The remainder cuts a year to its last two digits: 2026 gives "26", 2005 gives "05".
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

// Longer text is not cut, so a long name pushes the later columns to the right.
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

void makeDirectory(const std::vector<std::string>& words) {
  if (words.empty()) {
    failed("Required parameter missing");
    return;
  }
  if (isNullDevice(words[0])) {
    failed("Unable to create directory");
    return;
  }
  if (isOnImage(words[0])) {
    failed(writeProtectMessage(words[0]));
    return;
  }
  const uint16_t error = dos::dosMakeDirectory(words[0].c_str());
  if (error == dos::errorInvalidDrive) {
    failed("Invalid drive");
  } else if (error != 0) {
    failed("Unable to create directory");
  }
}

void changeDirectory(const std::vector<std::string>& words) {
  if (words.empty()) {
    printLine(currentDirectory());
    return;
  }
  const uint16_t error = isNullDevice(words[0]) ? static_cast<uint16_t>(dos::errorPathNotFound)
                                                : dos::dosSetCurrentDirectory(words[0].c_str());
  if (error == dos::errorInvalidDrive) {
    failed("Invalid drive");
  } else if (error != 0) {
    failed("Invalid directory");
  }
}

void changeDrive(char letter) {
  const std::string folder = dos::driveFolder(letter);
  if (folder.empty() && !isImageDrive(letter)) {
    failed("Invalid drive");
    return;
  }
  const char path[] = {letter, ':', '.', '\0'};
  if (dos::dosSetCurrentDirectory(path) != 0) {
    failed("Invalid drive");
  }
}

namespace {

// One name of COPY's command line, with the /A or /B that holds for it (0: neither).
struct CopyName {
  std::string name;
  char mode = 0;
};

// COPY's command line taken apart: the sources (joined with "+"), the destination.
struct CopyLine {
  std::vector<CopyName> sources;
  CopyName destination;  // empty name: none given
  bool plus = false;     // the sources were joined with "+"
};

// Reads COPY's words as DOS does: "+" joins sources, with or without blanks around it; /A or
// /B holds for the name in front of it and every name after it, until the next one.
CopyLine parseCopyLine(const std::vector<std::string>& words) {
  CopyLine line;
  std::vector<CopyName> names;
  std::vector<bool> joined;  // names[i] followed a "+"
  char mode = 0;
  bool afterPlus = false;
  bool lastWasName = false;
  for (const std::string& word : words) {
    if (word[0] == '/') {
      for (size_t i = 1; i < word.size(); ++i) {
        const char option = static_cast<char>(word[i] & ~0x20);
        if (option != 'A' && option != 'B') continue;
        mode = option;
        if (lastWasName) names.back().mode = option;
      }
      continue;
    }
    size_t at = 0;
    while (at <= word.size()) {
      const size_t plus = word.find('+', at);
      const std::string part =
          word.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
      // A part of commas only is the ",," of "COPY /B FILE+,,": no name.
      if (!part.empty() && part.find_first_not_of(',') != std::string::npos) {
        names.push_back({part, mode});
        joined.push_back(afterPlus);
        afterPlus = false;
        lastWasName = true;
      }
      if (plus == std::string::npos) break;
      afterPlus = true;
      line.plus = true;
      lastWasName = false;
      at = plus + 1;
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == 0 || joined[i]) {
      if (line.destination.name.empty()) line.sources.push_back(names[i]);
    } else if (line.destination.name.empty()) {
      line.destination = names[i];
    }
  }
  if (line.destination.name.empty()) line.destination.mode = mode;
  return line;
}

// The files of the sources, with whether each is read as ASCII text; false for a drive with no
// mapping.
bool joinedSources(const CopyLine& line, std::vector<FoundFile>* files, std::vector<bool>* ascii,
                   size_t* fromFirst) {
  for (const CopyName& source : line.sources) {
    std::vector<FoundFile> found;
    if (findFiles(source.name, false, &found) == dos::errorInvalidDrive) return false;
    for (const FoundFile& file : found) {
      files->push_back(file);
      ascii->push_back(source.mode != 'B');
    }
    if (&source == &line.sources[0]) *fromFirst = files->size();
  }
  return true;
}

// COPY's join of several files into one: "A+B C", "A+B" (onto the end of A), "*.TXT ALL.TXT".
// Joins are ASCII unless /B says otherwise: each source is read up to its ^Z, and the joined
// file ends with one. Each file read is named; the joined file gets the time of the join.
void joinFiles(const CopyLine& line) {
  std::vector<FoundFile> files;
  std::vector<bool> ascii;
  size_t fromFirst = 0;  // how many of the files the first source named
  if (!joinedSources(line, &files, &ascii, &fromFirst)) {
    failed("Invalid drive");
    printLine(copiedLine(0));
    return;
  }
  const std::string& destination = line.destination.name;
  // With no destination the joined file is the first source's: it has to be there.
  if (files.empty() || (destination.empty() && fromFirst == 0)) {
    failed("File not found - " + line.sources[0].name);
    printLine(copiedLine(0));
    return;
  }
  std::string target = destination;
  std::string host;
  struct stat status;
  if (destination.empty()) {
    target = files[0].dosPath;
  } else if (endsInSeparator(destination) ||
             (!isNullDevice(destination) && statHost(destination, &host, &status) &&
              S_ISDIR(status.st_mode))) {
    target = destination + (endsInSeparator(destination) ? "" : "\\") + files[0].name;
  } else if (hasWildcards(lastComponent(destination))) {
    target =
        directoryPart(destination) + nameFromPattern(lastComponent(destination), files[0].name);
  }
  const bool toNull = isNullDevice(target);
  const bool ontoFirst = !toNull && sameFile(files[0], target);
  const bool endMark = line.destination.mode == 'A' || line.destination.mode == 0;
  if (!toNull && isOnImage(target)) {
    failed(writeProtectMessage(target));
    printLine(copiedLine(0));
    return;
  }
  uint16_t out = 0;
  if (ontoFirst) {
    // The first file stays as it is, up to its ^Z when it is read as text, and the others go
    // on behind it.
    uint32_t end = 0;
    if (dos::dosOpenFile(target.c_str(), 2, &out) != 0) {
      failed("Access denied");
      printLine(copiedLine(0));
      return;
    }
    std::string bytes;
    static uint8_t buffer[32768];
    uint16_t got = 0;
    uint32_t keep = 0;
    bool marked = false;
    while (!marked && dos::dosReadFile(out, buffer, sizeof buffer, &got) == 0 && got > 0) {
      const void* mark = ascii[0] ? std::memchr(buffer, endOfText, got) : nullptr;
      marked = mark != nullptr;
      keep += marked ? static_cast<uint32_t>(static_cast<const uint8_t*>(mark) - buffer) : got;
    }
    uint16_t none = 0;
    dos::dosMoveFilePointer(out, dos::seekFromStart, static_cast<int32_t>(keep), &end);
    if (marked) dos::dosWriteFile(out, buffer, 0, &none);  // cut at the ^Z
    printLine(files[0].dosPath);
  } else if (!toNull) {
    const uint16_t error = dos::dosCreateFile(target.c_str(), 0, &out);
    if (error != 0) {
      failed(createErrorMessage(error));
      printLine(copiedLine(0));
      return;
    }
  }
  for (size_t i = ontoFirst ? 1 : 0; i < files.size(); ++i) {
    if (!toNull && sameFile(files[i], target)) {
      failed("Content of destination lost before copy");
      continue;
    }
    printLine(files[i].dosPath);
    if (toNull) continue;
    uint16_t in = 0;
    if (dos::dosOpenFile(files[i].dosPath.c_str(), 0, &in) != 0) continue;
    const Transfer result = transfer(in, out, ascii[i]);
    dos::dosCloseFile(in);
    if (result != Transfer::done) {
      dos::dosCloseFile(out);
      if (!ontoFirst) dos::dosDeleteFile(target.c_str());
      failed(stoppedMessage(files[i], result));
      printLine(copiedLine(0));
      return;
    }
  }
  if (!toNull) {
    uint16_t put = 0;
    if (endMark) dos::dosWriteFile(out, &endOfText, 1, &put);
    dos::dosCloseFile(out);
    if (statHost(target, &host, &status)) utimensat(AT_FDCWD, host.c_str(), nullptr, 0);
  }
  printLine(copiedLine(1));
}

}  // namespace

// COPY SOURCE [DESTINATION]. The source may hold wildcards (each file copied is named as it
// goes) or be NUL; the destination may be a directory (or none: the current one), a name with
// wildcards, NUL, or one file, into which several sources are joined (also "A+B [C]").
void copyFiles(const std::vector<std::string>& words) {
  const CopyLine line = parseCopyLine(words);
  if (line.sources.empty()) {
    failed("Required parameter missing");
    return;
  }
  const std::string& source = line.sources[0].name;
  const std::string& destination = line.destination.name;
  std::string destinationHost;
  struct stat destinationStatus;
  const bool intoDirectory =
      destination.empty() || endsInSeparator(destination) ||
      (!isNullDevice(destination) && statHost(destination, &destinationHost, &destinationStatus) &&
       S_ISDIR(destinationStatus.st_mode));
  const bool patterned = !intoDirectory && hasWildcards(lastComponent(destination));
  const bool many = hasWildcards(lastComponent(source));
  if (line.plus || (many && !intoDirectory && !patterned && !isNullDevice(destination))) {
    joinFiles(line);
    return;
  }
  std::vector<FoundFile> sources;
  if (isNullDevice(source)) {
    FoundFile null;
    null.dosPath = source;
    null.name = lastComponent(source);
    null.status = {};
    sources.push_back(null);
  } else {
    const unsigned error = findFiles(source, true, &sources);
    if (error == dos::errorInvalidDrive) {
      failed("Invalid drive");
      printLine(copiedLine(0));
      return;
    }
    if (many) {
      std::erase_if(sources, [](const FoundFile& file) { return S_ISDIR(file.status.st_mode); });
    }
    if (sources.empty() || S_ISDIR(sources[0].status.st_mode)) {
      failed("File not found - " + source);
      printLine(copiedLine(0));
      return;
    }
  }
  // A plain copy is binary; /A reads up to the ^Z and ends the copy with one.
  const bool ascii = line.sources[0].mode == 'A' || line.destination.mode == 'A';
  unsigned copied = 0;
  for (const FoundFile& file : sources) {
    std::string target = destination;
    if (intoDirectory) {
      if (!target.empty() && !endsInSeparator(target)) target += '\\';
      target += file.name;
    } else if (patterned) {
      target = directoryPart(destination) + nameFromPattern(lastComponent(destination), file.name);
    }
    if (many) printLine(file.dosPath);
    const std::string problem = copyOne(file, target, ascii);
    if (!problem.empty()) {
      failed(problem);
      printLine(copiedLine(copied));
      return;
    }
    ++copied;
  }
  printLine(copiedLine(copied));
}

// The files a DEL or REN names (no directories), or false after DOS's message for a path that
// cannot be listed.
bool findFilesOrSay(const std::string& path, std::vector<FoundFile>* found) {
  const unsigned error = findFiles(path, false, found);
  if (error == 0) return true;
  failed(error == dos::errorInvalidDrive ? "Invalid drive" : "Path not found");
  return false;
}

// DEL NAME: one file, or every file that a pattern matches (a directory stands for all of its
// files); "*.*" asks first, as DOS does.
void deleteFiles(const std::vector<std::string>& words) {
  const std::vector<std::string> names = withoutSwitches(words);
  if (names.empty()) {
    failed("Required parameter missing");
    return;
  }
  std::string path = names[0];
  if (isNullDevice(path)) {
    failed("Access denied");
    return;
  }
  if (isOnImage(path)) {
    // Nothing is deleted, so nothing is asked: what there is decides the message.
    if (!hasWildcards(lastComponent(path)) && isImageDirectory(path)) {
      path += endsInSeparator(path) ? "*.*" : "\\*.*";
    }
    std::vector<FoundFile> found;
    const unsigned error = findFiles(path, false, &found);
    failed(error == dos::errorInvalidDrive ? "Invalid drive"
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
      case dos::errorFileNotFound: failed("File not found"); break;
      case dos::errorPathNotFound: failed("Path not found"); break;
      case dos::errorInvalidDrive: failed("Invalid drive"); break;
      default: failed("Access denied"); break;
    }
    return;
  }
  std::vector<FoundFile> found;
  if (!findFilesOrSay(path, &found)) return;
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
    failed("File not found");
    return;
  }
  for (const FoundFile& file : found) {
    if (dos::dosDeleteFile(file.dosPath.c_str()) != 0) failed("Access denied");
  }
}

// REN OLD NEW (RENAME): the file, or every file the pattern matches, takes the new name, which
// may hold wildcards ("REN *.TXT *.BAK") but no drive or directory: it stays where it is. A
// name already taken is not replaced, as DOS's rename never replaces a file.
void renameFiles(const std::vector<std::string>& words) {
  const std::vector<std::string> names = withoutSwitches(words);
  if (names.size() < 2) {
    failed("Required parameter missing");
    return;
  }
  const std::string& pattern = names[1];
  if (pattern.find_first_of("\\/:") != std::string::npos) {
    failed("Invalid parameter");
    return;
  }
  if (isOnImage(names[0])) {
    std::vector<FoundFile> found;
    findFiles(names[0], false, &found);
    failed(found.empty() ? "Duplicate file name or file not found" : writeProtectMessage(names[0]));
    return;
  }
  std::vector<FoundFile> found;
  if (!findFilesOrSay(names[0], &found)) return;
  bool problem = found.empty();
  for (const FoundFile& file : found) {
    const std::string newName = nameFromPattern(pattern, file.name);
    const std::string target = directoryPart(file.dosPath) + newName;
    std::vector<FoundFile> taken;
    if (newName.empty() || findFiles(target, true, &taken) != 0 || !taken.empty() ||
        dos::dosRenameFile(file.dosPath.c_str(), target.c_str()) != 0) {
      problem = true;
    }
  }
  if (problem) failed("Duplicate file name or file not found");
}

// RD DIRECTORY (RMDIR): removes an empty directory, never the current one.
void removeDirectory(const std::vector<std::string>& words) {
  const std::vector<std::string> names = withoutSwitches(words);
  if (names.empty()) {
    failed("Required parameter missing");
    return;
  }
  const std::string& path = names[0];
  const char* notRemoved = "Invalid path, not directory,\r\nor directory not empty";
  if (isOnImage(path)) {
    failed(isImageDirectory(path) ? writeProtectMessage(path) : notRemoved);
    return;
  }
  std::string host;
  const uint16_t error = isNullDevice(path) ? static_cast<uint16_t>(dos::errorPathNotFound)
                                            : dos::dosPathToHostPath(path.c_str(), &host);
  if (error == dos::errorInvalidDrive) {
    failed("Invalid drive");
    return;
  }
  struct stat status;
  struct stat current;
  if (error == 0 && stat(host.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
      stat(".", &current) == 0 && current.st_dev == status.st_dev &&
      current.st_ino == status.st_ino) {
    failed("Attempt to remove current directory - " + path);
    return;
  }
  // DOS sees no host file whose name begins with ".", but one still keeps the directory.
  if (error != 0 || stat(host.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      rmdir(host.c_str()) != 0) {
    failed(notRemoved);
  }
}

// DIR [PATH] [/W] [/B]: the volume and directory lines, one line per file (name, extension,
// size or <DIR>, date, time), and the counts; /W five names a line, /B the names alone.
void listDirectory(const std::vector<std::string>& words) {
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
        failed("Invalid switch - /" + std::string(1, word[i]));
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
      failed("Invalid drive");
      return;
    }
    if (error != 0 || !imageEntry(directory + ".", &folder) || !S_ISDIR(folder.status.st_mode) ||
        !fullImagePath(directory + ".", &dosDirectory)) {
      failed("File not found");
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
      failed("Invalid drive");
      return;
    }
    struct stat directoryStatus;
    if (error != 0 || stat(hostDirectory.c_str(), &directoryStatus) != 0 ||
        !S_ISDIR(directoryStatus.st_mode)) {
      failed("File not found");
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
    failed("File not found");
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

void typeFile(const std::vector<std::string>& words) {
  if (words.empty()) {
    failed("Required parameter missing");
    return;
  }
  if (isNullDevice(words[0])) return;
  uint16_t handle;
  if (dos::dosOpenFile(words[0].c_str(), 0, &handle) != 0) {
    failed("File not found - " + words[0]);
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
  // The whole remainder has to be the word: "ON AIR" is printed, not obeyed.
  const std::string word = upperAscii(text.substr(first));
  if (text[0] != '.' && (word == "ON" || word == "OFF")) {
    interpreter.echoOn = word == "ON";
    return;
  }
  // Just the one separator is dropped, be it a blank or a dot; further blanks are kept, so
  // indented text stays indented.
  printLine(text.substr(1));
}

// SET lists the environment, SET NAME=VALUE sets a variable (its name in upper case), SET NAME=
// removes it. The variables are this process's, so the programs it starts see them.
void setVariable(const std::string& text) {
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
    failed("Syntax error");
    return;
  }
  const std::string name = dos::dosBytesToUtf8(upperAscii(text.substr(first, equals - first)));
  const std::string value = text.substr(equals + 1);
  const int result = value.empty() ? unsetenv(name.c_str())
                                   : setenv(name.c_str(), dos::dosBytesToUtf8(value).c_str(), 1);
  if (result != 0) failed("Out of environment space");
}

std::string versionText() {
  const uint16_t version = dos::dosGetVersion();
  char line[48];
  std::snprintf(line, sizeof line, "DOS Version %u.%02u", version & 0xFF, version >> 8);
  return line;
}

void showVersion() {
  print("\r\n");
  printLine(versionText());
  print("\r\n");
}

// On a terminal the screen is cleared and the cursor put home; a file or pipe gets nothing.
void clearScreen() {
  // The sequence below goes straight to the descriptor, so text still buffered must go out first
  // or it would appear on the cleared screen.
  dos::dosFlushConsole();
  if (!isatty(1)) return;
  static const char clear[] = "\x1b[H\x1b[2J";
  // The string's closing zero byte is not sent.
  const ssize_t ignored = write(1, clear, sizeof clear - 1);
  (void)ignored;
}

void pause() {
  print("Press any key to continue . . .");
  // The key's value is dropped, so whatever readKey returns lets the batch file go on.
  readKey();
  print("\r\n");
}

}  // namespace doscmd
