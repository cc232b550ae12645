// Method-10 members end to end: self-extracting files made by mkzantor --method 10 (and by the
// archive writer, for damaged members) extracted by the built 1ZANTOR, CRCs checked by it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "archive_writer.h"
#include "method10_encoder.h"
#include "sfx_harness.h"

namespace {

using archive::Bytes;

struct HostFile {
  std::string dosName;
  Bytes data;
};

// Order matters: the damage test takes its text from index 2, and the files share one seeded
// generator, so a new entry that draws from it alters the data of those behind it.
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
  // At 150000 bytes the member's size does not fit in 16 bits.
  add("TEXT.TXT", 150000,
      [&](size_t) { return "Brontelworth castle, the north gate. "[rng() % 37]; });
  add("MARKERS.BIN", 40000, [&](size_t i) { return i % 3 ? 0x90 : rng() % 256; });
  // Noise of nine values and silence alternate every 3000 bytes. A silent stretch packs to 12 run
  // pieces (11 of 255 and one of 195), 36 bytes before the dictionary stage.
  add("SILENCE.RAW", 90000, [&](size_t i) { return (i / 3000) % 2 ? 0x80 : 0x80 + rng() % 9; });
  add("RANDOM.BIN", 70000, [&](size_t) { return rng(); });
  // Ten blocks of 40000 bytes, each drawing from 19 values that start 11 higher than the block
  // before, so neighbouring blocks share only eight of them.
  add("TURNOVER.BIN", 400000, [&](size_t i) { return (rng() % 19) + 11 * (i / 40000); });
  return files;
}

class Method10EndToEnd : public testing::Test {
 protected:
  std::string program() const { return drive.c + "/Z1.EXE"; }
  sfx::Outcome extract(std::vector<std::pair<std::string, std::string>> environment = {}) {
    sfx::Run r;
    r.arguments = {"/W", "C:\\OUT\\"};
    r.environment = std::move(environment);
    r.workingDirectory = drive.c;
    return sfx::runProgram(program(), drive, r);
  }
  std::string out(const std::string& name) const { return drive.c + "/OUT/" + name; }
  sfx::TempDrive drive;
};

TEST_F(Method10EndToEnd, MkzantorMembersExtractWithTheirCrcs) {
  const std::vector<HostFile> files = varietyOfFiles();
  sfx::Run make;
  make.workingDirectory = drive.root;
  make.arguments = {"--method", "10", program()};
  size_t total = 0;
  for (const HostFile& f : files) {
    sfx::writeHostFile(drive.root + "/" + f.dosName, f.data);
    make.arguments.push_back(drive.root + "/" + f.dosName);
    total += f.data.size();
  }
  const sfx::Outcome made = sfx::runProgram(sfx::mkzantorPath(), drive, make);
  // Fatal on purpose: without the archive every check below would fail as well and hide the tool's
  // own error text.
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  // Packed, not stored: the archive behind the image is well below the data it carries.
  const size_t image = sfx::readHostFile(sfx::extractorImagePath()).size();
  // The extractor's own size is subtracted so that it cannot blur the ratio. The seven files hold
  // 750001 bytes, so the archive must stay under 562500, headers and the incompressible RANDOM.BIN
  // included.
  EXPECT_LT(sfx::readHostFile(program()).size() - image, total * 3 / 4);

  // Plenty of memory, and so little that every member comes in many small chunks.
  for (const char* memory : {"640", "80"}) {
    // Both runs share one drive, so the second finds the first one's files in OUT. The messages
    // checked below, not the contents alone, show that it went through the members again.
    const sfx::Outcome outcome = extract({{"DOS_MEMORY", memory}});
    EXPECT_EQ(outcome.exitCode, 0) << memory << " KB: " << outcome.output;
    // Searches for the bare word, so a test file with CRC in its name would fail here once its
    // name is printed.
    EXPECT_EQ(outcome.output.find("CRC"), std::string::npos) << outcome.output;
    for (const HostFile& f : files) {
      EXPECT_TRUE(sfx::readHostFile(out(f.dosName)) == f.data) << f.dosName << ", " << memory;
      EXPECT_NE(outcome.output.find(sfx::expanding("C:\\OUT\\" + f.dosName)), std::string::npos)
          << outcome.output;
    }
    // One report is expected per member, the empty one included.
    size_t count = 0;
    for (size_t at = outcome.output.find("Finished. \r\n"); at != std::string::npos;
         at = outcome.output.find("Finished. \r\n", at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, files.size());
  }
}

// Damaged method-10 data end their member with the CRC check's report; the file is deleted,
// the exit code is 1 and the members behind it still extract.
TEST_F(Method10EndToEnd, DamagedMembersFailTheirCrcAndTheWalkGoesOn) {
  const std::vector<HostFile> files = varietyOfFiles();
  // TEXT.TXT, by its position in varietyOfFiles().
  const HostFile& text = files[2];
  Bytes packed;
  ASSERT_TRUE(encoders::encodeMethod10(text.data.data(), text.data.size(), packed));

  struct Damage {
    const char* name;
    Bytes packed;
  };
  Bytes flipped = packed;
  // Inverts two bits of the middle byte and leaves the length as it was.
  flipped[flipped.size() / 2] ^= 0x24;
  // The encoder writes code 0 only at the very end, so the first third of the stream holds no end
  // code.
  Bytes cut(packed.begin(), packed.begin() + static_cast<ptrdiff_t>(packed.size() / 3));
  Bytes garbage(5000);
  std::mt19937 rng(4);
  for (auto& b : garbage) b = static_cast<uint8_t>(rng());
  const std::vector<Damage> damages{
      {"flipped bits", flipped}, {"cut short", cut}, {"garbage", garbage}};
  for (const Damage& d : damages) {
    // The damaged stream is paired with the undamaged text, so what the member declares and what
    // its stream unpacks to disagree.
    archive::Member bad{"BAD.TXT", archive::methodPacked10, 0x5A6B, 0x6C2E, text.data, d.packed};
    // The same text with its intact stream, placed second so that it is reached only if the
    // extractor carries on after the failure.
    archive::Member good{"GOOD.TXT", archive::methodPacked10, 0x5A6B, 0x6C2E, text.data, packed};
    sfx::writeSelfExtractor(program(), archive::buildArchive({bad, good}, {}));
    const sfx::Outcome outcome = extract();
    EXPECT_EQ(outcome.exitCode, 1) << d.name;
    EXPECT_NE(outcome.output.find("CRC mismatch, file damaged.\r\n"), std::string::npos) << d.name;
    EXPECT_FALSE(sfx::hostFileExists(out("BAD.TXT"))) << d.name;
    EXPECT_TRUE(sfx::readHostFile(out("GOOD.TXT")) == text.data) << d.name;
    // GOOD.TXT may remain from the previous kind of damage, so the message is what ties its
    // extraction to this run.
    EXPECT_NE(outcome.output.find(sfx::cleanMember("C:\\OUT\\GOOD.TXT")), std::string::npos)
        << d.name;
  }
}

}  // namespace
