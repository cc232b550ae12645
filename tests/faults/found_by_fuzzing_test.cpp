// What the fuzzers found, kept fixed: each case the whole extractor in process on a small
// archive, as fuzz_extractor runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "extractor_runner.h"
#include "sfx_harness.h"

namespace fs = std::filesystem;
using archive::Bytes;

namespace {

class FoundByFuzzing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { runner::setUpFields(); }

  void SetUp() override { fs::create_directories(drive / "OUT"); }

  runner::RunResult run(const Bytes& archiveBytes, std::vector<std::string> arguments) {
    const Bytes file = runner::selfExtractingFile(archiveBytes);
    std::ofstream(drive / runner::ownName, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    runner::RunSetup setup;
    setup.driveFolder = drive.string();
    setup.arguments = std::move(arguments);
    return runner::runInProcess(setup);
  }

  // Every file under the drive's folder but the self-extracting file, relative to it.
  std::vector<std::string> filesMade() const {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(drive)) {
      if (entry.is_regular_file() && entry.path().filename() != runner::ownName)
        files.push_back(entry.path().lexically_relative(drive).string());
    }
    return files;
  }

  sfx::TempDrive scratch;
  const fs::path drive = scratch.c;
};

archive::Member stored(const std::string& name, const std::string& text) {
  archive::Member member;
  member.dosName = name;
  member.original.assign(text.begin(), text.end());
  archive::packMember(member, archive::MethodChoice::stored);
  return member;
}

// A stored path and a name that each stay inside the target directory, but leave it joined:
// "." and ".\EVIL.TXT" make "..\EVIL.TXT".
TEST_F(FoundByFuzzing, AStoredPathAndANameThatLeaveOnlyJoinedAreRefused) {
  archive::ArchiveRecords records;
  records.storedPaths = {{1, "."}, {2, "SUB\\."}, {3, "SUB\\"}};
  const Bytes archiveBytes = archive::buildArchive(
      {stored(".\\EVIL.TXT", "evil"), stored(".\\EVIL2.TXT", "evil"), stored("GOOD.TXT", "good")},
      records);
  const runner::RunResult result = run(archiveBytes, {"/P", "C:\\OUT"});
  EXPECT_NE(result.console.find("Not extracted, the name leads outside the target directory: "
                                "..\\EVIL.TXT\r\n"),
            std::string::npos)
      << result.console;
  EXPECT_NE(result.console.find("Not extracted, the name leads outside the target directory: "
                                "SUB\\..\\EVIL2.TXT\r\n"),
            std::string::npos)
      << result.console;
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(filesMade(), std::vector<std::string>{"OUT/SUB/GOOD.TXT"});
}

// An output path of 159 characters whose name is short: its temporary file, beside it, has a
// longer name (12 characters) and must still fit.
TEST_F(FoundByFuzzing, TheLongestOutputPathWithAShortNameIsExtracted) {
  const std::string target = "C:\\OUT\\" + std::string(71, 'D') + "\\";  // 79 characters
  const std::string storedPath = std::string(78, 'P') + "\\";            // 79 characters
  archive::ArchiveRecords records;
  records.storedPaths = {{1, storedPath}};
  const runner::RunResult result =
      run(archive::buildArchive({stored("A", "short name")}, records), {"/P", target});
  ASSERT_EQ((target + storedPath + "A").size(), 159u);
  EXPECT_NE(result.console.find("Finished. \r\n"), std::string::npos) << result.console;
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(filesMade(), std::vector<std::string>{"OUT/" + std::string(71, 'D') + "/" +
                                                  std::string(78, 'P') + "/A"});
}

}  // namespace
