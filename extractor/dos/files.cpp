// Files and handles: the DOS file functions on host files.
//
// DOS handles are small numbers into one table: 0 to 4 are the standard devices (standard
// input, the console for output, standard error, AUX and PRN, the last two discarding what is
// written), files get the free numbers from 5 on. Host descriptors are opened close-on-exec, so a
// program started by doscmd inherits only its standard handles.
//
// Reads of a regular file go through a read-ahead buffer of the handle's own, so that a search
// reading one byte per call costs no host call per byte. The host descriptor's offset then lies
// at the end of the buffered bytes while the DOS position is at the cursor within them; seeks
// within the buffered bytes only move the cursor, and every write through any handle of the
// same file puts the offsets back where DOS has them and forgets what was read ahead.
//
// A temporary file (function 5Ah) that grows by large writes is written ahead with zeros up to
// the next 64 KB of the file, so that the host's page cache takes every 64 KB of it in one
// piece: writes of 65,024 bytes alone cost it about a quarter more. The zeros lie beyond the
// file's DOS length, and the host file is cut back to that length before anything could see
// it: any other call on the file or by a path, and the end of the program.
//
// A temporary file is made unnamed where the host can (O_TMPFILE in its directory): the name
// 5Ah hands out is given to it only when a DOS call names a path, and its rename into a name
// that does not exist yet gives it that name at once. A member then costs the directory one
// change instead of two, and a program ended by a signal leaves nothing of it behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dos.h"
#include "dos_host.h"
#include "dos_time.h"
#include "drives.h"
#include "fat_volume.h"
#include "host_signals.h"

