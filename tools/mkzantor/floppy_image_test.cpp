// Floppy images as the writer makes them, checked with the tools people use on FAT images
// (dosfstools' fsck.fat, mtools' mdir, mcopy and minfo), our own reader only beside them; and
// mkzantor disks --disk-images end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fat_volume.h"
#include "floppy_image.h"
#include "sfx_harness.h"

namespace {

using archive::Bytes;

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// dosfstools installs into sbin, mtools into bin.
std::string toolPath(const std::string& name) {
  // The first folder holding the name as an executable wins, so a tool present in both /usr/sbin
  // and /usr/bin is taken from /usr/sbin. A plain file without execute permission is passed over.
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string path = folder + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  // A tool found in none of the folders goes on as its bare name. Nothing fails here; the trouble
  // shows in the Outcome of the run that uses it.
  return name;
}

// Each test gets its own drive and works only below its root. tool runs the disk tools and
// mkzantor the program under test, both as child processes started in that folder, and host turns
// a plain name into the full path that they are given.
class FloppyImage : public testing::Test {
 protected:
  sfx::Outcome tool(const std::string& name, std::vector<std::string> arguments) {
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.workingDirectory = drive.root;
    return sfx::runProgram(toolPath(name), drive, r);
  }
  // fileSizeLimit as a shell's ulimit -f sets it (SIGXFSZ at its default).
  sfx::Outcome mkzantor(std::vector<std::string> arguments, long fileSizeLimit = -1) {
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.workingDirectory = drive.root;
    r.fileSizeLimit = fileSizeLimit;
    // With the signal at its default action, a program that does nothing about it dies at the
    // limit instead of seeing write fail. The tests that set a limit expect an ordinary exit code
    // and message.
    r.fileSizeSignal = true;
    return sfx::runProgram(sfx::mkzantorPath(), drive, r);
  }
  std::string host(const std::string& name) { return drive.root + "/" + name; }

