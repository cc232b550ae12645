// Method-11 members end to end: self-extracting files built by mkzantor --method 11, extracted by
// the built 1ZANTOR into a mapped drive, each file checked byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "method11_encoder.h"
#include "sfx_harness.h"

namespace {

using sfx::Bytes;

// An 8-bit sound effect as the game's disks hold them: unsigned samples, silence at 0x80, runs
// of one value, decaying tones and noise.
Bytes soundFile(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes data(size, 0x80);
  size_t i = random() % 2000;
  while (i < size) {
    const size_t burst = std::min<size_t>(size - i, 500 + random() % 5000);
    const double step = 0.02 + (random() % 100) / 1000.0;
    const bool noisy = random() % 3 == 0;
    for (size_t k = 0; k < burst; ++k) {
      const double decay = 1.0 - static_cast<double>(k) / static_cast<double>(burst);
      double v = std::sin(static_cast<double>(k) * step * 6.283185307);
      if (noisy) v = (random() % 2001) / 1000.0 - 1;
      data[i + k] = static_cast<uint8_t>(128 + static_cast<int>(v * 90 * decay));
    }
    i += burst + random() % 6000;
  }
  return data;
}

struct HostFile {
  std::string name;
  Bytes data;
};

// Builds the self-extracting file with mkzantor from host copies of the files.
std::string buildWithMkzantor(const sfx::TempDrive& drive, const std::vector<HostFile>& files,
                              const std::vector<std::string>& options) {
  const std::string source = drive.root + "/source";
  std::filesystem::create_directories(source);
  std::vector<std::string> arguments = options;
  const std::string output = drive.root + "/Z1.EXE";
  arguments.push_back(output);
  for (const HostFile& f : files) {
    sfx::writeHostFile(source + "/" + f.name, f.data);
    arguments.push_back(source + "/" + f.name + "=" + f.name);
  }
  sfx::Run run;
  run.arguments = arguments;
  const sfx::Outcome made = sfx::runProgram(sfx::mkzantorPath(), drive, run);
  EXPECT_EQ(made.exitCode, 0) << made.errors;
  return output;
}

size_t countOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

TEST(Method11EndToEnd, ArchiveShapedLikeTheShippedDisk1) {
  // 18 sound files, every one method 11, each with an empty stored-path record (mkzantor's
  // default); one of them long and made of runs, as the largest shipped member is.
  sfx::TempDrive drive;
  std::vector<HostFile> files;
  for (int i = 0; i < 18; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "SOUND%02d.VOC", i + 1);
    files.push_back(
        {name, soundFile(3000 + static_cast<size_t>(i) * 9000, 100 + static_cast<uint32_t>(i))});
  }
  files[17].data.assign(60027, 0x80);
  for (size_t k = 0; k < files[17].data.size(); k += 700) files[17].data[k] = 0x7F;

  const std::string archive = buildWithMkzantor(drive, files, {"--method", "11"});
  // Every member holds the encoder's output: method 11, not stored.
  const Bytes image = sfx::readHostFile(archive);
  for (const HostFile& f : files) {
    Bytes packed;
    ASSERT_TRUE(encoders::encodeMethod11(f.data.data(), f.data.size(), packed));
    EXPECT_NE(std::search(image.begin(), image.end(), packed.begin(), packed.end()), image.end())
        << f.name << " is not stored with method 11";
  }
  sfx::Run run;
  run.arguments = {"C:\\GAME"};
  const sfx::Outcome outcome = sfx::runProgram(archive, drive, run);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(countOf(outcome.output, "Finished. "), 18u) << outcome.output;
  EXPECT_EQ(countOf(outcome.output, "CRC mismatch"), 0u);
  for (const HostFile& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(sfx::readHostFile(drive.c + "/GAME/" + f.name), f.data);
    EXPECT_NE(outcome.output.find(sfx::expanding("C:\\GAME\\" + f.name)), std::string::npos);
  }
}

TEST(Method11EndToEnd, VariedMembersExtractWithTheirCrcs) {
  sfx::TempDrive drive;
  std::string text;
  while (text.size() < 150000)
    text += "Brontelworth waits beyond the hills, where the river bends. ";
  std::vector<HostFile> files{
      {"EMPTY.DAT", {}},
      {"ONE.DAT", {0x41}},
      {"SPACES.TXT", Bytes(3000, ' ')},
      {"STORY.TXT", Bytes(text.begin(), text.end())},  // longer than 65535 bytes
      {"NOISE.BIN", sfx::patternBytes(100000, 7)},
      {"SOUND.VOC", soundFile(200000, 8)},
  };
  const std::string archive = buildWithMkzantor(drive, files, {"--method", "11"});
  sfx::Run run;
  run.arguments = {"C:\\OUT"};
  const sfx::Outcome outcome = sfx::runProgram(archive, drive, run);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(countOf(outcome.output, "Finished. "), files.size()) << outcome.output;
  for (const HostFile& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/" + f.name), f.data);
  }
}

TEST(Method11EndToEnd, DamagedMemberFailsItsCrcAndTheNextStillExtracts) {
  sfx::TempDrive drive;
  const std::vector<HostFile> files{{"FIRST.VOC", soundFile(40000, 21)},
                                    {"SECOND.VOC", soundFile(30000, 22)}};
  const std::string archive = buildWithMkzantor(drive, files, {"--method", "11"});
  // The first member's packed data, as the encoder writes it, found in the file and damaged in
  // its middle.
  Bytes packed;
  ASSERT_TRUE(encoders::encodeMethod11(files[0].data.data(), files[0].data.size(), packed));
  Bytes image = sfx::readHostFile(archive);
  const auto at = std::search(image.begin(), image.end(), packed.begin(), packed.end());
  ASSERT_NE(at, image.end()) << "the member's data is not the encoder's output";
  at[static_cast<ptrdiff_t>(packed.size() / 2)] ^= 0x5A;
  sfx::writeHostFile(archive, image, 0755);

  sfx::Run run;
  run.arguments = {"C:\\OUT"};
  const sfx::Outcome outcome = sfx::runProgram(archive, drive, run);
  EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
  EXPECT_EQ(countOf(outcome.output, "CRC mismatch, file damaged."), 1u) << outcome.output;
  EXPECT_FALSE(sfx::hostFileExists(drive.c + "/OUT/FIRST.VOC"));
  EXPECT_EQ(sfx::readHostFile(drive.c + "/OUT/SECOND.VOC"), files[1].data);
}

}  // namespace
