// Fault injection for tests: makes the n-th call of a DOS file operation fail with a chosen DOS
// error code, or the n-th write store fewer bytes than asked (as a full disk does).
//
// Only the test variant of the layer (library zantor_dos_faults, compile definition
// ZANTOR_DOS_FAULTS) carries it; the shipped programs link zantor_dos, where these functions do
// not exist. Calls are counted per operation from 1, from start-up (dosStartProgram) or the last
// dosClearFaults on. Faults set before start-up stay set through it.
//
// The environment variable DOS_FAULTS, read at start-up, adds faults in the same way:
// a comma-separated list of OPERATION:N:CODE (the n-th call fails with CODE) or
// write:N:short=BYTES (the n-th write stores at most BYTES bytes and reports no error), e.g.
//   DOS_FAULTS=write:3:101,create:1:5,write:7:short=10
// OPERATION is one of read, write, create (also 5Ah, the temporary file), seek, mkdir, open,
// close, delete, rename, datetime, attributes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

enum class FaultOperation : uint8_t {
  read,           // 3Fh
  write,          // 40h
  create,         // 3Ch and 5Ah
  seek,           // 42h
  makeDirectory,  // 39h
  open,           // 3Dh
  close,          // 3Eh (the handle is released all the same)
  deleteFile,     // 41h
  rename,         // 56h
  setDateTime,    // 57h
  getAttributes,  // 43h
};
constexpr int faultOperationCount = 11;

#ifdef ZANTOR_DOS_FAULTS

// The callNumber-th call of the operation fails with errorCode and does nothing else.
void dosFailNthCall(FaultOperation operation, uint32_t callNumber, uint16_t errorCode);

// The callNumber-th write stores at most bytesStored bytes and reports success.
void dosShortenNthWrite(uint32_t callNumber, uint16_t bytesStored);

// Removes every fault and starts the call counts again.
void dosClearFaults();

// How many calls of the operation were made since start-up or the last clear.
uint32_t dosFaultCallCount(FaultOperation operation);

// Adds the faults of a DOS_FAULTS text; false (and nothing added) when it is malformed.
bool dosAddFaults(const char* text);

// Turns the host's shortcuts on or off (all on at first and after dosResetForTests):
// temporary files made unnamed (O_TMPFILE) and named when first named, inotify's watch on kept
// directory listings, and the event ring through which the kernel reads inotify's queue. Off,
// the layer works as on a host that lacks them: named temporary files, listings compared with
// their directory's times once per call, SIGIO telling that events wait.
void dosUseHostShortcuts(bool unnamedTemporaries, bool changeWatch, bool eventRing = true);

// Lowers how many names all kept listings together may hold (0: back to the shipped 20,000),
// so that a folder of a few dozen names is searched as a folder of very many is. Forgets what
// the lookups keep.
void dosLimitListedNames(size_t limit);

#endif

}  // namespace dos
