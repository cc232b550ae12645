#include "text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace installer {
namespace {

constexpr size_t bufferSize = 128;

enum RuntimeError : int {
  fileNotFound = 2,
  pathNotFound = 3,
  tooManyOpenFiles = 4,
  accessDenied = 5,
  diskWriteError = 101,
  diskWriteProtected = 150,
  hardwareFailure = 162,
};

int errorFor(int hostError) {
  switch (hostError) {
    case ENOENT: return fileNotFound;
    case ENOTDIR: return pathNotFound;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY: return accessDenied;
    case EROFS: return diskWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return diskWriteError;
    default: return hardwareFailure;
  }
}

// Writes the whole buffer; a disk that takes fewer bytes than given is a write error.
int writeOut(TextFile& file) {
  const char* data = file.buffer.data();
  size_t left = file.buffer.size();
  while (left > 0) {
    const ssize_t written = write(file.handle, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      file.buffer.clear();
      return errno == EIO ? diskWriteError : errorFor(errno);
    }
    if (written == 0) {
      file.buffer.clear();
      return diskWriteError;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  file.buffer.clear();
  return 0;
}

}  // namespace

void textAssign(TextFile& file, const char* name) {
  file.name = name;
  file.handle = -1;
  file.buffer.clear();
}

int textRewrite(TextFile& file) {
  if (file.handle >= 0) {
    close(file.handle);
    file.handle = -1;
  }
  file.buffer.clear();
  // The file is the installer's own: a symbolic link of its name, or a name that shares its
  // file with others, is replaced by a new file rather than written through. A file whose owner
  // may not write is read-only, also for root, as a DOS read-only file is.
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat existing {};
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (lstat(file.name.c_str(), &existing) != 0) {
      flags |= O_EXCL;
    } else if (S_ISDIR(existing.st_mode) ||
               (S_ISREG(existing.st_mode) && (existing.st_mode & S_IWUSR) == 0)) {
      return accessDenied;  // a directory, or a file DOS sees as read-only
    } else if (S_ISREG(existing.st_mode) && existing.st_nlink == 1) {
      flags |= O_TRUNC;
    } else {
      if (unlink(file.name.c_str()) != 0 && errno != ENOENT) return errorFor(errno);
      flags |= O_EXCL;
    }
    const int handle = open(file.name.c_str(), flags, 0666);
    if (handle >= 0) {
      file.handle = handle;
      return 0;
    }
    // Another name took the place in between (a link made, or a file created): look again.
    if (errno != EEXIST && errno != ELOOP) return errorFor(errno);
  }
  return hardwareFailure;
}

int textWriteLine(TextFile& file, const std::string& line) {
  if (file.handle < 0) return accessDenied;
  const std::string text = line + "\r\n";
  for (const char c : text) {
    file.buffer.push_back(c);
    if (file.buffer.size() == bufferSize) {
      if (const int error = writeOut(file)) return error;
    }
  }
  return 0;
}

int textClose(TextFile& file) {
  if (file.handle < 0) return accessDenied;
  int error = writeOut(file);
  if (close(file.handle) != 0 && error == 0)
    error = errno == EIO ? diskWriteError : errorFor(errno);
  file.handle = -1;
  return error;
}

}  // namespace installer
