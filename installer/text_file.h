// The installer's text files: a name associated once, rewritten (created, or emptied when it
// exists as a file of its own; a symbolic link or another kind of file of that name, or a name
// the file shares with others, is replaced by a new file), written line by line with CR LF
// through a small buffer, and closed. Each operation answers 0 or the run-time error number its
// failure stands for: 5 access denied (also a read-only file, whoever runs the installer), 101
// disk write error (a full disk), 150 disk write-protected (a read-only file system), 2, 3 and 4
// for a missing file or directory and too many open files, 162 for any other failure of the
// disk.
#pragma once

#include <string>

namespace installer {

struct TextFile {
  std::string name;  // relative names live in the current directory at the time of rewrite
  int handle = -1;
  std::string buffer;  // written out when it holds a full 128 bytes, and at close
};

void textAssign(TextFile& file, const char* name);
int textRewrite(TextFile& file);
int textWriteLine(TextFile& file, const std::string& line);
int textClose(TextFile& file);

}  // namespace installer
