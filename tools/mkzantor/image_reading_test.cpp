// mkzantor's reading modes over FAT images made by mkfs.fat and mtools: one file named by
// IMAGE::DOSPATH, an image alone (every archive on it), missing paths, images without archives
// and damaged archives on an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archive_writer.h"
#include "sfx_harness.h"

namespace {

using archive::Bytes;

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// The host's disk tools are found where Debian puts them (mkfs.fat in /usr/sbin).
std::string toolPath(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    // Only existence is asked here; whether the file can be run shows when it is started.
    if (sfx::hostFileExists(folder + name)) return folder + name;
  }
  return name;
}

// The seed picks the pattern, so the members of a test get different seeds to keep one's bytes
// from passing for another's. The member also keeps its plain data in original, which tests
// compare with what was extracted.
archive::Member memberOf(const std::string& name, size_t size, uint32_t seed) {
  return sfx::storedMember(name, sfx::patternBytes(size, seed));
}

// The tests drive the real mkzantor as a child process and judge it by exit code, output and files
// left behind. makeImage prepares an image with the host's disk tools, and mkzantor or read then
// runs a mode over it. Everything lies below the test's own drive.
class ImageReading : public testing::Test {
 protected:
  sfx::Outcome run(const std::string& program, std::vector<std::string> arguments) {
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.workingDirectory = drive.root;
    return sfx::runProgram(program, drive, r);
  }
  sfx::Outcome mkzantor(std::vector<std::string> arguments) {
    return run(sfx::mkzantorPath(), std::move(arguments));
  }
  // A reading mode over word; extract writes into folder.
  sfx::Outcome read(const std::string& mode, const std::string& word, const std::string& folder) {
    // list and test take no target folder, so for them folder is dropped. Loops over the modes can
    // pass one all the same.
    if (mode == "extract") return mkzantor({mode, word, folder});
    return mkzantor({mode, word});
  }
  std::string host(const std::string& name) { return drive.root + "/" + name; }

  // A floppy image of 1440 KB holding host files under DOS paths, folders made first; larger
  // where the extractor image is (a sanitizer build's), so that two self-extracting files fit.
  void makeImage(const std::string& image, const std::vector<std::string>& folders,
                 const std::vector<std::pair<std::string, std::string>>& files) {
    const auto extractorSize =
        static_cast<long>(sfx::readHostFile(sfx::extractorImagePath()).size());
    // Three times the extractor leaves the third share for the file system, the archives and small
    // files. An extractor of 300,000 bytes gives 878 and the floppy size stays; one of 600,000
    // bytes gives 1757 KB.
    const long kilobytes = std::max(1440L, 3 * extractorSize / 1024);
    // With -C mkfs.fat creates the image file itself, and the size that follows counts blocks of
    // 1024 bytes.
    const sfx::Outcome made =
        run(toolPath("mkfs.fat"), {"-C", host(image), std::to_string(kilobytes)});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // The folders are made in the order given, so a parent must come before its subfolder. They
    // also get their directory entries before any file, which decides the order in which an image
    // is walked.
    for (const std::string& folder : folders) {
      const sfx::Outcome madeFolder = run(toolPath("mmd"), {"-i", host(image), "::" + folder});
      ASSERT_EQ(madeFolder.exitCode, 0) << madeFolder.errors;
    }
    // mcopy does not make folders, so those named in a DOS path must be in the folder list.
    for (const auto& [hostFile, dosPath] : files) {
      const sfx::Outcome copied =
          run(toolPath("mcopy"), {"-i", host(image), host(hostFile), "::" + dosPath});
      ASSERT_EQ(copied.exitCode, 0) << copied.errors;
    }
  }

  sfx::TempDrive drive;
};

Bytes intactArchive() {
  archive::ArchiveRecords records;
  records.storedPaths = {{2, "DATA\\"}};
  return archive::buildArchive({memberOf("A.DAT", 3000, 1), memberOf("B.DAT", 700, 2)}, records);
}

