/*
 * Opens a FAT12, FAT16 or FAT32 image and answers lookups, listings, file reads and tree walks
 * from it. Opening fills the Volume with geometry figures, and the other calls turn cluster
 * numbers into image offsets through them, so a volume must be opened before anything else is
 * asked of it. Directory calls go through one raw-entry loop that gathers the clusters first,
 * while file reads need the cluster list that fileClusters builds beforehand. Chain steps go
 * through a one-block FAT cache inside the Volume, which is why even lookups take it by mutable
 * pointer and change it.
 */
#include "fat_volume.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "codepage437.h"

namespace fat {
namespace {

constexpr size_t entryBytes = 32;
// The FAT is cached in pieces of this size, counted from the FAT's own start and not from the
// image's. The last piece may be shorter.
constexpr size_t fatBlockBytes = 4096;
// DOS keeps at most 65,536 entries in a directory; a chain longer than that is damage.
constexpr uint64_t largestDirectoryBytes = 65536 * entryBytes;
constexpr uint8_t attributeVolumeLabel = 0x08;
constexpr uint8_t attributeDirectory = 0x10;
constexpr uint8_t longNameAttributes = 0x0F;

uint16_t get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// Each byte is widened to unsigned 32 bits before its shift, because a top byte of 0x80 or more
// shifted by 24 would not fit a signed int.
uint32_t get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Clearing the lowest set bit leaves zero only when there was a single one: 8 & 7 is 0, but 12 &
// 11 is 8. Zero needs its own test because it would pass the second one.
bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// Reads bytes of the image, all or nothing: a range past the image's end (a cut-off image) or
// a host read that fails gives false.
bool readImage(const Volume& volume, uint64_t offset, void* into, size_t count) {
  // Subtracting from the image size, after the offset is known to lie within it, keeps the check
  // right for huge offsets where offset + count would wrap.
  if (offset > volume.imageSize || count > volume.imageSize - offset) return false;
  auto* bytes = static_cast<uint8_t*>(into);
  while (count > 0) {
    // pread leaves the descriptor's file position alone. It may return fewer bytes than asked, so
    // the loop advances by what came and asks for the rest.
    const ssize_t got = pread(volume.descriptor, bytes, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<uint64_t>(got);
    count -= static_cast<size_t>(got);
  }
  return true;
}

// Gives one byte of the first FAT, loading its block into the cache when another block is held.
// Chains often stay within one block, so following them seldom costs a host read.
bool fatByte(Volume* volume, uint64_t offsetInFat, uint8_t* byte) {
  if (offsetInFat >= volume->fatBytes) return false;
  const uint64_t blockStart = offsetInFat - offsetInFat % fatBlockBytes;
  if (volume->fatBlockOffset != blockStart) {
    const size_t length =
        static_cast<size_t>(std::min<uint64_t>(fatBlockBytes, volume->fatBytes - blockStart));
    volume->fatBlock.resize(length);
    // The cache is marked as holding nothing while it is overwritten, so a failed read cannot
    // leave partial bytes under the old block's offset. UINT64_MAX is no multiple of the block
    // size and so matches no block start.
    volume->fatBlockOffset = UINT64_MAX;
    if (!readImage(*volume, volume->fatOffset + blockStart, volume->fatBlock.data(), length)) {
      return false;
    }
    volume->fatBlockOffset = blockStart;
  }
  *byte = volume->fatBlock[offsetInFat - blockStart];
  return true;
}

// Clusters 0 and 1 have FAT entries but no data. Testing for 2 first keeps the subtraction from
// wrapping, and comparing the difference avoids adding to clusterCount.
bool isDataCluster(const Volume& volume, uint32_t cluster) {
  return cluster >= 2 && cluster - 2 < volume.clusterCount;
}

// The raw FAT entry of a cluster.
bool fatEntry(Volume* volume, uint32_t cluster, uint32_t* value) {
  uint8_t bytes[4] = {};
  if (volume->fatBits == 12) {
    // Two 12-bit entries share three bytes. Cluster 4 starts at byte 6 and takes the low 12 bits
    // of the pair; cluster 5 starts at byte 7 and takes the high 12. The bytes are fetched singly
    // because a pair may straddle two cached blocks.
    const uint64_t at = cluster + cluster / 2;
    if (!fatByte(volume, at, &bytes[0]) || !fatByte(volume, at + 1, &bytes[1])) return false;
    const uint32_t pair = get16(bytes);
    *value = (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    return true;
  }
  // FAT16 entries take 2 bytes and FAT32 entries 4. Of the latter only the low 28 bits are the
  // cluster number, so the top four are masked off.
  const unsigned width = volume->fatBits / 8;
  const uint64_t at = static_cast<uint64_t>(cluster) * width;
  for (unsigned i = 0; i < width; ++i) {
    if (!fatByte(volume, at + i, &bytes[i])) return false;
  }
  *value = width == 2 ? get16(bytes) : get32(bytes) & 0x0FFFFFFF;
  return true;
}

enum class Link { next, end, damaged };

// What the FAT says follows a data cluster: the next data cluster, the end of the chain, or
// something no chain may hold (a free or bad cluster, a number outside the data area).
Link nextCluster(Volume* volume, uint32_t cluster, uint32_t* next) {
  uint32_t value = 0;
  if (!fatEntry(volume, cluster, &value)) return Link::damaged;
  // A range of values ends a chain, so the comparison is "at least". It comes before the
  // data-cluster test, which would report an end mark as damage.
  const uint32_t endMark = volume->fatBits == 12   ? 0xFF8
                           : volume->fatBits == 16 ? 0xFFF8
                                                   : 0x0FFFFFF8;
  if (value >= endMark) return Link::end;
  if (!isDataCluster(*volume, value)) return Link::damaged;
  *next = value;
  return Link::next;
}

// A chain that names one cluster twice loops (or shares clusters with itself).
bool hasRepeatedCluster(std::vector<uint32_t> clusters) {
  std::sort(clusters.begin(), clusters.end());
  return std::adjacent_find(clusters.begin(), clusters.end()) != clusters.end();
}

// The clusters of a directory's chain, at most as many as a directory of DOS's largest size.
uint16_t directoryClusters(Volume* volume, uint32_t first, std::vector<uint32_t>* clusters) {
  // The largest directory is 2 MiB, rounded up to whole clusters: 4096 clusters of 512 bytes, or
  // 64 of 32 KiB.
  const uint64_t limit = (largestDirectoryBytes + volume->clusterSize - 1) / volume->clusterSize;
  clusters->clear();
  // The list stays empty only in this case. After later damage it keeps the clusters reached so
  // far, and forEachRawEntry still reads those.
  if (!isDataCluster(*volume, first)) return errorReadFault;
  uint32_t cluster = first;
  while (true) {
    // Each number pushed has passed isDataCluster, either above or inside nextCluster. A list
    // longer than clusterCount must therefore contain a repeat.
    clusters->push_back(cluster);
    // A chain that loops runs into the limit, and then names some cluster twice.
    if (clusters->size() > limit || clusters->size() > volume->clusterCount) break;
    const Link link = nextCluster(volume, cluster, &cluster);
    if (link == Link::end) return hasRepeatedCluster(*clusters) ? errorReadFault : 0;
    if (link == Link::damaged) return errorReadFault;
  }
  // Only the clusters before the first repeated one belong to the directory, and no more than
  // a directory of the largest size has.
  if (clusters->size() > limit) clusters->resize(static_cast<size_t>(limit));
  // A sorted copy finds the first repeat without disturbing the chain's order. For the chain 5, 9,
  // 7, 9, 7 the list is cut to 5, 9, 7, so no entry is delivered twice.
  std::vector<uint32_t> sorted;
  for (size_t i = 0; i < clusters->size(); ++i) {
    const auto at = std::lower_bound(sorted.begin(), sorted.end(), (*clusters)[i]);
    if (at != sorted.end() && *at == (*clusters)[i]) {
      clusters->resize(i);
      break;
    }
    sorted.insert(at, (*clusters)[i]);
  }
  return errorReadFault;
}

// The data area begins with cluster 2, hence the subtraction. The caller must pass a valid data
// cluster, since 0 or 1 would wrap. Widening before the multiplication lets offsets exceed 4 GiB.
uint64_t clusterOffset(const Volume& volume, uint32_t cluster) {
  return volume.dataOffset + static_cast<uint64_t>(cluster - 2) * volume.clusterSize;
}

std::string trimmedField(const uint8_t* bytes, size_t length) {
  while (length > 0 && bytes[length - 1] == ' ') --length;
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

// What one raw entry holds: false to stop at the end mark.
enum class RawEntry { live, skipped, end };

// Turns a 32-byte raw entry into an Entry, which is filled only when the result is live. Skipped
// slots still let the caller go on, whereas the end mark stops it even if later slots hold old
// data.
RawEntry decodeEntry(const Volume& volume, const uint8_t* raw, Entry* entry) {
  if (raw[0] == 0x00) return RawEntry::end;
  if (raw[0] == 0xE5) return RawEntry::skipped;
  const uint8_t attributes = raw[11];
  // All four low bits must be set for a long-name piece; a plain read-only or hidden file has only
  // some of them.
  if ((attributes & longNameAttributes) == longNameAttributes) return RawEntry::skipped;
  if ((attributes & attributeVolumeLabel) != 0) return RawEntry::skipped;
  if (raw[0] == '.') return RawEntry::skipped;
  uint8_t base[8];
  // The name is copied because its first byte may be replaced, and the raw buffer is const.
  std::memcpy(base, raw, 8);
  if (base[0] == 0x05) base[0] = 0xE5;  // a name that begins with 0xE5 is stored so
  std::string name = trimmedField(base, 8);
  if (name.empty()) return RawEntry::skipped;
  const std::string extension = trimmedField(raw + 8, 3);
  if (!extension.empty()) name += "." + extension;
  entry->name = std::move(name);
  entry->attributes = attributes;
  entry->time = get16(raw + 22);
  entry->date = get16(raw + 24);
  // The high half of the cluster number is taken only on FAT32. On FAT12 and FAT16 bytes 20 and 21
  // are ignored, so whatever they hold cannot spoil the number.
  uint32_t cluster = get16(raw + 26);
  if (volume.fatBits == 32) cluster |= static_cast<uint32_t>(get16(raw + 20)) << 16;
  entry->firstCluster = cluster;
  entry->size = (attributes & attributeDirectory) != 0 ? 0 : get32(raw + 28);
  return RawEntry::live;
}

// Calls take for each raw entry of a directory until it returns false or the end mark.
template <typename Take>
uint16_t forEachRawEntry(Volume* volume, const Entry& directory, Take take) {
  std::vector<uint8_t> bytes;
  // Cluster 0 stands for the root on all three types, but FAT12 and FAT16 keep it in a fixed area
  // outside the clusters, with no chain to follow.
  const bool fixedRoot = directory.firstCluster == 0 && volume->fatBits != 32;
  if (fixedRoot) {
    bytes.resize(static_cast<size_t>(volume->rootEntries) * entryBytes);
    if (!readImage(*volume, volume->rootOffset, bytes.data(), bytes.size())) return errorReadFault;
    for (size_t at = 0; at < bytes.size(); at += entryBytes) {
      // A callback that stops the loop yields 0, whether it met the end mark or found what it
      // sought.
      if (!take(bytes.data() + at)) return 0;
    }
    return 0;
  }
  const uint32_t first = directory.firstCluster == 0 ? volume->rootCluster : directory.firstCluster;
  std::vector<uint32_t> clusters;
  const uint16_t chainError = directoryClusters(volume, first, &clusters);
  // A damaged chain is still read as far as it was followed, and its error is returned only if the
  // callback never stops. An end mark before the damage therefore gives 0.
  if (chainError != 0 && clusters.empty()) return chainError;
  bytes.resize(volume->clusterSize);
  for (const uint32_t cluster : clusters) {
    if (!isDataCluster(*volume, cluster)) return errorReadFault;
    if (!readImage(*volume, clusterOffset(*volume, cluster), bytes.data(), bytes.size())) {
      return errorReadFault;
    }
    // Cluster sizes are powers of two of at least 512 bytes, so 32-byte entries fill a cluster
    // exactly and none spans two clusters.
    for (size_t at = 0; at < bytes.size(); at += entryBytes) {
      if (!take(bytes.data() + at)) return 0;
    }
  }
  return chainError;
}

// Checks the boot sector at start and fills the volume's figures; false when it describes no
// FAT file system that fits the image.
bool readBootSector(Volume* target, uint64_t start, uint64_t end, std::string* why) {
  // The figures go into a copy that replaces the target only on success. After a failed try at
  // offset 0 the caller's volume still has its full imageSize for the try at the partition.
  Volume candidate = *target;
  Volume* volume = &candidate;
  uint8_t sector[512];
  if (!readImage(*volume, start, sector, sizeof sector)) {
    *why = "is too small to hold a FAT file system";
    return false;
  }
  const uint32_t bytesPerSector = get16(sector + 11);
  const uint32_t sectorsPerCluster = sector[13];
  const uint32_t reservedSectors = get16(sector + 14);
  const uint32_t fatCount = sector[16];
  const uint32_t rootEntries = get16(sector + 17);
  // The 16-bit sector count is used when it is not zero; larger disks store zero there and the
  // count in the 32-bit field.
  const uint32_t totalSectors = get16(sector + 19) != 0 ? get16(sector + 19) : get32(sector + 32);
  const uint8_t media = sector[21];
  // A zero in the 16-bit FAT size selects the FAT32 layout, whose size field lies at byte 36. This
  // is only a claim, compared below with the type that the cluster count gives.
  const bool fat32Layout = get16(sector + 22) == 0;
  const uint32_t fatSectors = fat32Layout ? get32(sector + 36) : get16(sector + 22);
  const bool sane = bytesPerSector >= 512 && bytesPerSector <= 4096 &&
                    isPowerOfTwo(bytesPerSector) && isPowerOfTwo(sectorsPerCluster) &&
                    reservedSectors >= 1 && fatCount >= 1 && fatCount <= 4 && totalSectors != 0 &&
                    fatSectors != 0 && (media == 0xF0 || media >= 0xF8) &&
                    bytesPerSector * sectorsPerCluster <= 256 * 1024;
  if (!sane) {
    *why = "holds no FAT file system";
    return false;
  }
  const uint64_t rootSectors =
      (static_cast<uint64_t>(rootEntries) * entryBytes + bytesPerSector - 1) / bytesPerSector;
  // A floppy with 1 reserved sector, 2 FATs of 9 sectors and 224 root entries (14 sectors) has its
  // data from sector 33 on. With 2880 sectors in all and one per cluster, that leaves 2847
  // clusters, hence FAT12.
  const uint64_t firstDataSector =
      reservedSectors + static_cast<uint64_t>(fatCount) * fatSectors + rootSectors;
  if (firstDataSector >= totalSectors) {
    *why = "holds no FAT file system (its tables fill the whole disk)";
    return false;
  }
  // The type follows from this count alone: 4084 clusters are FAT12, 4085 are FAT16. It must be
  // settled before the count is lowered to what the FAT can hold, or a short FAT could change the
  // type.
  uint64_t clusters = (totalSectors - firstDataSector) / sectorsPerCluster;
  const uint8_t fatBits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
  if (clusters == 0 || (fatBits == 32) != fat32Layout || (fatBits == 32) != (rootEntries == 0)) {
    *why = "holds no FAT file system (its figures contradict each other)";
    return false;
  }
  // Clusters the FAT has no entry for cannot be used, whatever the sector count says.
  const uint64_t fatBytes = static_cast<uint64_t>(fatSectors) * bytesPerSector;
  clusters = std::min<uint64_t>(clusters, fatBytes * 8 / fatBits - 2);
  volume->fatBits = fatBits;
  volume->bytesPerSector = bytesPerSector;
  volume->clusterSize = bytesPerSector * sectorsPerCluster;
  // The cap keeps the highest cluster number at 0x0FFFFFF6, below the FAT32 marks for bad clusters
  // and chain ends.
  volume->clusterCount = static_cast<uint32_t>(std::min<uint64_t>(clusters, 0x0FFFFFF5));
  volume->start = start;
  volume->fatOffset = start + static_cast<uint64_t>(reservedSectors) * bytesPerSector;
  volume->fatBytes = fatBytes;
  volume->rootOffset = volume->fatOffset + static_cast<uint64_t>(fatCount) * fatBytes;
  volume->rootEntries = rootEntries;
  volume->dataOffset = start + firstDataSector * bytesPerSector;
  volume->rootCluster = fatBits == 32 ? get32(sector + 44) : 0;
  // The tables must be there; the data area may be cut off (its files then fail one by one).
  if (volume->dataOffset > end) {
    *why = "is cut off before its file system's tables end";
    return false;
  }
  // From here on readImage refuses anything beyond this file system, so a wrong figure cannot
  // reach into a neighbouring partition.
  volume->imageSize =
      std::min(volume->imageSize,
               std::min(end, start + static_cast<uint64_t>(totalSectors) * bytesPerSector));
  if (fatBits == 32 && !isDataCluster(*volume, volume->rootCluster)) {
    *why = "holds no FAT file system (its root directory lies outside the disk)";
    return false;
  }
  // The extended boot record follows the FAT32 fields at byte 64, or stands at byte 36 on the
  // other types. Serial number and label are read only when its signature byte 0x29 is there.
  const size_t extended = fatBits == 32 ? 64 : 36;
  if (sector[extended + 2] == 0x29) {
    volume->serialNumber = get32(sector + extended + 3);
    const std::string label = trimmedField(sector + extended + 7, 11);
    if (label != "NO NAME") volume->label = label;
  }
  *target = std::move(candidate);
  return true;
}

// The first partition of an MBR table that holds FAT: its first byte and its end.
bool findFatPartition(const Volume& volume, uint64_t* start, uint64_t* end) {
  uint8_t sector[512];
  if (!readImage(volume, 0, sector, sizeof sector) || sector[510] != 0x55 || sector[511] != 0xAA) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    const uint8_t* slot = sector + 446 + 16 * i;
    const uint8_t type = slot[4];
    const bool fatType = type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B ||
                         type == 0x0C || type == 0x0E;
    // Partition starts and lengths count units of 512 bytes, whatever sector size the file system
    // inside uses. Widening first keeps the products from wrapping above 4 GiB.
    const uint64_t first = static_cast<uint64_t>(get32(slot + 8)) * 512;
    const uint64_t length = static_cast<uint64_t>(get32(slot + 12)) * 512;
    if (!fatType || first == 0 || length == 0 || (slot[0] != 0x00 && slot[0] != 0x80)) continue;
    *start = first;
    *end = std::min(volume.imageSize, first + length);
    return true;
  }
  return false;
}

}  // namespace

bool openVolumeOnDescriptor(int descriptor, Volume* volume, std::string* why) {
  *volume = Volume{};
  volume->descriptor = descriptor;
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    *why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
    *why = "is neither a folder nor a FAT image";
    return false;
  }
  // Seeking to the end also gives the size of a block device, for which fstat reports no length in
  // st_size. The moved file position does not matter, as reads go through pread.
  const off_t size = lseek(descriptor, 0, SEEK_END);
  if (size <= 0) {
    *why = size == 0 ? "is empty" : std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  volume->imageSize = static_cast<uint64_t>(size);
  std::string bootProblem;
  // The whole image is tried as one file system first, and a partition table is looked for only
  // when that fails. If there is no FAT partition either, the first problem is the one reported.
  if (!readBootSector(volume, 0, volume->imageSize, &bootProblem)) {
    uint64_t start = 0;
    uint64_t end = 0;
    if (!findFatPartition(*volume, &start, &end)) {
      *why = bootProblem;
      return false;
    }
    std::string partitionProblem;
    if (!readBootSector(volume, start, end, &partitionProblem)) {
      *why = "has a partition table whose first FAT partition " + partitionProblem;
      return false;
    }
  }
  // DOS shows the label that the root directory holds; the boot record's copy is the fallback.
  std::string rootLabel;
  // The result is ignored on purpose: a damaged root directory does not stop the volume from
  // opening, and the boot record's label then stays.
  forEachRawEntry(volume, rootEntry(), [&](const uint8_t* raw) {
    if (raw[0] == 0x00) return false;
    const uint8_t attributes = raw[11];
    // Long-name pieces carry the volume label bit too, so they must be ruled out or a fragment of
    // a file name could become the label.
    if (raw[0] != 0xE5 && (attributes & longNameAttributes) != longNameAttributes &&
        (attributes & attributeVolumeLabel) != 0) {
      rootLabel = trimmedField(raw, 11);
      return false;
    }
    return true;
  });
  if (!rootLabel.empty()) volume->label = rootLabel;
  return true;
}

bool openVolume(const std::string& hostPath, Volume* volume, std::string* why) {
  // O_NOCTTY keeps a terminal named by mistake from becoming the controlling one; the file type is
  // checked only after opening.
  const int descriptor = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    *volume = Volume{};
    *why = std::string("cannot be read: ") + std::strerror(errno);
    return false;
  }
  if (!openVolumeOnDescriptor(descriptor, volume, why)) {
    close(descriptor);
    volume->descriptor = -1;
    return false;
  }
  // Ownership is set only after success, because opening on a descriptor resets the whole Volume,
  // this flag included.
  volume->ownsDescriptor = true;
  return true;
}

// The reset sets the descriptor back to -1, so closing a second time does nothing. It also drops
// the cached FAT block.
void closeVolume(Volume* volume) {
  if (volume->ownsDescriptor && volume->descriptor >= 0) close(volume->descriptor);
  *volume = Volume{};
}

Entry rootEntry() {
  Entry root;
  root.attributes = attributeDirectory;
  return root;
}

uint16_t listDirectory(Volume* volume, const Entry& directory, std::vector<Entry>* entries) {
  entries->clear();
  return forEachRawEntry(volume, directory, [&](const uint8_t* raw) {
    Entry entry;
    const RawEntry kind = decodeEntry(*volume, raw, &entry);
    if (kind == RawEntry::live) entries->push_back(std::move(entry));
    return kind != RawEntry::end;
  });
}

// The first matching entry wins, even when the directory is damaged further on. Without a match,
// damage takes precedence over "not found", since the name may have been in the part that could
// not be read. *found is written only on a match.
uint16_t findEntry(Volume* volume, const Entry& directory, const std::string& name, Entry* found) {
  const std::string wanted = cp437::asciiUpperCase(name);
  bool have = false;
  const uint16_t error = forEachRawEntry(volume, directory, [&](const uint8_t* raw) {
    Entry entry;
    const RawEntry kind = decodeEntry(*volume, raw, &entry);
    if (kind == RawEntry::live && cp437::asciiUpperCase(entry.name) == wanted) {
      *found = std::move(entry);
      have = true;
      return false;
    }
    return kind != RawEntry::end;
  });
  if (have) return 0;
  return error != 0 ? error : 2;
}

uint16_t findPath(Volume* volume, const std::vector<std::string>& components, Entry* found) {
  // An empty component list leaves this entry in place, so the empty path finds the root.
  Entry at = rootEntry();
  for (size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    Entry next;
    const uint16_t error = findEntry(volume, at, components[i], &next);
    if (error == 2) return last ? 2 : 3;
    if (error != 0) return error;
    // A file in the middle of a path must be caught here, or its data would be decoded as
    // directory entries in the next round.
    if (!last && !next.isDirectory()) return 3;
    at = std::move(next);
  }
  *found = std::move(at);
  return 0;
}

uint16_t fileClusters(Volume* volume, const Entry& file, std::vector<uint32_t>* clusters) {
  clusters->clear();
  // An empty file has no chain, so its first cluster is not looked at.
  if (file.size == 0) return 0;
  // Rounded up: 1025 bytes in clusters of 512 need 3. Checking this against clusterCount before
  // the reserve keeps a false size from asking for a huge list.
  const uint64_t needed =
      (static_cast<uint64_t>(file.size) + volume->clusterSize - 1) / volume->clusterSize;
  if (needed > volume->clusterCount || !isDataCluster(*volume, file.firstCluster)) {
    return errorReadFault;
  }
  clusters->reserve(static_cast<size_t>(needed));
  uint32_t cluster = file.firstCluster;
  clusters->push_back(cluster);
  while (clusters->size() < needed) {
    // A chain that ends too early is an error here, just like a damaged one. Clusters beyond the
    // needed number are never looked at, so a chain longer than the size calls for is accepted.
    if (nextCluster(volume, cluster, &cluster) != Link::next) return errorReadFault;
    clusters->push_back(cluster);
  }
  return hasRepeatedCluster(*clusters) ? errorReadFault : 0;
}

uint16_t readFile(Volume* volume, const std::vector<uint32_t>& clusters, uint32_t size,
                  uint64_t offset, void* buffer, size_t count, size_t* got) {
  *got = 0;
  // Reading at or past the end gives 0 with nothing read. The test also keeps size - offset from
  // wrapping below.
  if (offset >= size) return 0;
  size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, size - offset));
  auto* into = static_cast<uint8_t*>(buffer);
  while (wanted > 0) {
    const size_t index = static_cast<size_t>(offset / volume->clusterSize);
    if (index >= clusters.size()) return errorReadFault;
    const uint32_t within = static_cast<uint32_t>(offset % volume->clusterSize);
    // Clusters that follow each other on the disk are read in one piece.
    size_t run = 1;
    while (index + run < clusters.size() && clusters[index + run] == clusters[index] + run) ++run;
    // With clusters of 512 bytes, offset 700 lies 188 bytes into the second cluster. If the third
    // follows it on the disk, the run has 1024 - 188 = 836 bytes for one host read.
    const uint64_t runBytes = static_cast<uint64_t>(run) * volume->clusterSize - within;
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(wanted, runBytes));
    if (!readImage(*volume, clusterOffset(*volume, clusters[index]) + within, into, piece)) {
      return errorReadFault;
    }
    into += piece;
    // Offset and *got advance only after a piece has been read whole, so after an error *got still
    // tells how many leading bytes of the buffer are valid.
    offset += piece;
    wanted -= piece;
    *got += piece;
  }
  return 0;
}

