// The FAT reader against images made by mkfs.fat and mtools: floppy formats, FAT16 and FAT32,
// a partitioned disk, long names, subdirectories, deleted entries and a fragmented file; and
// damaged images, one change each, which must fail with a read fault and never hang or crash.
#include "fat_volume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <functional>
#include <optional>
#include <random>

#include "host_files.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using testSupport::readFile;

// The stream is closed on return, so a tool started next finds the whole file.
void writeHost(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The generator's sequence is fixed by the C++ standard, so a seed and size give the same bytes on
// each run, and different seeds tell the files apart.
std::string patterned(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The command goes through the shell, so names with spaces need quotes from the caller. A failed
// assertion leaves this helper only, not the test that called it.
void run(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// Little-endian, as FAT stores numbers. Without the casts a low byte such as 0xF0 could be
// sign-extended and overwrite the high byte.
uint16_t get16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1])
                                                                     << 8);
}

void put16(std::string* bytes, size_t at, uint32_t value) {
  (*bytes)[at] = static_cast<char>(value & 0xFF);
  (*bytes)[at + 1] = static_cast<char>(value >> 8 & 0xFF);
}

// Low word first: 2048, or 0x0800, is stored as 00 08 00 00.
void put32(std::string* bytes, size_t at, uint32_t value) {
  put16(bytes, at, value & 0xFFFF);
  put16(bytes, at + 2, value >> 16);
}

// Gives each test a scratch folder for images and host files, and one volume that is closed again
// at the end.
class FatVolume : public testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("fat-volume-test");
    folder = scratch->path();
  }
  void TearDown() override {
    // Runs also when the test opened nothing or has closed the volume already. It comes before the
    // folder with the image is removed.
    fat::closeVolume(&volume);
    scratch.reset();
  }

  // A host file to copy in, kept so that what the image gives back can be compared.
  fs::path hostFile(const std::string& name, const std::string& bytes) {
    const fs::path path = folder / name;
    writeHost(path, bytes);
    return path;
  }

  void open(const fs::path& image) {
    std::string why;
    ASSERT_TRUE(fat::openVolume(image, &volume, &why)) << why;
  }

  // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  std::string fileAt(const std::vector<std::string>& components) {
    fat::Entry entry;
    EXPECT_EQ(fat::findPath(&volume, components, &entry), 0);
    std::string bytes;
    EXPECT_EQ(fat::readWholeFile(&volume, entry, &bytes), 0);
    return bytes;
  }

  // Optional, so that the folder is made in SetUp and removed in TearDown after the volume is
  // closed.
  std::optional<testSupport::ScratchFolder> scratch;
  fs::path folder;
  fat::Volume volume;
};

// One image to make: the options and size for mkfs.fat, and the width of a FAT entry the reader
// should find.
struct Format {
  const char* name;
  const char* mkfsOptions;
  unsigned kilobytes;
  uint8_t fatBits;
};

