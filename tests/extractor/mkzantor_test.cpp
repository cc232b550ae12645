// mkzantor end to end: the files it builds, their layout and fields, and its usage.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "sfx_harness.h"

namespace {

using archive::Bytes;

// GoogleTest builds a new fixture for each test, so every test gets its own TempDrive and leaves
// no files for the next one.
class Mkzantor : public testing::Test {
 protected:
  // Runs the tool from the drive root, outside C:. host() returns absolute paths, so the files
  // named with it do not depend on that directory.
  sfx::Outcome mkzantor(std::vector<std::string> arguments) {
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.workingDirectory = drive.root;
    return sfx::runProgram(sfx::mkzantorPath(), drive, r);
  }
  sfx::Outcome extract(const std::string& program, std::vector<std::string> arguments) {
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.workingDirectory = drive.c;
    return sfx::runProgram(program, drive, r);
  }
  std::string host(const std::string& name) { return drive.root + "/" + name; }
  // A host file with a modification time on an even second, in local time.
  long writeDated(const std::string& name, const Bytes& bytes, int day) {
    return sfx::writeDatedHostFile(host(name), bytes, 1994, 6, day, 13, 37, 42);
  }
  sfx::TempDrive drive;
};

TEST_F(Mkzantor, BuiltFileExtractsWithTheHostTimesAndStaysAProgram) {
  const Bytes data = sfx::patternBytes(70000, 9);
  const long textTime = writeDated("readme.txt", sfx::textBytes("read me\r\n"), 3);
  const long dataTime = writeDated("data.bin", data, 4);
  const std::string output = drive.c + "/GAME.EXE";
  // "=LEVEL1.DAT" gives data.bin another name in the archive; readme.txt gets none and is expected
  // as README.TXT.
  const sfx::Outcome made =
      mkzantor({"--method", "2", output, host("readme.txt"), host("data.bin") + "=LEVEL1.DAT"});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  struct stat status {};
  ASSERT_EQ(::stat(output.c_str(), &status), 0);
  // The owner's execute bit matters because extract() hands this path straight to execv.
  EXPECT_NE(status.st_mode & S_IXUSR, 0u);

  const sfx::Outcome outcome = extract(output, {"C:\\OUT"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
  // The bar has ten cells. The small member fills it in one step; the 70000 bytes are expected to
  // take two, 4 cells and then 6, before ten backspaces lead back to its start.
  EXPECT_EQ(outcome.output, sfx::cleanMember("C:\\OUT\\README.TXT") +
                                sfx::expanding("C:\\OUT\\LEVEL1.DAT") + sfx::cells(4) +
                                sfx::cells(6) + sfx::backspaces(10) + "Finished. \r\n");
  EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/README.TXT"), sfx::textBytes("read me\r\n"));
  EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/LEVEL1.DAT"), data);
  EXPECT_EQ(sfx::modificationTime(drive.c + "/OUT/README.TXT"), textTime);
  EXPECT_EQ(sfx::modificationTime(drive.c + "/OUT/LEVEL1.DAT"), dataTime);
}

TEST_F(Mkzantor, WritesTheArchiveTheTrailerListAndTheFields) {
  writeDated("a", sfx::textBytes("AA"), 5);
  writeDated("b", sfx::textBytes("B"), 6);
  const std::string output = host("OUT.EXE");
  ASSERT_EQ(
      mkzantor({"--method", "2", "--comment", "Hi", "--comment", "Yo", "--member-comment", "2=Two",
                "--path", "1=SUB\\", "--own-name", "DISK1.EXE", output, host("a"), host("b")})
          .exitCode,
      0);
  const Bytes file = sfx::readHostFile(output);
  const Bytes image = sfx::readHostFile(sfx::extractorImagePath());
  const long block = archive::findFieldBlock(file);
  // Stops on a negative result, which the cast below would turn into a huge offset.
  ASSERT_GE(block, 0);
  ASSERT_EQ(archive::imageArchiveStart(file, static_cast<size_t>(block)), image.size());
  // The own name takes 13 bytes from offset 20 of the block: "DISK1.EXE" has 9 characters, and the
  // other 4 must be NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + block + 20, 13),
            std::string("DISK1.EXE\0\0\0\0", 13));

  // Headers: marker, method 2, the NUL-padded name, sizes, date, time, CRC.
  const uint8_t* first = file.data() + image.size();
  EXPECT_EQ(first[0], 0x1A);
  EXPECT_EQ(first[1], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first) + 2, 13),
            std::string("A\0\0\0\0\0\0\0\0\0\0\0\0", 13));
  // The sizes are four bytes wide, at 15 and 25. The values here fit in the lowest byte, so only
  // that one is compared.
  EXPECT_EQ(first[15], 2);  // compressedSize
  EXPECT_EQ(first[25], 2);  // originalSize
  const uint16_t date = static_cast<uint16_t>(first[19] | first[20] << 8);
  const uint16_t time = static_cast<uint16_t>(first[21] | first[22] << 8);
  // The year counts from 1980, so 1994 is 14: 14 * 512 + 6 * 32 + 5 = 7365, or 0x1CC5.
  EXPECT_EQ(date, (14 << 9) | (6 << 5) | 5);
  // Seconds are kept in units of two, so 42 becomes 21. An odd second could not survive the round
  // trip, which is why writeDated uses an even one.
  EXPECT_EQ(time, (13 << 11) | (37 << 5) | 21);
  const uint16_t crc = static_cast<uint16_t>(first[23] | first[24] << 8);
  EXPECT_EQ(crc, archive::memberCrc(sfx::textBytes("AA")));