namespace dos {
namespace {

constexpr int handleCount = 40;
constexpr int firstFileHandle = 5;

enum class HandleKind : uint8_t {
  closed,
  standardInput,
  console,
  standardError,
  nullDevice,
  file,
  imageFile,  // a file on an image drive: descriptor is its slot in the image files' table
};

struct HandleEntry {
  HandleKind kind = HandleKind::closed;
  int descriptor = -1;
  bool temporary = false;  // made by function 5Ah
  // Made by function 5Ah and not touched since: empty, the host offset at 0, and no other
  // handle of the file (one opened later clears it). Its first write needs no host call to
  // learn where it stands.
  bool untouched = false;
  bool madeNew = false;     // made by function 5Ah: a file no handle opened before it has
  int8_t unnamed = -1;      // its place among the unnamed temporary files, -1 for none
  uint32_t openSerial = 0;  // order of opening
};

// Reads of at least this many bytes go to the host directly, past the buffer.
constexpr uint32_t readAheadSize = 16384;

// The read-ahead of one handle: bytes[0, filled) are the file's bytes from offset start on, the
// host offset is start + filled and the DOS position start + cursor. Only regular files have one.
struct ReadAhead {
  uint8_t* bytes = nullptr;  // allocated at the first read that needs it
  int64_t start = 0;         // a host file may be longer than DOS can seek
  uint32_t cursor = 0;
  uint32_t filled = 0;
  bool used = false;
  bool known = true;        // false when a failed host seek left start unknown
  bool identified = false;  // device and inode known (asked for when first compared)
  dev_t device = 0;
  ino_t inode = 0;
};

struct FileTable {
  // The standard handles are there from the first moment, before start-up too.
  HandleEntry entries[handleCount] = {{HandleKind::standardInput, 0},
                                      {HandleKind::console, 1},
                                      {HandleKind::standardError, 2},
                                      {HandleKind::nullDevice, -1},
                                      {HandleKind::nullDevice, -1}};
  uint8_t defaultTransferArea[128] = {};
  uint8_t* transferArea = defaultTransferArea;
  uint32_t temporaryCounter = 0;
  uint32_t openCounter = 0;
  ReadAhead readAheads[handleCount];
};

FileTable files;

// A temporary file of 5Ah that has no name on the host yet. Its descriptor stays open after
// the DOS handle's close, as it is all there is of the file until it is named.
struct UnnamedTemporary {
  bool used = false;
  std::string dosPath;   // the path 5Ah handed out
  std::string hostPath;  // the host path that name stands for
  int descriptor = -1;
  int handle = -1;  // the DOS handle open on it, -1 once closed
};

constexpr int unnamedLimit = 8;

struct UnnamedFiles {
  UnnamedTemporary files[unnamedLimit];
  int count = 0;
  bool allowed = true;   // a test may turn them off, to try named temporary files alone
  bool refused = false;  // the host has no O_TMPFILE here, or no /proc to name one by
  bool probed = false;
};

UnnamedFiles unnamed;

// Temporary files made by function 5Ah and not yet renamed or deleted, by host path: a signal
// that ends the program removes them, so an interrupted member leaves no stray file behind.
void notePendingTemporary(const std::string& hostPath) {
  host::holdTemporaryFile(hostPath.c_str());
}

// The file of this name is gone or has become a member's: a signal no longer touches it.
void forgetPendingTemporary(const std::string& hostPath) {
  host::releaseTemporaryFile(hostPath.c_str());
}

ReadAhead& readAheadOf(const HandleEntry* entry) { return files.readAheads[entry - files.entries]; }

// Gives an unnamed file a name in its directory: 0, or the errno of the failed link. The link
// by the descriptor itself (AT_EMPTY_PATH) spares the kernel the walk through /proc; where the
// host refuses it to this process (ENOENT, or EPERM), the link goes through /proc/self/fd.
int linkUnnamed(int descriptor, const std::string& hostPath) {
  static bool byDescriptorRefused = false;
  int byDescriptorError = 0;
  if (!byDescriptorRefused) {
    if (linkat(descriptor, "", AT_FDCWD, hostPath.c_str(), AT_EMPTY_PATH) == 0) return 0;
    byDescriptorError = errno;
    if (byDescriptorError != ENOENT && byDescriptorError != EPERM) return byDescriptorError;
  }
  char own[40];
  std::snprintf(own, sizeof own, "/proc/self/fd/%d", descriptor);
  if (linkat(AT_FDCWD, own, AT_FDCWD, hostPath.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  // The path through /proc names it where the descriptor alone could not: from now on that one.
  if (byDescriptorError != 0) byDescriptorRefused = true;
  return 0;
}

// Done with an unnamed file's record: its descriptor is closed unless a handle still holds it.
void dropUnnamed(int index) {
  UnnamedTemporary& file = unnamed.files[index];
  if (file.handle >= 0) {
    files.entries[file.handle].unnamed = -1;
  } else {
    close(file.descriptor);
  }
  file = {};
  --unnamed.count;
}

// Gives the unnamed file the name 5Ah handed out for it: from now on it is a file like any
// other, held for removal at an ending signal until it is renamed or deleted.
void nameUnnamed(int index) {
  UnnamedTemporary& file = unnamed.files[index];
  detail::beforeNameChange(file.hostPath);
  if (linkUnnamed(file.descriptor, file.hostPath) == 0) {
    detail::nameAdded(file.hostPath);
    notePendingTemporary(file.hostPath);
  }
  dropUnnamed(index);
}

// The unnamed file that 5Ah handed out this DOS path for, or -1.
int unnamedByDosPath(const char* dosPath) {
  if (unnamed.count == 0) return -1;
  for (int i = 0; i < unnamedLimit; ++i) {
    if (unnamed.files[i].used && strcasecmp(unnamed.files[i].dosPath.c_str(), dosPath) == 0) {
      return i;
    }
  }
  return -1;
}

// Puts the host offset back at the DOS position and empties the buffer.
void dropReadAhead(const HandleEntry* entry) {
  ReadAhead& ahead = readAheadOf(entry);
  if (!ahead.used || ahead.cursor == ahead.filled) {
    ahead.start += ahead.filled;
    ahead.cursor = ahead.filled = 0;
    return;
  }
  const int64_t position = ahead.start + ahead.cursor;
  ahead.known = lseek(entry->descriptor, position, SEEK_SET) >= 0;
  ahead.start = position;
  ahead.cursor = ahead.filled = 0;
}

// After the file of this handle changed through any handle, no handle keeps old bytes of it.
// Whether two handles with read-aheads are of one file. A file that 5Ah made is no file of a
// handle opened before it, so those pairs need no host call.
bool sameFile(const HandleEntry* a, const HandleEntry* b) {
  if (a == b) return true;
  if ((a->madeNew && b->openSerial < a->openSerial) ||
      (b->madeNew && a->openSerial < b->openSerial)) {
    return false;
  }
  for (const HandleEntry* entry : {a, b}) {
    ReadAhead& ahead = readAheadOf(entry);
    if (ahead.identified) continue;
    struct stat status;
    if (fstat(entry->descriptor, &status) != 0) return false;
    ahead.identified = true;
    ahead.device = status.st_dev;
    ahead.inode = status.st_ino;
  }
  const ReadAhead& first = readAheadOf(a);
  const ReadAhead& second = readAheadOf(b);
  return first.device == second.device && first.inode == second.inode;
}

void dropReadAheadOfFile(const HandleEntry* changed) {
  const ReadAhead& ahead = readAheadOf(changed);
  if (!ahead.used) return;
  for (const HandleEntry& entry : files.entries) {
    if (entry.kind == HandleKind::file && readAheadOf(&entry).used && sameFile(&entry, changed)) {
      dropReadAhead(&entry);
    }
  }
}

// The temporary file being written ahead with zeros: at most one at a time. While it lasts the
// DOS position and length are kept here; the host offset stays where it was and every write
// goes to its place by position.
constexpr int64_t growthStep = 65536;
// Only a write of at least this many bytes that follows another one gets zeros behind it: the
// zeros behind a file of one write, or behind a short last piece, would only be cut off again.
constexpr uint16_t largeWrite = 49152;

struct Growth {
  int entry = -1;  // index into files.entries, -1 for none
  int64_t position = 0;
  int64_t length = 0;      // the file's DOS length
  int64_t hostLength = 0;  // the host file's length: zeros from length on
  int64_t hostOffset = 0;  // the host descriptor's offset
  uint16_t lastWrite = 0;
};

Growth growth;
uint8_t zeros[growthStep];  // never written

// Cuts the host file back to its DOS length and puts the host offset at the DOS position.
void endGrowth() {
  if (growth.entry < 0) return;
  const HandleEntry& entry = files.entries[growth.entry];
  if (growth.hostLength > growth.length) {
    while (ftruncate(entry.descriptor, growth.length) != 0 && errno == EINTR) {
    }
  }
  ReadAhead& ahead = readAheadOf(&entry);
  ahead.known = growth.hostOffset == growth.position ||
                lseek(entry.descriptor, growth.position, SEEK_SET) >= 0;
  ahead.start = growth.position;
  ahead.cursor = ahead.filled = 0;
  growth.entry = -1;
}

// Whether the handle's file is the one growing (any handle of it, by device and inode).
bool isGrowingFile(const HandleEntry* entry) {
  if (growth.entry < 0) return false;
  if (entry == &files.entries[growth.entry]) return true;
  return entry->kind == HandleKind::file && readAheadOf(entry).used &&
         files.readAheads[growth.entry].used && sameFile(entry, &files.entries[growth.entry]);
}

// Writes to a temporary file by position, with zeros behind a large write at its end. Gives the
// bytes stored; when that is fewer than wanted (a full disk, a host error), the growth has ended
// with the host offset behind what was stored, and the caller goes on as for any file, meeting
// the same condition again.
uint16_t writeGrowing(HandleEntry* entry, const uint8_t* bytes, uint16_t wanted) {
  const int index = static_cast<int>(entry - files.entries);
  if (growth.entry != index) {
    endGrowth();
    if (entry->untouched) {
      growth = {index, 0, 0, 0, 0, 0};
    } else {
      struct stat status;
      const off_t offset = lseek(entry->descriptor, 0, SEEK_CUR);
      if (offset < 0 || fstat(entry->descriptor, &status) != 0) return 0;
      growth = {index, offset, status.st_size, status.st_size, offset, 0};
    }
    entry->untouched = false;
    static bool endsAtExit = false;
    if (!endsAtExit) endsAtExit = std::atexit([] { endGrowth(); }) == 0;
  }
  const int64_t end = growth.position + wanted;
  const int64_t paddedEnd = (end + growthStep - 1) / growthStep * growthStep;
  const bool pad = wanted >= largeWrite && growth.lastWrite >= largeWrite && end >= growth.length &&
                   paddedEnd > growth.hostLength;
  iovec pieces[2] = {{const_cast<uint8_t*>(bytes), wanted},
                     {zeros, pad ? static_cast<size_t>(paddedEnd - end) : 0}};
  // Where the host offset stands at the position, a plain write moves both along.
  const bool inStep = growth.hostOffset == growth.position;
  ssize_t put;
  do {
    put = inStep ? writev(entry->descriptor, pieces, pad ? 2 : 1)
                 : pwritev(entry->descriptor, pieces, pad ? 2 : 1, growth.position);
  } while (put < 0 && errno == EINTR);
  growth.lastWrite = wanted;
  if (put < 0) {
    endGrowth();
    return 0;
  }
  if (inStep) growth.hostOffset += put;
  growth.hostLength = std::max(growth.hostLength, growth.position + put);
  const auto stored = static_cast<uint16_t>(std::min<ssize_t>(put, wanted));
  growth.position += stored;
  growth.length = std::max(growth.length, growth.position);
  if (stored < wanted) endGrowth();
  return stored;
}

void releaseReadAhead(const HandleEntry* entry) {
  ReadAhead& ahead = readAheadOf(entry);
  delete[] ahead.bytes;
  ahead = {};
}

// A new handle of a regular file starts with an empty read-ahead at offset 0. A file that 5Ah
// made is a new regular file that no other handle reads.
void startReadAhead(const HandleEntry* entry) {
  releaseReadAhead(entry);
  ReadAhead& ahead = readAheadOf(entry);
  if (entry->madeNew) {
    ahead.used = true;
    return;
  }
  struct stat status;
  if (fstat(entry->descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return;
  ahead.used = true;
  ahead.identified = true;
  ahead.device = status.st_dev;
  ahead.inode = status.st_ino;
  // A create may have cut a file other handles read.
  dropReadAheadOfFile(entry);
}

// Host reads for dosReadFile: got bytes, 0 at the end, -1 with errno.
ssize_t readHost(int descriptor, uint8_t* into, size_t count) {
  for (;;) {
    const ssize_t got = read(descriptor, into, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// dosReadFile on a regular file through its read-ahead: the same bytes, counts and errors as
// reading the host file directly.
uint16_t readThroughReadAhead(const HandleEntry* entry, uint8_t* bytes, uint16_t count,
                              uint16_t* bytesRead) {
  ReadAhead& ahead = readAheadOf(entry);
  uint16_t done = 0;
  while (done < count) {
    if (ahead.cursor < ahead.filled) {
      const uint32_t piece = std::min<uint32_t>(count - done, ahead.filled - ahead.cursor);
      std::memcpy(bytes + done, ahead.bytes + ahead.cursor, piece);
      ahead.cursor += piece;
      done = static_cast<uint16_t>(done + piece);
      continue;
    }
    if (!ahead.known) {
      const off_t offset = lseek(entry->descriptor, 0, SEEK_CUR);
      if (offset >= 0) {
        ahead.known = true;
        ahead.start = offset;
        ahead.cursor = ahead.filled = 0;
      }
    }
    ahead.start += ahead.filled;
    ahead.cursor = ahead.filled = 0;
    const bool direct = uint32_t{count} - done >= readAheadSize;
    if (!direct && ahead.bytes == nullptr) ahead.bytes = new uint8_t[readAheadSize];
    const ssize_t got = direct ? readHost(entry->descriptor, bytes + done, count - done)
                               : readHost(entry->descriptor, ahead.bytes, readAheadSize);
    if (got < 0) {
      if (done > 0) break;
      return errno == EBADF ? errorAccessDenied : errorGeneralFailure;
    }
    if (got == 0) break;
    if (direct) {
      ahead.start += got;
      done = static_cast<uint16_t>(done + got);
    } else {
      ahead.filled = static_cast<uint32_t>(got);
    }
  }
  *bytesRead = done;
  return errorNone;
}

void openStandardHandles() {
  files.entries[0] = {HandleKind::standardInput, 0};
  files.entries[1] = {HandleKind::console, 1};
  files.entries[2] = {HandleKind::standardError, 2};
  files.entries[3] = {HandleKind::nullDevice, -1};
  files.entries[4] = {HandleKind::nullDevice, -1};
}

HandleEntry* entryFor(uint16_t handle) {
  if (handle >= handleCount || files.entries[handle].kind == HandleKind::closed) return nullptr;
  return &files.entries[handle];
}

bool hasFreeHandle() {
  for (int i = firstFileHandle; i < handleCount; ++i) {
    if (files.entries[i].kind == HandleKind::closed) return true;
  }
  return false;
}

// Takes a free handle number for a host descriptor (madeNew: a file that 5Ah made); 4 when the
// table is full.
uint16_t takeHandle(int descriptor, uint16_t* handle, bool madeNew = false) {
  for (int i = firstFileHandle; i < handleCount; ++i) {
    if (files.entries[i].kind == HandleKind::closed) {
      // Another handle may be of a file 5Ah made: that one is no longer alone.
      for (HandleEntry& other : files.entries) other.untouched = false;
      files.entries[i] = {HandleKind::file, descriptor};
      files.entries[i].madeNew = madeNew;
      files.entries[i].untouched = madeNew;
      files.entries[i].openSerial = ++files.openCounter;
      startReadAhead(&files.entries[i]);
      *handle = static_cast<uint16_t>(i);
      return errorNone;
    }
  }
  close(descriptor);
  return errorTooManyOpenFiles;
}

// Takes a free handle number for a file on an image drive; 4 when the table is full.
uint16_t takeImageHandle(int slot, uint16_t* handle) {
  for (int i = firstFileHandle; i < handleCount; ++i) {
    if (files.entries[i].kind == HandleKind::closed) {
      files.entries[i] = {HandleKind::imageFile, slot};
      *handle = static_cast<uint16_t>(i);
      return errorNone;
    }
  }
  detail::closeImageFile(slot);
  return errorTooManyOpenFiles;
}

// A call that would change an image drive fails as on a write-protected disk. True when the
// path lies on one; *error is then the path's own error or 5.
bool refusedOnImage(const char* path, uint16_t* error) {
  detail::ImagePlace place;
  if (!detail::imagePlaceOf(path, &place, error)) return false;
  if (*error == errorNone) *error = errorAccessDenied;
  return true;
}

bool hasWildcards(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// DOS name patterns: "*" any run, "?" one character, letters in either case; "NAME.*" also
// matches "NAME" (DOS names without an extension have an implied empty one).
bool patternMatches(const char* pattern, const char* name) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') {
    for (const char* rest = name;; ++rest) {
      if (patternMatches(pattern + 1, rest)) return true;
      if (*rest == '\0') return false;
    }
  }
  if (*name == '\0') return pattern[0] == '.' && pattern[1] == '*' && pattern[2] == '\0';
  if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                             std::tolower(static_cast<unsigned char>(*name))) {
    return false;
  }
  return patternMatches(pattern + 1, name + 1);
}

uint8_t attributesOf(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return attributeDirectory;
  uint8_t attributes = attributeArchive;
  if (detail::isReadOnlyMode(status.st_mode)) attributes |= attributeReadOnly;
  return attributes;
}

void put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void fillTransferArea(const DirectoryEntry& entry) {
  uint8_t* area = files.transferArea;
  std::memset(area, 0, diskTransferAreaSize);
  area[21] = entry.attributes;
  put16(area + 22, entry.time);
  put16(area + 24, entry.date);
  put16(area + 26, entry.size & 0xFFFF);
  put16(area + 28, entry.size >> 16);
  std::memcpy(area + 30, entry.name.data(), std::min<size_t>(entry.name.size(), 12));
}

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
  const uint8_t special = attributes & (attributeReadOnly | attributeHidden | attributeSystem);
  return (special & ~mask) == 0;
}

bool fitsMask(const struct stat& status, uint16_t mask) {
  return fitsMask(attributesOf(status), mask);
}

// Splits a DOS path into its directory part (with its separator) and its last component.
void splitLastComponent(const char* path, std::string* directory, std::string* name) {
  const std::string whole = path;
  size_t cut = whole.find_last_of("\\/");
  if (cut == std::string::npos)
    cut = (whole.size() >= 2 && whole[1] == ':') ? 1 : std::string::npos;
  if (cut == std::string::npos) {
    directory->clear();
    *name = whole;
  } else {
    *directory = whole.substr(0, cut + 1);
    *name = whole.substr(cut + 1);
  }
}

// DOS runs any file named .COM or .EXE. On the host such a file needs execute permission, so a
// file that gets such a name (created or renamed) may be executed wherever it may be read.
bool hasProgramExtension(const std::string& hostPath) {
  const size_t dot = hostPath.find_last_of("./");
  if (dot == std::string::npos || hostPath[dot] != '.' || hostPath.size() - dot != 4) return false;
  std::string extension = hostPath.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == "EXE" || extension == "COM";
}

mode_t creationMode(const std::string& hostPath, bool readOnly) {
  const mode_t readable = readOnly ? 0444 : 0666;
  return hasProgramExtension(hostPath) ? readable | 0111 : readable;
}

void grantExecuteToProgramName(const std::string& hostPath) {
  struct stat status;
  if (!hasProgramExtension(hostPath) || stat(hostPath.c_str(), &status) != 0 ||
      !S_ISREG(status.st_mode)) {
    return;
  }
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t execute = ((status.st_mode & 0444) >> 2) & ~mask;
  if ((status.st_mode & execute) != execute) chmod(hostPath.c_str(), status.st_mode | execute);
}

bool isDirectoryPath(const std::string& hostPath) {
  struct stat status;
  return stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

namespace detail {

void nameUnnamedTemporaries() {
  for (int i = 0; i < unnamedLimit && unnamed.count > 0; ++i) {
    if (unnamed.files[i].used) nameUnnamed(i);
  }
}

#ifdef ZANTOR_DOS_FAULTS
void allowUnnamedTemporaries(bool allowed) { unnamed.allowed = allowed; }
#endif

bool isReadOnlyMode(unsigned mode) { return (mode & S_IWUSR) == 0; }

uint16_t errorForHostFailure(int err, const std::string& hostPath) {
  switch (err) {
    case ENOENT: {
      const size_t slash = hostPath.rfind('/');
      const std::string parent = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : hostPath.substr(0, slash);
      return isDirectoryPath(parent) ? errorFileNotFound : errorPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return errorPathNotFound;
    case EMFILE:
    case ENFILE: return errorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case EEXIST:
    case ENOTEMPTY:
    case ENOSPC:
    case EDQUOT: return errorAccessDenied;
    case EXDEV: return errorNotSameDevice;
    default: return errorGeneralFailure;
  }
}

void resetFiles() {
  endGrowth();
  nameUnnamedTemporaries();  // as at the end of a program
  for (int i = firstFileHandle; i < handleCount; ++i) {
    if (files.entries[i].kind == HandleKind::file) close(files.entries[i].descriptor);
    releaseReadAhead(&files.entries[i]);
    files.entries[i] = {};
  }
  openStandardHandles();
  std::memset(files.defaultTransferArea, 0, sizeof files.defaultTransferArea);
  files.transferArea = files.defaultTransferArea;
  host::releaseAllTemporaryFiles();
}

void setDefaultTransferArea(uint8_t* area) { files.transferArea = area; }

}  // namespace detail

namespace {

// The open of function 3Dh once the host path is known.
uint16_t openHostPath(const std::string& hostPath, int flags, uint16_t* handle) {
  endGrowth();
  struct stat status;
  if (stat(hostPath.c_str(), &status) != 0) return detail::errorForHostFailure(errno, hostPath);
  if (S_ISDIR(status.st_mode)) return errorAccessDenied;
  if (flags != O_RDONLY && detail::isReadOnlyMode(status.st_mode)) return errorAccessDenied;
  // Opened without waiting, so that a named pipe with no writer reads as empty and one with no
  // reader refuses writing, rather than the open waiting for ever; reads and writes then wait.
  const int descriptor = open(hostPath.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return detail::errorForHostFailure(errno, hostPath);
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  return takeHandle(descriptor, handle);
}

}  // namespace

// Function 3Dh: open an existing file. A directory cannot be opened (5), nor a read-only file
// for writing (5, whoever runs the program).
uint16_t dosOpenFile(const char* path, uint8_t accessMode, uint16_t* handle) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::open, nullptr)) return fault;
  int flags;
  switch (accessMode & 0x07) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: return errorInvalidAccess;
  }
  detail::ImagePlace place;
  uint16_t placeError = 0;
  if (detail::imagePlaceOf(path, &place, &placeError)) {
    if (placeError != 0) return placeError;
    if (flags != O_RDONLY) {
      fat::Entry entry;
      const uint16_t error = detail::findImageEntry(place, &entry);
      return error != 0 ? error : uint16_t{errorAccessDenied};
    }
    if (!hasFreeHandle()) return errorTooManyOpenFiles;
    int slot = -1;
    if (uint16_t error = detail::openImageFile(place, &slot)) return error;
    return takeImageHandle(slot, handle);
  }
  std::string hostPath;
  if (uint16_t error = dosPathToHostPath(path, &hostPath)) return error;
  return openHostPath(hostPath, flags, handle);
}

// Function 3Dh for host tools, reading a file by its host path.
uint16_t dosOpenHostFile(const char* hostPath, uint16_t* handle) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::open, nullptr)) return fault;
  detail::nameUnnamedTemporaries();
  return openHostPath(hostPath, O_RDONLY, handle);
}

// Function 3Ch: create a file, or truncate an existing one. Attribute bit 0 makes the new
// file read-only (owner-write bit clear); the handle still writes.
uint16_t dosCreateFile(const char* path, uint16_t attribute, uint16_t* handle) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::create, nullptr)) return fault;
  endGrowth();
  // Without a free handle the file must not be truncated or made only to be left behind.
  if (!hasFreeHandle()) return errorTooManyOpenFiles;
  if (uint16_t error = 0; refusedOnImage(path, &error)) return error;
  detail::startNameChange();
  std::string hostPath;
  bool missing = false;
  if (uint16_t error = detail::lookUpPath(path, &hostPath, &missing)) return error;
  struct stat status;
  const bool existed = !missing && stat(hostPath.c_str(), &status) == 0;
  if (existed && (S_ISDIR(status.st_mode) || detail::isReadOnlyMode(status.st_mode))) {
    return errorAccessDenied;
  }
  const mode_t mode = creationMode(hostPath, (attribute & attributeReadOnly) != 0);
  if (!existed) detail::beforeNameChange(hostPath);
  const int descriptor =
      open(hostPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, mode);
  if (descriptor < 0) return detail::errorForHostFailure(errno, hostPath);
  if (!existed) detail::nameAdded(hostPath);
  return takeHandle(descriptor, handle);
}

