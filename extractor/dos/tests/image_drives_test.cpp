// Drives mapped to FAT images made by mkfs.fat and mtools: every DOS function that reads works
// on them as on a folder, and every call that would write fails with 5, the image unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "dos.h"
#include "drives.h"
#include "host_files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

using testSupport::readFile;

// Gives every test a fresh FAT image as drive A:, holding a read-only README.TXT, and in SUB the
// 70000-byte BIG.BIN and a file with a long name. The drive fixture's folder stays as C:, so tests
// can set the two kinds of drive side by side.
class ImageDrive : public dosTest::DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    image = scratch + "/disk.img";
    // More than 65535 bytes, so the size needs more than 16 bits and reading takes several calls.
    content.resize(70000);
    // The i / 251 term shifts the pattern: i * 7 alone repeats every 256 bytes, which would make
    // all 512-byte sectors alike. Byte 0 is 0 and byte 512 is 3584 + 2, which is 2 in a char, so a
    // misplaced sector shows.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
    writeHostFile("big.bin", content);
    writeHostFile("small.txt", "small\r\n");
    const std::string mtools = "mtools_skip_check=1 ";
    // The order matters: SUB must exist before files are copied into it, and README.TXT before its
    // attribute is set.
    const std::string steps[] = {
        "mkfs.fat -C -n BRONTEL " + image + " 1440",
        mtools + "mcopy -i " + image + " " + hostPath("small.txt") + " ::README.TXT",
        mtools + "mmd -i " + image + " ::SUB",
        mtools + "mcopy -i " + image + " " + hostPath("big.bin") + " ::SUB/BIG.BIN",
        mtools + "mcopy -i " + image + " " + hostPath("small.txt") + " '::SUB/Long name.text'",
        mtools + "mattrib -i " + image + " +r ::README.TXT",
    };
    for (const std::string& step : steps) {
      ASSERT_EQ(std::system((step + " >/dev/null 2>&1").c_str()), 0) << step;
    }
    before = readFile(image);
    setenv("DOS_DRIVE_A", image.c_str(), 1);
    startProgram();
  }

  // Reads 5000 bytes a call until a call succeeds with 0 bytes, the sign of the end: BIG.BIN takes
  // 14 full reads and an empty one.
  std::string readWhole(const char* path) {
    uint16_t handle = 0;
    EXPECT_EQ(dos::dosOpenFile(path, 0, &handle), 0) << path;
    std::string bytes;
    char buffer[5000];
    uint16_t got = 0;
    while (dos::dosReadFile(handle, buffer, sizeof buffer, &got) == 0 && got > 0) {
      bytes.append(buffer, got);
    }
    EXPECT_EQ(dos::dosCloseFile(handle), 0);
    return bytes;
  }

  // The found name stands as a zero-terminated string at offset 30 of the transfer area, so it
  // must be read before another search overwrites it.
  std::string foundName() {
    return reinterpret_cast<const char*>(dos::dosGetDiskTransferArea() + 30);
  }

  std::string image;
  std::string content;
  std::string before;
};

TEST_F(ImageDrive, ReadsFilesByAnySpellingOfTheirPath) {
  EXPECT_EQ(readWhole("A:\\README.TXT"), "small\r\n");
  EXPECT_EQ(readWhole("a:/sub/big.bin"), content);
  EXPECT_EQ(readWhole("A:\\SUB\\..\\SUB\\.\\BIG.BIN"), content);
  // The short name made for "Long name.text": the space dropped, six letters and ~1, the extension
  // cut to three.
  EXPECT_EQ(readWhole("A:\\SUB\\LONGNA~1.TEX"), "small\r\n");
  uint16_t handle = 0;
  // A missing last name and a missing folder on the way give different errors; ".." above the root
  // counts as the latter.
  EXPECT_EQ(dos::dosOpenFile("A:\\NOPE.TXT", 0, &handle), dos::errorFileNotFound);
  EXPECT_EQ(dos::dosOpenFile("A:\\NOPE\\X.TXT", 0, &handle), dos::errorPathNotFound);
  EXPECT_EQ(dos::dosOpenFile("A:\\..\\X.TXT", 0, &handle), dos::errorPathNotFound);
  EXPECT_EQ(dos::dosOpenFile("A:\\SUB", 0, &handle), dos::errorAccessDenied);
  EXPECT_EQ(dos::dosOpenFile("B:\\X", 0, &handle), dos::errorInvalidDrive);
}

