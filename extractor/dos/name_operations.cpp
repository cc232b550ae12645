// The DOS calls on names: delete, rename, make a directory, a file's attributes and its date,
// and the host errors they give as DOS errors.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <string>

#include "dos.h"
#include "dos_host.h"
#include "dos_time.h"
#include "drives.h"
#include "file_table.h"

namespace dos {

namespace {

// DOS runs any file named .COM or .EXE. On the host such a file needs execute permission, so a
// file that gets such a name (created or renamed) may be executed wherever it may be read.
bool hasProgramExtension(const std::string& hostPath) {
  const size_t dot = hostPath.find_last_of("./");
  if (dot == std::string::npos || hostPath[dot] != '.' || hostPath.size() - dot != 4) return false;
  std::string extension = hostPath.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return extension == "EXE" || extension == "COM";
}

bool isDirectoryPath(const std::string& hostPath) {
  struct stat status;
  return stat(hostPath.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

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

// The host file a DOS path names and its status, in a call of its own: 2 when the kept
// listing shows it missing, else the host's error.
uint16_t statusOfPath(const char* path, std::string* hostPath, struct stat* status) {
  detail::startNameChange();
  bool missing = false;
  if (uint16_t error = detail::lookUpPath(path, hostPath, &missing)) return error;
  if (missing) return errorFileNotFound;
  if (stat(hostPath->c_str(), status) != 0) return detail::errorForHostFailure(errno, *hostPath);
  return errorNone;
}

namespace detail {

std::string hostFolderOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

uint16_t errorForHostFailure(int err, const std::string& hostPath) {
  switch (err) {
    case ENOENT:
      return isDirectoryPath(hostFolderOf(hostPath)) ? errorFileNotFound : errorPathNotFound;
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

}  // namespace detail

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
  std::string hostPath;
  struct stat status;
  if (uint16_t error = statusOfPath(path, &hostPath, &status)) return error;
  *attributes = attributesOf(status);
  return errorNone;
}

// Function 57h, subfunction 1: set the date and time of an open file. The DOS fields are local
// time; the host file gets them as modification and access time.
uint16_t dosSetFileDateTime(uint16_t handle, uint16_t date, uint16_t time) {
  if (uint16_t fault = detail::injectedFault(FaultOperation::setDateTime, nullptr)) return fault;
  HandleEntry* entry = openEntry(handle);
  if (entry == nullptr) return errorInvalidHandle;
  if (entry->kind == HandleKind::imageFile) return errorAccessDenied;
  if (entry->kind != HandleKind::file) return errorNone;
  endGrowth();  // cutting the file back would set its time again
  time_t when;
  if (!unpackDosDateTime(date, time, &when)) return errorInvalidFunction;
  if (isHeld(entry)) {
    holdDateTime(when);
    return errorNone;
  }
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  if (futimens(entry->descriptor, times) != 0) return errorGeneralFailure;
  return errorNone;
}

}  // namespace dos