namespace {

void nameUnnamedAtExit() { detail::nameUnnamedTemporaries(); }

// An unnamed file in the directory of hostPath: its descriptor, -1 when the host makes none
// here (a named file is made instead), -2 with errno for a failure a named file would meet too.
int openUnnamed(const std::string& hostPath) {
  if (!unnamed.allowed || unnamed.refused || unnamed.count == unnamedLimit) return -1;
  if (!unnamed.probed) {
    unnamed.probed = true;
    // Without /proc an unnamed file could not be given its name; at the end of a program
    // every one still unnamed gets its name, as DOS keeps a file until it is deleted.
    unnamed.refused = access("/proc/self/fd", X_OK) != 0 || std::atexit(nameUnnamedAtExit) != 0;
    if (unnamed.refused) return -1;
  }
  const size_t slash = hostPath.rfind('/');
  const std::string directory = slash == 0 ? "/" : hostPath.substr(0, slash);
  const int descriptor = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor >= 0) return descriptor;
  // Kernels and file systems without O_TMPFILE say so in these ways.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOTSUP) {
    unnamed.refused = true;
    return -1;
  }
  return -2;
}

}  // namespace

// Function 5Ah: create a file with a new, unique name ("ZTnnnnnn.TMP") in the directory, made
// exclusively so that no existing file is ever taken over.
uint16_t dosCreateTemporaryFile(const char* directory, char* pathOut, uint16_t* handle) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::create, nullptr)) return fault;
  endGrowth();
  if (!hasFreeHandle()) return errorTooManyOpenFiles;
  if (uint16_t error = 0; refusedOnImage(directory, &error)) return error;
  const size_t length = std::strlen(directory);
  constexpr size_t pathOutSize = 176;
  if (length + 12 + 1 > pathOutSize) return errorPathNotFound;
  if (files.temporaryCounter == 0) {
    files.temporaryCounter =
        static_cast<uint32_t>(getpid()) * 7919u + static_cast<uint32_t>(time(nullptr));
  }
  detail::startNameChange();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "ZT%06u.TMP", files.temporaryCounter++ % 1000000u);
    std::string dosPath = std::string(directory) + name;
    std::string hostPath;
    bool missing = false;
    if (uint16_t error = detail::lookUpPath(dosPath.c_str(), &hostPath, &missing)) return error;
    // Unnamed only where the directory's listing shows the name free, so that naming it
    // later cannot meet a file of the name.
    if (missing) {
      const int descriptor = openUnnamed(hostPath);
      if (descriptor >= 0) {
        std::memcpy(pathOut, dosPath.c_str(), dosPath.size() + 1);
        const uint16_t error = takeHandle(descriptor, handle, true);
        if (error != errorNone) return error;
        files.entries[*handle].temporary = true;
        int index = 0;
        while (unnamed.files[index].used) ++index;
        unnamed.files[index] = {true, dosPath, hostPath, descriptor, *handle};
        ++unnamed.count;
        files.entries[*handle].unnamed = static_cast<int8_t>(index);
        return errorNone;
      }
      if (descriptor == -2) return detail::errorForHostFailure(errno, hostPath);
    }
    detail::beforeNameChange(hostPath);
    const int descriptor =
        open(hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (descriptor < 0) {
      if (errno == EEXIST) continue;
      return detail::errorForHostFailure(errno, hostPath);
    }
    detail::nameAdded(hostPath);
    notePendingTemporary(hostPath);
    std::memcpy(pathOut, dosPath.c_str(), dosPath.size() + 1);
    const uint16_t error = takeHandle(descriptor, handle, true);
    if (error == errorNone) files.entries[*handle].temporary = true;
    return error;
  }
  return errorAccessDenied;
}