  // Skips both members: a 29-byte header and "AA", then a 29-byte header and "B", 61 bytes after
  // the image.
  const std::string tail(
      reinterpret_cast<const char*>(file.data()) + image.size() + 29 + 2 + 29 + 1,
      file.size() - image.size() - 29 - 2 - 29 - 1);
  // After the two-byte end of the archive, a record is 0xFE, a type (1 comment, 2 path), a 16-bit
  // member number, a 32-bit text length and the text. Number 0 stands for the whole archive.
  // Member 2 was given no --path and still has a path record, of length 0. FE 00 closes the list.
  // The explicit lengths are needed because the literals contain NULs.
  const std::string expected =
      std::string("\x1A\x00", 2) + std::string("\xFE\x01\x00\x00\x02\x00\x00\x00Hi", 10) +
      std::string("\xFE\x01\x00\x00\x02\x00\x00\x00Yo", 10) +
      std::string("\xFE\x02\x01\x00\x04\x00\x00\x00SUB\\", 12) +
      std::string("\xFE\x01\x02\x00\x03\x00\x00\x00Two", 11) +
      std::string("\xFE\x02\x02\x00\x00\x00\x00\x00", 8) + std::string("\xFE\x00", 2);
  EXPECT_EQ(tail, expected);

  // Replaces the first output. Without comments and path records, only the end of the archive and
  // the end of the list remain.
  ASSERT_EQ(mkzantor({"--no-path-records", output, host("a")}).exitCode, 0);
  const Bytes bare = sfx::readHostFile(output);
  EXPECT_EQ(std::string(bare.end() - 4, bare.end()), std::string("\x1A\x00\xFE\x00", 4));
}

TEST_F(Mkzantor, PackedMembersGoThroughTheDecodersChunkByChunk) {
  std::string text;
  // 7919 and 1000 share no factor, so the numbers run 0, 919, 838 and so on and repeat only after
  // 1000 lines.
  for (int line = 0; text.size() < 150000; ++line) {
    text += "Line " + std::to_string(line * 7919 % 1000) +
            " of the sample text, repeated with variations.\r\n";
  }
  const Bytes random = sfx::patternBytes(70000, 11);
  sfx::writeHostFile(host("text.txt"), text);
  sfx::writeHostFile(host("random.bin"), random);
  const size_t imageSize = sfx::readHostFile(sfx::extractorImagePath()).size();
  struct Case {
    const char* method;
    bool textPacked, randomPacked;
  };
  // "auto" is expected to store the pattern bytes, while a method given by number is used for both
  // files.
  const Case cases[] = {{"auto", true, false}, {"10", true, true}, {"11", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const std::string output = drive.c + "/P.EXE";
    ASSERT_EQ(
        mkzantor({"--method", c.method, output, host("text.txt"), host("random.bin")}).exitCode, 0);
    const Bytes file = sfx::readHostFile(output);
    const uint8_t textMethod = file[imageSize + 1];
    // Three of the four size bytes are enough below 16 MB; the text has about 150000 bytes.
    const uint32_t textPackedSize = static_cast<uint32_t>(
        file[imageSize + 15] | file[imageSize + 16] << 8 | file[imageSize + 17] << 16);
    // The second header follows the first one's 29 bytes and the packed text, and its method is at
    // offset 1.
    const uint8_t randomMethod = file[imageSize + 29 + textPackedSize + 1];
    EXPECT_EQ(textMethod != archive::methodStored, c.textPacked);
    EXPECT_LT(textPackedSize, text.size());
    EXPECT_EQ(randomMethod != archive::methodStored, c.randomPacked);
    // Small buffers: many chunks, many OutputBuffer flushes, several calls per chunk.
    for (const char* memory : {"640", "80"}) {
      sfx::Run r;
      // All six runs extract into the same folder, so from the second on the files are already
      // there, while standard input is empty.
      r.arguments = {"/W", "C:\\OUT"};
      r.workingDirectory = drive.c;
      r.environment = {{"DOS_MEMORY", memory}};
      const sfx::Outcome outcome = sfx::runProgram(output, drive, r);
      EXPECT_EQ(outcome.exitCode, 0) << memory << outcome.output;
      EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/TEXT.TXT"), sfx::textBytes(text)) << memory;
      EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/RANDOM.BIN"), random) << memory;
    }
  }
}

// What mkzantor refuses is in the one table of create's refusals (tools/mkzantor/create_test.cpp).
TEST_F(Mkzantor, HelpShowsTheUsage) {
  const sfx::Outcome help = mkzantor({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.output.rfind("Usage: mkzantor", 0), 0u);
}

}  // namespace