  // What the tools find on an image: fsck.fat clean, mdir naming the label and every file,
  // mcopy giving back every file's bytes.
  void expectReadableByTheTools(const std::string& image, const std::string& label,
                                const std::vector<floppy::RootFile>& files) {
    // The -n keeps fsck.fat from writing, so it cannot repair the image before mdir and mcopy look
    // at it. It exits with something other than 0 when it finds errors.
    const sfx::Outcome checked = tool("fsck.fat", {"-n", image});
    EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
    // To mtools "::" is the root of the image given with -i. The drive letter is then the colon
    // itself, which is why the heading below reads "drive : is".
    const sfx::Outcome listed = tool("mdir", {"-i", image, "::"});
    EXPECT_EQ(listed.exitCode, 0) << listed.errors;
    EXPECT_TRUE(contains(listed.output, "Volume in drive : is " + label)) << listed.output;
    for (const floppy::RootFile& file : files) {
      // DOS names hold at most one dot, so the first one splits the name. Without a dot, substr(0,
      // npos) is the whole name and the extension stays empty, as for EMPTY.
      const size_t dot = file.name.find('.');
      const std::string base = file.name.substr(0, dot);
      const std::string extension = dot == std::string::npos ? "" : file.name.substr(dot + 1);
      // mdir's columns: the name padded to 8, the extension, the size.
      const std::string line = base + std::string(9 - base.size(), ' ') + extension;
      EXPECT_TRUE(contains(listed.output, line)) << file.name << "\n" << listed.output;
      const std::string copy = host("copied");
      // Every file is copied to the same host name. Removing the last copy first makes sure that
      // the bytes compared below come from this mcopy and not from the file before.
      std::filesystem::remove(copy);
      const sfx::Outcome copied = tool("mcopy", {"-n", "-i", image, "::" + file.name, copy});
      // A failed ASSERT returns from this helper only: the remaining files are skipped, but the
      // calling test goes on.
      ASSERT_EQ(copied.exitCode, 0) << copied.errors;
      EXPECT_EQ(sfx::readHostFile(copy), file.contents) << file.name;
    }
  }
  sfx::TempDrive drive;
};

floppy::RootFile rootFile(const std::string& name, Bytes contents) {
  // The date packs years since 1980, month and day in 7, 4 and 5 bits: 0x1E67 is 15, 3 and 7. The
  // time packs hours, minutes and half seconds in 5, 6 and 5 bits: 0x4D29 is 9, 41 and 9, so 18
  // seconds.
  return {name, std::move(contents), 0x1E67, 0x4D29};  // 7 March 1995, 09:41:18
}

// Each case is built in memory, written to case.img and then read twice: by the outside tools and
// by fat::Volume. A mistake shared by the writer and our own reader would still be caught by the
// tools.
TEST_F(FloppyImage, ToolsReadWhatTheWriterLaysOut) {
  struct Case {
    const char* what;
    const char* label;
    std::vector<floppy::RootFile> files;
  };
  // Clusters are 512 bytes, so EXACT.BIN fills one to the last byte, ONEMORE.BIN needs a second
  // for a single byte, and EMPTY takes none. FULL.DAT takes all 2847 data clusters, the largest
  // content that can be accepted.
  const Case cases[] = {
      {"one file", "DISK1", {rootFile("1ZANTOR.DAT", sfx::patternBytes(300000, 1))}},
      {"cluster edges, an empty file, no extension",
       "GAME DISK 2",
       {rootFile("EXACT.BIN", sfx::patternBytes(512, 2)), rootFile("EMPTY", {}),
        rootFile("ONEMORE.BIN", sfx::patternBytes(513, 3)), rootFile("A.B", sfx::textBytes("x"))}},
      {"the whole data area",
       "FULL",
       {rootFile("FULL.DAT", sfx::patternBytes(floppy::bytesFree, 4))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image;
    std::string why;
    ASSERT_TRUE(floppy::buildImage(c.label, c.files, &image, &why)) << why;
    // The image has the full 1,474,560 bytes however little the files take.
    ASSERT_EQ(image.size(), floppy::imageSize);
    sfx::writeHostFile(host("case.img"), image);
    expectReadableByTheTools(host("case.img"), c.label, c.files);
    // The project's own reader, as the launcher uses it, sees the same.
    fat::Volume volume;
    ASSERT_TRUE(fat::openVolume(host("case.img"), &volume, &why)) << why;
    EXPECT_EQ(volume.fatBits, 12);
    EXPECT_EQ(volume.label, c.label);
    for (const floppy::RootFile& file : c.files) {
      fat::Entry entry;
      std::string bytes;
      // Zero means success for findEntry and readWholeFile. The search starts at the root entry,
      // where the writer puts every file.
      ASSERT_EQ(fat::findEntry(&volume, fat::rootEntry(), file.name, &entry), 0) << file.name;
      EXPECT_EQ(entry.date, file.date);
      EXPECT_EQ(entry.time, file.time);
      ASSERT_EQ(fat::readWholeFile(&volume, entry, &bytes), 0);
      EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), file.contents);
    }
    fat::closeVolume(&volume);
  }
  // The geometry of a 1.44 MB floppy, as mtools reads it from the boot sector.
  const sfx::Outcome info = tool("minfo", {"-i", host("case.img"), "::"});
  EXPECT_EQ(info.exitCode, 0) << info.errors;
  // case.img still holds the last case here, so the label expected is FULL, padded with spaces to
  // the 11 characters of the boot sector's field. A new last case in the table above would need
  // its label here.
  for (const char* figure :
       {"sector size: 512 bytes", "cluster size: 1 sectors", "reserved (boot) sectors: 1",
        "fats: 2", "max available root directory slots: 224", "small size: 2880 sectors",
        "media descriptor byte: 0xf0", "sectors per fat: 9", "sectors per track: 18", "heads: 2",
        "dos4=0x29", "disk type=\"FAT12   \"", "label=\"FULL       \""})
    EXPECT_TRUE(contains(info.output, figure)) << figure << "\n" << info.output;
}

TEST_F(FloppyImage, SameInputSameBytesAndTheSerialFollowsTheContents) {
  const std::vector<floppy::RootFile> files = {rootFile("A.DAT", sfx::patternBytes(5000, 5))};
  Bytes first, second, changed;
  std::string why;
  ASSERT_TRUE(floppy::buildImage("DISK1", files, &first, &why));
  ASSERT_TRUE(floppy::buildImage("DISK1", files, &second, &why));
  EXPECT_EQ(first, second);
  std::vector<floppy::RootFile> other = files;
  // One bit of the last of the 5000 bytes changes; label, name, size, date and time stay the same.
  // Only a serial number drawn from the contents can differ between the two images.
  other[0].contents[4999] ^= 1;
  ASSERT_TRUE(floppy::buildImage("DISK1", other, &changed, &why));
  const auto serial = [](const Bytes& image) {
    // The volume serial number is the four bytes at offset 27h of the boot sector, so the range
    // ends before 2Bh.
    return Bytes(image.begin() + 0x27, image.begin() + 0x2B);
  };
  EXPECT_NE(serial(first), serial(changed));
  EXPECT_NE(serial(first), Bytes(4, 0));
  // The name's first byte E5h would read as a deleted entry: DOS stores it as 05h.
  Bytes sigma;
  ASSERT_TRUE(floppy::buildImage("DISK1",
                                 {rootFile("\xE5"
                                           "X.DAT",
                                           {1})},
                                 &sigma, &why))
      << why;
  // The root directory starts at sector 19, after the boot sector and two FATs of 9 sectors. Its
  // first 32 bytes are the label's entry, so byte 19 * 512 + 32 = 9760 is the first character of
  // the first file's name.
  EXPECT_EQ(sigma[19 * 512 + 32], 0x05);
}

TEST_F(FloppyImage, RefusedWithTheReason) {
  std::vector<floppy::RootFile> tooMany;
  // The files are empty and need no clusters, so only their count can be the reason for the
  // refusal: 224 files and the label would need 225 root entries.
  for (int i = 0; i < 224; ++i) tooMany.push_back(rootFile("F" + std::to_string(i), {}));
  struct Case {
    const char* label;
    std::vector<floppy::RootFile> files;
    const char* why;
  };
  // The sizes in the messages are whole clusters, not the sum of the bytes. One byte over the
  // limit needs 2848 clusters, 1,458,176 bytes; 800,000 and 700,000 bytes need 1563 and 1368
  // clusters, together 1,500,672 bytes.
  const Case cases[] = {
      {"DISK1",
       {rootFile("BIG.DAT", Bytes(floppy::bytesFree + 1))},
       "the files need 1,458,176 bytes, the floppy has 1,457,664 free"},
      {"DISK1",
       {rootFile("A.DAT", Bytes(800000)), rootFile("B.DAT", Bytes(700000))},
       "the files need 1,500,672 bytes, the floppy has 1,457,664 free"},
      {"DISK1", tooMany, "224 files, the root directory holds 223 beside the label"},
      {"TWELVE CHARS", {}, "the label \"TWELVE CHARS\" is not 1 to 11 characters long"},
      {"", {}, "the label \"\" is not 1 to 11 characters long"},
      {"disk1", {}, "holds a lower-case letter"},
      {"DISK.1", {}, "holds a character that a label cannot hold"},
      {"DISK1",
       {rootFile("A.DAT", {}), rootFile("A.DAT", {})},
       "\"A.DAT\" is the name of two files"},
      {"DISK1", {rootFile("TOOLONGNAME.DAT", {})}, "\"TOOLONGNAME.DAT\""},
  };
  for (const Case& c : cases) {
    // The single byte 7 stands in the image beforehand, so the check at the end of the loop shows
    // that a refusal neither clears the caller's image nor fills part of it.
    Bytes image = {7};
    std::string why;
    EXPECT_FALSE(floppy::buildImage(c.label, c.files, &image, &why)) << c.why;
    EXPECT_TRUE(contains(why, c.why)) << why;
    EXPECT_EQ(image, Bytes{7});
  }
}

// The DOS form, as the original floppies hold it: its program is small in every build, where the
// Linux extractor image of a sanitizer build alone outgrows a floppy.
TEST_F(FloppyImage, DisksAsFloppyImages) {
  std::filesystem::create_directories(host("game"));
  // The five files differ in size (40,000 to 44,000 bytes), pattern and day (7 to 11 March).
  for (int i = 0; i < 5; ++i)
    sfx::writeDatedHostFile(host("game/file" + std::to_string(i) + ".bin"),
                            sfx::patternBytes(40000 + 1000 * i, 30 + i), 1995, 3, 7 + i, 9, 41, 18);
  // The same command runs twice into different folders, so that the images can be compared byte by
  // byte below: neither the clock nor the output folder may leave a trace in them.
  for (const char* out : {"images", "again"}) {
    const sfx::Outcome made =
        mkzantor({"disks", "--disk-images", "--dos", "--method", "2", host("game"), host(out)});
    ASSERT_EQ(made.exitCode, 0) << made.output << made.errors;
    EXPECT_EQ(sfx::folderNames(host(out)),
              (std::vector<std::string>{"DISK1.IMG", "DISK2.IMG", "DISK3.IMG"}));
  }
  // The names gather over all three disks in disk order. The comparison after the loop then shows
  // that no member is missing, listed twice or out of order.
  std::vector<std::string> names;
  for (int disk = 1; disk <= 3; ++disk) {
    const std::string image = host("images/DISK" + std::to_string(disk) + ".IMG");
    const std::string diskFile = std::to_string(disk) + "ZANTOR.DAT";
    EXPECT_EQ(sfx::readHostFile(image),
              sfx::readHostFile(host("again/DISK" + std::to_string(disk) + ".IMG")));
    EXPECT_EQ(tool("fsck.fat", {"-n", image}).exitCode, 0);
    const sfx::Outcome listed = tool("mdir", {"-i", image, "::"});
    EXPECT_TRUE(contains(listed.output, "Volume in drive : is DISK" + std::to_string(disk)))
        << listed.output;
    EXPECT_TRUE(contains(listed.output, std::to_string(disk) + "ZANTOR  DAT")) << listed.output;
    const std::string copy = host(diskFile);
    ASSERT_EQ(tool("mcopy", {"-n", "-i", image, "::" + diskFile, copy}).exitCode, 0);
    // The disk file on the image is a whole disk: it lists, and its members test intact.
    const sfx::Outcome tested = mkzantor({"test", copy});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    const sfx::Outcome json = mkzantor({"list", "--json", copy});
    // A small scan instead of a JSON parser: the text searched for is 8 characters long, so at
    // moves to the value's first character, and the value runs to the next quote. The key ownName
    // does not match, as the quote must stand right before name.
    for (size_t at = 0; (at = json.output.find("\"name\":\"", at)) != std::string::npos;) {
      at += 8;
      names.push_back(json.output.substr(at, json.output.find('"', at) - at));
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"FILE0.BIN", "FILE1.BIN", "FILE2.BIN", "FILE3.BIN",
                                             "FILE4.BIN"}));
  // A write that fails (here a file size limit) leaves the old image and no part of a new one.
  std::filesystem::create_directories(host("limited"));
  sfx::writeHostFile(host("limited/DISK1.IMG"), "an old image");
  const sfx::Outcome limited =
      mkzantor({"disks", "--disk-images", "--dos", host("game"), host("limited")}, 100000);
  // The limit of 100,000 bytes is far below an image's 1,474,560, so the write fails partway.
  EXPECT_EQ(limited.exitCode, 2);
  EXPECT_TRUE(
      contains(limited.errors, "cannot write " + host("limited/DISK1.IMG") + ": File too large"))
      << limited.errors;
  // A part of a new image left under some other name would show here as a second entry.
  EXPECT_EQ(sfx::folderNames(host("limited")), std::vector<std::string>{"DISK1.IMG"});
  EXPECT_EQ(sfx::readHostFile(host("limited/DISK1.IMG")), sfx::textBytes("an old image"));
}