// Each format gets the same tree: a label, a long name, a subdirectory two deep, a file deleted
// and one fragmented over the hole it left.
TEST_F(FatVolume, ReadsTheTreeOfEveryFormat) {
  // One sector per cluster gives the FAT32 image about 80000 clusters, more than the 65524 that
  // FAT16 can have. The 1.68M format has its geometry spelled out in the options.
  const Format formats[] = {
      {"160K", "", 160, 12},
      {"360K", "", 360, 12},
      {"720K", "", 720, 12},
      {"1.2M", "", 1200, 12},
      {"1.44M", "", 1440, 12},
      {"1.68M", "-f 2 -s 4 -r 224 -M 0xF0 -g 2/21", 1680, 12},
      {"2.88M", "", 2880, 12},
      {"FAT16", "-F 16", 32768, 16},
      {"FAT32", "-F 32 -s 1", 40960, 32},
  };
  for (const Format& format : formats) {
    SCOPED_TRACE(format.name);
    const fs::path image = folder / (std::string(format.name) + ".img");
    run("mkfs.fat -C -n GAMEDISK " + std::string(format.mkfsOptions) + " " + image.string() + " " +
        std::to_string(format.kilobytes));
    // Environment settings, put in front of each mtools command in the shell line.
    const std::string img = "mtools_skip_check=1 MTOOLS_NO_VFAT=0 ";
    const std::string first = patterned(3000, 1);
    const std::string middle = patterned(9000, 2);
    const std::string fragmented = patterned(30000, 3);
    const std::string deep = patterned(700, 4);
    run(img + "mcopy -i " + image.string() + " " + hostFile("a", first).string() + " ::FIRST.DAT");
    run(img + "mcopy -i " + image.string() + " " + hostFile("b", middle).string() +
        " ::MIDDLE.DAT");
    // Lies behind MIDDLE.DAT, so that deleting that one leaves a hole between two files. FRAG.BIN
    // has 30000 bytes and the hole about 9000, so a writer that fills holes must split it.
    run(img + "mcopy -i " + image.string() + " " + hostFile("c", "end").string() + " ::LAST.TXT");
    run(img + "mdel -i " + image.string() + " ::MIDDLE.DAT");
    run(img + "mcopy -i " + image.string() + " " + hostFile("d", fragmented).string() +
        " ::FRAG.BIN");
    run(img + "mcopy -i " + image.string() + " " + hostFile("e", "long").string() +
        " '::A long file name.text'");
    run(img + "mmd -i " + image.string() + " ::SUB ::SUB/DEEPER");
    run(img + "mcopy -i " + image.string() + " " + hostFile("f", deep).string() +
        " ::SUB/DEEPER/deep.dat");
    // Compared again after the volume is closed: reading must not change a byte of the image.
    const std::string before = readFile(image);

    open(image);
    EXPECT_EQ(volume.fatBits, format.fatBits);
    EXPECT_EQ(volume.label, "GAMEDISK");
    std::vector<fat::Entry> root;
    ASSERT_EQ(fat::listDirectory(&volume, fat::rootEntry(), &root), 0);
    std::vector<std::string> names;
    for (const fat::Entry& entry : root) names.push_back(entry.name);
    // Directory order, with FRAG.BIN in the entry that MIDDLE.DAT left. The label is not listed,
    // and the long name shows as its short alias.
    EXPECT_EQ(names, (std::vector<std::string>{"FIRST.DAT", "FRAG.BIN", "LAST.TXT", "ALONGF~1.TEX",
                                               "SUB"}));
    EXPECT_EQ(fileAt({"first.dat"}), first);
    EXPECT_EQ(fileAt({"FRAG.BIN"}), fragmented);
    EXPECT_EQ(fileAt({"Sub", "DEEPER", "DEEP.DAT"}), deep);
    fat::Entry entry;
    EXPECT_EQ(fat::findPath(&volume, {"SUB"}, &entry), 0);
    EXPECT_TRUE(entry.isDirectory());
    // The DOS codes: 2 when just the last component is missing, 3 when an earlier one is missing
    // or is a file.
    EXPECT_EQ(fat::findPath(&volume, {"MIDDLE.DAT"}, &entry), 2);
    EXPECT_EQ(fat::findPath(&volume, {"NOPE", "X"}, &entry), 3);
    EXPECT_EQ(fat::findPath(&volume, {"LAST.TXT", "X"}, &entry), 3);

    // A fragmented file's clusters are not one run (mtools fills holes on FAT12 and FAT16).
    ASSERT_EQ(fat::findPath(&volume, {"FRAG.BIN"}, &entry), 0);
    std::vector<uint32_t> clusters;
    ASSERT_EQ(fat::fileClusters(&volume, entry, &clusters), 0);
    bool split = false;
    // Two neighbours whose numbers do not follow each other are enough to make the file split.
    for (size_t i = 1; i < clusters.size(); ++i) split |= clusters[i] != clusters[i - 1] + 1;
    EXPECT_EQ(split, format.fatBits != 32);
    // Reads at any offset, across cluster and fragment boundaries.
    std::string piece(5000, '\0');
    size_t got = 0;
    // Starts two bytes before the boundary at 8192 and runs to 13190, past the end of the filled
    // hole, which is at 9216 with clusters of 512 or 1024 bytes.
    ASSERT_EQ(fat::readFile(&volume, clusters, entry.size, 8190, piece.data(), piece.size(), &got),
              0);
    EXPECT_EQ(got, piece.size());
    EXPECT_EQ(piece, fragmented.substr(8190, 5000));
    // Just 1000 of the 30000 bytes lie after 29000: a read over the end is shortened and still
    // succeeds.
    ASSERT_EQ(fat::readFile(&volume, clusters, entry.size, 29000, piece.data(), piece.size(), &got),
              0);
    EXPECT_EQ(got, 1000u);

    std::map<std::string, uint32_t> walked;
    // Captures nothing and reaches the map through the context pointer.
    const auto note = [](const std::string& path, const fat::Entry& e, void* context) {
      (*static_cast<std::map<std::string, uint32_t>*>(context))[path] = e.size;
      return true;
    };
    EXPECT_EQ(fat::walkTree(&volume, note, &walked), 0);
    // Five entries in the root, SUB\DEEPER and the file in it; "." and ".." are not reported.
    EXPECT_EQ(walked.size(), 7u);
    EXPECT_EQ(walked["SUB\\DEEPER\\DEEP.DAT"], 700u);
    fat::closeVolume(&volume);
    EXPECT_EQ(readFile(image), before);
  }
}

