// A temporary file (function 5Ah) that grows by large writes is written ahead with zeros up to
// the next 64 KB of the file, so that the host's page cache takes every 64 KB of it in one
// piece: writes of 65,024 bytes alone cost it about a quarter more. The zeros lie beyond the
// file's DOS length, and the host file is cut back to that length before anything could see
// it: any other call on the file or by a path, and the end of the program.
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "dos.h"
#include "dos_host.h"
#include "file_table.h"

namespace dos {

namespace {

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

}  // namespace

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

// Ends the growth when it is this handle's.
void endGrowthOf(const HandleEntry* entry) {
  if (growth.entry == entry - files.entries) endGrowth();
}

// Whether the handle's file is the one growing (any handle of it, by device and inode).
bool isGrowingFile(const HandleEntry* entry) {
  if (growth.entry < 0) return false;
  if (entry == &files.entries[growth.entry]) return true;
  return entry->kind == HandleKind::file && readAheadOf(entry).used &&
         files.readAheads[growth.entry].used && sameFile(entry, &files.entries[growth.entry]);
}

// Function 40h: write count bytes. A disk that cannot take them all (full, or over the size
// limit) stores fewer and reports no error, as DOS does. A count of 0 sets the file's length to
// the current position.
uint16_t dosWriteFile(uint16_t handle, const void* buffer, uint16_t count, uint16_t* bytesWritten) {
  uint32_t limit = count;
  if (uint16_t fault = detail::injectedFault(FaultOperation::write, &limit)) return fault;
  HandleEntry* entry = openEntry(handle);
  if (entry == nullptr) return errorInvalidHandle;
  *bytesWritten = 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  if (isHeld(entry)) {
    const uint16_t wanted = static_cast<uint16_t>(std::min<uint32_t>(count, limit));
    if (count > 0 && holdWrite(bytes, wanted)) {
      *bytesWritten = wanted;
      return errorNone;
    }
    stopHolding(entry);
  }
  switch (entry->kind) {
    case HandleKind::console:
    case HandleKind::standardInput:
      dosWriteCharacters(bytes, count);  // DOS handle 1 is the console too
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

}  // namespace dos
