// What the installation left under the folder that is drive C:: the directory INSTALL was
// given, found from the files it wrote, and every member of the three disks compared there.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "archive_scan.h"

namespace installedGame {

// A member as it ends up installed, with the disk file that holds it.
struct InstalledMember {
  std::string diskFile;  // host path of the disk file (in the temporary drive)
  archiveScan::MemberEntry member;
  std::string hostName;  // its file name on the host (UTF-8)
};

// The members of the disks in installation order, each name once: a name on a later disk
// replaces the earlier one's file, as the later extractor overwrites it.
std::vector<InstalledMember> installedMembers(
    const std::vector<std::string>& diskFiles,
    const std::vector<archiveScan::ArchiveListing>& listings);

// The directory under folder (the folder itself included) that INSTALL extracted into: of the
// directories a DOS path can reach (DOS names, at most 15 levels, as a directory entry of 30
// characters allows), the one holding most member files whose status changed since `since`.
// The extractor writes every file anew, so its change time is the installation's, which no
// earlier copy under another directory can have. False when no such directory is found.
bool findInstallDirectory(const std::string& folder, const std::vector<InstalledMember>& members,
                          timespec since, std::string* directory);

// The host path of the member's file in directory: its name as written, else the one entry
// whose name matches in either case (as DOS finds names), else "" .
std::string installedPath(const std::string& directory, const std::string& hostName);

// directory below folder as DOS writes it from C: ("\GAME\SUB", or "\" for folder itself).
std::string dosPathOf(const std::string& folder, const std::string& directory);

}  // namespace installedGame