// The first FAT partition behind an MBR partition table (after a partition of another type).
TEST_F(FatVolume, FindsTheFirstFatPartition) {
  const fs::path partition = folder / "part.img";
  run("mkfs.fat -C -F 16 -n INSIDE " + partition.string() + " 16384");
  run("mtools_skip_check=1 mcopy -i " + partition.string() + " " +
      hostFile("x", "inside").string() + " ::X.TXT");
  // The 2048 sectors before the FAT partition, zero except for the partition table in the first
  // one.
  std::string disk(2048 * 512, '\0');
  put16(&disk, 510, 0xAA55);
  disk[446 + 4] = static_cast<char>(0x83);  // a Linux partition first, which is passed over
  // Table entries are 16 bytes from 446 on: the type at 4, the first sector at 8 and the sector
  // count at 12.
  put32(&disk, 446 + 8, 1);
  put32(&disk, 446 + 12, 100);
  disk[462 + 4] = 0x06;
  put32(&disk, 462 + 8, 2048);
  // The partition was made with 16384 KiB, which is twice as many sectors of 512 bytes.
  put32(&disk, 462 + 12, 16384 * 2);
  // Lands at byte 2048 * 512, just where the second table entry points.
  disk += readFile(partition);
  const fs::path image = folder / "disk.img";
  writeHost(image, disk);
  open(image);
  EXPECT_EQ(volume.fatBits, 16);
  EXPECT_EQ(volume.start, 2048u * 512);
  EXPECT_EQ(volume.label, "INSIDE");
  EXPECT_EQ(fileAt({"X.TXT"}), "inside");
}

// Damaged images, one change each to a good floppy. Either the volume is refused when it is
// opened, or the damaged file or directory fails with a read fault.
class DamagedFloppy : public FatVolume {
 public:
  void SetUp() override {
    FatVolume::SetUp();
    good = folder / "good.img";
    run("mkfs.fat -C " + good.string() + " 1440");
    run("mtools_skip_check=1 mcopy -i " + good.string() + " " +
        hostFile("f", patterned(5000, 7)).string() + " ::FILE.BIN");
    run("mtools_skip_check=1 mmd -i " + good.string() + " ::DIR");
    bytes = readFile(good);
  }

  // FILE.BIN is the first root entry, DIR the second; the root starts at sector 19.
  static constexpr size_t rootAt = 19 * 512;
  // The first FAT follows the boot sector. Two FATs of nine sectors put the root at sector 19, and
  // its 14 sectors put the data at sector 33.
  static constexpr size_t fatAt = 512;
  uint32_t firstClusterOf(size_t entry) const { return get16(bytes, rootAt + 32 * entry + 26); }
  // An entry takes a byte and a half. For cluster 3 the pair is at 512 + 3 + 1 = 516 and its low
  // four bits belong to cluster 2, so 0xFF0 goes in shifted by four; an even cluster keeps the top
  // four bits instead. The second FAT copy stays as it was.
  void setFat12(uint32_t cluster, uint32_t value) {
    const size_t at = fatAt + cluster + cluster / 2;
    uint32_t pair = get16(bytes, at);
    pair = (cluster & 1) != 0 ? (pair & 0x000F) | value << 4 : (pair & 0xF000) | value;
    put16(&bytes, at, pair);
  }

  fs::path good;
  // The image in memory. It is public, like the helpers, because the damage functions reach it
  // through a DamagedFloppy pointer.
  std::string bytes;
};

