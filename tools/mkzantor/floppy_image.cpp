#include "floppy_image.h"

#include <algorithm>
#include <cstring>

#include "codepage437.h"
#include "dos_names.h"
#include "listing_text.h"

namespace floppy {

namespace {

// Where the boot sector's fields lie.
constexpr size_t oemNameAt = 0x03;
constexpr size_t bytesPerSectorAt = 0x0B;
constexpr size_t sectorsPerClusterAt = 0x0D;
constexpr size_t reservedSectorsAt = 0x0E;
constexpr size_t fatCountAt = 0x10;
constexpr size_t rootEntriesAt = 0x11;
constexpr size_t totalSectorsAt = 0x13;
constexpr size_t mediaByteAt = 0x15;
constexpr size_t sectorsPerFatAt = 0x16;
constexpr size_t sectorsPerTrackAt = 0x18;
constexpr size_t headsAt = 0x1A;
// 0x1C hidden sectors and 0x20 the 32-bit sector count stay 0 on a floppy.
constexpr size_t driveNumberAt = 0x24;
constexpr size_t extendedSignatureAt = 0x26;
constexpr size_t serialNumberAt = 0x27;
constexpr size_t labelAt = 0x2B;
constexpr size_t fileSystemTypeAt = 0x36;
constexpr size_t bootCodeAt = 0x3E;
constexpr size_t signatureAt = 0x1FE;

constexpr uint8_t attributeArchive = 0x20;  // DOS sets it on every file it writes
constexpr uint8_t attributeVolumeLabel = 0x08;
constexpr uint16_t endOfChain = 0xFFF;

// What the machine runs when it is started from the floppy: the message through the BIOS
// teletype, a key, then the BIOS's next boot device, as DOS's own boot sector does on a disk
// without the system. It is loaded at 0000:7C00, so the message lies at 7C00 + its offset.
constexpr uint8_t bootCode[] = {
    0xFA,              // 3E cli
    0x31, 0xC0,        // 3F xor ax, ax
    0x8E, 0xD8,        // 41 mov ds, ax
    0x8E, 0xD0,        // 43 mov ss, ax
    0xBC, 0x00, 0x7C,  // 45 mov sp, 7C00h
    0xFB,              // 48 sti
    0xFC,              // 49 cld
    0xBE, 0x64, 0x7C,  // 4A mov si, 7C64h (the message)
    0xAC,              // 4D print: lodsb
    0x08, 0xC0,        // 4E or al, al
    0x74, 0x09,        // 50 jz 5B (the message's end)
    0xB4, 0x0E,        // 52 mov ah, 0Eh (teletype output)
    0xBB, 0x07, 0x00,  // 54 mov bx, 0007h (page 0, grey)
    0xCD, 0x10,        // 57 int 10h
    0xEB, 0xF2,        // 59 jmp 4D
    0x31, 0xC0,        // 5B xor ax, ax (wait for a key)
    0xCD, 0x16,        // 5D int 16h
    0xCD, 0x19,        // 5F int 19h (boot again)
    0xF4,              // 61 hang: hlt
    0xEB, 0xFD,        // 62 jmp 61
};
constexpr char bootMessage[] =
    "\r\nThis is not a system disk: it holds files to be installed.\r\n"
    "Remove it and press any key to start again.\r\n";
static_assert(bootCodeAt + sizeof bootCode == 0x64, "the message's address in the code");
static_assert(bootCodeAt + sizeof bootCode + sizeof bootMessage <= signatureAt);

// The FAT12 table for 2 + dataClusters entries must fit in one FAT's sectors.
static_assert((dataClusters + 2) * 3 / 2 + 1 <= sectorsPerFat * sectorSize);

void put16(archive::Bytes* bytes, size_t at, uint32_t value) {
  (*bytes)[at] = static_cast<uint8_t>(value);
  (*bytes)[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(archive::Bytes* bytes, size_t at, uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}

// FAT12 packs two entries into three bytes: an even entry in the low 12 bits, an odd one in
// the high 12 bits of the byte pair at entry * 3 / 2.
void putFatEntry(archive::Bytes* fat, uint32_t entry, uint16_t value) {
  const size_t at = entry * 3 / 2;
  if (entry % 2 == 0) {
    (*fat)[at] = static_cast<uint8_t>(value);
    (*fat)[at + 1] = static_cast<uint8_t>(((*fat)[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
  } else {
    (*fat)[at] = static_cast<uint8_t>(((*fat)[at] & 0x0F) | ((value << 4) & 0xF0));
    (*fat)[at + 1] = static_cast<uint8_t>(value >> 4);
  }
}

// "NAME.EXT" as the directory's 11 bytes: the name and the extension, each padded with blanks.
// A first byte of E5h marks a deleted entry, so DOS stores that character as 05h.
void putEntryName(archive::Bytes* bytes, size_t at, const std::string& name) {
  const size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  std::memset(bytes->data() + at, ' ', 11);
  std::memcpy(bytes->data() + at, base.data(), base.size());
  std::memcpy(bytes->data() + at + 8, extension.data(), extension.size());
  if ((*bytes)[at] == 0xE5) (*bytes)[at] = 0x05;
}

uint32_t clustersOf(const RootFile& file) {
  return static_cast<uint32_t>((file.contents.size() + clusterSize - 1) / clusterSize);
}

// FNV-1a over the whole image (its serial field still 0): any change of a byte changes it.
uint32_t serialNumberOf(const archive::Bytes& image) {
  uint32_t hash = 2166136261u;
  for (const uint8_t byte : image) hash = (hash ^ byte) * 16777619u;
  return hash != 0 ? hash : 1;  // 0 reads as "no serial number"
}

}  // namespace

uint64_t bytesNeeded(const std::vector<RootFile>& files) {
  uint64_t clusters = 0;
  for (const RootFile& file : files) clusters += clustersOf(file);
  return clusters * clusterSize;
}

std::string labelProblem(const std::string& label) {
  if (label.empty() || label.size() > 11) return "is not 1 to 11 characters long";
  if (label.front() == ' ' || label.back() == ' ') return "begins or ends with a blank";
  for (const char c : label) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || std::strchr("\"*+,./:;<=>?[\\]|", c) != nullptr)
      return "holds a character that a label cannot hold";
    if (c >= 'a' && c <= 'z') return "holds a lower-case letter";
  }
  return "";
}

bool buildImage(const std::string& label, const std::vector<RootFile>& files, archive::Bytes* image,
                std::string* why) {
  const std::string badLabel = labelProblem(label);
  if (!badLabel.empty()) {
    *why = "the label \"" + cp437::bytesToUtf8(label) + "\" " + badLabel;
    return false;
  }
  for (const RootFile& file : files) {
    const std::string badName = dosNames::nameProblem(file.name);
    if (!badName.empty()) {
      *why = "\"" + cp437::bytesToUtf8(file.name) + "\" " + badName;
      return false;
    }
    if (std::count_if(files.begin(), files.end(),
                      [&](const RootFile& other) { return other.name == file.name; }) > 1) {
      *why = "\"" + cp437::bytesToUtf8(file.name) + "\" is the name of two files";
      return false;
    }
  }
  if (files.size() > largestFileCount) {
    *why = std::to_string(files.size()) + " files, the root directory holds " +
           std::to_string(largestFileCount) + " beside the label";
    return false;
  }
  const uint64_t needed = bytesNeeded(files);
  if (needed > bytesFree) {
    *why = "the files need " + listingText::withThousands(needed) + " bytes, the floppy has " +
           listingText::withThousands(bytesFree) + " free";
    return false;
  }

  archive::Bytes out(imageSize, 0);
  // The boot sector.
  const uint8_t jump[] = {0xEB, bootCodeAt - 2, 0x90};  // jmp short to the code, nop
  std::memcpy(out.data(), jump, sizeof jump);
  std::memcpy(out.data() + oemNameAt, "MSDOS5.0", 8);
  put16(&out, bytesPerSectorAt, sectorSize);
  out[sectorsPerClusterAt] = sectorsPerCluster;
  put16(&out, reservedSectorsAt, reservedSectors);
  out[fatCountAt] = fatCount;
  put16(&out, rootEntriesAt, rootEntries);
  put16(&out, totalSectorsAt, totalSectors);
  out[mediaByteAt] = mediaByte;
  put16(&out, sectorsPerFatAt, sectorsPerFat);
  put16(&out, sectorsPerTrackAt, sectorsPerTrack);
  put16(&out, headsAt, heads);
  out[driveNumberAt] = 0x00;  // the first floppy drive
  out[extendedSignatureAt] = 0x29;
  std::memset(out.data() + labelAt, ' ', 11);
  std::memcpy(out.data() + labelAt, label.data(), label.size());
  std::memcpy(out.data() + fileSystemTypeAt, "FAT12   ", 8);
  std::memcpy(out.data() + bootCodeAt, bootCode, sizeof bootCode);
  std::memcpy(out.data() + bootCodeAt + sizeof bootCode, bootMessage, sizeof bootMessage);
  out[signatureAt] = 0x55;
  out[signatureAt + 1] = 0xAA;

  // The FAT: entry 0 the media byte, entry 1 an end of chain, then each file's run.
  archive::Bytes fat(sectorsPerFat * sectorSize, 0);
  putFatEntry(&fat, 0, 0xF00 | mediaByte);
  putFatEntry(&fat, 1, endOfChain);

  // The root directory: the label first, as FORMAT writes it, dated as the newest file.
  const size_t rootAt = size_t{reservedSectors + fatCount * sectorsPerFat} * sectorSize;
  uint16_t newestDate = 0;
  uint16_t newestTime = 0;
  for (const RootFile& file : files) {
    if ((uint32_t{file.date} << 16 | file.time) > (uint32_t{newestDate} << 16 | newestTime))
      newestDate = file.date, newestTime = file.time;
  }
  std::memset(out.data() + rootAt, ' ', 11);
  std::memcpy(out.data() + rootAt, label.data(), label.size());
  out[rootAt + 11] = attributeVolumeLabel;
  put16(&out, rootAt + 22, newestTime);
  put16(&out, rootAt + 24, newestDate);

  uint32_t nextCluster = 2;
  for (size_t i = 0; i < files.size(); ++i) {
    const RootFile& file = files[i];
    const size_t entryAt = rootAt + (i + 1) * directoryEntrySize;
    const uint32_t clusters = clustersOf(file);
    const uint32_t first = clusters == 0 ? 0 : nextCluster;
    putEntryName(&out, entryAt, file.name);
    out[entryAt + 11] = attributeArchive;
    put16(&out, entryAt + 22, file.time);
    put16(&out, entryAt + 24, file.date);
    put16(&out, entryAt + 26, first);
    put32(&out, entryAt + 28, static_cast<uint32_t>(file.contents.size()));
    // The run fits: the clusters of all files were checked against dataClusters above.
    for (uint32_t k = 0; k < clusters; ++k) {
      const uint32_t cluster = first + k;
      putFatEntry(&fat, cluster, k + 1 == clusters ? endOfChain : cluster + 1);
    }
    if (clusters != 0) {
      const size_t dataAt =
          (size_t{firstDataSector} + (first - 2) * sectorsPerCluster) * sectorSize;
      std::copy(file.contents.begin(), file.contents.end(), out.begin() + dataAt);
    }
    nextCluster += clusters;
  }
  for (uint32_t copy = 0; copy < fatCount; ++copy) {
    const size_t fatAt = size_t{reservedSectors + copy * sectorsPerFat} * sectorSize;
    std::copy(fat.begin(), fat.end(), out.begin() + fatAt);
  }

  put32(&out, serialNumberAt, serialNumberOf(out));
  *image = std::move(out);
  return true;
}

}  // namespace floppy
