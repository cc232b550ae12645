// Finding the three disk files among the disks the user named: FAT images and block devices
// (their root directory), folders such as a mounted floppy (their top level), and disk files
// named directly. Nothing here writes to a disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace diskSearch {

constexpr int diskCount = 3;

// "1ZANTOR.DAT" to "3ZANTOR.DAT".
std::string diskFileName(int number);
// 1 to 3 for a name that is one of the disk files in any case, else 0.
int diskNumberOf(const std::string& name);

// A disk file larger than this is no disk file of the game (whose disks are floppies), and is
// not read into memory.
constexpr uint64_t largestDiskFile = 64u << 20;

struct FoundFile {
  int number = 0;              // 1 to 3
  std::string disk;            // the DISK as the user named it
  std::string name;            // as the disk spells it ("1zantor.dat")
  bool namedDirectly = false;  // the disk is the file itself
  std::string problem;         // why it could not be read ("" when bytes holds it)
  std::vector<uint8_t> bytes;
};

// The disk files on one disk, appended to *found. False when the disk itself cannot be read
// (no such file, no FAT file system, ...), with the reason in *why.
bool searchDisk(const std::string& disk, std::vector<FoundFile>* found, std::string* why);

}  // namespace diskSearch
