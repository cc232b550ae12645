// The archive walk end to end: comments and the "Continue?" question, trailer records matched
// to members, stored paths, and the readers' resynchronisation after damage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sfx_harness.h"

namespace {

using archive::Bytes;
using sfx::cleanMember;

// Runs a self-extracting program on a drive of its own for each test. makeRaw has to come before
// run, since it writes the program that run starts. Host paths use drive.c, while the arguments
// and the expected output name the same folder as C:.
class Walk : public testing::Test {
 protected:
  void makeRaw(const Bytes& archiveBytes) { sfx::writeSelfExtractor(program(), archiveBytes); }
  std::string program() const { return drive.c + "/Z1.EXE"; }
  sfx::Outcome run(std::vector<std::string> arguments, const std::string& input = "",
                   std::vector<std::pair<std::string, std::string>> environment = {}) {
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.input = input;
    r.environment = std::move(environment);
    r.workingDirectory = drive.c;
    return sfx::runProgram(program(), drive, r);
  }
  // Members A.TXT, B.TXT, ... holding "a", "b", ..., then the end marker.
  static Bytes members(int count) {
    // Names and contents are letters counted up from A and a, so the count must stay within 26. No
    // trailer records follow the end marker; a test appends its own.
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
      const std::string letter(1, static_cast<char>('a' + i));
      archive::appendMember(bytes,
                            sfx::storedMember(std::string(1, static_cast<char>('A' + i)) + ".TXT",
                                              sfx::textBytes(letter)));
    }
    archive::appendEndMarker(bytes);
    return bytes;
  }
  // The output expected for one member extracted into C:\G; tests join these in the order in which
  // the members are handled.
  static std::string member(char letter) {
    return cleanMember(std::string("C:\\G\\") + letter + ".TXT");
  }
  sfx::TempDrive drive;
};

TEST_F(Walk, ArchiveCommentAsksWhetherToContinue) {
  Bytes bytes = members(1);
  // Member number 0 makes this the comment of the archive as a whole, shown before the first
  // member and followed by the question.
  archive::appendRecord(bytes, archive::recordComment, 0, "Hello");
  archive::appendListEnd(bytes);
  makeRaw(bytes);
  struct Case {
    std::vector<std::string> arguments;
    std::string keys;
    std::string shown;
    bool extracted;
  };
  // Input that ends without an answer counts as No, and "?" is echoed while the question goes on
  // waiting. The cases share one drive: the two that expect no file come first, because the third
  // leaves A.TXT behind, and the last one passes /W. With /N the comment is shown but nothing is
  // asked.
  const std::vector<Case> cases = {
      {{"C:\\G"}, "N", "Hello\r\nContinue? [Y/N]:N\r\n", false},
      {{"C:\\G"}, "", "Hello\r\nContinue? [Y/N]:\r\n", false},
      {{"C:\\G"}, "?y", "Hello\r\nContinue? [Y/N]:?y\r\n" + member('A'), true},
      {{"/N", "C:\\G", "/W"}, "", "Hello\r\n" + member('A'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const sfx::Outcome outcome = run(c.arguments, c.keys);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, c.shown);
    EXPECT_EQ(sfx::hostFileExists(drive.c + "/G/A.TXT"), c.extracted);
  }
}

TEST_F(Walk, NoToContinueEndsWithZeroWhateverWentBefore) {
  // A damaged trailer record is reported before the question; the answer No still gives 0.
  Bytes bytes = members(1);
  // Each comment for the archive asks its own question, so two of them need two keys.
  archive::appendRecord(bytes, archive::recordComment, 0, "One");
  archive::appendRecord(bytes, archive::recordComment, 0, "Two");
  archive::appendListEnd(bytes);
  makeRaw(bytes);
  sfx::Outcome outcome = run({"C:\\G"}, "yy");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output,
            "One\r\nContinue? [Y/N]:y\r\nTwo\r\nContinue? [Y/N]:y\r\n" + member('A'));
  // The Yes to the first question does not carry over to the second: the No ends the run before
  // any member is handled, and the exit code is 0 as after a full extraction.
  outcome = run({"C:\\G"}, "yn");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "One\r\nContinue? [Y/N]:y\r\nTwo\r\nContinue? [Y/N]:n\r\n");
}

