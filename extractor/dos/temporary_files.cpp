// A temporary file is made unnamed where the host can (O_TMPFILE in its directory): the name
// 5Ah hands out is given to it only when a DOS call names a path, and its rename into a name
// that does not exist yet gives it that name at once. A member then costs the directory one
// change instead of two, and a program ended by a signal leaves nothing of it behind. Where the
// host has made one such file, the next ones are held (file_table.h) until their rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "dos.h"
#include "dos_host.h"
#include "file_table.h"
#include "host_signals.h"

namespace dos {

UnnamedFiles unnamed;

namespace {

// Temporary files made by function 5Ah and not yet renamed or deleted, by host path: a signal
// that ends the program removes them, so an interrupted member leaves no stray file behind.
void notePendingTemporary(const std::string& hostPath) {
  host::holdTemporaryFile(hostPath.c_str());
}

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

// ---- Held files ------------------------------------------------------------------------------

// What a held file may take of the file system: half of the free space and inodes that statvfs
// gives for directory. False when it gives nothing.
bool measureFreeSpace(const std::string& directory) {
  struct statvfs space;
  if (statvfs(directory.c_str(), &space) != 0) return false;
  unnamed.heldBytesLeft = static_cast<uint64_t>(space.f_bavail) * space.f_frsize / 2;
  // A file system that counts no inodes (f_files 0) runs out of none.
  unnamed.heldFilesLeft = space.f_files == 0 ? std::numeric_limits<uint64_t>::max()
                                             : static_cast<uint64_t>(space.f_favail) / 2;
  unnamed.blockSize = space.f_bsize >= 512 && space.f_bsize <= (1u << 20)
                          ? static_cast<uint32_t>(space.f_bsize)
                          : 4096u;
  return true;
}

// What a held file is counted for until it ends: its largest size and a block more.
uint64_t heldReserve() { return uint64_t{heldLimit} + unnamed.blockSize; }

// Whether the unnamed file at index is the one held.
bool isHeldAt(int index) { return unnamed.held.index == index; }

// Whether 5Ah may hold a file in this host directory, taking its reserve when it may.
bool mayHold(const std::string& directory) {
  if (!unnamed.allowed || unnamed.refused || unnamed.held.index >= 0 ||
      unnamed.count == unnamedLimit || directory != unnamed.heldDirectory) {
    return false;
  }
  if (unnamed.heldBytesLeft < heldReserve() || unnamed.heldFilesLeft == 0) {
    // The files held since the last look are on the disk now: a fresh look counts them.
    if (!measureFreeSpace(directory) || unnamed.heldBytesLeft < heldReserve() ||
        unnamed.heldFilesLeft == 0) {
      unnamed.heldDirectory.clear();
      return false;
    }
  }
  unnamed.heldBytesLeft -= heldReserve();
  --unnamed.heldFilesLeft;
  return true;
}

// The hold is over: the reserve goes back, less what the host file now takes (nothing when
// the file is gone without one).
void endHold(bool written) {
  HeldFile& held = unnamed.held;
  uint64_t taken = 0;
  if (written) {
    taken =
        (uint64_t{held.length} + unnamed.blockSize - 1) / unnamed.blockSize * unnamed.blockSize +
        unnamed.blockSize;
  } else {
    ++unnamed.heldFilesLeft;
  }
  unnamed.heldBytesLeft += heldReserve() - taken;
  held.index = -1;
  held.length = 0;
  held.dated = false;
}

// Writes the held bytes and time into a new host file: 0, or the errno of the failure. The
// time is set as 57h would have set it, whose failure no caller could still be told of.
int writeHeldBytes(int descriptor) {
  const HeldFile& held = unnamed.held;
  uint32_t done = 0;
  while (done < held.length) {
    const ssize_t put = write(descriptor, held.bytes + done, held.length - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    if (put == 0) return ENOSPC;
    done += static_cast<uint32_t>(put);
  }
  if (held.dated) {
    const struct timespec times[2] = {held.when, held.when};
    futimens(descriptor, times);
  }
  return 0;
}

// Gives the held file a host file of its own, unnamed, with its bytes and time: 0, or the
// errno of the failure (the file then stays held).
int giveHostFile(int index) {
  UnnamedTemporary& file = unnamed.files[index];
  const int descriptor = open(detail::hostFolderOf(file.hostPath).c_str(),
                              O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) return errno;
  if (const int err = writeHeldBytes(descriptor); err != 0) {
    close(descriptor);
    return err;
  }
  file.descriptor = descriptor;
  if (file.handle >= 0) {
    HandleEntry& entry = files.entries[file.handle];
    entry.descriptor = descriptor;
    entry.untouched = false;
    ReadAhead& ahead = readAheadOf(&entry);
    ahead.start = unnamed.held.length;  // where the host offset and the DOS position are
    ahead.cursor = ahead.filled = 0;
  }
  endHold(true);
  return 0;
}

// Makes the held file under hostPath, which was missing: 0, or the errno of the failure (the
// file then stays held, and nothing is left under hostPath). Until its bytes are in, an ending
// signal removes the new file, which is then known to be this layer's.
int createHeldUnder(const std::string& hostPath) {
  const int descriptor =
      open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) return errno;
  notePendingTemporary(hostPath);
  int err = writeHeldBytes(descriptor);
  if (close(descriptor) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) unlink(hostPath.c_str());
  forgetPendingTemporary(hostPath);
  if (err != 0) return err;
  endHold(true);
  return 0;
}

// Gives the unnamed file the name 5Ah handed out for it: from now on it is a file like any
// other, held for removal at an ending signal until it is renamed or deleted.
void nameUnnamed(int index) {
  UnnamedTemporary& file = unnamed.files[index];
  if (isHeldAt(index) && giveHostFile(index) != 0) {
    dropUnnamed(index);
    return;
  }
  detail::beforeNameChange(file.hostPath);
  if (linkUnnamed(file.descriptor, file.hostPath) == 0) {
    detail::nameAdded(file.hostPath);
    notePendingTemporary(file.hostPath);
  }
  dropUnnamed(index);
}

void nameUnnamedAtExit() { detail::nameUnnamedTemporaries(); }

// Records a temporary file of 5Ah that has no host name, under the handle taken for it (of its
// descriptor, or of none for a held file): its place among the unnamed files.
int takeUnnamedPlace(const std::string& dosPath, const std::string& hostPath, int descriptor,
                     uint16_t handle) {
  files.entries[handle].temporary = true;
  int index = 0;
  while (unnamed.files[index].used) ++index;
  unnamed.files[index] = {true, dosPath, hostPath, descriptor, handle};
  ++unnamed.count;
  files.entries[handle].unnamed = static_cast<int8_t>(index);
  return index;
}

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
  const std::string directory = detail::hostFolderOf(hostPath);
  const int descriptor = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor >= 0) {
    // The host takes files here: the next ones may be held.
    if (directory != unnamed.heldDirectory) {
      unnamed.heldDirectory = measureFreeSpace(directory) ? directory : std::string();
    }
    return descriptor;
  }
  // Kernels and file systems without O_TMPFILE say so in these ways.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOTSUP) {
    unnamed.refused = true;
    return -1;
  }
  return -2;
}

}  // namespace

