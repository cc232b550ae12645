// What the files of the DOS layer share among themselves on a Linux host (not for callers of
// the layer): host error translation, the console's buffer, the pieces that start-up and the
// test reset put back into their first state, and the fault points of the test build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fault_injection.h"

namespace dos::detail {

// The DOS code for a failed host call on hostPath (errno value err), by the table of host.md:
// a missing file 2, a missing directory on the way 3, too many open files 4, refusals 5.
uint16_t errorForHostFailure(int err, const std::string& hostPath);

// True when the host file's owner-write bit is clear: DOS sees it as read-only, even for root.
bool isReadOnlyMode(unsigned mode);

// Console bytes from a handle write (DOS handle 1 is the console too).
void consoleWrite(const uint8_t* bytes, size_t count);

// Writes bytes unbuffered to a host descriptor: as glyphs on a UTF-8 terminal, else unchanged.
void writeToTerminalOrFile(int descriptor, const uint8_t* bytes, size_t count);

// Path lookups keep the current directory, the drives' folders and directory listings between
// calls. resetPathCache forgets them all (start-up, test reset). A function that adds or
// removes names calls startNameChange before its lookups, beforeNameChange just before the host
// call (checking that no change behind the layer's back is taken for its own) and nameAdded,
// nameRemoved or nameMoved after a successful one, so that the kept listing stays true.
void resetPathCache();
// The program's own DOS path (in the environment block) opens this host file, so that a
// program finds itself even under a host name that DOS cannot spell.
void setOwnProgramPath(const std::string& dosPath, const std::string& hostPath);
void startNameChange();
void beforeNameChange(const std::string& hostPath);
void nameAdded(const std::string& hostPath);
void nameRemoved(const std::string& hostPath);
void nameMoved(const std::string& fromPath, const std::string& toPath);

// A DOS program run through this program (hosted_program.cpp): the variable that names it, read
// at start-up, and its host path, which stands in for the program's own.
constexpr char hostedProgramVariable[] = "ZANTOR_DOS_PROGRAM";
void readHostedProgram();
bool hostedProgramPath(std::string* hostPath);

// Back to the state before start-up: handles closed (the standard ones reopened), arena and
// console emptied, the terminal left as it was found.
void resetFiles();
void resetMemory();
void resetConsole();
// SIGINT, SIGTERM and SIGHUP (unless ignored or handled by the program) first write out what
// the console holds and remove the temporary files not yet renamed or deleted, then end the
// process as they would have.
void guardConsoleAgainstSignals();
// Async-signal-safe: unlinks the files of function 5Ah that are still temporary.
void removePendingTemporaryFiles();
void setUpMemory(uint32_t kilobytes);
void setDefaultTransferArea(uint8_t* area);
void setEnvironmentBlock(const std::string& bytes);
uint16_t programSegment();
uint16_t environmentSegment();

// Fault points: every call of an operation that can be made to fail asks here first. In the
// shipped build nothing is ever injected.
#ifdef ZANTOR_DOS_FAULTS
uint16_t injectedFault(FaultOperation operation, uint32_t* writeLimit);
void restartFaultCounts();
void addFaultsFromEnvironment();
#else
inline uint16_t injectedFault(FaultOperation, uint32_t*) { return 0; }
inline void restartFaultCounts() {}
inline void addFaultsFromEnvironment() {}
#endif

}  // namespace dos::detail
