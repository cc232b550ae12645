// The DOS services the extractor (and the host tools) run on, supplied for a Linux host.
//
// Each operation stands for one DOS function (named in its comment) and reports the way the
// real call does: 0 for success, otherwise a DOS error code (what the carry flag and AX say).
// Results travel through out-parameters. Host failures are turned into the DOS codes below;
// nothing here prints, retries or throws.
//
// Paths are NUL-terminated DOS paths: an optional drive letter and colon, components separated
// by "\" or "/", bytes 0x80 to 0xFF being code page 437 characters. Drive X lives in the host
// folder named by the environment variable DOS_DRIVE_X.
//
// Beside this header: drives.h (DOS paths to host paths and back, for host tools), process.h
// (command tails and host arguments), dos_embedding.h (reset and hooks for in-process tests) and
// fault_injection.h (the test variant zantor_dos_faults only).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// DOS error codes this layer reports.
enum DosErrorCode : uint16_t {
  errorNone = 0,
  errorInvalidFunction = 1,
  errorFileNotFound = 2,
  errorPathNotFound = 3,
  errorTooManyOpenFiles = 4,
  errorAccessDenied = 5,
  errorInvalidHandle = 6,
  errorInsufficientMemory = 8,
  errorInvalidMemoryBlock = 9,
  errorInvalidAccess = 12,
  errorInvalidDrive = 15,
  errorNotSameDevice = 17,
  errorNoMoreFiles = 18,
  errorGeneralFailure = 31,
};

// Origins of dosMoveFilePointer (function 42h, AL).
enum SeekOrigin : uint8_t { seekFromStart = 0, seekFromCurrent = 1, seekFromEnd = 2 };

// File attributes (function 43h, 4Eh).
enum FileAttribute : uint8_t {
  attributeReadOnly = 0x01,
  attributeHidden = 0x02,
  attributeSystem = 0x04,
  attributeVolumeLabel = 0x08,
  attributeDirectory = 0x10,
  attributeArchive = 0x20,
};

// Size of the disk transfer area that find-first fills.
constexpr uint16_t diskTransferAreaSize = 43;

// ---- Process ---------------------------------------------------------------------------------

// Host start-up: builds the program segment prefix with the command tail (the arguments joined
// with single blanks and ended by CR), the environment block with the program's own path behind
// it, the memory arena of DOS_MEMORY KB owned by the program, and the console. Call once, first.
// A DOS_MEMORY or DOS_VERSION that is no such setting ends the program here, through
// dosTerminate with code 2, after one line on standard error naming it and what it accepts.
void dosStartProgram(int argc, char** argv);

// The whole command tail, up to and including its CR (the prefix keeps at most 126 characters
// of it at offset 0x81, as DOS does; this pointer has all of it).
const char* dosCommandTail();

// A host argument with a character that code page 437 lacks (or bytes that are no UTF-8)
// reaches the tail as bytes that read as other characters, so it cannot name a DOS path. A
// program whose words name paths calls this first: for such an argument it says so in one line
// on standard error, naming the word as given, and ends with exit code 2 (through
// dosTerminate); otherwise it returns at once.
void dosRefuseUnspellableArguments();

// Not a DOS function: when a host interpreter runs this program on behalf of a DOS program that
// carries an archive (doscmd does so for DOS self-extracting programs), where that archive
// begins; the program's own file, the path behind the environment block under every DOS
// version, is then the DOS program. 0 when the program runs as itself.
uint32_t dosHostedArchiveStart();

// Function 30h: AL = major version, AH = minor version (from DOS_VERSION, default 5.00).
uint16_t dosGetVersion();

// Function 62h: segment of the program segment prefix. Offset 0x2C holds the segment of the
// environment block; the block ends with an empty string, a 16-bit count and the program's path.
uint16_t dosGetProgramSegmentPrefix();

// Function 4Ch: writes out the console and ends the process with the return code.
[[noreturn]] void dosTerminate(uint8_t returnCode);

// ---- Memory ----------------------------------------------------------------------------------

// The address of offset 0 of a segment (the arena's blocks and the environment block).
uint8_t* dosSegmentAddress(uint16_t segment);

// Function 48h: allocates a block of the given size in paragraphs. On error 8 the size of the
// largest free block is stored in *largestFree (asking for 0xFFFF paragraphs always fails so).
uint16_t dosAllocateMemory(uint16_t paragraphs, uint16_t* segment, uint16_t* largestFree);

// Function 49h: frees a block that 48h gave (9 for any other segment).
uint16_t dosFreeMemory(uint16_t segment);

