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
#include <vector>

namespace dos {

// The host path that a DOS path stands for. Result 0, 15 for a drive with no mapping (or whose
// folder does not exist), 3 for a ".." above a drive's root, 5 for a path on an image drive.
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
const std::string& driveFolder(char letter);

// Code page 437 bytes to UTF-8, and back (characters the page lacks stay as their UTF-8 bytes).
std::string dosBytesToUtf8(const std::string& dosBytes);
std::string utf8ToDosBytes(const std::string& utf8);

// True when the DOS name (code page 437 bytes) and the host name (UTF-8) are the same name
// to DOS: equal with ASCII letters folded to one case.
bool dosNameMatches(const std::string& dosName, const std::string& hostName);

// ---- Drives mapped to FAT images ----------------------------------------------------------------
//
// DOS_DRIVE_X may name an image file or a block device holding a FAT file system in place of a
// folder. Such a drive has no host paths: dosPathToHostPath gives 5 for a path on it, and host
// tools read it through the DOS file functions and the calls below. It is read-only.

// One entry of a directory on an image drive (DOS bytes, as DIR shows the name).
struct DirectoryEntry {
  std::string name;
  uint8_t attributes = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t size = 0;
};

// True when the DOS path lies on an image drive (also a path without a drive letter while an
// image drive is the current drive).
bool dosPathIsOnImage(const char* dosPath);

// The entry a path on an image drive names (the root is a directory of no name). 0, 2, 3, 15,
// or 30 for a damaged image.
uint16_t dosImageEntry(const char* dosPath, DirectoryEntry* entry);

// The live entries of a directory on an image drive, in the directory's order.
uint16_t dosImageDirectory(const char* dosPath, std::vector<DirectoryEntry>* entries);

// The volume label of an image drive ("" when it has none); false for any other drive.
bool dosImageVolumeLabel(char letter, std::string* label);

// The current directory of an image drive ("A:\SUB"); false for any other drive.
bool dosImageCurrentDirectory(char letter, std::string* dosPath);

// The image drive that is the current drive (after function 3Bh moved onto it), else 0.
char dosCurrentImageDrive();

// The bytes an image drive's FAT marks free (function 36h's figure); false for any other drive
// or a FAT that cannot be read.
bool dosImageFreeBytes(char letter, uint64_t* bytes);

}  // namespace dos