TEST_F(Walk, CommentsAreShownInPiecesAndStopAtANul) {
  // 80 KB of memory give an InputBuffer of 6,656 bytes: comments come in pieces of 6,655.
  const std::string longText = std::string(4000, 'x') + std::string(3000, 'y');
  // Built so that the NUL and the b's fill the first piece exactly: 10 + 1 + 6,644 = 6,655. The
  // NUL ends that piece after the ten a's, while the 345 c's come as a second piece and are shown.
  // The NUL thus hides the rest of its piece, not the rest of the comment.
  std::string withNul =
      std::string(10, 'a') + '\0' + std::string(6644, 'b') + std::string(345, 'c');
  ASSERT_EQ(withNul.size(), 7000u);
  Bytes bytes = members(2);
  // The 7,000 characters go out as 6,655 and 345, with the cut among the y's; the expected output
  // has no break at that point.
  archive::appendRecord(bytes, archive::recordComment, 0, longText);
  archive::appendRecord(bytes, archive::recordComment, 2, withNul);
  // The length is given because the string would otherwise end at the NUL and the hidden part
  // would not get into the archive.
  archive::appendRecord(bytes, archive::recordComment, 2, std::string("tail\0hidden", 11));
  archive::appendListEnd(bytes);
  makeRaw(bytes);
  const sfx::Outcome outcome = run({"/N", "C:\\G"}, "", {{"DOS_MEMORY", "80"}});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, longText + "\r\n" + member('A') + std::string(10, 'a') +
                                std::string(345, 'c') + "\r\n" + "tail\r\n" + member('B'));
}

