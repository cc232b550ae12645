// doscmd on drives mapped to FAT images: such a drive has no host paths, so its entries, files
// and directories are read through the DOS layer's image calls and file functions, and every
// command that would write to it is refused as on a write-protected floppy.
#pragma once

#include <string>
#include <vector>

#include "file_names.h"

namespace doscmd {

// True when the DOS path lies on an image drive (a path without a drive letter too, while an
// image drive is the current drive).
bool isOnImage(const std::string& dosPath);

// True when the letter names a drive mapped to an image.
bool isImageDrive(char letter);

// The entry a path on an image drive names, as findFiles gives it: no host path, a status made
// from the entry (kind, size, time; permission bits 0644, or 0755 for a directory). False when
// it is not there.
bool imageEntry(const std::string& dosPath, FoundFile* file);

// True when the path lies on an image drive and names a directory there.
bool isImageDirectory(const std::string& dosPath);

// findFiles on an image drive: the same rules; hidden and system entries are left out of a
// pattern's matches, as DOS's search for normal files leaves them out.
unsigned findImageFiles(const std::string& dosPath, bool directories,
                        std::vector<FoundFile>* found);

// The full DOS path of a path on an image drive ("A:\SUB\FILE.TXT"), with the names as the image
// holds them; false when it does not lead anywhere on the image.
bool fullImagePath(const std::string& dosPath, std::string* fullPath);

// A whole file of an image drive, read through the DOS file functions.
bool readImageFile(const std::string& dosPath, std::string* bytes);

// DOS's line for a write to a write-protected disk, for the drive of a path on an image drive.
std::string writeProtectMessage(const std::string& dosPath);

}  // namespace doscmd
