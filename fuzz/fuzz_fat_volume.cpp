// The FAT reader over any bytes as an image, against a simple model of the same image.
//
// The input is the image itself (the seeds are tiny FAT12 floppies and one behind a partition
// table, from make_corpus). Whatever it holds, opening and reading must end, within the image:
// the descriptor is a memory file of exactly the input's size. When the reader accepts the
// volume, the model reads the tree again from the checked figures in the plainest way (a
// directory entry by entry, a chain cluster by cluster from the FAT's bytes in memory, every
// directory entered once) and the reader must agree with it on every path, entry, byte and
// error.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fat_volume.h"

namespace {

[[noreturn]] void brokenContract(const char* what) {
  fprintf(stderr, "fuzz_fat_volume: %s\n", what);
  std::abort();
}

struct Model {
  const uint8_t* image;
  size_t size;
  const fat::Volume& volume;

  bool bytesAt(uint64_t offset, size_t count, std::string* out) const {
    if (offset > volume.imageSize || count > volume.imageSize - offset) return false;
    out->assign(reinterpret_cast<const char*>(image + offset), count);
    return true;
  }

  // The FAT entry of a cluster, or -1 when the FAT's bytes for it are not there.
  int64_t fatEntry(uint32_t cluster) const {
    const uint64_t bitsAt = static_cast<uint64_t>(cluster) * volume.fatBits;
    const uint64_t at = bitsAt / 8;
    const unsigned width = volume.fatBits == 12 ? 2 : volume.fatBits / 8;
    if (at + width > volume.fatBytes || volume.fatOffset + at + width > volume.imageSize) return -1;
    const uint8_t* p = image + volume.fatOffset + at;
    uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
    if (volume.fatBits == 12) return (cluster & 1) != 0 ? value >> 4 : value & 0xFFF;
    return volume.fatBits == 32 ? value & 0x0FFFFFFF : value;
  }

  bool isData(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < volume.clusterCount; }
  bool isEnd(uint32_t value) const {
    return value >= (volume.fatBits == 12 ? 0xFF8u : volume.fatBits == 16 ? 0xFFF8u : 0x0FFFFFF8u);
  }

  // A file's bytes, or false when its chain or the image fails it.
  bool file(const fat::Entry& entry, std::string* bytes) const {
    bytes->clear();
    if (entry.size == 0) return true;
    std::set<uint32_t> seen;
    uint32_t cluster = entry.firstCluster;
    while (bytes->size() < entry.size) {
      if (!isData(cluster) || !seen.insert(cluster).second) return false;
      const size_t piece = std::min<size_t>(volume.clusterSize, entry.size - bytes->size());
      std::string part;
      if (!bytesAt(volume.dataOffset + static_cast<uint64_t>(cluster - 2) * volume.clusterSize,
                   piece, &part)) {
        return false;
      }
      *bytes += part;
      if (bytes->size() == entry.size) break;
      const int64_t next = fatEntry(cluster);
      if (next < 0 || isEnd(static_cast<uint32_t>(next))) return false;
      cluster = static_cast<uint32_t>(next);
    }
    return true;
  }

  // A directory's raw bytes as DOS reads them: false when damage comes before the end mark.
  bool directoryBytes(const fat::Entry& directory, std::string* bytes) const {
    bytes->clear();
    if (directory.firstCluster == 0 && volume.fatBits != 32) {
      return bytesAt(volume.rootOffset, static_cast<size_t>(volume.rootEntries) * 32, bytes);
    }
    uint32_t cluster = directory.firstCluster == 0 ? volume.rootCluster : directory.firstCluster;
    std::set<uint32_t> seen;
    while (true) {
      if (!isData(cluster) || !seen.insert(cluster).second || bytes->size() >= 65536 * 32)
        return false;
      std::string part;
      if (!bytesAt(volume.dataOffset + static_cast<uint64_t>(cluster - 2) * volume.clusterSize,
                   volume.clusterSize, &part)) {
        return false;
      }
      *bytes += part;
      // Past an end mark nothing more is read.
      for (size_t at = bytes->size() - part.size(); at < bytes->size(); at += 32) {
        if ((*bytes)[at] == 0) return true;
      }
      const int64_t next = fatEntry(cluster);
      if (next < 0) return false;
      if (isEnd(static_cast<uint32_t>(next))) return true;
      cluster = static_cast<uint32_t>(next);
    }
  }

