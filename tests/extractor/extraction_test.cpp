// Member extraction end to end: the built 1ZANTOR on self-extracting files made for the test,
// in a temporary folder mapped as C:, checking console bytes, files, times and exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "sfx_harness.h"

namespace {

using archive::Bytes;
using sfx::backspaces;
using sfx::cells;
using sfx::cleanMember;
using sfx::expanding;

// Runs the real program from outside. A test first puts a self-extracting file on its drive
// through make or makeRaw, then starts it with run and compares console bytes, exit code and the
// host files left behind. The drive is a member, so every test begins with an empty C: of its own;
// several checks list whole folders and would fail on files of another test.
class Extraction : public testing::Test {
 protected:
  // Writes the self-extracting file C:\Z1.EXE holding these members (and records).
  void make(const std::vector<archive::Member>& members,
            const archive::ArchiveRecords& records = {}) {
    makeRaw(archive::buildArchive(members, records));
  }
  // Attaches the bytes exactly as given, which lets a test hand over an archive with a wrong CRC
  // or a cut-off end. The well-formed archives of make pass through here too.
  void makeRaw(const Bytes& archiveBytes) { sfx::writeSelfExtractor(program(), archiveBytes); }
  std::string program() const { return drive.c + "/Z1.EXE"; }
  // The drive is not reset between calls, so a second run in one test meets the files of the
  // first. Tests that need another program file, another current directory or unread output fill a
  // sfx::Run themselves.
  sfx::Outcome run(std::vector<std::string> arguments, const std::string& input = "",
                   std::vector<std::pair<std::string, std::string>> environment = {},
                   long fileSizeLimit = -1) {
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.input = input;
    r.environment = std::move(environment);
    r.workingDirectory = drive.c;
    r.fileSizeLimit = fileSizeLimit;
    return sfx::runProgram(program(), drive, r);
  }
  std::string hostPath(const std::string& relative) const { return drive.c + "/" + relative; }
  // For short text members that are compared with literals; binary members are compared as Bytes
  // straight from readHostFile.
  std::string content(const std::string& relative) const {
    const Bytes bytes = sfx::readHostFile(hostPath(relative));
    return std::string(bytes.begin(), bytes.end());
  }
  sfx::TempDrive drive;
};

TEST_F(Extraction, StoredMembersComeOutBitExactWithTheirDatesAndTimes) {
  // Empty, exactly one InputBuffer (65,024 bytes with all memory), and beyond 65,535 bytes.
  const Bytes exact = sfx::patternBytes(65024, 1);
  // 100,000 does not fit in 16 bits and takes two chunks, 65,024 and 34,976 bytes. The bar follows
  // the running total: 65,024 * 10 / 100,000 gives 6 whole cells, and the end brings it to 10, so
  // 4 more are drawn.
  const Bytes large = sfx::patternBytes(100000, 2);
  // The three date and time pairs differ, so a file stamped with a neighbour's values or with the
  // time of the run fails the comparison.
  make({sfx::storedMember("EMPTY.DAT", {}, 0x4A21, 0x0000),
        sfx::storedMember("EXACT.BIN", exact, 0x5B9F, 0xBF7D),
        sfx::storedMember("LARGE.BIN", large, 0x3A5C, 0x6C2E)});
  // Nothing here makes GAME beforehand: the program has to create the target directory, and it
  // adds the backslash that the argument lacks.
  const sfx::Outcome outcome = run({"C:\\GAME"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
  // The large member draws 6 cells after its first chunk of 65,024 bytes, 4 after the rest.
  EXPECT_EQ(outcome.output, cleanMember("C:\\GAME\\EMPTY.DAT") +
                                cleanMember("C:\\GAME\\EXACT.BIN") +
                                expanding("C:\\GAME\\LARGE.BIN") + cells(6) + cells(4) +
                                backspaces(10) + "Finished. \r\n");
  EXPECT_EQ(sfx::readHostFile(hostPath("GAME/EMPTY.DAT")), Bytes{});
  EXPECT_EQ(sfx::readHostFile(hostPath("GAME/EXACT.BIN")), exact);
  EXPECT_EQ(sfx::readHostFile(hostPath("GAME/LARGE.BIN")), large);
  EXPECT_EQ(sfx::modificationTime(hostPath("GAME/EMPTY.DAT")), sfx::hostTimeOf(0x4A21, 0x0000));
  EXPECT_EQ(sfx::modificationTime(hostPath("GAME/EXACT.BIN")), sfx::hostTimeOf(0x5B9F, 0xBF7D));
  EXPECT_EQ(sfx::modificationTime(hostPath("GAME/LARGE.BIN")), sfx::hostTimeOf(0x3A5C, 0x6C2E));
  // The exact listing also shows that no extra file, such as a temporary one, stays in the folder.
  EXPECT_EQ(sfx::folderNames(hostPath("GAME")),
            (std::vector<std::string>{"EMPTY.DAT", "EXACT.BIN", "LARGE.BIN"}));
}

TEST_F(Extraction, SmallInputBufferDrawsTheBarChunkByChunk) {
  // 80 KB of memory leave an InputBuffer of 6,656 bytes: 20,000 bytes come in 4 chunks,
  // scaled to 3, 6, 9 and 10 cells.
  const Bytes data = sfx::patternBytes(20000, 3);
  // The totals after the chunks are 6,656, 13,312, 19,968 and 20,000 bytes. Times 10 and divided
  // by 20,000 they give 3, 6, 9 and 10 whole cells; what is drawn each time is the difference to
  // the cells already there, hence 3, 3, 3 and 1.
  make({sfx::storedMember("DATA.BIN", data)});
  // A target that already ends in a backslash gets no second one, as the shown path C:\DATA.BIN
  // confirms.
  const sfx::Outcome outcome = run({"C:\\"}, "", {{"DOS_MEMORY", "80"}});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, expanding("C:\\DATA.BIN") + cells(3) + cells(3) + cells(3) + cells(1) +
                                backspaces(10) + "Finished. \r\n");
  EXPECT_EQ(sfx::readHostFile(hostPath("DATA.BIN")), data);
}

// With no target the output path is the bare member name, both on the console and for opening the
// file, so the file lands in the current directory, which run sets to C:\.
TEST_F(Extraction, EmptyCommandLineExtractsIntoTheCurrentDirectory) {
  make({sfx::storedMember("A.TXT", sfx::textBytes("alpha"))});
  const sfx::Outcome outcome = run({});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, cleanMember("A.TXT"));
  EXPECT_EQ(content("A.TXT"), "alpha");
}

// All cases use one program file and differ in switches and keys. Keeping the old file counts as a
// normal result, so the exit code is 0 for either answer.
TEST_F(Extraction, ExistingFileIsAskedAboutAndKeptOrReplaced) {
  make({sfx::storedMember("A.TXT", sfx::textBytes("new"))});
  ::mkdir(hostPath("GAME").c_str(), 0755);
  const std::string question = "C:\\GAME\\A.TXT exists.  Overwrite it? [Y/N]:";
  struct Case {
    std::vector<std::string> arguments;
    // Fed to the program as its input; an empty string means that the input has ended before a key
    // is read.
    std::string keys;
    std::string shown;
    std::string after;
  };
  // A key that is neither yes nor no is echoed and the question goes on waiting, so "qN" shows
  // both letters. Lower case counts as well. With /W no question appears, and the empty input
  // therefore does no harm.
  const std::vector<Case> cases = {
      {{"C:\\GAME"}, "qN", question + "qN\r\n", "old"},
      {{"C:\\GAME"}, "", question + "\r\n", "old"},  // the end of input answers no
      {{"C:\\GAME"}, "y", question + "y\r\n" + cleanMember("C:\\GAME\\A.TXT"), "new"},
      {{"/W", "C:\\GAME"}, "", cleanMember("C:\\GAME\\A.TXT"), "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    // The old file is written again for every case, because the third case replaces it. Without
    // this the /W case would start from "new" and pass even if nothing were extracted.
    sfx::writeHostFile(hostPath("GAME/A.TXT"), "old");
    const sfx::Outcome outcome = run(c.arguments, c.keys);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, c.shown);
    EXPECT_EQ(content("GAME/A.TXT"), c.after);
    EXPECT_EQ(sfx::folderNames(hostPath("GAME")), std::vector<std::string>{"A.TXT"});
  }
}

// Builds its own Run because run has no parameter for unread output. There is no console text to
// compare, so the proof lies in the file: had the question not waited for the key, the
// end-of-input rule would have kept "old".
TEST_F(Extraction, OutputNobodyReadsIsDiscardedAndTheQuestionStillWaits) {
  make({sfx::storedMember("A.TXT", sfx::textBytes("new"))});
  ::mkdir(hostPath("GAME").c_str(), 0755);
  sfx::writeHostFile(hostPath("GAME/A.TXT"), "old");
  sfx::Run r;
  r.arguments = {"C:\\GAME"};
  r.input = "Y";
  r.workingDirectory = drive.c;
  r.outputUnread = true;
  const sfx::Outcome outcome = sfx::runProgram(program(), drive, r);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(content("GAME/A.TXT"), "new");
  EXPECT_EQ(sfx::folderNames(hostPath("GAME")), std::vector<std::string>{"A.TXT"});
}

// Three members in a row show that a failed open costs just that member: the walk passes the
// read-only file and the directory and still extracts B.TXT.
TEST_F(Extraction, ReadOnlyOrDirectoryTargetCannotBeOpened) {
  make({sfx::storedMember("A.TXT", sfx::textBytes("new")),
        sfx::storedMember("SUB", sfx::textBytes("x")),
        sfx::storedMember("B.TXT", sfx::textBytes("bee"))});
  ::mkdir(hostPath("GAME").c_str(), 0755);
  ::mkdir(hostPath("GAME/SUB").c_str(), 0755);
  sfx::writeHostFile(hostPath("GAME/A.TXT"), "old", 0444);
  // One key is enough, since A.TXT is the one name that is asked about. A second question would
  // find the input at its end and add text to the expected output.
  const sfx::Outcome outcome = run({"C:\\GAME"}, "Y");
  // A target that cannot be opened is reported on the console but does not raise the exit code.
  EXPECT_EQ(outcome.exitCode, 0);
  // A directory is no file for the existence test, so it is not asked about.
  EXPECT_EQ(outcome.output,
            "C:\\GAME\\A.TXT exists.  Overwrite it? [Y/N]:Y\r\n"
            "Could not open C:\\GAME\\A.TXT\r\n"
            "Could not open C:\\GAME\\SUB\r\n" +
                cleanMember("C:\\GAME\\B.TXT"));
  EXPECT_EQ(content("GAME/A.TXT"), "old");
  EXPECT_EQ(sfx::folderNames(hostPath("GAME")),
            (std::vector<std::string>{"A.TXT", "B.TXT", "SUB"}));
}

TEST_F(Extraction, StoredPathsUnderSlashPMakeMissingDirectories) {
  archive::ArchiveRecords records;
  // Stored paths are keyed by member number, counted from 1. They end in a backslash, so path and
  // name are joined without adding a separator.
  records.storedPaths = {{1, "SOUND\\FX\\"}, {2, "DOCS\\"}};
  make({sfx::storedMember("BOOM.SND", sfx::textBytes("boom")),
        sfx::storedMember("README", sfx::textBytes("r"))},
       records);
  // The switch stands after the target here, so its effect must not depend on the order of the
  // words. GAME, SOUND, FX and DOCS are all missing and have to be made on the way.
  sfx::Outcome outcome = run({"C:\\GAME", "/P"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output,
            cleanMember("C:\\GAME\\SOUND\\FX\\BOOM.SND") + cleanMember("C:\\GAME\\DOCS\\README"));
  EXPECT_EQ(content("GAME/SOUND/FX/BOOM.SND"), "boom");
  EXPECT_EQ(content("GAME/DOCS/README"), "r");

  // Without /P the stored paths are read but not used.
  outcome = run({"C:\\FLAT"});
  EXPECT_EQ(outcome.output, cleanMember("C:\\FLAT\\BOOM.SND") + cleanMember("C:\\FLAT\\README"));
}

// Every refused member escapes by another route: through its name, its stored path, a drive
// letter, a leading slash of either kind, or the joining of both parts. Member 9 is harmless and
// shows that the walk goes on after eight refusals.
TEST_F(Extraction, NamesAndStoredPathsLeavingTheTargetAreRefused) {
  archive::ArchiveRecords records;
  // Member 8 leaves only when its path and name are joined: "." and ".\X" make "..\X".
  records.storedPaths = {
      {2, "..\\..\\"}, {3, "C:\\"}, {4, "\\TOP\\"}, {5, "OK\\..\\..\\"}, {8, "."}};
  // Member 5 goes down into OK and then up twice, which ends one level above the target, so
  // looking at the first part of a path is not enough. Members 1, 6, 7 and 9 have no stored path
  // and are judged by the name alone.
  make({sfx::storedMember("..\\EVIL.TXT", sfx::textBytes("1")),
        sfx::storedMember("TWO.TXT", sfx::textBytes("2")),
        sfx::storedMember("THREE.TXT", sfx::textBytes("3")),
        sfx::storedMember("FOUR.TXT", sfx::textBytes("4")),
        sfx::storedMember("FIVE.TXT", sfx::textBytes("5")),
        sfx::storedMember("C:SIX.TXT", sfx::textBytes("6")),
        sfx::storedMember("/SEVEN.TXT", sfx::textBytes("7")),
        sfx::storedMember(".\\EIGHT.TXT", sfx::textBytes("8")),
        sfx::storedMember("GOOD.TXT", sfx::textBytes("9"))},
       records);
  ::mkdir(hostPath("GAME").c_str(), 0755);
  const std::string refused = "Not extracted, the name leads outside the target directory: ";
  // The target lies two levels deep so that an escape would be visible: "..\" from IN leads to
  // GAME and "..\..\" to C:\, and both folders are listed below.
  const sfx::Outcome outcome = run({"/P", "C:\\GAME\\IN"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.output, refused + "..\\EVIL.TXT\r\n" + refused + "..\\..\\TWO.TXT\r\n" +
                                refused + "C:\\THREE.TXT\r\n" + refused + "\\TOP\\FOUR.TXT\r\n" +
                                refused + "OK\\..\\..\\FIVE.TXT\r\n" + refused + "C:SIX.TXT\r\n" +
                                refused + "/SEVEN.TXT\r\n" + refused + "..\\EIGHT.TXT\r\n" +
                                cleanMember("C:\\GAME\\IN\\GOOD.TXT"));
  EXPECT_EQ(sfx::folderNames(drive.c), (std::vector<std::string>{"GAME", "Z1.EXE"}));
  EXPECT_EQ(sfx::folderNames(hostPath("GAME")), std::vector<std::string>{"IN"});
  EXPECT_EQ(sfx::folderNames(hostPath("GAME/IN")), std::vector<std::string>{"GOOD.TXT"});
}

TEST_F(Extraction, DeviceNamesAreRefusedAndTheWalkGoesOn) {
  archive::ArchiveRecords records;
  records.storedPaths = {{3, "SUB\\"}};
  make({sfx::storedMember("CON", sfx::textBytes("1")),
        sfx::storedMember("nul.txt", sfx::textBytes("2")),
        sfx::storedMember("LPT1.DOC", sfx::textBytes("3")),
        sfx::storedMember("CLOCK$", sfx::textBytes("4")),
        sfx::storedMember("CONFIG.SYS", sfx::textBytes("5")),
        sfx::storedMember("COM5.TXT", sfx::textBytes("6"))},
       records);
  const std::string refused = "Not extracted, the name is a DOS device: ";
  const sfx::Outcome outcome = run({"/P", "C:\\GAME"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.output, refused + "CON\r\n" + refused + "nul.txt\r\n" + refused +
                                "SUB\\LPT1.DOC\r\n" + refused + "CLOCK$\r\n" +
                                cleanMember("C:\\GAME\\CONFIG.SYS") +
                                cleanMember("C:\\GAME\\COM5.TXT"));
  EXPECT_EQ(sfx::folderNames(hostPath("GAME")),
            (std::vector<std::string>{"COM5.TXT", "CONFIG.SYS"}));
}

TEST_F(Extraction, OutputPathOver159CharactersIsRefusedAndTheWalkGoesOn) {
  // The lengths add up to 79 for the target, 79 for the first stored path and 12 for the name, 170
  // in all and over the limit of 159. The second member needs 79 + 6 + 5 = 90 and is extracted.
  const std::string target = "C:\\" + std::string(75, 'T') + "\\";  // 79 characters
  archive::ArchiveRecords records;
  records.storedPaths = {{1, std::string(78, 'P') + "\\"}, {2, "SHORT\\"}};
  make({sfx::storedMember("TWELVE.CHARS", sfx::textBytes("1")),
        sfx::storedMember("B.TXT", sfx::textBytes("2"))},
       records);
  const sfx::Outcome outcome = run({"/P", target});
  EXPECT_EQ(outcome.exitCode, 1);
  // The report names the stored path and member name without the target directory in front.
  EXPECT_EQ(outcome.output, "Not extracted, the output path is longer than 159 characters: " +
                                std::string(78, 'P') + "\\TWELVE.CHARS\r\n" +
                                cleanMember(target + "SHORT\\B.TXT"));
}

TEST_F(Extraction, TargetDirectoryTooLongIsRefusedWithNothingExtracted) {
  make({sfx::storedMember("A.TXT", sfx::textBytes("a"))});
  // 83 characters without a closing backslash, so the limit of 78 applies. The refusal comes
  // before the walk, which is why the listing still holds nothing but the program.
  const sfx::Outcome outcome = run({"C:\\" + std::string(80, 'X')});
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.output,
            "The target directory is too long (at most 78 characters, or 79 when it ends in \\ "
            "or :); nothing extracted.\r\n");
  EXPECT_EQ(sfx::folderNames(drive.c), std::vector<std::string>{"Z1.EXE"});
}

TEST_F(Extraction, CrcMismatchDeletesTheFileKeepsAnOldOneAndTheWalkGoesOn) {
  archive::Member damaged = sfx::storedMember("A.TXT", sfx::textBytes("new content"));
  // Put together by hand, since the header must carry a CRC that does not belong to its data.
  Bytes archiveBytes;
  archive::MemberHeaderFields header = archive::headerFor(damaged);
  // Flips one bit in each byte of the CRC, so the value is wrong whatever the content gives. Size
  // and data stay right, and the bar therefore runs to 10 cells before the mismatch is reported in
  // place of "Finished.".
  header.crc ^= 0x0101;
  archive::appendHeader(archiveBytes, header);
  archive::appendBytes(archiveBytes, damaged.packed);
  archive::appendMember(archiveBytes, sfx::storedMember("B.TXT", sfx::textBytes("bee")));
  archive::appendEndMarker(archiveBytes);
  makeRaw(archiveBytes);
  ::mkdir(hostPath("GAME").c_str(), 0755);
  sfx::writeHostFile(hostPath("GAME/A.TXT"), "old");
  const sfx::Outcome outcome = run({"/W", "C:\\GAME"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.output, expanding("C:\\GAME\\A.TXT") + cells(10) + backspaces(10) +
                                "CRC mismatch, file damaged.\r\n" + cleanMember("C:\\GAME\\B.TXT"));
  // Even under /W the old file may be given up only once the new content has passed its CRC.
  EXPECT_EQ(content("GAME/A.TXT"), "old");
  EXPECT_EQ(content("GAME/B.TXT"), "bee");
  EXPECT_EQ(sfx::folderNames(hostPath("GAME")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
}

TEST_F(Extraction, FileCutShortInsideAMemberGivesACrcMismatch) {
  const Bytes data = sfx::patternBytes(3000, 4);
  Bytes archiveBytes;
  archive::appendMember(archiveBytes, sfx::storedMember("A.BIN", data));
  // No end marker was appended, so the 1,000 bytes come off the member's own data and the file
  // ends in the middle of it.
  archiveBytes.resize(archiveBytes.size() - 1000);
  makeRaw(archiveBytes);
  const sfx::Outcome outcome = run({"C:\\GAME"});
  EXPECT_EQ(outcome.exitCode, 1);
  // 2,000 of 3,000 bytes draw 6 cells; the next header is missing: one warning, no skip report.
  EXPECT_EQ(outcome.output, expanding("C:\\GAME\\A.BIN") + cells(6) + backspaces(6) +
                                "CRC mismatch, file damaged.\r\n"
                                "Warning!  Encountered bad archive header!\r\n");
  EXPECT_EQ(sfx::folderNames(hostPath("GAME")), std::vector<std::string>{});
}

TEST_F(Extraction, FullDiskStopsTheWalkWithExitCode7AndLeavesNoPartialFile) {
  // 50,000 bytes fit into one InputBuffer, so the very first write runs into the limit of 20,000
  // and no cell is drawn before the error text.
  const Bytes big = sfx::patternBytes(50000, 5);
  make({sfx::storedMember("BIG.BIN", big), sfx::storedMember("NEXT.TXT", sfx::textBytes("n"))});
  ::mkdir(hostPath("GAME").c_str(), 0755);
  sfx::writeHostFile(hostPath("GAME/BIG.BIN"), "old");
  const sfx::Outcome outcome = run({"/W", "C:\\GAME"}, "", {}, 20000);
  EXPECT_EQ(outcome.exitCode, 7);
  EXPECT_EQ(outcome.output, expanding("C:\\GAME\\BIG.BIN") + "Disk full or write error\r\n");
  EXPECT_EQ(content("GAME/BIG.BIN"), "old");
  // NEXT.TXT is missing because a write error ends the walk, unlike a CRC mismatch, after which
  // the next member is still extracted.
  EXPECT_EQ(sfx::folderNames(hostPath("GAME")), std::vector<std::string>{"BIG.BIN"});
}

// The packed bytes of both members, two and one, must be skipped by exactly their size; otherwise
// the header of OK.TXT would not be found. Passing over an unknown method leaves the exit code at
// 0.
TEST_F(Extraction, UnsupportedMethodsAreNamedAndPassedOver) {
  archive::Member eight = sfx::storedMember("EIGHT.DAT", sfx::textBytes("zz"));
  eight.method = 8;
  archive::Member one = sfx::storedMember("ONE.DAT", sfx::textBytes("z"));
  one.method = 1;
  make({eight, one, sfx::storedMember("OK.TXT", sfx::textBytes("ok"))});
  const sfx::Outcome outcome = run({"C:\\GAME"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output,
            "compression type 8 not supported.\r\n"
            "compression type 1 not supported.\r\n" +
                cleanMember("C:\\GAME\\OK.TXT"));
  EXPECT_EQ(sfx::folderNames(hostPath("GAME")), std::vector<std::string>{"OK.TXT"});
}

TEST_F(Extraction, UnmappedDriveIsAnInvalidDriveAndStopsTheWalk) {
  make({sfx::storedMember("A.TXT", sfx::textBytes("a")),
        sfx::storedMember("B.TXT", sfx::textBytes("b"))});
  // The message appears once although the archive has two members, which shows that the first
  // failure ends the walk.
  const sfx::Outcome outcome = run({"Q:\\GAME"});
  EXPECT_EQ(outcome.exitCode, 7);
  EXPECT_EQ(outcome.output, "Invalid drive\r\n");
}

TEST_F(Extraction, TooLittleMemoryIsInsufficientMemory) {
  make({sfx::storedMember("A.TXT", sfx::textBytes("a"))});
  const sfx::Outcome outcome = run({"C:\\GAME"}, "", {{"DOS_MEMORY", "64"}});
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.output, "Insufficient Memory\r\n");
  // The memory check comes before any output, so not even the target directory has been made.
  EXPECT_EQ(sfx::folderNames(drive.c), std::vector<std::string>{"Z1.EXE"});
}

// Starts the built image itself, with nothing appended, so make is not called and the drive stays
// empty.
TEST_F(Extraction, BareImageSaysNoArchiveIsAttached) {
  sfx::Run r;
  r.arguments = {"C:\\GAME"};
  r.workingDirectory = drive.c;
  const sfx::Outcome outcome = sfx::runProgram(sfx::extractorImagePath(), drive, r);
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_EQ(outcome.output, "No archive is attached to this program.\r\n");
  EXPECT_EQ(sfx::folderNames(drive.c), std::vector<std::string>{});
}

// From DOS 3 on, a program can read its own full path behind its environment. Below that it has
// just its built-in name to go by, and the outcome depends on what the file is called and on the
// current directory.
TEST_F(Extraction, BelowDos3TheProgramFindsItselfOnlyAsOwnName) {
  make({sfx::storedMember("A.TXT", sfx::textBytes("a"))});
  const std::vector<std::pair<std::string, std::string>> dos2 = {{"DOS_VERSION", "2.11"}};
  // Stored as Z1.EXE, it looks for 1ZANTOR.EXE in the current directory.
  sfx::Outcome outcome = run({"C:\\GAME"}, "", dos2);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "Could not open 1ZANTOR.EXE\r\n");
  // Under its ownName in the current directory it works; DOS 3 finds it by its path anyway.
  sfx::writeSelfExtractor(
      drive.c + "/1ZANTOR.EXE",
      archive::buildArchive({sfx::storedMember("A.TXT", sfx::textBytes("a"))}, {}));
  sfx::Run r;
  r.arguments = {"C:\\GAME"};
  r.environment = dos2;
  r.workingDirectory = drive.c;
  outcome = sfx::runProgram(drive.c + "/1ZANTOR.EXE", drive, r);
  EXPECT_EQ(outcome.output, cleanMember("C:\\GAME\\A.TXT"));
  // Same program and same DOS version; what changes is the current directory, which no longer
  // holds the program, so the name alone does not lead to it.
  r.workingDirectory = drive.root;
  outcome = sfx::runProgram(drive.c + "/1ZANTOR.EXE", drive, r);
  EXPECT_EQ(outcome.output, "Could not open 1ZANTOR.EXE\r\n");
  r.environment = {};
  // Needs /W because the run under 1ZANTOR.EXE has already extracted A.TXT, and a question would
  // otherwise appear in the output.
  r.arguments = {"/W", "C:\\GAME"};
  outcome = sfx::runProgram(program(), drive, r);
  EXPECT_EQ(outcome.output, cleanMember("C:\\GAME\\A.TXT"));
}

}  // namespace