// Function 3Eh: close a handle. The standard handles can be closed too; the host's standard
// descriptors stay open.
uint16_t dosCloseFile(uint16_t handle) {
  const uint16_t fault = detail::injectedFault(FaultOperation::close, nullptr);
  HandleEntry* entry = entryFor(handle);
  if (entry == nullptr) return fault != 0 ? fault : uint16_t{errorInvalidHandle};
  int result = 0;
  int err = 0;
  if (entry->kind == HandleKind::file) {
    if (growth.entry == entry - files.entries) endGrowth();
    if (entry->unnamed >= 0) {
      unnamed.files[entry->unnamed].handle = -1;  // the file lives on in its descriptor
    } else {
      result = close(entry->descriptor);
      err = errno;
    }
  } else if (entry->kind == HandleKind::imageFile) {
    detail::closeImageFile(entry->descriptor);
  }
  releaseReadAhead(entry);
  *entry = {};
  if (fault != 0) return fault;
  return (result != 0 && err != EINTR) ? errorGeneralFailure : errorNone;
}

// Function 3Fh: read up to count bytes. Files are read until count or their end; standard
// input gives what one read brings (a line on a terminal), after the console is written out.
uint16_t dosReadFile(uint16_t handle, void* buffer, uint16_t count, uint16_t* bytesRead) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::read, nullptr)) return fault;
  // A search reads one byte per call: served from the read-ahead without further ado.
  if (count == 1 && handle < handleCount) {
    ReadAhead& ahead = files.readAheads[handle];
    if (ahead.cursor < ahead.filled && files.entries[handle].kind == HandleKind::file) {
      *static_cast<uint8_t*>(buffer) = ahead.bytes[ahead.cursor++];
      *bytesRead = 1;
      return errorNone;
    }
  }
  HandleEntry* entry = entryFor(handle);
  if (entry == nullptr) return errorInvalidHandle;
  *bytesRead = 0;
  if (entry->kind == HandleKind::imageFile) {
    return detail::readImageFile(entry->descriptor, buffer, count, bytesRead);
  }
  if (entry->kind != HandleKind::file && entry->kind != HandleKind::standardInput) {
    return errorNone;
  }
  if (entry->kind == HandleKind::standardInput) dosFlushConsole();
  entry->untouched = false;
  if (isGrowingFile(entry)) endGrowth();
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (readAheadOf(entry).used) return readThroughReadAhead(entry, bytes, count, bytesRead);
  uint16_t done = 0;
  while (done < count) {
    const ssize_t got = read(entry->descriptor, bytes + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return errno == EBADF ? errorAccessDenied : errorGeneralFailure;
    }
    if (got == 0) break;
    done = static_cast<uint16_t>(done + got);
    if (entry->kind == HandleKind::standardInput) break;
  }
  *bytesRead = done;
  return errorNone;
}