// The same self-extracting file is read twice over: straight from the host as the reference, then
// from the image under differently written DOS paths. Both ways must give the same files.
TEST_F(ImageReading, OneArchiveNamedOnTheImage) {
  sfx::writeSelfExtractor(host("disk1.exe"), intactArchive());
  sfx::writeHostFile(host("readme.txt"), sfx::textBytes("not an archive\r\n"));
  makeImage("disk.img", {"SUB"}, {{"disk1.exe", "1ZANTOR.DAT"}, {"disk1.exe", "SUB/DEEP.EXE"}});
  // The image's bytes are taken before any reading, for the comparison at the end of the test.
  const Bytes image = sfx::readHostFile(host("disk.img"));
  ASSERT_EQ(mkzantor({"extract", host("disk1.exe"), host("plain")}).exitCode, 0);

  // The last two paths lead to the same file. Letters match in either case, both slashes separate
  // folders, and a leading backslash means the root.
  const struct {
    const char* title;
    std::string dosPath;
  } cases[] = {
      {"in the root, as stored", "1ZANTOR.DAT"},
      {"in a folder, lower case, slashes", "sub/deep.exe"},
      {"in a folder, from the root with backslashes", "\\SUB\\Deep.Exe"},
  };
  int folder = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string word = host("disk.img") + "::" + c.dosPath;
    const sfx::Outcome listed = mkzantor({"list", word});
    EXPECT_EQ(listed.exitCode, 0) << listed.output << listed.errors;
    // The listing shows the word as it was typed, not the name as the image stores it, so
    // sub/deep.exe stays in lower case here.
    EXPECT_TRUE(contains(listed.output, word + ": self-extracting file, archive from byte "))
        << listed.output;
    EXPECT_TRUE(contains(listed.output, "2 members")) << listed.output;
    const sfx::Outcome json = mkzantor({"list", "--json", word});
    EXPECT_TRUE(contains(json.output, "\"image\":\"" + host("disk.img") + "\""));
    EXPECT_TRUE(contains(json.output, "\"container\":\"self-extracting file\"")) << json.output;
    const sfx::Outcome tested = mkzantor({"test", word});
    EXPECT_EQ(tested.exitCode, 0) << tested.output << tested.errors;
    EXPECT_TRUE(contains(tested.output, "All members intact.")) << tested.output;
    // Each case extracts into a folder of its own, out1 to out3, so files from an earlier case
    // cannot make a later one pass.
    const std::string out = host("out" + std::to_string(++folder));
    const sfx::Outcome extracted = mkzantor({"extract", word, out});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.output << extracted.errors;
    EXPECT_EQ(sfx::readHostFile(out + "/A.DAT"), sfx::readHostFile(host("plain/A.DAT")));
    EXPECT_EQ(sfx::readHostFile(out + "/DATA/B.DAT"), sfx::readHostFile(host("plain/DATA/B.DAT")));
  }
  EXPECT_EQ(sfx::readHostFile(host("disk.img")), image);  // only read
}

