// A temporary file is made unnamed where the host can (O_TMPFILE in its directory): the name
// 5Ah hands out is given to it only when a DOS call names a path, and its rename into a name
// that does not exist yet gives it that name at once. A member then costs the directory one
// change instead of two, and a program ended by a signal leaves nothing of it behind.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// The file of this name is gone or has become a member's: a signal no longer touches it.
void forgetPendingTemporary(const std::string& hostPath) {
  host::releaseTemporaryFile(hostPath.c_str());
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

}  // namespace dos
