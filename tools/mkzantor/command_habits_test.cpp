// mkzantor's command lines as users of other archivers expect them, end to end through the
// built program: where its lines go (a report on standard output, damage and failures on
// standard error), exit codes, host names and dates that need a word, and the reading modes'
// member patterns, standard input and output and several archives in one run.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sfx_harness.h"

namespace {

using archive::Bytes;

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// Googletest builds a new fixture for each test, so each one starts with its own drive and the
// files made here, and nothing a test writes reaches another test. Within one test the cases of a
// table do share the drive.
class CommandHabits : public testing::Test {
 protected:
  void SetUp() override {
    sfx::writeHostFile(host("a.txt"), "the first file\r\n");
    sfx::writeHostFile(host("b.txt"), "the second file\r\n");
    std::filesystem::create_directories(host("eq"));
    sfx::writeHostFile(host("eq/a=b.txt"), "a host name with an equals sign");
    // A folder whose entries are not all packed.
    std::filesystem::create_directories(host("tree"));
    sfx::writeHostFile(host("tree/REAL.TXT"), "packed");
    std::filesystem::create_directory_symlink(host("eq"), host("tree/folder"));
    std::filesystem::create_symlink(host("nowhere"), host("tree/dangling"));
    // A fatal check, since the cases that expect the pipe to be named as left out would otherwise
    // fail for a reason that is hard to see.
    ASSERT_EQ(::mkfifo(host("tree/pipe").c_str(), 0644), 0);
    // DOS dates run from 1980 to 2107, so these two files lie on either side of what a member
    // header can hold.
    sfx::writeDatedHostFile(host("old.txt"), sfx::textBytes("old"), 1975, 6, 1, 12, 0, 0);
    sfx::writeDatedHostFile(host("late.txt"), sfx::textBytes("late"), 2110, 6, 1, 12, 0, 0);
    sfx::writeHostFile(host("text.txt"), "just a text file, no archive\n");
    // An extractor image with zero archive bytes behind it, for the message that tells a missing
    // archive from a file of another kind.
    sfx::writeSelfExtractor(host("none.exe"), Bytes{});
    // Two members, the second with data other than its CRC was made over.
    std::vector<archive::Member> members = {
        sfx::storedMember("GOOD.DAT", sfx::patternBytes(300, 1)),
        sfx::storedMember("BAD.DAT", sfx::patternBytes(500, 2))};
    // buildArchive computes the CRC from original but writes packed, so flipping one bit here
    // after the member is made yields a header whose CRC does not fit the stored bytes. The length
    // is unchanged, which leaves the CRC as the only disagreement.
    members[1].original[7] ^= 0x40;
    sfx::writeSelfExtractor(host("crc.exe"), archive::buildArchive(members, {}));
  }
  // The program runs in the root of the drive, so the relative names in the tables mean fixture
  // files and appear in its messages just as they were typed.
  sfx::Outcome mkzantor(std::vector<std::string> arguments, const std::string& input = "") {
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.input = input;
    r.workingDirectory = drive.root;
    return sfx::runProgram(sfx::mkzantorPath(), drive, r);
  }
  std::string host(const std::string& name) { return drive.root + "/" + name; }
  sfx::TempDrive drive;
};

// One run of mkzantor (after a run that makes its archive, when there is one) and what it must
// and must not show where.
struct Case {
  // Shown through SCOPED_TRACE when a check fails, as the table rows share the same source lines.
  const char* title;
  std::vector<std::string> make;  // run first, must succeed; relative paths lie in the fixture
  std::vector<std::string> run;
  // In the tables below 0 is success, 1 is damage or a pattern without a match, and 2 is a usage
  // error or a file that is no usable archive.
  int exitCode;
  std::vector<std::string> output;  // each on standard output
  std::vector<std::string> errors;  // each on standard error
  // The defaults from here on let a row stop after its expected errors.
  std::vector<std::string> notOutput = {};
  std::vector<std::string> notErrors = {};
  // An empty string is a real expectation, namely that nothing is printed; only a null pointer
  // leaves the output as a whole unchecked.
  const char* exactOutput = nullptr;  // all of standard output, when given
  // A file name in the fixture, not the input text. Only the loop of
  // ReadingModesChooseMembersAndStreams looks at it.
  const char* inputFile = nullptr;    // standard input, when given
};

// These are EXPECT checks, so one run reports each piece that is missing or misplaced, and the
// table goes on to its next row. The stream's full text is added to the failure message.
void check(const Case& c, const sfx::Outcome& outcome) {
  EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.output << outcome.errors;
  for (const std::string& piece : c.output)
    EXPECT_TRUE(contains(outcome.output, piece)) << piece << "\n" << outcome.output;
  for (const std::string& piece : c.errors)
    EXPECT_TRUE(contains(outcome.errors, piece)) << piece << "\n" << outcome.errors;
  for (const std::string& piece : c.notOutput)
    EXPECT_FALSE(contains(outcome.output, piece)) << piece << "\n" << outcome.output;
  for (const std::string& piece : c.notErrors)
    EXPECT_FALSE(contains(outcome.errors, piece)) << piece << "\n" << outcome.errors;
  if (c.exactOutput != nullptr) {
    EXPECT_EQ(outcome.output, c.exactOutput);
  }
}

// Each row names pieces for the stream they belong on and, where it matters, bars them from the
// other one. That is how a damage line printed to standard output, or to both streams, is caught.
TEST_F(CommandHabits, NamesDatesStreamsAndExitCodes) {
  // Where create writes the archive to standard output, its report has to move to standard error:
  // a "1 member" among the archive bytes would spoil the file. The rows for "-" and /dev/stdout
  // look for the field tag on one stream and the report on the other.
  const Case cases[] = {
      {"a --path without its last backslash gets one",
       {"-q", "p.exe", "--path", "1=SUB", "a.txt"},
       {"list", "--json", "p.exe"},
       0,
       {"\"name\":\"A.TXT\",\"path\":\"SUB\\\\\""},
       {}},
      {"a host name holding = is named by what follows the last =",
       {"-q", "eq.exe", "eq/a=b.txt=AB.TXT"},
       {"list", "eq.exe"},
       0,
       {"AB.TXT "},
       {}},
      {"a word that names a file whole is that file",
       {"-q", "--short-names", "whole.exe", "eq/a=b.txt"},
       {"list", "-1", "whole.exe"},
       0,
       {},
       {},
       {},
       {},
       "A_B~1.TXT\n"},
      {"disks names every entry it leaves out, with why",
       {},
       {"disks", "-q", "tree", "disks"},
       0,
       {},
       {"leaving out tree/dangling: a symbolic link to nothing",
        "leaving out tree/folder: a symbolic link to a folder, not followed",
        "leaving out tree/pipe: a FIFO"}},
      {"every entry of a folder that is not packed is named, with why",
       {},
       {"tree.exe", "tree"},
       0,
       {"tree.exe: 1 member"},
       {"leaving out tree/dangling: a symbolic link to nothing",
        "leaving out tree/folder: a symbolic link to a folder, not followed",
        "leaving out tree/pipe: a FIFO"}},
      {"test: damage on standard error, the report on standard output",
       {},
       {"test", "crc.exe"},
       1,
       {"Testing GOOD.DAT  OK", "The archive is damaged."},
       {"Testing BAD.DAT  CRC mismatch"},
       {"CRC mismatch"}},
      {"extract: damage on standard error, the report on standard output",
       {},
       {"extract", "crc.exe", "out"},
       1,
       {"Extracting GOOD.DAT  OK"},
       {"Extracting BAD.DAT  CRC mismatch, file damaged, not extracted"},
       {"CRC mismatch"}},
      {"an unknown option of create is a usage error",
       {},
       {"--frobnicate", "o.exe", "a.txt"},
       2,
       {},
       {"unknown option --frobnicate"}},
      {"a wrong value of create is a usage error",
       {},
       {"create", "--method", "7", "o.exe", "a.txt"},
       2,
       {},
       {"--method takes auto, 2, 10 or 11"}},
      {"/dev/stdout as the output of create",
       {},
       {"/dev/stdout", "a.txt"},
       0,
       {"#1ZANTOR-FIELDS#"},
       {"/dev/stdout: 1 member"},
       {"1 member"},
       {"not a regular file"}},
      {"- as the output of create",
       {},
       {"-", "a.txt"},
       0,
       {"#1ZANTOR-FIELDS#"},
       {"standard output: 1 member"},
       {"1 member"}},
      {"dates DOS cannot hold are stored as the nearest it can, and said",
       {},
       {"-q", "dates.exe", "old.txt", "late.txt"},
       0,
       {},
       {"old.txt is dated 1975-06-01 12:00:00: stored as 1980-01-01 00:00:00, the first date",
        "late.txt is dated 2110-06-01 12:00:00: stored as 2107-12-31 23:59:58, the last date"}},
      {"not an archive: the file is named",
       {},
       {"list", "text.txt"},
       2,
       {},
       {"mkzantor: text.txt: neither an archive nor a self-extracting file"}},
      {"no archive attached: the file is named, in words",
       {},
       {"test", "none.exe"},
       2,
       {},
       {"mkzantor: none.exe: no archive is attached"},
       {},
       {"archiveStart"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (!c.make.empty()) {
      // Without its archive the row's real run would fail with a misleading message, so a failed
      // preparation ends the whole test here, and the rows after it do not run.
      const sfx::Outcome made = mkzantor(c.make);
      ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    check(c, mkzantor(c.run));
  }
}

// Creates one archive with a member at the top and two in a subfolder, so that patterns can be
// tried against the bare name as well as against the stored path.
TEST_F(CommandHabits, ReadingModesChooseMembersAndStreams) {
  std::filesystem::create_directories(host("g/sound"));
  sfx::writeHostFile(host("g/readme.txt"), "read me\r\n");
  sfx::writeHostFile(host("g/sound/boom.voc"), sfx::patternBytes(700, 3));
  sfx::writeHostFile(host("g/sound/bang.voc"), sfx::patternBytes(900, 4));
  // The rows below share this archive and read it without changing it. Its members are README.TXT,
  // SOUND\BANG.VOC and SOUND\BOOM.VOC, listed in that order although boom.voc was written first.
  ASSERT_EQ(mkzantor({"-q", host("g.exe"), host("g")}).exitCode, 0);
  // With several archives the exit code is the highest of the single ones: g.exe gives 0, crc.exe
  // 1 and text.txt 2, so the run ends with 2. Listing crc.exe still gives 0, while testing it
  // gives 1.
  const Case cases[] = {
      {"list --names: one stored path and name a line, nothing else",
       {},
       {"list", "-1", "g.exe"},
       0,
       {},
       {},
       {},
       {},
       "README.TXT\nSOUND\\BANG.VOC\nSOUND\\BOOM.VOC\n"},
      {"-m with a stored path, -x by the name alone",
       {},
       {"list", "-m", "sound\\*.voc", "--exclude", "BANG.VOC", "g.exe"},
       0,
       {"BOOM.VOC", "1 member "},
       {},
       {"BANG.VOC", "README.TXT"}},
      {"test takes the members -m names",
       {},
       {"test", "-m", "*.VOC", "g.exe"},
       0,
       {"Testing SOUND\\BANG.VOC  OK", "Testing SOUND\\BOOM.VOC  OK", "2 members: 2 intact"},
       {},
       {"README.TXT"}},
      {"a pattern that matches nothing is named, exit code 1",
       {},
       {"test", "-m", "NOPE.TXT", "-m", "README.TXT", "g.exe"},
       1,
       {"Testing README.TXT  OK"},
       {"no member matches NOPE.TXT"}},
      {"extract -p: the data alone on standard output",
       {},
       {"extract", "-p", "--member", "README.TXT", "g.exe"},
       0,
       {},
       {},
       {},
       {},
       "read me\r\n"},
      {"extract -p: a CRC mismatch told on standard error",
       {},
       {"extract", "--stdout", "-m", "BAD.DAT", "crc.exe"},
       1,
       {},
       {"BAD.DAT: CRC mismatch"},
       {"CRC", "BAD.DAT"}},
      {"extract -p takes no folder", {}, {"extract", "-p", "g.exe", "out"}, 2, {}, {"-p"}},
      {"- reads the archive from standard input",
       {},
       {"test", "-"},
       0,
       {"standard input: self-extracting file", "All members intact."},
       {},
       {},
       {},
       nullptr,
       "g.exe"},
      {"several archives, each under its name, the worst exit code",
       {},
       {"test", "g.exe", "crc.exe", "text.txt"},
       2,
       {"==> g.exe <==", "==> crc.exe <==", "Testing GOOD.DAT  OK"},
       {"Testing BAD.DAT  CRC mismatch", "text.txt: neither an archive"}},
      {"list several archives",
       {},
       {"list", "-1", "g.exe", "crc.exe"},
       0,
       {"==> crc.exe <==\nGOOD.DAT\nBAD.DAT\n"},
       {}},
      {"test -q: nothing when all is well", {}, {"test", "-q", "g.exe"}, 0, {}, {}, {}, {}, ""},
      {"test -q: the damage still",
       {},
       {"test", "-q", "crc.exe"},
       1,
       {},
       {"Testing BAD.DAT  CRC mismatch"},
       {},
       {},
       ""},
      {"extract -q", {}, {"extract", "-q", "g.exe", "quiet"}, 0, {}, {}, {}, {}, ""},
      {"list -q: the member lines alone",
       {},
       {"list", "-q", "g.exe"},
       0,
       {"README.TXT ", "BOOM.VOC "},
       {},
       {"self-extracting file", "members", "damage reported", "Name"}},
      {"-V in a mode", {}, {"list", "-V"}, 0, {"mkzantor "}, {}},
      {"-V alone", {}, {"-V"}, 0, {"mkzantor "}, {}},
  };
  // This loop does not run a row's make command; a row added here has to work with g.exe or the
  // files of SetUp.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    sfx::Run r;
    r.arguments = c.run;
    r.workingDirectory = drive.root;
    if (c.inputFile != nullptr) {
      const Bytes input = sfx::readHostFile(host(c.inputFile));
      // Assigning by iterators keeps the NUL bytes of the archive, which a C string would end at.
      r.input.assign(input.begin(), input.end());
    }
    check(c, sfx::runProgram(sfx::mkzantorPath(), drive, r));
  }
  // The quiet extraction printed nothing, so the file itself has to show that it took place, under
  // the folder from the stored path and with its data intact.
  EXPECT_EQ(sfx::readHostFile(host("quiet/SOUND/BOOM.VOC")), sfx::patternBytes(700, 3));
}

// create onto standard output, and a member back out of it byte for byte.
TEST_F(CommandHabits, CreateOntoStandardOutputAndBack) {
  const Bytes data = sfx::patternBytes(5000, 9);
  sfx::writeHostFile(host("data.bin"), data);
  // The order matters little here but the second member does: it makes sure that -m picks DATA.BIN
  // out of an archive holding more than that.
  const sfx::Outcome made = mkzantor({"-", "data.bin", "a.txt"});
  ASSERT_EQ(made.exitCode, 0) << made.errors;
  EXPECT_TRUE(contains(made.errors, "standard output: 2 members")) << made.errors;
  // The archive goes from one run's captured output straight into the next run's input, so a
  // single stray report byte in either stream of data would show up in the comparison below.
  const sfx::Outcome back = mkzantor({"extract", "-p", "-m", "DATA.BIN", "-"}, made.output);
  EXPECT_EQ(back.exitCode, 0) << back.errors;
  EXPECT_EQ(back.output, std::string(data.begin(), data.end()));
}

// A FIFO as the archive is read as standard input is, not refused for being no regular file.
TEST_F(CommandHabits, AFifoIsReadAsAStream) {
  ASSERT_EQ(mkzantor({"-q", "f.exe", "a.txt"}).exitCode, 0);
  // Read before the thread starts, which then only uses the bytes by reference.
  const Bytes program = sfx::readHostFile(host("f.exe"));
  ASSERT_EQ(::mkfifo(host("archive.fifo").c_str(), 0644), 0);
  // The writer waits for mkzantor to open the FIFO for reading, for a while at the most.
  std::thread writer([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int descriptor = -1;
    while (descriptor < 0 && std::chrono::steady_clock::now() < deadline) {
      // Opening a FIFO for writing without blocking fails as long as nobody reads it, hence the
      // retry every 10 milliseconds. A blocking open would hang the test for good if mkzantor
      // refused the FIFO without opening it.
      descriptor = ::open(host("archive.fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (descriptor < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once a reader is there, the flags are cleared so that a write waits while the pipe is full.
    // Left non-blocking, it would fail instead, and the loop below would stop with the archive cut
    // short.
    if (descriptor < 0) return;
    ::fcntl(descriptor, F_SETFL, 0);
    size_t done = 0;
    while (done < program.size()) {
      // A write may take fewer bytes than offered, so the loop goes on from where the last one
      // ended. Closing the descriptor afterwards gives mkzantor its end of file.
      const ssize_t wrote = ::write(descriptor, program.data() + done, program.size() - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    ::close(descriptor);
  });
  const sfx::Outcome listed = mkzantor({"list", "-1", "archive.fifo"});
  // Joined before any check: the thread uses local variables by reference, and destroying a
  // std::thread that was not joined ends the process.
  writer.join();
  EXPECT_EQ(listed.exitCode, 0) << listed.errors;
  EXPECT_EQ(listed.output, "A.TXT\n");
}

}  // namespace