TEST_F(ImageReading, WhatIsNotOnTheImageIsNamed) {
  sfx::writeSelfExtractor(host("disk1.exe"), intactArchive());
  makeImage("disk.img", {"SUB"}, {{"disk1.exe", "SUB/DEEP.EXE"}});
  // The file exists and can be read, but its pattern bytes are no FAT file system. That sets it
  // apart from gone.img, which is never made.
  sfx::writeHostFile(host("text.img"), sfx::patternBytes(64 * 1024, 7));
  // Each cause has its own message: file missing, folder missing, folder named where a file is
  // wanted, no file system, and no image at all.
  const struct {
    std::string word;
    std::string says;
  } cases[] = {
      {host("disk.img::NOPE.EXE"), host("disk.img::NOPE.EXE") + ": no such file on the image"},
      {host("disk.img::NOSUB\\DEEP.EXE"), ": no such folder on the image"},
      {host("disk.img::SUB"), host("disk.img::SUB") + ": a folder on the image, not a file"},
      {host("text.img::DEEP.EXE"), host("text.img") + " holds no FAT file system"},
      {host("gone.img::DEEP.EXE"), host("gone.img") + " cannot be read: No such file"},
  };
  // Every word runs through all three modes, 15 runs in all, because the modes must refuse it
  // alike.
  for (const char* mode : {"list", "test", "extract"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(mode) + " " + c.word);
      const sfx::Outcome outcome = read(mode, c.word, host("out"));
      EXPECT_EQ(outcome.exitCode, 2);
      EXPECT_TRUE(contains(outcome.errors, "mkzantor: ")) << outcome.errors;
      EXPECT_TRUE(contains(outcome.errors, c.says)) << outcome.errors;
      // The message goes to standard error alone, so a script reading the output gets nothing it
      // could take for a listing.
      EXPECT_EQ(outcome.output, "");
    }
  }
  // Extract was given this folder five times; a refusal must come before the folder is created.
  EXPECT_FALSE(sfx::hostFileExists(host("out")));
}

// A self-extracting file whose field block lies far in front of its archive: stored on an image,
// the block's archive start still points into the image, so a search of the image's bytes alone
// would take the image for that self-extracting file.
Bytes paddedSelfExtractor(const Bytes& archiveBytes) {
  const std::string tag = "#1ZANTOR-FIELDS#";
  // The 16 characters of the tag and 17 zero bytes form the field block. The 40,000 filler bytes
  // after it make the program part 40,033 bytes long, which puts that distance between the block
  // and the archive.
  Bytes image(tag.begin(), tag.end());
  image.resize(image.size() + 4 + 13, 0);
  image.resize(image.size() + 40000, 0x90);
  Bytes file;
  std::string error;
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function returning
  // Bytes does not allow.
  EXPECT_TRUE(archive::buildSelfExtractor(image, archiveBytes, "1ZANTOR.EXE", &file, &error))
      << error;
  return file;
}