// Function 40h: write count bytes. A disk that cannot take them all (full, or over the size
// limit) stores fewer and reports no error, as DOS does. A count of 0 sets the file's length to
// the current position.
uint16_t dosWriteFile(uint16_t handle, const void* buffer, uint16_t count, uint16_t* bytesWritten) {
  uint32_t limit = count;
  if (uint16_t fault = detail::injectedFault(FaultOperation::write, &limit)) return fault;
  HandleEntry* entry = entryFor(handle);
  if (entry == nullptr) return errorInvalidHandle;
  *bytesWritten = 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  switch (entry->kind) {
    case HandleKind::console:
    case HandleKind::standardInput:
      detail::consoleWrite(bytes, count);
      *bytesWritten = count;
      return errorNone;
    case HandleKind::nullDevice: *bytesWritten = count; return errorNone;
    case HandleKind::imageFile: return errorAccessDenied;
    case HandleKind::standardError:
      dosFlushConsole();
      detail::writeToTerminalOrFile(2, bytes, count);
      *bytesWritten = count;
      return errorNone;
    case HandleKind::file:
    case HandleKind::closed: break;
  }
  // The write goes where DOS has the position, and no handle of the file keeps bytes it read
  // ahead before the write.
  dropReadAheadOfFile(entry);
  if (count == 0 || !entry->temporary) {
    endGrowth();
    entry->untouched = false;
  }
  if (count == 0) {
    const off_t position = lseek(entry->descriptor, 0, SEEK_CUR);
    if (position < 0 || ftruncate(entry->descriptor, position) != 0) {
      return errno == EBADF || errno == EINVAL ? errorAccessDenied : errorGeneralFailure;
    }
    return errorNone;
  }
  const uint16_t wanted = static_cast<uint16_t>(std::min<uint32_t>(count, limit));
  uint16_t done = 0;
  if (entry->temporary && wanted > 0) {
    done = writeGrowing(entry, bytes, wanted);
    if (done == wanted) {
      *bytesWritten = done;
      return errorNone;
    }
  }
  const uint16_t grown = done;  // the read-ahead's start is behind these already
  while (done < wanted) {
    const ssize_t put = write(entry->descriptor, bytes + done, wanted - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT) break;
      if (done > 0) break;
      return errno == EBADF ? errorAccessDenied : errorGeneralFailure;
    }
    if (put == 0) break;
    done = static_cast<uint16_t>(done + put);
  }
  // The host offset moved with the write, and the read-ahead's start is where it stands.
  readAheadOf(entry).start += done - grown;
  *bytesWritten = done;
  return errorNone;
}