TEST_F(FloppyImage, DisksThatDoNotFitAFloppyWriteNothing) {
  std::filesystem::create_directories(host("game"));
  // The file alone would just fill a floppy's data area. What a disk file holds besides its
  // member's data takes it over the limit.
  sfx::writeHostFile(host("game/big.bin"), sfx::patternBytes(floppy::bytesFree, 9));
  std::filesystem::create_directories(host("kept"));
  sfx::writeHostFile(host("kept/DISK1.IMG"), "an old image");
  struct Case {
    std::vector<std::string> options;
    const char* said;
  };
  // The second size is exactly the data area, so the option itself is accepted and the split
  // fails. 1440K is 1440 * 1024 = 1,474,560 bytes, the whole image including its FATs and root
  // directory, and is refused as an option.
  const Case cases[] = {
      // The even split puts the one file on disk 2, whose disk file then outgrows the floppy.
      {{}, "DISK2.IMG: 2ZANTOR.DAT does not fit: the files need "},
      {{"--disk-size", "1457664"}, "do not fit on three disks of 1457664 bytes"},
      {{"--disk-size", "1440K"},
       "--disk-size 1474560 is more than a 1.44 MB floppy holds beside its file system: with "
       "--disk-images at most 1457664 bytes"},
  };
  for (const Case& c : cases) {
    // The folder new does not exist beforehand and kept holds an old image. A refusal must neither
    // create the first nor touch the second.
    for (const char* out : {"new", "kept"}) {
      std::vector<std::string> arguments = {"disks", "--disk-images", "--dos", "--method", "2"};
      arguments.insert(arguments.end(), c.options.begin(), c.options.end());
      arguments.push_back(host("game"));
      arguments.push_back(host(out));
      const sfx::Outcome refused = mkzantor(arguments);
      EXPECT_EQ(refused.exitCode, 2);
      EXPECT_TRUE(contains(refused.errors, c.said)) << refused.errors;
    }
    // Checked after each case, so a folder left by one case cannot be blamed on the next.
    EXPECT_FALSE(std::filesystem::exists(host("new")));
    EXPECT_EQ(sfx::folderNames(host("kept")), std::vector<std::string>{"DISK1.IMG"});
    EXPECT_EQ(sfx::readHostFile(host("kept/DISK1.IMG")), sfx::textBytes("an old image"));
  }
}

}  // namespace