// Function 4Ah: resizes a block (the program's own block begins at its prefix's segment).
uint16_t dosResizeMemoryBlock(uint16_t segment, uint16_t paragraphs, uint16_t* largestFree);

// ---- Console ---------------------------------------------------------------------------------

// Function 02h: one byte to standard output (buffered on a pipe or file and passed unchanged;
// out at once on a terminal, as its code page 437 glyph under a UTF-8 locale, else as an ASCII
// stand-in).
void dosWriteCharacter(uint8_t character);

// Bytes to standard output, as that many calls of dosWriteCharacter would write them (on a
// terminal they are out at once, together).
void dosWriteCharacters(const uint8_t* bytes, size_t count);

// Function 01h: waits for one byte from standard input (a single key on a terminal: no Enter
// needed, no terminal echo) and echoes it through dosWriteCharacter. Everything written before
// is out first. A key sent as an escape sequence (arrows, function keys) is one key, given as
// ESC (0x1B) like a lone ESC, and neither is echoed. Result: the byte, or -1 at the end of input
// (nothing is echoed then).
int dosReadCharacterWithEcho();

// Writes out what the console holds (also done before every key read, program start and end).
void dosFlushConsole();

// ---- Files -----------------------------------------------------------------------------------

// Function 3Dh: opens an existing file. Access mode 0 reads, 1 writes, 2 does both.
uint16_t dosOpenFile(const char* path, uint8_t accessMode, uint16_t* handle);

// Function 3Bh: makes the directory current (the host's current directory). Gives 15 for a
// drive with no mapping, 3 for a directory that is not there, 5 for one that may not be entered.
// Path lookups read the current directory at start-up and after this call only: a program
// changes it through here, not with host calls.
uint16_t dosSetCurrentDirectory(const char* path);

// Function 3Ch: creates a file, or truncates an existing one to length 0. An existing read-only
// file (owner-write bit clear) or a directory of that name gives 5; a missing directory on the
// path gives 3.
uint16_t dosCreateFile(const char* path, uint16_t attribute, uint16_t* handle);

// Function 5Ah: creates a new file with a unique name in the given directory (a path that is
// empty or ends in "\", "/" or ":"); the full name is stored in pathOut (at least 176 bytes:
// the directory of an output path of up to 159 characters, and the 12 characters of the name).
uint16_t dosCreateTemporaryFile(const char* directory, char* pathOut, uint16_t* handle);

// Function 3Eh.
uint16_t dosCloseFile(uint16_t handle);

// Function 3Fh: *bytesRead is 0 at the end of the file and fewer than asked near it.
uint16_t dosReadFile(uint16_t handle, void* buffer, uint16_t count, uint16_t* bytesRead);

// Function 40h: *bytesWritten is fewer than asked when the disk is full (no error code then).
uint16_t dosWriteFile(uint16_t handle, const void* buffer, uint16_t count, uint16_t* bytesWritten);

// Function 42h: moves the file pointer; the new position is stored in *newPosition.
uint16_t dosMoveFilePointer(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* newPosition);

// Function 41h. A read-only file gives 5, whoever runs the program.
uint16_t dosDeleteFile(const char* path);

// Function 56h: renames a file. On this host an existing file of the new name is replaced in one
// step (the old one stays until the rename happens), unless it is read-only or a directory (5).
uint16_t dosRenameFile(const char* oldPath, const char* newPath);

// Function 39h.
uint16_t dosMakeDirectory(const char* path);

// Function 43h, subfunction 0: the attributes of a file or directory.
uint16_t dosGetFileAttributes(const char* path, uint16_t* attributes);

// Function 57h, subfunction 1: sets the date and time (DOS formats, local time) of an open file.
// The host file gets them as its modification and access time.
uint16_t dosSetFileDateTime(uint16_t handle, uint16_t date, uint16_t time);

// Function 2Fh / 1Ah: the disk transfer area that find-first fills.
uint8_t* dosGetDiskTransferArea();
void dosSetDiskTransferArea(uint8_t* area);

// Function 4Eh: finds the first file matching the path whose attributes fit the mask (normal
// files always fit; read-only, hidden and system files when their bits are in the mask;
// directories only with bit 0x10). Fills the 43-byte disk transfer area: attribute at 21, time
// at 22, date at 24, size at 26, NUL-terminated name at 30. No match gives 2 (or 18).
uint16_t dosFindFirst(const char* path, uint16_t attributeMask);

}  // namespace dos