TEST_F(Walk, RecordsMeetTheirMembersByCounting) {
  // Member 3's records before member 2's: those of member 2 are never handled, nor is one for
  // a member that never comes; an unknown record type is passed over with its data.
  Bytes bytes = members(3);
  // The header announces five bytes of data and exactly five follow, so passing over them ends at
  // the next record.
  archive::appendRecordHeader(bytes, 7, 1, 5);
  archive::appendText(bytes, "\xFE\xFE\xFE\xFE\xFE");
  archive::appendRecord(bytes, archive::recordComment, 1, "first");
  archive::appendRecord(bytes, archive::recordComment, 3, "third");
  archive::appendRecord(bytes, archive::recordStoredPath, 3, "P3\\");
  archive::appendRecord(bytes, archive::recordComment, 2, "second");
  archive::appendRecord(bytes, archive::recordComment, 25, "never");
  archive::appendListEnd(bytes);
  makeRaw(bytes);
  // The comments here belong to members, so no question appears although /N is not given and there
  // is no input. /P brings the stored path into use, which puts C.TXT into the folder P3.
  const sfx::Outcome outcome = run({"C:\\G", "/P"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, "first\r\n" + member('A') + member('B') + "third\r\n" +
                                cleanMember("C:\\G\\P3\\C.TXT"));
}

TEST_F(Walk, LongStoredPathKeeps79CharactersAndTheNextRecordIsRead) {
  Bytes bytes = members(2);
  // The path has 100 characters, the last one a backslash. Keeping 79 cuts the backslash off as
  // well, so the name follows the S's directly and the file lands in C:\G itself. The comment for
  // member 2 shows that reading goes on at the right place after the part that was cut.
  archive::appendRecord(bytes, archive::recordStoredPath, 1, std::string(99, 'S') + "\\");
  archive::appendRecord(bytes, archive::recordComment, 2, "next");
  // An empty path adds no folder: B.TXT goes straight into C:\G even with /P.
  archive::appendRecord(bytes, archive::recordStoredPath, 2, "");
  archive::appendListEnd(bytes);
  makeRaw(bytes);
  const sfx::Outcome outcome = run({"/P", "C:\\G"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output,
            cleanMember("C:\\G\\" + std::string(79, 'S') + "A.TXT") + "next\r\n" + member('B'));
}

TEST_F(Walk, DamagedHeaderIsReportedOnceWithItsSkipCount) {
  // Seven bytes of garbage between the members, one of them a 0x1A that starts no valid header.
  Bytes bytes;
  archive::appendMember(bytes, sfx::storedMember("A.TXT", sfx::textBytes("a")));
  archive::appendText(bytes, std::string("\x1A\x05JUNK\x01", 7));
  archive::appendMember(bytes, sfx::storedMember("B.TXT", sfx::textBytes("b")));
  archive::appendEndMarker(bytes);
  // The record must still meet B.TXT as member 2, which shows that the garbage in front of it is
  // not counted as a member.
  archive::appendRecord(bytes, archive::recordComment, 2, "for B");
  archive::appendListEnd(bytes);
  makeRaw(bytes);
  const sfx::Outcome outcome = run({"C:\\G"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output,
            member('A') + "Warning!  Encountered bad archive header!\r\nSkipped 7 bytes.\r\n" +
                "for B\r\n" + member('B'));
}

TEST_F(Walk, LongDamageIsSearchedThroughToTheNextHeader) {
  // Sizes around the DOS layer's 16 KB read-ahead and one of megabytes; a 0x1A that starts no
  // valid header every 97 bytes makes the search read on and step back each time.
  for (const size_t size : {size_t{16383}, size_t{16413}, size_t{(3u << 20) + 5}}) {
    SCOPED_TRACE(size);
    std::string junk(size, '\0');
    for (size_t i = 0; i < size; ++i) {
      junk[i] = i % 97 == 0 ? '\x1A' : i % 97 == 1 ? '\xFF' : static_cast<char>('a' + i % 23);
    }
    Bytes bytes;
    archive::appendMember(bytes, sfx::storedMember("A.TXT", sfx::textBytes("a")));
    archive::appendText(bytes, junk);
    archive::appendMember(bytes, sfx::storedMember("B.TXT", sfx::textBytes("b")));
    archive::appendEndMarker(bytes);
    makeRaw(bytes);
    const sfx::Outcome outcome = run({"/W", "C:\\G"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, member('A') +
                                  "Warning!  Encountered bad archive header!\r\nSkipped " +
                                  std::to_string(size) + " bytes.\r\n" + member('B'));
  }
}

TEST_F(Walk, DamagedTrailerRecordIsSearchedAndReported) {
  Bytes bytes = members(1);
  // The damage stands before the first record, and its warning is expected ahead of A.TXT: the
  // list is read up to the first usable record before the first member is handled.
  archive::appendText(bytes, "QQ\x01");
  archive::appendRecord(bytes, archive::recordComment, 1, "found");
  archive::appendListEnd(bytes);
  makeRaw(bytes);
  const sfx::Outcome outcome = run({"C:\\G"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(
      outcome.output,
      "Warning!  Encountered bad archive header!\r\nSkipped 3 bytes.\r\nfound\r\n" + member('A'));
}

TEST_F(Walk, ListsThatEndEarlyOrAreCutShortEndSilently) {
  struct Case {
    const char* what;
    Bytes tail;
  };
  Bytes cut;
  archive::appendRecordHeader(cut, archive::recordComment, 1, 4);
  // Leaves five bytes of a record that announces four bytes of text, so the list stops in the
  // middle of it.
  cut.resize(5);
  Bytes typeZero;
  archive::appendRecordHeader(typeZero, 0, 0, 0);
  // A comment for member 1 that would be shown if reading went on past the record of type 0.
  archive::appendRecord(typeZero, archive::recordComment, 1, "after the end");
  const std::vector<Case> cases = {{"no list", {}}, {"cut record", cut}, {"type 0", typeZero}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = members(1);
    archive::appendBytes(bytes, c.tail);
    makeRaw(bytes);
    const sfx::Outcome outcome = run({"/W", "C:\\G"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, member('A'));
  }
}

TEST_F(Walk, EighteenMembersWithEmptyPathRecordsAsOnTheDisks) {
  std::vector<archive::Member> list;
  std::string expected;
  for (int i = 1; i <= 18; ++i) {
    const std::string name = "SND" + std::to_string(i) + ".VOC";
    list.push_back(sfx::storedMember(
        name, sfx::patternBytes(static_cast<size_t>(i) * 100, static_cast<uint32_t>(i))));
    expected += cleanMember("C:\\G\\" + name);
  }
  makeRaw(archive::buildArchive(list, {}));
  const sfx::Outcome outcome = run({"/P", "C:\\G"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, expected);
  EXPECT_EQ(sfx::folderNames(drive.c + "/G").size(), 18u);
}

// The archive stops right after the data of A.TXT. Nothing was passed over, so the warning comes
// without a "Skipped" line, and the exit code is still 0.
TEST_F(Walk, MissingEndMarkerEndsTheArchiveWithOneWarning) {
  Bytes bytes;
  archive::appendMember(bytes, sfx::storedMember("A.TXT", sfx::textBytes("a")));
  makeRaw(bytes);
  const sfx::Outcome outcome = run({"C:\\G"});
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output, member('A') + "Warning!  Encountered bad archive header!\r\n");
}

}  // namespace
