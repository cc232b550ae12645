// A FAT file system read from an image file or a block device, read-only.
//
// The image holds FAT12, FAT16 or FAT32 either from its first byte (a floppy as DOS formats it,
// a "superfloppy") or in the first FAT partition of an MBR partition table. Its boot sector's
// figures are checked once, when the volume is opened, against each other and the image's size;
// everything later trusts only those figures. A cluster number is checked before it indexes
// anything, and every chain walk counts its steps against the clusters there are, so a chain
// that loops or leads past the FAT ends with a read fault (DOS error 30) instead of a hang.
//
// Names are DOS bytes (code page 437) as the directory entries hold them: "NAME.EXT", the blanks
// that pad the fields left out. Long-name entries, deleted entries, the volume label and the
// "." and ".." entries are skipped, as DOS skips them. Nothing here writes to the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fat {

// DOS error code for a structure on the image that cannot be right (a bad chain, a cut-off
// image, a host read that fails).
constexpr uint16_t errorReadFault = 30;

// One directory entry as DOS sees it.
struct Entry {
  std::string name;        // "NAME.EXT" or "NAME" (DOS bytes, as stored)
  uint8_t attributes = 0;  // DOS attribute bits (0x10 directory)
  uint16_t time = 0;       // DOS time and date of the last write
  uint16_t date = 0;
  uint32_t size = 0;          // bytes (0 for a directory)
  uint32_t firstCluster = 0;  // 0: an empty file, or (for a directory) the root

  bool isDirectory() const { return (attributes & 0x10) != 0; }
};

// An opened volume: the checked figures, and a small cache of the FAT.
struct Volume {
  int descriptor = -1;          // the host file or device, read with pread
  bool ownsDescriptor = false;  // closeVolume closes it
  uint64_t imageSize = 0;       // bytes of the image
  uint64_t start = 0;           // where the file system begins (a partition's first byte)
  uint8_t fatBits = 0;          // 12, 16 or 32
  uint32_t bytesPerSector = 0;
  uint32_t clusterSize = 0;   // bytes
  uint32_t clusterCount = 0;  // data clusters: valid numbers are 2 to clusterCount + 1
  uint64_t fatOffset = 0;     // the first FAT, from the image's first byte
  uint64_t fatBytes = 0;      // its size in bytes
  uint64_t rootOffset = 0;    // FAT12/16: the fixed root directory
  uint32_t rootEntries = 0;   //   and its number of entries
  uint32_t rootCluster = 0;   // FAT32: the root directory's first cluster
  uint64_t dataOffset = 0;    // cluster 2
  std::string label;          // the volume label ("" when none), blanks at its end removed
  uint32_t serialNumber = 0;  // from the extended boot record, 0 when there is none

  // The FAT is read through one cached block.
  std::vector<uint8_t> fatBlock;
  uint64_t fatBlockOffset = UINT64_MAX;
};

// Opens the image at hostPath (a regular file or a block device) and checks its file system.
// False when it holds none that can be read; *why then tells the user why, in a few words
// ("holds no FAT file system", "cannot be read: Permission denied", ...).
bool openVolume(const std::string& hostPath, Volume* volume, std::string* why);

// The same over a descriptor the caller keeps open (the volume does not close it).
bool openVolumeOnDescriptor(int descriptor, Volume* volume, std::string* why);

void closeVolume(Volume* volume);

// The root directory as an entry (attributes 0x10, firstCluster 0).
Entry rootEntry();

// The live entries of a directory, in the order the directory holds them. Result 0, or 30 for a
// directory whose chain or entries are damaged (the entries found before the damage are kept).
uint16_t listDirectory(Volume* volume, const Entry& directory, std::vector<Entry>* entries);

// Finds name in a directory, as DOS finds names: ASCII letters compare in either case. Result 0,
// 2 when there is no such entry, 30 for a damaged directory.
uint16_t findEntry(Volume* volume, const Entry& directory, const std::string& name, Entry* found);

// Finds a path from the root, its components being DOS names ("." and ".." are the caller's).
// Result 0, 2 when the last component is missing, 3 when one before it is missing or is not a
// directory, 30 for damage met on the way.
uint16_t findPath(Volume* volume, const std::vector<std::string>& components, Entry* found);

// The clusters that hold a file's bytes, in order: exactly as many as its size needs. Result 0,
// or 30 when the chain loops, leaves the FAT's clusters or ends before the size is covered.
uint16_t fileClusters(Volume* volume, const Entry& file, std::vector<uint32_t>* clusters);

// Reads count bytes from offset of a file whose clusters fileClusters gave (size: the file's
// size). *got is count, or fewer at the end of the file. Result 0, or 30 for an image that is
// cut off before the data or a host read that fails.
uint16_t readFile(Volume* volume, const std::vector<uint32_t>& clusters, uint32_t size,
                  uint64_t offset, void* buffer, size_t count, size_t* got);

// The data clusters the FAT marks free. Result 0, or 30 when the FAT cannot be read.
uint16_t countFreeClusters(Volume* volume, uint32_t* count);

// A whole file's bytes. Result as fileClusters and readFile.
uint16_t readWholeFile(Volume* volume, const Entry& file, std::string* bytes);

// Every entry below the root, depth first in directory order, with its DOS path from the root
// ("SUB\FILE.TXT"). A directory that holds itself or one of its ancestors is not entered again,
// so the walk visits each directory at most once. Stops when visit returns false. Result 0, or
// 30 when a damaged directory was met (the walk goes on past it). (A plain function and its
// context, not std::function: the extractor's image links this file without the exception
// machinery that std::function brings.)
using VisitEntry = bool (*)(const std::string& path, const Entry& entry, void* context);
uint16_t walkTree(Volume* volume, VisitEntry visit, void* context);

}  // namespace fat