// The file of this name is gone or has become a member's: a signal no longer touches it.
void forgetPendingTemporary(const std::string& hostPath) {
  host::releaseTemporaryFile(hostPath.c_str());
}

bool isHeld(const HandleEntry* entry) { return entry->unnamed >= 0 && isHeldAt(entry->unnamed); }

void stopHolding(HandleEntry* entry) {
  if (isHeld(entry)) giveHostFile(entry->unnamed);
}

// A write at the end of the held file that still fits: its bytes are taken.
bool holdWrite(const uint8_t* bytes, uint16_t count) {
  HeldFile& held = unnamed.held;
  if (held.dated || held.length + count > heldLimit) return false;
  std::memcpy(held.bytes + held.length, bytes, count);
  held.length += count;
  return true;
}

void holdDateTime(time_t when) {
  unnamed.held.dated = true;
  unnamed.held.when = {when, 0};
}

// Done with an unnamed file's record: its descriptor is closed unless a handle still holds it.
void dropUnnamed(int index) {
  UnnamedTemporary& file = unnamed.files[index];
  // A handle still open on a held file goes on writing to a host file of its own.
  if (isHeldAt(index) && file.handle >= 0) giveHostFile(index);
  if (isHeldAt(index)) {
    endHold(false);
  } else if (file.handle >= 0) {
    files.entries[file.handle].unnamed = -1;
  } else if (file.descriptor >= 0) {
    close(file.descriptor);
  }
  file = {};
  --unnamed.count;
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

uint16_t renameUnnamed(int own, const char* newPath) {
  UnnamedTemporary& file = unnamed.files[own];
  // A handle still open on a held file goes on writing to the file under its new name.
  if (isHeldAt(own) && file.handle >= 0) giveHostFile(own);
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
  const int err = isHeldAt(own) ? createHeldUnder(to) : linkUnnamed(file.descriptor, to);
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

namespace detail {

void nameUnnamedTemporaries() {
  for (int i = 0; i < unnamedLimit && unnamed.count > 0; ++i) {
    if (unnamed.files[i].used) nameUnnamed(i);
  }
}

#ifdef ZANTOR_DOS_FAULTS
void allowUnnamedTemporaries(bool allowed) { unnamed.allowed = allowed; }
#endif

}  // namespace detail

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
    char name[] = "ZT000000.TMP";
    for (uint32_t number = files.temporaryCounter++ % 1000000u, at = 7; number != 0; --at) {
      name[at] = static_cast<char>('0' + number % 10);
      number /= 10;
    }
    std::string dosPath = std::string(directory) + name;
    std::string hostPath;
    bool missing = false;
    if (uint16_t error = detail::lookUpPath(dosPath.c_str(), &hostPath, &missing)) return error;
    // Unnamed only where the directory's listing shows the name free, so that naming it
    // later cannot meet a file of the name.
    if (missing) {
      // A handle is free (looked for above), and the held file takes it with no descriptor.
      if (mayHold(detail::hostFolderOf(hostPath)) && takeHandle(-1, handle, true) == errorNone) {
        std::memcpy(pathOut, dosPath.c_str(), dosPath.size() + 1);
        unnamed.held.index = takeUnnamedPlace(dosPath, hostPath, -1, *handle);
        return errorNone;
      }
      const int descriptor = openUnnamed(hostPath);
      if (descriptor >= 0) {
        std::memcpy(pathOut, dosPath.c_str(), dosPath.size() + 1);
        const uint16_t error = takeHandle(descriptor, handle, true);
        if (error != errorNone) return error;
        takeUnnamedPlace(dosPath, hostPath, descriptor, *handle);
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

}  // namespace dos
