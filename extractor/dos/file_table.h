// The DOS layer's file table, shared by the files that make up its file functions:
// file_handles.cpp (handles, opening, reading and read-ahead, seeking, closing), file_writes.cpp
// (writing and the write-ahead growth of temporary files), temporary_files.cpp (function 5Ah,
// unnamed temporary files), directory_search.cpp (find-first and the disk transfer area) and
// name_operations.cpp (delete, rename, make directory, attributes, dates).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace dos {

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

// A temporary file of 5Ah that has no name on the host yet. Its descriptor stays open after
// the DOS handle's close, as it is all there is of the file until it is named.
struct UnnamedTemporary {
  bool used = false;
  std::string dosPath;   // the path 5Ah handed out
  std::string hostPath;  // the host path that name stands for
  int descriptor = -1;   // -1 while the layer holds its bytes (HeldFile)
  int handle = -1;       // the DOS handle open on it, -1 once closed
};

constexpr int unnamedLimit = 8;

// A temporary file whose bytes the layer holds until it is renamed: written, dated and closed
// as DOS programs write a file they then rename into place, it becomes a host file only at
// that rename, made under its new name (O_CREAT | O_EXCL) with its bytes and date, so that the
// directory sees one create and never an unfinished file. Any other call on it first gives it
// a host file, unnamed, with the bytes and date it has, and from then on it is an unnamed
// temporary file like the others. At most one file is held at a time, of at most heldLimit
// bytes.
//
// Holding defers the host's verdict on the file from 5Ah and the writes to the rename, so it
// is used only where the host has already said yes: in the directory of the last unnamed file
// the host made, while the free space and inodes that the file system reported for it (halved)
// cover every file held since. A disk that another program fills meanwhile, or a quota, then
// refuses the rename (5) where it would have refused a write.
constexpr uint32_t heldLimit = 65536;

struct HeldFile {
  int index = -1;  // its place among the unnamed temporary files, -1 for none
  uint32_t length = 0;
  bool dated = false;  // function 57h set its time
  struct timespec when {};
  uint8_t bytes[heldLimit];
};

struct UnnamedFiles {
  UnnamedTemporary files[unnamedLimit];
  int count = 0;
  bool allowed = true;   // a test may turn them off, to try named temporary files alone
  bool refused = false;  // the host has no O_TMPFILE here, or no /proc to name one by
  bool probed = false;
  HeldFile held;
  std::string heldDirectory;   // the host directory where files may be held, empty for none
  uint64_t heldBytesLeft = 0;  // what the file system's free space still covers
  uint64_t heldFilesLeft = 0;
  uint32_t blockSize = 4096;
};

// An unnamed file renamed into a name that is not there is linked under that name, one change
// of the directory. Into a name that exists (or one another program made meanwhile) it is
// first given its own name, and the rename goes on as for any file (errorTryNamed).
constexpr uint16_t errorTryNamed = 0xFFFF;

extern FileTable files;
extern UnnamedFiles unnamed;

// file_handles.cpp
ReadAhead& readAheadOf(const HandleEntry* entry);
HandleEntry* openEntry(uint16_t handle);
bool sameFile(const HandleEntry* a, const HandleEntry* b);
void dropReadAheadOfFile(const HandleEntry* changed);
HandleEntry* entryFor(uint16_t handle);
bool hasFreeHandle();
uint16_t takeHandle(int descriptor, uint16_t* handle, bool madeNew = false);
bool refusedOnImage(const char* path, uint16_t* error);

// file_writes.cpp
void endGrowth();
void endGrowthOf(const HandleEntry* entry);
bool isGrowingFile(const HandleEntry* entry);

// temporary_files.cpp
void forgetPendingTemporary(const std::string& hostPath);
bool isHeld(const HandleEntry* entry);
void stopHolding(HandleEntry* entry);
bool holdWrite(const uint8_t* bytes, uint16_t count);
void holdDateTime(time_t when);
void dropUnnamed(int index);
int unnamedByDosPath(const char* dosPath);
uint16_t renameUnnamed(int own, const char* newPath);

// directory_search.cpp
bool hasWildcards(const std::string& name);
uint8_t attributesOf(const struct stat& status);
void splitLastComponent(const char* path, std::string* directory, std::string* name);

// name_operations.cpp
uint16_t statusOfPath(const char* path, std::string* hostPath, struct stat* status);
mode_t creationMode(const std::string& hostPath, bool readOnly);
void grantExecuteToProgramName(const std::string& hostPath);

}  // namespace dos
