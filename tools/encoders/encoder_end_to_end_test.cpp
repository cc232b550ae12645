// Both packed methods end to end: self-extracting files made by mkzantor --method N (and by the
// archive writer, for damaged members) extracted by the built 1ZANTOR into a mapped drive, each
// file checked byte for byte and by the extractor's CRC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "method10_encoder.h"
#include "method11_encoder.h"
#include "sfx_harness.h"

namespace {

using archive::Bytes;

struct Method {
  const char* name;
  const char* option;  // mkzantor's --method
  uint8_t code;
  bool (*encode)(const uint8_t*, size_t, std::vector<uint8_t>&);
};

const Method methods[] = {
    {"Method10", "10", archive::methodPacked10, encoders::encodeMethod10},
    {"Method11", "11", archive::methodPacked11, encoders::encodeMethod11},
};

struct HostFile {
  std::string dosName;
  Bytes data;
};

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

// Empty and one-byte members, the method-10 marker byte, text longer than 65535 bytes, runs,
// noise, sound, and data whose statistics turn over.
std::vector<HostFile> varietyOfFiles() {
  std::mt19937 rng(10);
  std::vector<HostFile> files;
  auto add = [&](const char* name, size_t size, auto byteAt) {
    Bytes d(size);
    for (size_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(byteAt(i));
    files.push_back({name, std::move(d)});
  };
  add("EMPTY.DAT", 0, [](size_t) { return 0; });
  add("ONE.DAT", 1, [](size_t) { return 0x90; });
  add("SPACES.TXT", 3000, [](size_t) { return ' '; });
  add("TEXT.TXT", 150000,
      [&](size_t) { return "Brontelworth castle, the north gate. "[rng() % 37]; });
  add("MARKERS.BIN", 40000, [&](size_t i) { return i % 3 ? 0x90 : rng() % 256; });
  add("SILENCE.RAW", 90000, [&](size_t i) { return (i / 3000) % 2 ? 0x80 : 0x80 + rng() % 9; });
  add("RANDOM.BIN", 70000, [&](size_t) { return rng(); });
  add("TURNOVER.BIN", 400000, [&](size_t i) { return (rng() % 19) + 11 * (i / 40000); });
  files.push_back({"SOUND.VOC", soundFile(200000, 8)});
  return files;
}

size_t countOf(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

class EncoderEndToEnd : public testing::TestWithParam<Method> {
 protected:
  std::string program() const { return drive.c + "/Z1.EXE"; }
  // mkzantor with the method under test and these files, from host copies.
  void make(const std::vector<HostFile>& files) {
    sfx::Run run;
    run.workingDirectory = drive.root;
    run.arguments = {"--method", GetParam().option, program()};
    for (const HostFile& f : files) {
      sfx::writeHostFile(drive.root + "/" + f.dosName, f.data);
      run.arguments.push_back(drive.root + "/" + f.dosName);
    }
    const sfx::Outcome made = sfx::runProgram(sfx::mkzantorPath(), drive, run);
    ASSERT_EQ(made.exitCode, 0) << made.errors;
  }
  sfx::Outcome extract(const std::string& target,
                       std::vector<std::pair<std::string, std::string>> environment = {}) {
    sfx::Run run;
    run.arguments = {"/W", target};
    run.environment = std::move(environment);
    run.workingDirectory = drive.c;
    return sfx::runProgram(program(), drive, run);
  }
  std::string out(const std::string& name) const { return drive.c + "/OUT/" + name; }
  sfx::TempDrive drive;
};

TEST_P(EncoderEndToEnd, MkzantorMembersExtractWithTheirCrcs) {
  const std::vector<HostFile> files = varietyOfFiles();
  ASSERT_NO_FATAL_FAILURE(make(files));
  // Every member the encoder takes holds its output: packed with the method, not stored.
  const Bytes image = sfx::readHostFile(program());
  for (const HostFile& f : files) {
    Bytes packed;
    if (!GetParam().encode(f.data.data(), f.data.size(), packed)) continue;
    EXPECT_NE(std::search(image.begin(), image.end(), packed.begin(), packed.end()), image.end())
        << f.dosName << " is not stored with method " << GetParam().option;
  }

  // Plenty of memory, and so little that every member comes in many small chunks.
  for (const char* memory : {"640", "80"}) {
    SCOPED_TRACE(memory);
    const sfx::Outcome outcome = extract("C:\\OUT\\", {{"DOS_MEMORY", memory}});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(outcome.output.find("CRC"), std::string::npos) << outcome.output;
    for (const HostFile& f : files) {
      EXPECT_TRUE(sfx::readHostFile(out(f.dosName)) == f.data) << f.dosName;
      EXPECT_NE(outcome.output.find(sfx::expanding("C:\\OUT\\" + f.dosName)), std::string::npos)
          << outcome.output;
    }
    EXPECT_EQ(countOf(outcome.output, "Finished. \r\n"), files.size()) << outcome.output;
  }
}

// Damaged packed data end their member with the CRC check's report; the file is not left
// behind, the exit code is 1 and the member behind it still extracts.
TEST_P(EncoderEndToEnd, DamagedMembersFailTheirCrcAndTheWalkGoesOn) {
  const std::vector<HostFile> files = varietyOfFiles();
  const HostFile& text = files[3];
  Bytes packed;
  ASSERT_TRUE(GetParam().encode(text.data.data(), text.data.size(), packed));

  struct Damage {
    const char* name;
    Bytes packed;
  };
  Bytes flipped = packed;
  flipped[flipped.size() / 2] ^= 0x24;
  Bytes cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packed.size() / 3));
  Bytes garbage(5000);
  std::mt19937 rng(4);
  for (auto& b : garbage) b = static_cast<uint8_t>(rng());
  const std::vector<Damage> damages{
      {"flipped bits", flipped}, {"cut short", cut}, {"garbage", garbage}};
  const uint8_t method = GetParam().code;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    archive::Member bad{"BAD.TXT", method, 0x5A6B, 0x6C2E, text.data, d.packed};
    archive::Member good{"GOOD.TXT", method, 0x5A6B, 0x6C2E, text.data, packed};
    sfx::writeSelfExtractor(program(), archive::buildArchive({bad, good}, {}));
    const sfx::Outcome outcome = extract("C:\\OUT\\");
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(countOf(outcome.output, "CRC mismatch, file damaged.\r\n"), 1u) << outcome.output;
    EXPECT_FALSE(sfx::hostFileExists(out("BAD.TXT")));
    EXPECT_TRUE(sfx::readHostFile(out("GOOD.TXT")) == text.data);
    EXPECT_NE(outcome.output.find(sfx::cleanMember("C:\\OUT\\GOOD.TXT")), std::string::npos)
        << outcome.output;
  }
}

