// Drives and path mapping: DOS paths to host paths and back.
//
// Drive X is the host folder named by DOS_DRIVE_X (compared by its real path). Rules:
// - "X:\NAME" starts at X's folder; "X:NAME" at X's current directory, which is the host's
//   current directory when that lies inside X's folder, else X's folder itself.
// - "NAME" (no drive) is relative to the host's current directory; ".." may leave every drive,
//   as a host path would.
// - "\NAME" starts at the folder of the drive that holds the host's current directory (the
//   innermost one when drives are nested). When no drive holds it, "\" is the host's root "/".
// - Both "\" and "/" separate components. ".." at a drive's root fails (3), as on DOS.
// - Each existing component is found as DOS finds names: an exact match first, else the first
//   name (in byte order) that is equal with ASCII letters folded to one case, comparing the
//   DOS bytes as code page 437 characters with the host names as UTF-8. A component that does
//   not exist is taken as written, its bytes 0x80-0xFF turned into UTF-8.
//
// Lookups are cheap when repeated: the current directory is read at start-up and again only
// after dosSetCurrentDirectory (a program that moves with a host call is not followed); a
// drive's real folder is kept while its variable keeps its value; a directory's listing is
// kept while the directory's identity and times are unchanged, and the layer's own creates,
// renames, deletes and new directories update it, so that changes made by others are still seen.
// (On a file system whose timestamps advance once per clock tick, a change made by another
// program within the tick of the layer's own last look is seen from the next change on.)
#pragma once

#include <cstdint>
#include <string>

namespace dos {

// The host path that a DOS path stands for. Result 0, 15 for a drive with no mapping (or whose
// folder does not exist), 3 for a ".." above a drive's root.
uint16_t dosPathToHostPath(const char* dosPath, std::string* hostPath);

// The DOS path ("C:\GAME\BR.EXE") of a host path that lies inside a mapped drive's folder
// (the innermost such drive, then the first letter); host names become code page 437 bytes where
// the page has the characters. False when no mapped drive holds it.
// With spelledExactly given, a character the page lacks (and a "\" inside a name) is written as
// "?" instead, and *spelledExactly tells whether the path needed none.
bool hostPathToDosPath(const std::string& hostPath, std::string* dosPath,
                       bool* spelledExactly = nullptr);

// A host name in code page 437 bytes, "?" standing for each character the page lacks and for a
// "\" (which DOS would read as a separator); *exact is cleared when there was one.
std::string dosSpelling(const std::string& hostName, bool* exact);

// The real path of drive letter's folder, or empty when the drive has no usable mapping.
std::string driveFolder(char letter);

// Code page 437 bytes to UTF-8, and back (characters the page lacks stay as their UTF-8 bytes).
std::string dosBytesToUtf8(const std::string& dosBytes);
std::string utf8ToDosBytes(const std::string& utf8);

// True when the DOS name (code page 437 bytes) and the host name (UTF-8) are the same name
// to DOS: equal with ASCII letters folded to one case.
bool dosNameMatches(const std::string& dosName, const std::string& hostName);

}  // namespace dos