// Function 42h: move the file pointer from the start (offset taken as unsigned 32 bits), the
// current position or the end (signed offset). A position outside 0 to 4 GB - 1 fails (1).
uint16_t dosMoveFilePointer(uint16_t handle, uint8_t origin, int32_t offset,
                            uint32_t* newPosition) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::seek, nullptr)) return fault;
  HandleEntry* entry = entryFor(handle);
  if (entry == nullptr) return errorInvalidHandle;
  if (origin > seekFromEnd) return errorInvalidFunction;
  if (entry->kind == HandleKind::imageFile) {
    return detail::seekImageFile(entry->descriptor, origin, offset, newPosition);
  }
  if (entry->kind != HandleKind::file) {
    *newPosition = 0;
    return errorNone;
  }
  entry->untouched = false;
  if (isGrowingFile(entry)) endGrowth();
  ReadAhead& ahead = readAheadOf(entry);
  const bool buffered = ahead.used && ahead.known;
  int64_t target;
  if (origin == seekFromStart) {
    target = static_cast<int64_t>(static_cast<uint32_t>(offset));
  } else if (origin == seekFromCurrent && buffered) {
    target = ahead.start + ahead.cursor + offset;
  } else {
    const off_t base = lseek(entry->descriptor, 0, origin == seekFromCurrent ? SEEK_CUR : SEEK_END);
    if (base < 0) return errorGeneralFailure;
    if (origin == seekFromEnd && ahead.used) {
      // The host offset is at the end now, and so is the DOS position should the seek fail.
      ahead.known = true;
      ahead.start = base;
      ahead.cursor = ahead.filled = 0;
    }
    target = static_cast<int64_t>(base) + offset;
  }
  if (target < 0 || target > 0xFFFFFFFFll) return errorInvalidFunction;
  if (buffered && target >= ahead.start && target <= ahead.start + ahead.filled) {
    ahead.cursor = static_cast<uint32_t>(target - ahead.start);
  } else {
    if (lseek(entry->descriptor, static_cast<off_t>(target), SEEK_SET) < 0)
      return errorGeneralFailure;
    if (ahead.used) {
      ahead.known = true;
      ahead.start = target;
      ahead.cursor = ahead.filled = 0;
    }
  }
  *newPosition = static_cast<uint32_t>(target);
  return errorNone;
}

