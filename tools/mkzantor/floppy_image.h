// A 1.44 MB floppy image as DOS FORMAT lays one out (FAT12, the figures below), holding a
// volume label and files in its root directory, each stored in consecutive clusters. The same
// label and files give the same bytes: the serial number is taken from the contents, not the
// clock, and the label's date is the newest file's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive_writer.h"

namespace floppy {

// The boot sector's figures for a 3.5" high-density disk: 80 cylinders of 2 heads and 18
// sectors, one sector a cluster.
constexpr uint32_t sectorSize = 512;
constexpr uint32_t sectorsPerCluster = 1;
constexpr uint32_t reservedSectors = 1;  // the boot sector
constexpr uint32_t fatCount = 2;
constexpr uint32_t sectorsPerFat = 9;
constexpr uint32_t rootEntries = 224;
constexpr uint8_t mediaByte = 0xF0;
constexpr uint32_t sectorsPerTrack = 18;
constexpr uint32_t heads = 2;
constexpr uint32_t totalSectors = 2880;

constexpr uint32_t directoryEntrySize = 32;
constexpr uint32_t rootSectors = rootEntries * directoryEntrySize / sectorSize;  // 14
constexpr uint32_t firstDataSector = reservedSectors + fatCount * sectorsPerFat + rootSectors;
constexpr uint32_t dataClusters = (totalSectors - firstDataSector) / sectorsPerCluster;  // 2847
constexpr uint32_t clusterSize = sectorsPerCluster * sectorSize;
constexpr uint64_t imageSize = uint64_t{totalSectors} * sectorSize;  // 1,474,560
// What the files together may take: every data cluster.
constexpr uint64_t bytesFree = uint64_t{dataClusters} * clusterSize;  // 1,457,664
// The label takes one root entry.
constexpr uint32_t largestFileCount = rootEntries - 1;

// One file of the root directory.
struct RootFile {
  std::string name;  // "NAME.EXT" or "NAME" in code page 437, as DOS stores it (upper case)
  archive::Bytes contents;
  uint16_t date = 0;  // DOS date and time of the last write
  uint16_t time = 0;
};

// What the files take on the disk: whole clusters each, an empty file none.
uint64_t bytesNeeded(const std::vector<RootFile>& files);

// Why a text cannot be a volume label, or empty when it can: 1 to 11 characters of code page
// 437, upper case, none of the control characters and "*+,./:;<=>?[\]|.
std::string labelProblem(const std::string& label);

// The whole image in *image; false with the reason in *why (the label, a name, too many files,
// or "the files need N bytes, the floppy has M free") and *image untouched.
bool buildImage(const std::string& label, const std::vector<RootFile>& files, archive::Bytes* image,
                std::string* why);

}  // namespace floppy