TEST_F(ImageReading, AnImageAloneShowsEveryArchiveOnIt) {
  const archive::Member first = memberOf("FIRST.DAT", 5000, 3);
  const archive::Member second = memberOf("SECOND.DAT", 900, 4);
  archive::Member broken = memberOf("BROKEN.DAT", 400, 5);
  // The member's stored data was made before this change and keeps the old byte, so the archive is
  // well formed and only decoding can show the mismatch.
  broken.original[9] ^= 0x20;  // the header's CRC is of other data than stored
  sfx::writeHostFile(host("padded.exe"), paddedSelfExtractor(archive::buildArchive({first}, {})));
  sfx::writeHostFile(host("bare.zan"), archive::buildArchive({second}, {}));
  sfx::writeHostFile(host("broken.zan"), archive::buildArchive({broken}, {}));
  sfx::writeHostFile(host("readme.txt"), sfx::textBytes("read me\r\n"));
  // two.img has an archive in the root, one in a folder and a file that is none. hurt.img pairs a
  // good archive with a damaged one, and none.img has only text files, one of them in a folder.
  makeImage(
      "two.img", {"SUB"},
      {{"padded.exe", "PADDED.EXE"}, {"readme.txt", "README.TXT"}, {"bare.zan", "SUB/BARE.ZAN"}});
  makeImage("hurt.img", {}, {{"bare.zan", "GOOD.ZAN"}, {"broken.zan", "BROKEN.ZAN"}});
  makeImage("none.img", {"SUB"}, {{"readme.txt", "README.TXT"}, {"readme.txt", "SUB/X.TXT"}});
  const std::string two = host("two.img");
  const std::string hurt = host("hurt.img");

  const sfx::Outcome listed = mkzantor({"list", two});
  EXPECT_EQ(listed.exitCode, 0) << listed.output << listed.errors;
  // In the order of the walk: the folder SUB was made first, so its file comes first.
  const size_t bare =
      listed.output.find("==> " + two + "::SUB\\BARE.ZAN <==\n" + two + "::SUB\\BARE.ZAN: bare");
  // The line break in front makes the heading start a line, so it cannot match inside other text.
  const size_t padded = listed.output.find("\n==> " + two + "::PADDED.EXE <==\n" + two +
                                           "::PADDED.EXE: self-extracting file");
  // Position 0 means that nothing is printed before the first heading.
  ASSERT_EQ(bare, 0u) << listed.output;
  ASSERT_NE(padded, std::string::npos) << listed.output;
  // Cutting the output at the second heading shows that each member stands under its own archive
  // and not merely somewhere in the listing.
  EXPECT_TRUE(contains(listed.output.substr(0, padded), "SECOND.DAT") &&
              contains(listed.output.substr(padded), "FIRST.DAT"))
      << listed.output;
  EXPECT_FALSE(contains(listed.output, "README")) << listed.output;
  const sfx::Outcome json = mkzantor({"list", "--json", two});
  // JSON doubles the backslash of SUB\BARE.ZAN, and the C++ literal doubles each of those again.
  EXPECT_TRUE(contains(json.output, "\"dosPath\":\"PADDED.EXE\"") &&
              contains(json.output, "\"dosPath\":\"SUB\\\\BARE.ZAN\""))
      << json.output;

  const sfx::Outcome extracted = mkzantor({"extract", two, host("out")});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.output << extracted.errors;
  EXPECT_EQ(sfx::readHostFile(host("out/FIRST.DAT")), first.original);
  EXPECT_EQ(sfx::readHostFile(host("out/SECOND.DAT")), second.original);
  // Both archives extract into the one folder. The folder SUB on the image says where an archive
  // lies and does not become part of its members' paths.
  EXPECT_EQ(sfx::folderNames(host("out")), (std::vector<std::string>{"FIRST.DAT", "SECOND.DAT"}));

  // The exit code is the worst of the archives': the CRC shows only when decoding.
  const struct {
    const char* mode;
    int exitCode;
    std::string says;
  } worst[] = {
      {"list", 0, "==> " + hurt + "::BROKEN.ZAN <=="},
      {"test", 1, "Testing BROKEN.DAT  CRC mismatch"},
      {"extract", 1, "BROKEN.DAT  CRC mismatch, file damaged, not extracted"},
  };
  // The good archive must be handled in each mode even though its neighbour is damaged, so its
  // heading is checked every time. The image without archives gives 2 in each mode.
  for (const auto& c : worst) {
    SCOPED_TRACE(c.mode);
    const sfx::Outcome outcome = read(c.mode, hurt, host("hurt"));
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output << outcome.errors;
    // The heading on standard output; a damaged member's line (in test and extract) on standard
    // error.
    EXPECT_TRUE(contains(outcome.output + outcome.errors, c.says)) << outcome.output;
    EXPECT_TRUE(contains(outcome.output, "==> " + hurt + "::GOOD.ZAN <==")) << outcome.output;
    const sfx::Outcome none = read(c.mode, host("none.img"), host("none"));
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(
        contains(none.errors, host("none.img") + ": no archive of this format on the image"))
        << none.errors;
  }
  // SECOND.DAT comes from GOOD.ZAN. The damaged BROKEN.DAT must leave no file, not even a partial
  // one.
  EXPECT_EQ(sfx::folderNames(host("hurt")), std::vector<std::string>{"SECOND.DAT"});
  // The damaged archive named by its own path, in lower case, gives the same exit code as the
  // whole image does.
  const sfx::Outcome tested = mkzantor({"test", hurt + "::broken.zan"});
  EXPECT_EQ(tested.exitCode, 1) << tested.output;
}

}  // namespace