// Function 41h: delete a file. A directory or a read-only file gives 5.
uint16_t dosDeleteFile(const char* path) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::deleteFile, nullptr)) return fault;
  if (uint16_t error = 0; refusedOnImage(path, &error)) return error;
  endGrowth();
  // An unnamed file deleted by the name 5Ah gave it is gone without a trace.
  if (const int own = unnamedByDosPath(path); own >= 0) {
    dropUnnamed(own);
    return errorNone;
  }
  detail::startNameChange();
  std::string hostPath;
  bool missing = false;
  if (uint16_t error = detail::lookUpPath(path, &hostPath, &missing)) return error;
  std::string directory;
  std::string name;
  splitLastComponent(path, &directory, &name);
  if (hasWildcards(name)) return errorFileNotFound;
  struct stat status;
  if (lstat(hostPath.c_str(), &status) != 0) return detail::errorForHostFailure(errno, hostPath);
  if (S_ISDIR(status.st_mode) || detail::isReadOnlyMode(status.st_mode)) return errorAccessDenied;
  detail::beforeNameChange(hostPath);
  if (unlink(hostPath.c_str()) != 0) return detail::errorForHostFailure(errno, hostPath);
  detail::nameRemoved(hostPath);
  forgetPendingTemporary(hostPath);
  return errorNone;
}

namespace {

// Rewrites the target (a file with more links than this one name) in place with the source's
// contents and times, so that every link sees them, then removes the source. Room for the new
// contents is taken first where the file system can, so a full disk leaves the old contents.
uint16_t rewriteInPlace(const std::string& from, const std::string& to, const struct stat& source) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return detail::errorForHostFailure(errno, from);
  const int out = open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (out < 0) {
    const int err = errno;
    close(in);
    return detail::errorForHostFailure(err, to);
  }
  int err = 0;
  if (source.st_size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, source.st_size) != 0 &&
      errno != EOPNOTSUPP && errno != ENOSYS) {
    err = errno;
  }
  static uint8_t chunk[64 * 1024];
  off_t done = 0;
  while (err == 0) {
    const ssize_t got = read(in, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) err = errno;
    if (got <= 0) break;
    ssize_t put = 0;
    while (err == 0 && put < got) {
      const ssize_t wrote = pwrite(out, chunk + put, static_cast<size_t>(got - put), done + put);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) err = wrote < 0 ? errno : ENOSPC;
      if (wrote > 0) put += wrote;
    }
    done += put;
  }
  if (err == 0 && ftruncate(out, done) != 0) err = errno;
  const struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (err == 0) futimens(out, times);
  close(in);
  if (close(out) != 0 && err == 0) err = errno;
  if (err != 0) return detail::errorForHostFailure(err, to);
  detail::beforeNameChange(from);
  if (unlink(from.c_str()) == 0) {
    detail::nameRemoved(from);
    forgetPendingTemporary(from);
  }
  return errorNone;
}

}  // namespace

namespace {

// An unnamed file renamed into a name that is not there is linked under that name, one change
// of the directory. Into a name that exists (or one another program made meanwhile) it is
// first given its own name, and the rename goes on as for any file (errorTryNamed).
constexpr uint16_t errorTryNamed = 0xFFFF;

uint16_t renameUnnamed(int own, const char* newPath) {
  UnnamedTemporary& file = unnamed.files[own];
  const int descriptor = file.descriptor;
  file.used = false;  // not named by the lookups of this call
  detail::startNameChange();
  std::string to;
  bool toMissing = false;
  uint16_t error = detail::lookUpPath(newPath, &to, &toMissing);
  file.used = true;
  if (error != errorNone) return error;
  if (!toMissing) {
    nameUnnamed(own);
    return errorTryNamed;
  }
  detail::beforeNameChange(to);
  const int err = linkUnnamed(descriptor, to);
  if (err == EEXIST) {
    nameUnnamed(own);
    return errorTryNamed;
  }
  if (err != 0) return detail::errorForHostFailure(err, to);
  detail::nameAdded(to);
  dropUnnamed(own);
  grantExecuteToProgramName(to);
  return errorNone;
}

}  // namespace

