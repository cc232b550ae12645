// The modes of mkzantor (create, add, delete, list, test, extract, disks), each taking the
// arguments behind its mode word and answering with the program's exit code.
#pragma once

#include <string>
#include <vector>

namespace commands {

using Arguments = std::vector<std::string>;

// Exit codes of list, test and extract.
enum ExitCode : int {
  exitIntact = 0,     // everything read (tested, extracted) without damage
  exitDamaged = 1,    // damage met: a CRC mismatch, a refused or unsupported member, cut data,
                      // or a warning of the archive's readers
  exitCannotRun = 2,  // no archive could be read, a bad command line, or a write that failed
};

int listCommand(const Arguments& arguments);
int testCommand(const Arguments& arguments);
int extractCommand(const Arguments& arguments);
// A self-extracting file; without the mode word the first word may already be the output.
int createCommand(const Arguments& arguments, bool modeWordGiven);
// Members added to (or replacing those of) an existing archive, or deleted from it by
// pattern; the other members are kept byte for byte.
int addCommand(const Arguments& arguments);
int deleteCommand(const Arguments& arguments);
// The three disks 1ZANTOR.DAT, 2ZANTOR.DAT and 3ZANTOR.DAT from a folder's files.
int disksCommand(const Arguments& arguments);

// Host file names of extracted members: code page 437 bytes to UTF-8, "\" to "/".
std::string hostNameOf(const std::string& dosBytes);

}  // namespace commands