TEST_F(DamagedFloppy, FailsCleanly) {
  struct Case {
    const char* what;
    std::function<void(DamagedFloppy*)> damage;
    // Whether openVolume should still accept the image, leaving the damage to be met when reading.
    bool opens;
  };
  // The first cases break the boot sector's sizes or cut the image off before the data, so opening
  // can tell. The chain cases need reading: 5000 bytes take ten clusters of 512, so the links
  // after the first have to be followed. 0xFF0 is above the last cluster of the floppy but below
  // the end marks, which start at 0xFF8.
  const Case cases[] = {
      {"bytes per sector 0", [](DamagedFloppy* t) { put16(&t->bytes, 11, 0); }, false},
      {"sectors per cluster 3", [](DamagedFloppy* t) { t->bytes[13] = 3; }, false},
      {"no FAT", [](DamagedFloppy* t) { put16(&t->bytes, 22, 0); }, false},
      {"FATs larger than the disk", [](DamagedFloppy* t) { put16(&t->bytes, 22, 3000); }, false},
      {"cut off in the FAT", [](DamagedFloppy* t) { t->bytes.resize(2000); }, false},
      {"only a boot sector", [](DamagedFloppy* t) { t->bytes.resize(512); }, false},
      {"random bytes", [](DamagedFloppy* t) { t->bytes = patterned(1474560, 9); }, false},
      {"chain loops",
       [](DamagedFloppy* t) {
         const uint32_t c = t->firstClusterOf(0);
         t->setFat12(c + 1, c);
       },
       true},
      {"chain leads past the FAT",
       [](DamagedFloppy* t) { t->setFat12(t->firstClusterOf(0), 0xFF0); }, true},
      {"chain ends before the size",
       [](DamagedFloppy* t) { t->setFat12(t->firstClusterOf(0) + 2, 0xFFF); }, true},
      {"chain through a free cluster",
       [](DamagedFloppy* t) { t->setFat12(t->firstClusterOf(0), 0); }, true},
      {"file starts past the disk", [](DamagedFloppy* t) { put16(&t->bytes, rootAt + 26, 4000); },
       true},
      {"size past the disk", [](DamagedFloppy* t) { put32(&t->bytes, rootAt + 28, 0xFFFFFFFF); },
       true},
      {"cut off in the data", [](DamagedFloppy* t) { t->bytes.resize(40 * 512); }, true},
      {"directory chain loops",
       [](DamagedFloppy* t) {
         // No end mark in its cluster, so that the walk has to follow the chain.
         const uint32_t c = t->firstClusterOf(1);
         // Cluster 2 is at sector 33, hence the minus 2. The fill has no zero first byte, which
         // would end the listing.
         t->bytes.replace((33 + c - 2) * 512, 512, std::string(512, 'X'));
         t->setFat12(c, c);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts again from the good image, so the cases do not add up.
    bytes = readFile(good);
    c.damage(this);
    const fs::path image = folder / "bad.img";
    writeHost(image, bytes);
    std::string why;
    fat::Volume bad;
    const bool opened = fat::openVolume(image, &bad, &why);
    EXPECT_EQ(opened, c.opens) << why;
    if (!opened) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    fat::Entry file;
    std::string content;
    fat::Entry directory;
    std::vector<fat::Entry> entries;
    // A lookup that fails counts as a read fault too, so it does not matter which step meets the
    // damage.
    const uint16_t fileResult = fat::findPath(&bad, {"FILE.BIN"}, &file) == 0
                                    ? fat::readWholeFile(&bad, file, &content)
                                    : fat::errorReadFault;
    const uint16_t directoryResult = fat::findPath(&bad, {"DIR"}, &directory) == 0
                                         ? fat::listDirectory(&bad, directory, &entries)
                                         : fat::errorReadFault;
    // One fault is enough, since most changes touch either the file or the directory but not both.
    EXPECT_TRUE(fileResult == fat::errorReadFault || directoryResult == fat::errorReadFault);
    fat::closeVolume(&bad);
  }
}

// A directory that holds itself, or the root, is walked once.
TEST_F(DamagedFloppy, WalksADirectoryThatHoldsItselfOnce) {
  const uint32_t dir = firstClusterOf(1);
  const size_t dirAt = (33 + dir - 2) * 512;
  // DIR's "." entry made into a live entry named SELF, and ".." into one named UP (the root).
  bytes.replace(dirAt, 11, "SELF       ");
  // Only the 11 name bytes change, padded with spaces to 8 + 3. The cluster fields stay, so SELF
  // leads to DIR and UP to the root.
  bytes.replace(dirAt + 32, 11, "UP         ");
  const fs::path image = folder / "self.img";
  writeHost(image, bytes);
  open(image);
  std::vector<std::string> paths;
  const auto note = [](const std::string& path, const fat::Entry&, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(path);
    return true;
  };
  EXPECT_EQ(fat::walkTree(&volume, note, &paths), 0);
  // SELF and UP are reported but not entered again, or the walk would have no end.
  EXPECT_EQ(paths, (std::vector<std::string>{"FILE.BIN", "DIR", "DIR\\SELF", "DIR\\UP"}));
  fat::Entry entry;
  // A lookup may pass through the loop, because the number of components limits it.
  EXPECT_EQ(fat::findPath(&volume, {"DIR", "SELF", "SELF", "UP", "FILE.BIN"}, &entry), 0);
}

// Each refusal also has to leave the volume in a state that the next open and TearDown can take.
TEST_F(FatVolume, RefusesWhatIsNoImage) {
  std::string why;
  EXPECT_FALSE(fat::openVolume(folder / "missing.img", &volume, &why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
  writeHost(folder / "empty.img", "");
  EXPECT_FALSE(fat::openVolume(folder / "empty.img", &volume, &why));
  EXPECT_EQ(why, "is empty");
  EXPECT_FALSE(fat::openVolume(folder, &volume, &why));
  EXPECT_FALSE(fat::openVolume("/dev/null", &volume, &why));
  EXPECT_EQ(why, "is neither a folder nor a FAT image");
}

}  // namespace