  // The live entries, and whether the directory could be read to its end.
  bool directory(const fat::Entry& folder, std::vector<fat::Entry>* entries) const {
    entries->clear();
    std::string bytes;
    const bool whole = directoryBytes(folder, &bytes);
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
      const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      if (raw[0] == 0) return true;
      if (raw[0] == 0xE5 || (raw[11] & 0x0F) == 0x0F || (raw[11] & 0x08) != 0 || raw[0] == '.')
        continue;
      std::string base(reinterpret_cast<const char*>(raw), 8);
      if (static_cast<uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
      base.erase(base.find_last_not_of(' ') + 1);
      if (base.empty() || base.find_first_not_of(' ') == std::string::npos) continue;
      std::string extension(reinterpret_cast<const char*>(raw + 8), 3);
      extension.erase(extension.find_last_not_of(' ') + 1);
      fat::Entry entry;
      entry.name = extension.empty() ? base : base + "." + extension;
      entry.attributes = raw[11];
      entry.time = static_cast<uint16_t>(raw[22] | raw[23] << 8);
      entry.date = static_cast<uint16_t>(raw[24] | raw[25] << 8);
      entry.firstCluster = static_cast<uint32_t>(raw[26] | raw[27] << 8);
      if (volume.fatBits == 32)
        entry.firstCluster |= static_cast<uint32_t>(raw[20] | raw[21] << 8) << 16;
      entry.size = entry.isDirectory()
                       ? 0
                       : static_cast<uint32_t>(raw[28] | raw[29] << 8 | raw[30] << 16) |
                             static_cast<uint32_t>(raw[31]) << 24;
      entries->push_back(entry);
    }
    return whole;
  }
};

struct Visited {
  std::vector<std::pair<std::string, fat::Entry>> entries;
};

bool sameEntry(const fat::Entry& a, const fat::Entry& b) {
  return a.name == b.name && a.attributes == b.attributes && a.time == b.time && a.date == b.date &&
         a.size == b.size && a.firstCluster == b.firstCluster;
}

// The model's walk: depth first, each directory (by its first cluster) entered once.
void modelWalk(const Model& model, std::vector<std::pair<std::string, fat::Entry>>* out,
               bool* damaged) {
  struct Level {
    std::vector<fat::Entry> entries;
    size_t next = 0;
    std::string prefix;
  };
  const uint32_t rootCluster = model.volume.fatBits == 32 ? model.volume.rootCluster : 0;
  std::set<uint32_t> entered = {rootCluster};
  std::vector<Level> stack(1);
  if (!model.directory(fat::rootEntry(), &stack[0].entries)) *damaged = true;
  while (!stack.empty()) {
    if (stack.back().next == stack.back().entries.size()) {
      stack.pop_back();
      continue;
    }
    const fat::Entry entry = stack.back().entries[stack.back().next++];
    const std::string path = stack.back().prefix + entry.name;
    out->push_back({path, entry});
    if (!entry.isDirectory()) continue;
    const uint32_t cluster = entry.firstCluster == 0 ? rootCluster : entry.firstCluster;
    if (!entered.insert(cluster).second) continue;
    Level inner;
    inner.prefix = path + "\\";
    if (!model.directory(entry, &inner.entries)) *damaged = true;
    stack.push_back(std::move(inner));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int memory = memfd_create("fuzz-fat-image", 0);
  if (memory < 0) brokenContract("no memory file");
  if (ftruncate(memory, 0) != 0 || ftruncate(memory, static_cast<off_t>(size)) != 0 ||
      (size > 0 && pwrite(memory, data, size, 0) != static_cast<ssize_t>(size))) {
    brokenContract("the memory file took no image");
  }
  fat::Volume volume;
  std::string why;
  if (!fat::openVolumeOnDescriptor(memory, &volume, &why)) {
    if (why.empty()) brokenContract("a refused image without a reason");
    return 0;
  }
  // The checked figures: the tables lie inside the image, in order.
  if (volume.imageSize > size || volume.dataOffset > volume.imageSize) {
    brokenContract("figures outside the image");
  }
  if (volume.fatOffset + volume.fatBytes > volume.rootOffset ||
      volume.rootOffset > volume.dataOffset || volume.clusterSize == 0 ||
      volume.clusterCount == 0 ||
      (volume.fatBits != 12 && volume.fatBits != 16 && volume.fatBits != 32)) {
    brokenContract("figures that contradict each other");
  }

  Model model{data, size, volume};
  std::vector<std::pair<std::string, fat::Entry>> expected;
  bool modelDamaged = false;
  modelWalk(model, &expected, &modelDamaged);

  Visited visited;
  const auto note = [](const std::string& path, const fat::Entry& entry, void* context) {
    static_cast<Visited*>(context)->entries.push_back({path, entry});
    return true;
  };
  const uint16_t walked = fat::walkTree(&volume, note, &visited);
  if (walked != 0 && walked != fat::errorReadFault)
    brokenContract("a walk error that is no read fault");
  if (visited.entries.size() != expected.size())
    brokenContract("the walk and the model differ in length");
  if ((walked != 0) != modelDamaged) brokenContract("the walk and the model differ on damage");
  for (size_t i = 0; i < expected.size(); ++i) {
    if (visited.entries[i].first != expected[i].first ||
        !sameEntry(visited.entries[i].second, expected[i].second)) {
      brokenContract("the walk and the model differ on an entry");
    }
  }

  // Every file read whole and in pieces; every path looked up again in another case (two
  // entries may share a name, so only the kind of result is checked).
  for (const auto& [path, entry] : expected) {
    std::vector<std::string> components;
    size_t start = 0;
    while (true) {
      const size_t cut = path.find('\\', start);
      components.push_back(path.substr(start, cut - start));
      if (cut == std::string::npos) break;
      start = cut + 1;
    }
    for (std::string& component : components) {
      for (char& c : component) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    fat::Entry found;
    const uint16_t lookup = fat::findPath(&volume, components, &found);
    if (lookup != 0 && lookup != 2 && lookup != 3 && lookup != fat::errorReadFault) {
      brokenContract("a lookup error that is no DOS error of a path");
    }
    if (entry.isDirectory()) continue;
    std::string modelBytes;
    const bool modelRead = model.file(entry, &modelBytes);
    std::string bytes;
    const uint16_t read = fat::readWholeFile(&volume, entry, &bytes);
    if ((read == 0) != modelRead)
      brokenContract("the reader and the model differ on a file's damage");
    if (read != 0 && read != fat::errorReadFault)
      brokenContract("a file error that is no read fault");
    if (read == 0 && bytes != modelBytes)
      brokenContract("the reader and the model differ on a file's bytes");
    if (read != 0 || bytes.size() < 3) continue;
    std::vector<uint32_t> clusters;
    if (fat::fileClusters(&volume, entry, &clusters) != 0)
      brokenContract("clusters of a read file");
    const size_t from = bytes.size() / 3;
    std::string piece(bytes.size(), '\0');
    size_t got = 0;
    if (fat::readFile(&volume, clusters, entry.size, from, piece.data(), piece.size(), &got) != 0 ||
        got != bytes.size() - from || piece.compare(0, got, bytes, from, got) != 0) {
      brokenContract("a piece of a file differs from the whole");
    }
  }
  return 0;
}
