// Files and handles: the DOS file functions on host files (the writes are file_writes.cpp's,
// the temporary files temporary_files.cpp's, the calls on names name_operations.cpp's).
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
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "dos.h"
#include "dos_host.h"
#include "drives.h"
#include "fat_volume.h"
#include "file_table.h"
#include "host_signals.h"

namespace dos {

FileTable files;

namespace {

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

ReadAhead& readAheadOf(const HandleEntry* entry) { return files.readAheads[entry - files.entries]; }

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

// A handle's entry as it stands, for the calls that keep a held file held (write, date, close).
HandleEntry* openEntry(uint16_t handle) {
  if (handle >= handleCount || files.entries[handle].kind == HandleKind::closed) return nullptr;
  return &files.entries[handle];
}

// A handle's entry for a call that works on its host file: a held file gets one first.
HandleEntry* entryFor(uint16_t handle) {
  HandleEntry* entry = openEntry(handle);
  if (entry != nullptr && entry->unnamed >= 0) stopHolding(entry);
  return entry;
}

bool hasFreeHandle() {
  for (int i = firstFileHandle; i < handleCount; ++i) {
    if (files.entries[i].kind == HandleKind::closed) return true;
  }
  return false;
}

// Takes a free handle number for a host descriptor (madeNew: a file that 5Ah made; -1 for one
// the layer holds); 4 when the table is full.
uint16_t takeHandle(int descriptor, uint16_t* handle, bool madeNew) {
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
  if (descriptor >= 0) close(descriptor);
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

namespace detail {

bool isReadOnlyMode(unsigned mode) { return (mode & S_IWUSR) == 0; }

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
  unnamed.heldDirectory.clear();
}

}  // namespace detail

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

// Function 3Eh: close a handle. The standard handles can be closed too; the host's standard
// descriptors stay open.
uint16_t dosCloseFile(uint16_t handle) {
  const uint16_t fault = detail::injectedFault(FaultOperation::close, nullptr);
  HandleEntry* entry = openEntry(handle);
  if (entry == nullptr) return fault != 0 ? fault : uint16_t{errorInvalidHandle};
  int result = 0;
  int err = 0;
  if (entry->kind == HandleKind::file) {
    endGrowthOf(entry);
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

}  // namespace dos