INSTANTIATE_TEST_SUITE_P(BothMethods, EncoderEndToEnd, testing::ValuesIn(methods),
                         [](const testing::TestParamInfo<Method>& param) {
                           return std::string(param.param.name);
                         });

// The shipped disk-1 archive's shape: 18 sound files, every one method 11, each with an empty
// stored-path record (mkzantor's default); one of them long and made of runs, as the largest
// shipped member is.
TEST(Method11EndToEnd, ArchiveShapedLikeTheShippedDisk1) {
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

  sfx::Run make;
  make.workingDirectory = drive.root;
  const std::string archive = drive.root + "/Z1.EXE";
  make.arguments = {"--method", "11", archive};
  for (const HostFile& f : files) {
    sfx::writeHostFile(drive.root + "/" + f.dosName, f.data);
    make.arguments.push_back(drive.root + "/" + f.dosName + "=" + f.dosName);
  }
  const sfx::Outcome made = sfx::runProgram(sfx::mkzantorPath(), drive, make);
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  const Bytes image = sfx::readHostFile(archive);
  for (const HostFile& f : files) {
    Bytes packed;
    ASSERT_TRUE(encoders::encodeMethod11(f.data.data(), f.data.size(), packed));
    EXPECT_NE(std::search(image.begin(), image.end(), packed.begin(), packed.end()), image.end())
        << f.dosName << " is not stored with method 11";
  }
  sfx::Run run;
  run.arguments = {"C:\\GAME"};
  const sfx::Outcome outcome = sfx::runProgram(archive, drive, run);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(countOf(outcome.output, "Finished. "), 18u) << outcome.output;
  EXPECT_EQ(countOf(outcome.output, "CRC mismatch"), 0u);
  for (const HostFile& f : files) {
    SCOPED_TRACE(f.dosName);
    EXPECT_EQ(sfx::readHostFile(drive.c + "/GAME/" + f.dosName), f.data);
    EXPECT_NE(outcome.output.find(sfx::expanding("C:\\GAME\\" + f.dosName)), std::string::npos);
  }
}

}  // namespace
