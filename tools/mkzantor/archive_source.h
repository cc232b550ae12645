// Where the archives that a command-line word names are read from: a host file, one file inside
// a FAT disk image ("DISK1.IMG::SUB\X.EXE", as mtools names one), or an image alone, meaning every
// file on it that holds an archive. A file on an image is read into an anonymous in-memory file
// that the DOS layer opens by its /proc path like any host file, so the readers, the walk and
// the decoders run the same code over both. Images are only ever read.
#pragma once

#include <functional>
#include <string>

namespace archiveSource {

struct Source {
  std::string name;           // what the user is shown: the word, IMAGE::DOSPATH or standard input
  std::string openPath;       // what the DOS layer opens: the host path, or the in-memory copy's
  std::string image;          // the image's host path; empty for a host file
  std::string dosPath;        // the file's path from the image's root, UTF-8 ("SUB\X.EXE")
  bool oneOfSeveral = false;  // found on an image given alone, or one of several words
};

// The name that "-", standard input, is shown by.
extern const char standardInputName[];

// Answers one archive with an exit code of list, test or extract (0, 1 or 2).
using Visit = std::function<int(const Source& source)>;

// Calls visit for each archive that word names (on an image in the order of walkTree) and
// answers the worst exit code; a 2 from visit (a run that cannot go on) ends the walk there.
// What keeps a word from naming any archive of an image is told on standard error, with 2.
// "-" is standard input, read into memory first. oneOfSeveral: the word is one of several of
// the run, so that each archive is shown under its name.
int forEachArchive(const std::string& word, const Visit& visit, bool oneOfSeveral = false);

}  // namespace archiveSource
