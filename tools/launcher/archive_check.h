// The launcher's two checks over a disk file, both through mkzantor's reader and the
// extractor's decoders: before the installation every member decoded and its CRC-16 checked,
// afterwards every member's bytes compared with the file installed for it.
#pragma once

#include <string>

#include "archive_scan.h"

namespace archiveCheck {

// Lists the archive in the disk file at hostPath and decodes every member. True when all of
// it is intact; otherwise *problem says what is wrong in a few words ("BOOM.VOC fails its CRC
// check", "the archive's headers are damaged", ...).
bool testDiskFile(const std::string& hostPath, archiveScan::ArchiveListing* listing,
                  std::string* problem);

enum class Comparison {
  same,       // the file holds exactly the member's bytes
  missing,    // no file of the member's name (or not a regular file)
  different,  // other bytes, another length, or a member that no longer decodes
};

// The member decoded from the archive file and compared with installedPath; *detail tells
// where the two part ("from byte 1234 on", "in length (2000 bytes, the member has 4096)").
Comparison compareMember(const std::string& archivePath, const archiveScan::MemberEntry& member,
                         const std::string& installedPath, std::string* detail);

}  // namespace archiveCheck