// Function 56h: rename a file or directory. An existing file of the new name is replaced in one
// host rename, so it is never missing in between; a read-only or directory target gives 5. A
// file put in place of another keeps the old one's permission bits, owner and group (where the
// process may set them); an old file with other hard links is rewritten in place instead, and a
// symbolic link of the new name is itself replaced, never followed.
uint16_t dosRenameFile(const char* oldPath, const char* newPath) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::rename, nullptr)) return fault;
  if (uint16_t error = 0; refusedOnImage(oldPath, &error) || refusedOnImage(newPath, &error)) {
    return error;
  }
  endGrowth();
  if (const int own = unnamedByDosPath(oldPath); own >= 0) {
    if (uint16_t error = renameUnnamed(own, newPath); error != errorTryNamed) return error;
  }
  detail::startNameChange();
  std::string from;
  std::string to;
  bool fromMissing = false;
  bool toMissing = false;
  if (uint16_t error = detail::lookUpPath(oldPath, &from, &fromMissing)) return error;
  if (uint16_t error = detail::lookUpPath(newPath, &to, &toMissing)) return error;
  if (fromMissing) return errorFileNotFound;
  // Into a name that is not there, the rename itself tells whether the old name is.
  struct stat source {};
  if (!toMissing && lstat(from.c_str(), &source) != 0) {
    return detail::errorForHostFailure(errno, from);
  }
  struct stat target;
  if (!toMissing && lstat(to.c_str(), &target) == 0) {
    if (source.st_dev == target.st_dev && source.st_ino == target.st_ino) return errorNone;
    if (S_ISDIR(target.st_mode) || detail::isReadOnlyMode(target.st_mode)) return errorAccessDenied;
    if (S_ISDIR(source.st_mode)) return errorAccessDenied;
    if (S_ISREG(target.st_mode) && S_ISREG(source.st_mode)) {
      if (target.st_nlink > 1) {
        // A signal that would end the program waits: stopped half-way, the rewrite would leave
        // every name with a mix of old and new contents.
        sigset_t ending;
        sigemptyset(&ending);
        for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
          sigaddset(&ending, signalNumber);
        sigset_t previous;
        sigprocmask(SIG_BLOCK, &ending, &previous);
        const uint16_t error = rewriteInPlace(from, to, source);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        if (error == errorNone) grantExecuteToProgramName(to);
        return error;
      }
      // The owner first: changing it may clear set-user and set-group bits.
      if (lchown(from.c_str(), target.st_uid, target.st_gid) != 0) {
        // Another owner is not the process's to give; the permission bits still are.
      }
      chmod(from.c_str(), target.st_mode & 07777);
    }
  }
  detail::beforeNameChange(from);
  detail::beforeNameChange(to);
  if (rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    if (toMissing && lstat(from.c_str(), &source) != 0) {
      return detail::errorForHostFailure(errno, from);
    }
    return detail::errorForHostFailure(err, to);
  }
  forgetPendingTemporary(from);
  detail::nameMoved(from, to);
  grantExecuteToProgramName(to);
  return errorNone;
}

// Function 39h: make a directory. One that exists already gives 5, a missing parent 3.
uint16_t dosMakeDirectory(const char* path) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::makeDirectory, nullptr)) return fault;
  if (uint16_t error = 0; refusedOnImage(path, &error)) return error;
  detail::startNameChange();
  std::string hostPath;
  bool missing = false;
  if (uint16_t error = detail::lookUpPath(path, &hostPath, &missing)) return error;
  detail::beforeNameChange(hostPath);
  if (mkdir(hostPath.c_str(), 0777) != 0) return detail::errorForHostFailure(errno, hostPath);
  detail::nameAdded(hostPath);
  return errorNone;
}

// Function 43h, subfunction 0: attributes of a file or directory (read-only when the owner-write
// bit is clear; files also carry the archive bit).
uint16_t dosGetFileAttributes(const char* path, uint16_t* attributes) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::getAttributes, nullptr)) return fault;
  endGrowth();
  if (dosPathIsOnImage(path)) {
    DirectoryEntry entry;
    if (uint16_t error = dosImageEntry(path, &entry)) return error;
    *attributes = entry.attributes;
    return errorNone;
  }
  detail::startNameChange();
  std::string hostPath;
  bool missing = false;
  if (uint16_t error = detail::lookUpPath(path, &hostPath, &missing)) return error;
  if (missing) return errorFileNotFound;
  struct stat status;
  if (stat(hostPath.c_str(), &status) != 0) return detail::errorForHostFailure(errno, hostPath);
  *attributes = attributesOf(status);
  return errorNone;
}

// Function 57h, subfunction 1: set the date and time of an open file. The DOS fields are local
// time; the host file gets them as modification and access time.
uint16_t dosSetFileDateTime(uint16_t handle, uint16_t date, uint16_t time) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::setDateTime, nullptr)) return fault;
  HandleEntry* entry = entryFor(handle);
  if (entry == nullptr) return errorInvalidHandle;
  if (entry->kind == HandleKind::imageFile) return errorAccessDenied;
  if (entry->kind != HandleKind::file) return errorNone;
  endGrowth();  // cutting the file back would set its time again
  time_t when;
  if (!unpackDosDateTime(date, time, &when)) return errorInvalidFunction;
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  if (futimens(entry->descriptor, times) != 0) return errorGeneralFailure;
  return errorNone;
}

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
  const std::string directoryPath = directory.empty() ? "." : directory + ".";
  if (detail::imagePlaceOf(directoryPath.c_str(), &place, &placeError)) {
    if (placeError != 0) return placeError;
    if (pattern.empty()) return errorFileNotFound;
    std::vector<DirectoryEntry> entries;
    const uint16_t error = dosImageDirectory(directoryPath.c_str(), &entries);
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
    detail::startNameChange();
    std::string hostPath;
    bool missing = false;
    if (uint16_t error = detail::lookUpPath(path, &hostPath, &missing)) return error;
    if (missing) return errorFileNotFound;
    struct stat status;
    if (stat(hostPath.c_str(), &status) != 0) return detail::errorForHostFailure(errno, hostPath);
    if (!fitsMask(status, attributeMask)) return errorFileNotFound;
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
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!patternMatches(pattern.c_str(), utf8ToDosBytes(name).c_str())) continue;
    struct stat status;
    if (stat((hostDirectory + "/" + name).c_str(), &status) != 0) continue;
    if (!fitsMask(status, attributeMask)) continue;
    fillTransferArea(status, name);
    return errorNone;
  }
  return errorNoMoreFiles;
}

}  // namespace dos