uint16_t countFreeClusters(Volume* volume, uint32_t* count) {
  *count = 0;
  // The loop goes over the data clusters only, as entries 0 and 1 stand for no cluster. It reads
  // the FAT in order, so each block is loaded about once.
  for (uint32_t cluster = 2; cluster - 2 < volume->clusterCount; ++cluster) {
    uint32_t value = 0;
    if (!fatEntry(volume, cluster, &value)) return errorReadFault;
    if (value == 0) ++*count;
  }
  return 0;
}

// On an error the string is left empty, never half filled.
uint16_t readWholeFile(Volume* volume, const Entry& file, std::string* bytes) {
  bytes->clear();
  std::vector<uint32_t> clusters;
  if (const uint16_t error = fileClusters(volume, file, &clusters)) return error;
  bytes->resize(file.size);
  size_t got = 0;
  if (const uint16_t error =
          readFile(volume, clusters, file.size, 0, bytes->data(), bytes->size(), &got)) {
    bytes->clear();
    return error;
  }
  return 0;
}

uint16_t walkTree(Volume* volume, VisitEntry visit, void* context) {
  // One directory being walked. The walk keeps these on its own stack instead of recursing, so
  // deep nesting uses heap memory and not the call stack.
  struct Level {
    std::vector<Entry> entries;
    size_t next = 0;
    std::string prefix;
  };
  uint16_t result = 0;
  // The root counts as entered from the start, under the same number that cluster 0 is mapped to
  // below, so an entry leading back to it is not followed.
  std::set<uint32_t> entered = {volume->fatBits == 32 ? volume->rootCluster : 0};
  std::vector<Level> stack(1);
  if (listDirectory(volume, rootEntry(), &stack[0].entries) != 0) result = errorReadFault;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    // The position moves on before the visit, so the walk resumes with the next entry once a
    // subdirectory is done. The push below may move the stack's elements, so the level reference
    // must not be used after it.
    const Entry entry = level.entries[level.next++];
    const std::string path = level.prefix + entry.name;
    if (!visit(path, entry, context)) return result;
    if (!entry.isDirectory()) continue;
    // A directory entry of cluster 0 names the root; one already entered holds an ancestor.
    const uint32_t cluster =
        entry.firstCluster == 0 && volume->fatBits == 32 ? volume->rootCluster : entry.firstCluster;
    // The set keeps each directory entered so far, not just the ancestors. A second entry with the
    // same cluster is still visited, but its contents are not listed again.
    if (!entered.insert(cluster).second) continue;
    Level inner;
    inner.prefix = path + "\\";
    // The entries read before the damage are still walked, and the error is only remembered for
    // the end.
    if (listDirectory(volume, entry, &inner.entries) != 0) result = errorReadFault;
    stack.push_back(std::move(inner));
  }
  return result;
}

}  // namespace fat
