// What create and disks share: host files (and folders) turned into members with DOS names and
// stored paths, the members read and packed, and the self-extracting file written around them
// (the extractor image built with mkzantor, another image, or the DOS program of our own).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive_writer.h"

namespace packing {

// One host file to become a member.
struct HostMember {
  std::string hostPath;
  std::string argument;                  // the command-line word that named it, for messages
  std::string dosName;                   // code page 437, upper case
  std::string storedPath;                // "" or "SUB\DEEP\" (code page 437)
  std::string folderRoot;                // the folder given on the command line, if any
  std::vector<std::string> hostFolders;  // the host folders below it, outermost first
  bool explicitName = false;             // given as HOSTFILE=DOSNAME
  archive::MethodChoice method = archive::MethodChoice::automatic;
};

// Lines for the user: problems end the run (all of them shown at once), notes do not.
struct Messages {
  std::vector<std::string> problems;
  std::vector<std::string> notes;
};

// Adds the members that one command-line word names: a file (HOSTFILE or HOSTFILE=DOSNAME) or,
// when recursive, a folder whose regular files below it are taken in name order, each one's
// folders below the given one becoming its stored path; empty folders are left out with a note.
void addHostArgument(const std::string& argument, archive::MethodChoice method, bool recursive,
                     std::vector<HostMember>* members, Messages* messages);

// Why a folder's entry that is neither a folder nor a regular file (nor a link to one) is not
// packed: "a FIFO", "a symbolic link to nothing", ...
std::string notPackedReason(const std::string& path);

// Gives every member its DOS name and stored path (short names when asked for), and reports each
// name that breaks DOS's rules and each pair of equal names in one stored path.
void assignDosNames(std::vector<HostMember>* members, bool shortNames, Messages* messages);

// The problem lines as one report on standard error, with the way out; false when there were
// problems. Notes are shown in any case.
bool reportMessages(const Messages& messages);

// True when path names the same host file as one of the members (the output would be packed
// into itself).
bool isOneOfTheMembers(const std::string& path, const std::vector<HostMember>& members);

// What the run shows: a progress line on a terminal for runs longer than a moment and a
// summary at the end, none of it when quiet.
struct Feedback {
  bool quiet = false;
  bool terminal = false;
};

// How members are packed: on how many threads at once, and at which level (1 the fastest,
// 9 the smallest). Every number of jobs gives the same members.
struct PackingSettings {
  unsigned jobs = 1;
  unsigned level = archive::smallestLevel;
};

// Reads and packs every member, in order; false after a line on standard error naming the
// first file that failed and the host's reason (or the size limit).
bool packMembers(const std::vector<HostMember>& hostMembers, const Feedback& feedback,
                 const PackingSettings& settings, std::vector<archive::Member>* members);

// What goes in front of the archive.
struct ProgramForm {
  bool dos = false;       // the DOS program of our own in place of the extractor image
  std::string imagePath;  // another extractor image; empty for the one built with mkzantor
  std::string ownName = "1ZANTOR.EXE";
};

// The extractor image the form names (and the permissions a file made from it gets); false
// after a line on standard error.
bool loadImage(const ProgramForm& form, archive::Bytes* image, mode_t* mode);

// Whether output names standard output: "-", or a path of the file standard output is
// (/dev/stdout).
bool isStandardOutput(const std::string& output);

// Writes bytes to output through a temporary file beside it, renamed into place once complete
// (an ending signal removes it), so that a failure leaves an old file of that name as it was and
// no partial one; standard output, a device or a FIFO is written straight into. False after a
// line on standard error.
bool writeThroughTemporary(const std::string& output, const archive::Bytes& bytes, mode_t mode);

// The self-extracting file for the archive in the form asked for; false after a line on
// standard error.
bool buildProgram(const ProgramForm& form, const archive::Bytes& image,
                  const archive::Bytes& archiveBytes, archive::Bytes* file);

// Writes the self-extracting file for the archive through a temporary file beside it, so that a
// failure leaves an old file of that name as it was; false after a line on standard error.
bool writeProgram(const std::string& output, const ProgramForm& form, const archive::Bytes& image,
                  mode_t mode, const archive::Bytes& archiveBytes, uint64_t* fileSize);

// "WHAT: N members, X bytes in, Y bytes out (R%)": Y is the archive behind the program.
void printSummary(const std::string& what, const std::vector<archive::Member>& members,
                  uint64_t archiveSize, FILE* to = stdout);
// The same line from the figures alone (add and delete keep most members undecoded).
void printTotals(const std::string& what, size_t memberCount, uint64_t bytesIn,
                 uint64_t archiveSize, FILE* to = stdout);

// The member numbers of --path and --member-comment start at 1.
std::string membersText(size_t count);

}  // namespace packing