TEST_F(ImageDrive, SeeksAndReadsAcrossClusters) {
  uint16_t handle = 0;
  ASSERT_EQ(dos::dosOpenFile("A:\\SUB\\BIG.BIN", 0, &handle), 0);
  uint32_t position = 0;
  char buffer[3000];
  uint16_t got = 0;
  ASSERT_EQ(dos::dosMoveFilePointer(handle, dos::seekFromStart, 1000, &position), 0);
  ASSERT_EQ(dos::dosReadFile(handle, buffer, 100, &got), 0);
  EXPECT_EQ(std::string(buffer, got), content.substr(1000, 100));
  // The read left the pointer at 1100, so 600 back is 500.
  ASSERT_EQ(dos::dosMoveFilePointer(handle, dos::seekFromCurrent, -600, &position), 0);
  EXPECT_EQ(position, 500u);
  ASSERT_EQ(dos::dosReadFile(handle, buffer, 3000, &got), 0);
  EXPECT_EQ(std::string(buffer, got), content.substr(500, 3000));
  ASSERT_EQ(dos::dosMoveFilePointer(handle, dos::seekFromEnd, -10, &position), 0);
  EXPECT_EQ(position, content.size() - 10);
  // Only 10 bytes remain, so the read is short; the next one, at the end, succeeds with 0.
  ASSERT_EQ(dos::dosReadFile(handle, buffer, 3000, &got), 0);
  EXPECT_EQ(got, 10);
  ASSERT_EQ(dos::dosReadFile(handle, buffer, 3000, &got), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(dos::dosMoveFilePointer(handle, dos::seekFromCurrent, -80000, &position),
            dos::errorInvalidFunction);
  EXPECT_EQ(dos::dosCloseFile(handle), 0);
}

TEST_F(ImageDrive, FindsNamesAttributesAndDirectories) {
  struct Case {
    const char* path;
    uint16_t mask;
    uint16_t result;
    const char* name;
  };
  // The mask admits entries with the read-only (01) or directory (10) attribute, which a search
  // otherwise passes over; the archive bit needs none, so BIG.BIN is found with 0. A pattern that
  // matches nothing gives no more files, a plain name file not found.
  const Case cases[] = {
      {"A:\\*.*", 0x00, dos::errorNoMoreFiles, ""},  // README.TXT is read-only
      {"A:\\*.*", 0x01, 0, "README.TXT"},
      {"A:\\*.*", 0x10, 0, "SUB"},
      {"A:\\readme.txt", 0x01, 0, "README.TXT"},
      {"A:\\SUB\\*.BIN", 0x00, 0, "BIG.BIN"},
      {"A:\\SUB\\L*", 0x00, 0, "LONGNA~1.TEX"},
      {"A:\\SUB\\NONE", 0x00, dos::errorFileNotFound, ""},
      {"A:\\NONE\\*.*", 0x00, dos::errorPathNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(dos::dosFindFirst(c.path, c.mask), c.result);
    if (c.result == 0) {
      EXPECT_EQ(foundName(), c.name);
    }
  }
  ASSERT_EQ(dos::dosFindFirst("A:\\SUB\\BIG.BIN", 0), 0);
  const uint8_t* area = dos::dosGetDiskTransferArea();
  EXPECT_EQ(area[21], dos::attributeArchive);
  // 70000 is hex 11170, stored low byte first as 70 11 01; two bytes alone would give 4464.
  EXPECT_EQ(area[26] | area[27] << 8 | area[28] << 16, 70000);
  uint16_t attributes = 0;
  EXPECT_EQ(dos::dosGetFileAttributes("A:\\README.TXT", &attributes), 0);
  EXPECT_EQ(attributes, dos::attributeReadOnly | dos::attributeArchive);
  EXPECT_EQ(dos::dosGetFileAttributes("A:\\SUB", &attributes), 0);
  EXPECT_EQ(attributes, dos::attributeDirectory);
  std::string label;
  EXPECT_TRUE(dos::dosImageVolumeLabel('a', &label));
  EXPECT_EQ(label, "BRONTEL");
}

// CD onto the image makes it the current drive; relative paths and "\" then read on it, and
// X:NAME reads in the image's current directory from anywhere.
TEST_F(ImageDrive, KeepsACurrentDirectoryOfItsOwn) {
  ASSERT_EQ(dos::dosSetCurrentDirectory("a:/sub"), 0);
  EXPECT_EQ(dos::dosCurrentImageDrive(), 'A');
  EXPECT_EQ(readWhole("BIG.BIN"), content);
  EXPECT_EQ(readWhole("..\\README.TXT"), "small\r\n");
  EXPECT_EQ(readWhole("\\README.TXT"), "small\r\n");
  // Failed changes, to a file or a missing folder, must leave A:\SUB current, as checked below.
  EXPECT_EQ(dos::dosSetCurrentDirectory("A:\\README.TXT"), dos::errorPathNotFound);
  EXPECT_EQ(dos::dosSetCurrentDirectory("A:\\NOPE"), dos::errorPathNotFound);
  std::string current;
  EXPECT_TRUE(dos::dosImageCurrentDirectory('A', &current));
  EXPECT_EQ(current, "A:\\SUB");
  // The variable hands the directory on to a started program, and goes once a folder drive is
  // current again.
  EXPECT_STREQ(getenv("ZANTOR_DOS_CURRENT"), "A:\\SUB");

  // A program started from here begins where its parent left it.
  startProgram();
  EXPECT_EQ(dos::dosCurrentImageDrive(), 'A');
  EXPECT_EQ(readWhole("BIG.BIN"), content);

  ASSERT_EQ(dos::dosSetCurrentDirectory("C:\\"), 0);
  EXPECT_EQ(dos::dosCurrentImageDrive(), 0);
  EXPECT_EQ(getenv("ZANTOR_DOS_CURRENT"), nullptr);
  // A: keeps SUB as its directory though C: is current.
  EXPECT_EQ(readWhole("A:BIG.BIN"), content);
  writeHostFile("HERE.TXT", "on c");
  EXPECT_EQ(readWhole("HERE.TXT"), "on c");
}

TEST_F(ImageDrive, EveryWriteFailsAndTheImageStaysAsItWas) {
  uint16_t handle = 0;
  char path[176];
  EXPECT_EQ(dos::dosCreateFile("A:\\NEW.TXT", 0, &handle), dos::errorAccessDenied);
  EXPECT_EQ(dos::dosCreateFile("A:\\README.TXT", 0, &handle), dos::errorAccessDenied);
  EXPECT_EQ(dos::dosCreateTemporaryFile("A:\\", path, &handle), dos::errorAccessDenied);
  EXPECT_EQ(dos::dosOpenFile("A:\\README.TXT", 1, &handle), dos::errorAccessDenied);
  // BIG.BIN is not read-only, so this refusal comes from the drive and not from the file's
  // attribute.
  EXPECT_EQ(dos::dosOpenFile("A:\\SUB\\BIG.BIN", 2, &handle), dos::errorAccessDenied);
  // A missing file is reported as missing even when opened for writing.
  EXPECT_EQ(dos::dosOpenFile("A:\\NOPE.TXT", 2, &handle), dos::errorFileNotFound);
  EXPECT_EQ(dos::dosDeleteFile("A:\\README.TXT"), dos::errorAccessDenied);
  EXPECT_EQ(dos::dosRenameFile("A:\\README.TXT", "A:\\OTHER.TXT"), dos::errorAccessDenied);
  writeHostFile("MINE.TXT", "mine");
  EXPECT_EQ(dos::dosRenameFile("C:\\MINE.TXT", "A:\\MINE.TXT"), dos::errorAccessDenied);
  EXPECT_TRUE(hostExists("MINE.TXT"));
  EXPECT_EQ(dos::dosMakeDirectory("A:\\NEWDIR"), dos::errorAccessDenied);
  ASSERT_EQ(dos::dosOpenFile("A:\\README.TXT", 0, &handle), 0);
  uint16_t written = 0;
  EXPECT_EQ(dos::dosWriteFile(handle, "x", 1, &written), dos::errorAccessDenied);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(dos::dosSetFileDateTime(handle, 0x5A21, 0x6000), dos::errorAccessDenied);
  EXPECT_EQ(dos::dosCloseFile(handle), 0);
  std::string hostPath;
  EXPECT_EQ(dos::dosPathToHostPath("A:\\README.TXT", &hostPath), dos::errorAccessDenied);
  EXPECT_EQ(readFile(image), before);
}

TEST_F(ImageDrive, HandlesRunOutLikeFileHandles) {
  std::vector<uint16_t> handles;
  uint16_t handle = 0;
  uint16_t result = 0;
  while ((result = dos::dosOpenFile("A:\\README.TXT", 0, &handle)) == 0) handles.push_back(handle);
  EXPECT_EQ(result, dos::errorTooManyOpenFiles);
  EXPECT_EQ(handles.size(), 35u);
  // Closing must give the handles back, or the read below would fail for want of one.
  for (const uint16_t h : handles) EXPECT_EQ(dos::dosCloseFile(h), 0);
  EXPECT_EQ(readWhole("A:\\README.TXT"), "small\r\n");
}

}  // namespace
