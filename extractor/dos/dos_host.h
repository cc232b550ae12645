// What the files of the DOS layer share among themselves on a Linux host (not for callers of
// the layer): host error translation, the console's buffer, the pieces that start-up and the
// test reset put back into their first state, and the fault points of the test build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fault_injection.h"

namespace fat {
struct Entry;
}

namespace dos::detail {

// The DOS code for a failed host call on hostPath (errno value err): a missing file 2, a
// missing directory on the way (or a component that is no directory) 3, too many open files 4,
// refusals (permission, a read-only file system, a directory where a file is wanted, a full
// disk) 5, a rename to another file system 17, anything else 31.
uint16_t errorForHostFailure(int err, const std::string& hostPath);

// True when the host file's owner-write bit is clear: DOS sees it as read-only, even for root.
bool isReadOnlyMode(unsigned mode);

// The folder of a host path: what stands before its last "/" ("/" for a name in the root, "."
// for a path without one).
std::string hostFolderOf(const std::string& hostPath);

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
//
// Every DOS call that looks up paths starts with startNameChange (dosPathToHostPath does so
// itself), so that a kept listing is compared with its directory's times once per call and
// then trusted for the rest of it. lookUpPath is dosPathToHostPath within such a call; it also
// tells whether the last component is missing by the directory's true listing, so that the
// caller needs no host call to find that out.
void startNameChange();
// getenv for the variables asked on every path and every date (DOS_DRIVE_X, TZ): the entry
// found last for the name (or the end of an environment that lacked it) is looked at first, so
// that an environment left as it was costs no search.
const char* environmentValue(const char* name);
uint16_t lookUpPath(const char* dosPath, std::string* hostPath, bool* missing);
void beforeNameChange(const std::string& hostPath);
void nameAdded(const std::string& hostPath);
void nameRemoved(const std::string& hostPath);
void nameMoved(const std::string& fromPath, const std::string& toPath);
// Gives every temporary file of 5Ah that has no host name yet its name: before any call that
// looks up paths (startNameChange does so) or opens a host path, and at the end of a program.
void nameUnnamedTemporaries();

// A DOS program run through this program (hosted_program.cpp): the variable that names it, read
// at start-up, and its host path, which stands in for the program's own.
constexpr char hostedProgramVariable[] = "ZANTOR_DOS_PROGRAM";
void readHostedProgram();
bool hostedProgramPath(std::string* hostPath);
// A hosted DOS program on an image drive: its DOS path, which the program opens as its own.
bool hostedProgramDosPath(std::string* dosPath);

// The next component of a DOS path at *cursor (separators "\\" and "/" passed over), moving
// the cursor behind it; false at the end of the path.
bool nextPathComponent(const char** cursor, std::string* component);

// Image drives (image_drives.cpp). A DOS path on one is a drive letter and the components
// from the image's root, "." and ".." taken out.
struct ImagePlace {
  char drive = 0;
  std::vector<std::string> components;
};
// Start-up's check of every DOS_DRIVE_X: one that names an existing thing that is neither a
// folder nor a FAT image is named on standard error with why; the result is then 2, else 0.
uint16_t checkDriveSettings();
void resetImageDrives();
// True when the DOS path lies on an image drive; *error is then 0 or the path's error (3).
bool imagePlaceOf(const char* dosPath, ImagePlace* place, uint16_t* error);
uint16_t findImageEntry(const ImagePlace& place, fat::Entry* entry);
// Open image files are slots of their own table; the handle table holds the slot.
uint16_t openImageFile(const ImagePlace& place, int* slot);
uint16_t readImageFile(int slot, void* buffer, uint16_t count, uint16_t* bytesRead);
uint16_t seekImageFile(int slot, uint8_t origin, int32_t offset, uint32_t* newPosition);
void closeImageFile(int slot);
// Function 3Bh on an image drive, and the current drive's return to the host's folders.
uint16_t setImageCurrentDirectory(const ImagePlace& place);
void leaveImageDrive();
// The variable that carries an image drive's current directory to a started program.
bool isInheritedCurrentVariable(const char* environmentEntry);

// Back to the state before start-up: handles closed (the standard ones reopened), arena and
// console emptied, the terminal left as it was found.
void resetFiles();
void resetMemory();
void resetConsole();
// SIGINT, SIGTERM, SIGHUP and SIGQUIT (by the rule of host_signals.h) first write out what the
// console holds and remove the temporary files not yet renamed or deleted, then end the process
// as they would have.
void guardConsoleAgainstSignals();
void setUpMemory(uint32_t kilobytes);
void setDefaultTransferArea(uint8_t* area);
void setEnvironmentBlock(const std::string& bytes);
uint16_t programSegment();
uint16_t environmentSegment();

// Fault points: every call of an operation that can be made to fail asks here first. In the
// shipped build nothing is ever injected.
#ifdef ZANTOR_DOS_FAULTS
// Test switches for the host's shortcuts: unnamed temporary files (O_TMPFILE), inotify's
// watch on kept listings and the event ring that reads it; with one off the layer works as on a
// host without it.
void allowUnnamedTemporaries(bool allowed);
void allowChangeWatch(bool allowed, bool ringAllowed);
void limitListedNames(size_t limit);
uint16_t injectedFault(FaultOperation operation, uint32_t* writeLimit);
void restartFaultCounts();
void addFaultsFromEnvironment();
#else
inline uint16_t injectedFault(FaultOperation, uint32_t*) { return 0; }
inline void restartFaultCounts() {}
inline void addFaultsFromEnvironment() {}
#endif

}  // namespace dos::detail
