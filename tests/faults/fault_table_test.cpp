// The extractor on a failing disk: every point where it calls DOS made to fail in turn, through
// the fault-injection variant of the DOS layer, with the whole extractor running in process.
//
// The archive: FIRST.TXT, then OLD.DAT (over an old file of that name), then THIRD.TXT under
// the stored path SUB\ (a folder to make); an archive comment and a comment for member 2.
// Command line /W /N /P C:\OUT, so no question is asked.
//
// FaultTable names each point and what the member-extraction failure table and the walk's
// failure handling say must follow: the message, the exit code, which members end up complete,
// and that the old OLD.DAT survives every failure of its member. EveryCallOfEveryOperation then
// makes every single call of every operation fail in turn and checks what holds for all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "extractor_runner.h"
#include "host_files.h"
#include "sfx_harness.h"
#include "fault_injection.h"

namespace fs = std::filesystem;
using archive::Bytes;

namespace {

const std::string oldContent = "the old OLD.DAT, which only a complete member may replace\r\n";

Bytes pattern(size_t size, uint32_t seed) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(' ' + (seed >> 16) % 90);
  }
  return bytes;
}

struct MemberFile {
  const char* relativePath;  // under OUT
  Bytes content;
};

// The three members, in archive order, and where each lands.
std::vector<MemberFile> memberFiles() {
  return {{"FIRST.TXT", pattern(3000, 1)},
          {"OLD.DAT", pattern(2000, 2)},
          {"SUB/THIRD.TXT", pattern(100, 3)}};
}

Bytes scenarioArchive(bool packed) {
  const std::vector<MemberFile> files = memberFiles();
  const char* names[] = {"FIRST.TXT", "OLD.DAT", "THIRD.TXT"};
  std::vector<archive::Member> members;
  for (size_t i = 0; i < files.size(); ++i) {
    archive::Member member;
    member.dosName = names[i];
    member.date = 0x5A21;
    member.time = 0x6000;
    member.original = files[i].content;
    // Packed members go through a decoder and OutputBuffer; an encoder that declines the data
    // leaves the member stored.
    if (!packed || !archive::packMember(member, i == 0 ? archive::MethodChoice::packed10
                                                       : archive::MethodChoice::packed11)) {
      archive::packMember(member, archive::MethodChoice::stored);
    }
    members.push_back(member);
  }
  archive::ArchiveRecords records;
  records.archiveComments = {"Hello"};
  records.memberComments = {{2, "Two"}};
  records.storedPaths = {{3, "SUB\\"}};
  return archive::buildArchive(members, records);
}

TEST(FaultScenario, PackedMembersGoThroughBothDecoders) {
  const Bytes bytes = scenarioArchive(true);
  // The method bytes of the first two headers: FIRST.TXT packed with 10, OLD.DAT with 11.
  ASSERT_GT(bytes.size(), 29u);
  EXPECT_EQ(bytes[1], archive::methodPacked10);
  const size_t second = 29 + (bytes[15] | bytes[16] << 8 | bytes[17] << 16 | bytes[18] << 24);
  ASSERT_GT(bytes.size(), second + 1);
  EXPECT_EQ(bytes[second + 1], archive::methodPacked11);
}

using testSupport::readFile;

void writeFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// What a run left: the exit code, the console and every file under OUT.
struct Outcome {
  int exitCode = -1;
  std::string console;
  std::map<std::string, std::string> files;  // path under OUT ("SUB/THIRD.TXT") -> content
  uint32_t calls[dos::faultOperationCount] = {};
};

class FailingDisk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { runner::setUpFields(); }

  Outcome run(const std::string& faults, bool packed = false, unsigned memory = 640) {
    fs::remove_all(drive);
    fs::create_directories(drive / "OUT");
    writeFile(drive / "OUT" / "OLD.DAT", oldContent);
    const Bytes file = runner::selfExtractingFile(scenarioArchive(packed));
    writeFile(drive / runner::ownName, std::string(file.begin(), file.end()));

    runner::RunSetup setup;
    setup.driveFolder = drive.string();
    setup.arguments = {"/W", "/N", "/P", "C:\\OUT"};
    setup.faults = faults;
    setup.memoryKilobytes = memory;
    const runner::RunResult result = runner::runInProcess(setup);

    Outcome outcome;
    outcome.exitCode = result.exitCode;
    outcome.console = result.console;
    for (int i = 0; i < dos::faultOperationCount; ++i) outcome.calls[i] = result.calls[i];
    for (const auto& entry : fs::recursive_directory_iterator(drive / "OUT")) {
      if (entry.is_regular_file())
        outcome.files[entry.path().lexically_relative(drive / "OUT").string()] =
            readFile(entry.path());
    }
    return outcome;
  }

  sfx::TempDrive scratch;
  const fs::path drive = scratch.c;
};

const std::string bar = std::string(" ") + std::string(10, '\xB0') + std::string(10, '\b');
const std::string fullBar = std::string(10, '\xDB') + std::string(10, '\b');
std::string finished(const std::string& path) {
  return "Expanding " + path + bar + fullBar + "Finished. \r\n";
}

TEST_F(FailingDisk, WithoutFaultsEverythingIsExtracted) {
  const Outcome clean = run("");
  EXPECT_EQ(clean.exitCode, 0);
  EXPECT_EQ(clean.console, "Hello\r\n" + finished("C:\\OUT\\FIRST.TXT") + "Two\r\n" +
                               finished("C:\\OUT\\OLD.DAT") + finished("C:\\OUT\\SUB\\THIRD.TXT"));
  const std::vector<MemberFile> files = memberFiles();
  ASSERT_EQ(clean.files.size(), 3u);
  for (const MemberFile& file : files)
    EXPECT_EQ(clean.files.at(file.relativePath),
              std::string(file.content.begin(), file.content.end()));
}

TEST_F(FailingDisk, TooLittleMemoryExtractsNothing) {
  const Outcome outcome = run("", false, 64);
  EXPECT_EQ(outcome.console, "Insufficient Memory\r\n");
  EXPECT_EQ(outcome.exitCode, 2);
  ASSERT_EQ(outcome.files.size(), 1u);
  EXPECT_EQ(outcome.files.at("OLD.DAT"), oldContent);
}

// A DOS error that ends a member stands right behind the cells drawn so far (none here, the
// member being one chunk that fails before any progress).
TEST_F(FailingDisk, AWriteErrorStandsOverTheEmptyBar) {
  const std::string before =
      "Hello\r\n" + finished("C:\\OUT\\FIRST.TXT") + "Two\r\n" + "Expanding C:\\OUT\\OLD.DAT" + bar;
  EXPECT_EQ(run("write:2:29").console, before + "Disk Error\r\n");
  EXPECT_EQ(run("write:2:short=1999").console, before + "Disk full or write error\r\n");
}

// The table below counts on this order of calls; a change in it shows here first.
TEST_F(FailingDisk, WithoutFaultsTheCallsAreCounted) {
  using dos::FaultOperation;
  const Outcome clean = run("");
  const auto calls = [&](FaultOperation operation) { return clean.calls[int(operation)]; };
  // The two opens of the program's own file.
  EXPECT_EQ(calls(FaultOperation::open), 2u);
  // First pass: 3 headers and the end marker; the trailer list: a record and the comment,
  // then the next record. Second pass, per member: its header, its records (a path record's
  // data is read even when empty; member 2 has a comment too), its data in one chunk; then
  // the end marker.
  EXPECT_EQ(calls(FaultOperation::read), 22u);
  // One temporary file per member, and a second one for THIRD.TXT once SUB\ is made.
  EXPECT_EQ(calls(FaultOperation::create), 4u);
  EXPECT_EQ(calls(FaultOperation::makeDirectory), 3u);  // C:, C:\OUT, C:\OUT\SUB
  EXPECT_EQ(calls(FaultOperation::getAttributes), 3u);
  EXPECT_EQ(calls(FaultOperation::write), 3u);  // stored: each chunk straight from InputBuffer
  EXPECT_EQ(calls(FaultOperation::setDateTime), 3u);
  EXPECT_EQ(calls(FaultOperation::close), 3u);
  EXPECT_EQ(calls(FaultOperation::rename), 3u);
  EXPECT_EQ(calls(FaultOperation::deleteFile), 0u);
}

// A point of the table: the faults, and what must follow.
struct FaultCase {
  const char* point;
  const char* faults;   // DOS_FAULTS
  const char* message;  // a line that the console holds, CR LF added
  int exitCode;
  const char* complete;  // FIRST, OLD, THIRD: '+' complete, '-' not there (OLD.DAT: old)
  bool leavesTemporary;  // only when deleting the failed member's temporary file fails too
};

// The n of each fault counts the calls of that operation from start-up in this scenario: the
// test WithoutFaultsTheCallsAreCounted pins them, so a change in the order of calls shows there.
const FaultCase faultCases[] = {
    // The program's own file, opened twice.
    {"first open, file not found", "open:1:2", "Could not open C:\\1ZANTOR.EXE", 0, "---", false},
    {"first open, disk error", "open:1:31", "Disk Error", 7, "---", false},
    {"second open, access denied", "open:2:5", "Could not open C:\\1ZANTOR.EXE", 0, "---", false},
    {"second open, invalid drive", "open:2:15", "Invalid drive", 7, "---", false},
    // First pass: a failed header read ends the pass there; the trailer list is read from
    // where it stands, and the second pass extracts its first member and stops.
    {"first-pass header read", "read:2:31", "Disk Error", 7, "+--", false},
    // The archive's own records.
    {"first trailer record read", "read:5:31", "Disk Error", 7, "+--", false},
    {"archive comment read", "read:6:31", "Disk Error", 7, "+--", false},
    // Second pass, member 1.
    {"second-pass header read of member 1", "read:8:31", "Disk Error", 7, "---", false},
    {"stored-path read of member 1", "read:9:31", "Disk Error", 7, "+--", false},
    {"member 1 data read", "read:11:31", "Disk Error", 7, "---", false},
    // Member 2, over the old file.
    {"member comment read of member 2", "read:13:31", "Disk Error", 7, "++-", false},
    {"member 2 data read", "read:17:31", "Disk Error", 7, "+--", false},
    {"member 2 attribute check, denied", "attributes:2:5", "Could not open C:\\OUT\\OLD.DAT", 0,
     "+-+", false},
    {"member 2 attribute check, disk error", "attributes:2:31", "Disk Error", 7, "+--", false},
    {"member 2 temporary file, denied", "create:2:5", "Could not open C:\\OUT\\OLD.DAT", 0, "+-+",
     false},
    {"member 2 temporary file, disk error", "create:2:31", "Disk Error", 7, "+--", false},
    {"member 2 write", "write:2:29", "Disk Error", 7, "+--", false},
    {"member 2 short write", "write:2:short=100", "Disk full or write error", 7, "+--", false},
    {"member 2 date and time (ignored)", "datetime:2:31", "", 0, "+++", false},
    {"member 2 close (ignored)", "close:2:31", "", 0, "+++", false},
    {"member 2 rename, denied", "rename:2:5", "Could not open C:\\OUT\\OLD.DAT", 0, "+-+", false},
    {"member 2 rename, disk error", "rename:2:31", "Disk Error", 7, "+--", false},
    {"member 2 write, and the delete of its temporary file", "write:2:29,delete:1:5", "Disk Error",
     7, "+--", true},
    // Member 3: its folder is missing, so the first temporary file fails with 3 and the folders
    // along the path are made.
    {"member 3 folder, make-directory fails", "mkdir:3:5", "Could not open C:\\OUT\\SUB\\THIRD.TXT",
     0, "++-", false},
    {"member 3 second temporary file", "create:4:31", "Disk Error", 7, "++-", false},
    {"member 3 write", "write:3:29", "Disk Error", 7, "++-", false},
    {"member 3 data read", "read:21:31", "Disk Error", 7, "++-", false},
};

class FaultTable : public FailingDisk, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, ReportsAndKeepsTheOldFile) {
  const FaultCase& c = GetParam();
  const Outcome outcome = run(c.faults);
  if (c.message[0] != '\0') {
    EXPECT_NE(outcome.console.find(std::string(c.message) + "\r\n"), std::string::npos)
        << outcome.console;
  }
  EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.console;

  const std::vector<MemberFile> files = memberFiles();
  size_t expectedFiles = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = files[i].relativePath;
    const std::string content(files[i].content.begin(), files[i].content.end());
    const auto found = outcome.files.find(path);
    if (c.complete[i] == '+') {
      ++expectedFiles;
      ASSERT_NE(found, outcome.files.end()) << path << "\n" << outcome.console;
      EXPECT_EQ(found->second, content) << path;
    } else if (path == "OLD.DAT") {
      ++expectedFiles;
      ASSERT_NE(found, outcome.files.end()) << "the old file is gone";
      EXPECT_EQ(found->second, oldContent) << "the old file was changed";
    } else {
      EXPECT_EQ(found, outcome.files.end()) << path << " left behind";
    }
  }
  // Nothing else: no partial member, no temporary file (unless its delete failed too).
  size_t temporary = 0;
  for (const auto& [path, content] : outcome.files) {
    if (fs::path(path).extension() == ".TMP") ++temporary;
  }
  EXPECT_EQ(temporary, c.leavesTemporary ? 1u : 0u);
  EXPECT_EQ(outcome.files.size(), expectedFiles + temporary);
}

// The console with its bar characters and line ends written out, for failure messages.
std::string printable(const std::string& console) {
  std::string text;
  for (const char c : console) {
    if (c == '\r') continue;
    if (c == '\b') {
      text += "<";
    } else if (c == '\xB0') {
      text += ".";
    } else if (c == '\xDB') {
      text += "#";
    } else {
      text += c;
    }
  }
  return text;
}

// What holds whichever single call fails, and however: the run ends with an exit code of the
// extractor; a DOS error text is printed exactly when the exit code is 7; after it at most the
// member in hand is extracted; a member shown as "Finished. " is complete on disk and every
// other member is absent (the old OLD.DAT as it was); nothing else is left in OUT.
void checkAnyFailure(const Outcome& outcome, const std::string& faults) {
  SCOPED_TRACE(faults);
  SCOPED_TRACE(printable(outcome.console));
  EXPECT_TRUE(outcome.exitCode == 0 || outcome.exitCode == 1 || outcome.exitCode == 7)
      << outcome.exitCode;
  size_t firstError = std::string::npos;
  for (const char* text : {"Disk Error\r\n", "Invalid drive\r\n", "Disk full or write error\r\n"})
    firstError = std::min(firstError, outcome.console.find(text));
  EXPECT_EQ(firstError != std::string::npos, outcome.exitCode == 7);

  // The members the console shows, and whether each finished.
  enum Shown { notFinished, perhapsFinished, shownFinished };
  std::map<std::string, Shown> shown;
  size_t expandingAfterError = 0;
  for (size_t at = outcome.console.find("Expanding "); at != std::string::npos;) {
    const size_t next = outcome.console.find("Expanding ", at + 1);
    const std::string piece =
        outcome.console.substr(at, next == std::string::npos ? next : next - at);
    std::string path = piece.substr(10, piece.find(' ', 10) - 10);
    path = path.substr(std::string("C:\\OUT\\").size());
    for (char& c : path) c = c == '\\' ? '/' : c;
    // Finished; unless a failure follows, which may be its rename (then it is not there) or
    // the reading of what comes next (then it is).
    const size_t done = piece.find("Finished. \r\n");
    const bool failureBehind =
        done != std::string::npos && (piece.find("Could not open ", done) != std::string::npos ||
                                      piece.find("Disk Error\r\n", done) != std::string::npos ||
                                      piece.find("Invalid drive\r\n", done) != std::string::npos);
    shown[path] = done == std::string::npos ? notFinished
                  : failureBehind           ? perhapsFinished
                                            : shownFinished;
    if (firstError != std::string::npos && at > firstError) ++expandingAfterError;
    at = next;
  }
  EXPECT_LE(expandingAfterError, 1u) << "the walk went on after a DOS error";

  // A member may land elsewhere than planned (a failed stored-path read leaves it in OUT), so
  // a finished one is known by its name.
  const auto contentOf = [](const std::string& path) {
    for (const MemberFile& file : memberFiles()) {
      if (fs::path(file.relativePath).filename() == fs::path(path).filename())
        return std::string(file.content.begin(), file.content.end());
    }
    return std::string();
  };
  for (const auto& [path, content] : outcome.files) {
    const auto seen = shown.find(path);
    const Shown how = seen == shown.end() ? notFinished : seen->second;
    if (how != notFinished && content == contentOf(path)) continue;
    if (how != shownFinished && path == "OLD.DAT" && content == oldContent) continue;
    ADD_FAILURE() << path << ": a partial, changed, temporary or unannounced file";
  }
  for (const auto& [path, how] : shown) {
    if (how == shownFinished) {
      EXPECT_EQ(outcome.files.count(path), 1u) << path << " shown as finished but missing";
    }
  }
  EXPECT_EQ(outcome.files.count("OLD.DAT"), 1u) << "the old file is gone";
}

TEST_F(FailingDisk, EveryCallOfEveryOperation) {
  const char* names[dos::faultOperationCount] = {"read",   "write",    "create",    "seek",
                                                 "mkdir",  "open",     "close",     "delete",
                                                 "rename", "datetime", "attributes"};
  // Stored members in one chunk each; then packed members through the decoders with buffers
  // small enough for several chunks and OutputBuffer writes.
  for (const bool packed : {false, true}) {
    const unsigned memory = packed ? 72 : 640;
    const Outcome clean = run("", packed, memory);
    ASSERT_EQ(clean.exitCode, 0) << printable(clean.console);
    ASSERT_EQ(clean.files.size(), 3u) << printable(clean.console);
    for (int operation = 0; operation < dos::faultOperationCount; ++operation) {
      for (uint32_t n = 1; n <= clean.calls[operation]; ++n) {
        std::vector<std::string> ways = {":5", ":31"};
        if (operation == int(dos::FaultOperation::write)) {
          ways.push_back(":short=0");
          ways.push_back(":short=1");
        }
        for (const std::string& way : ways) {
          const std::string faults = std::string(names[operation]) + ":" + std::to_string(n) + way;
          checkAnyFailure(run(faults, packed, memory), faults + (packed ? ", packed" : ""));
        }
      }
    }
  }
}

// Test names from the points: letters and digits, other runs of characters as one "_".
std::string pointName(const ::testing::TestParamInfo<FaultCase>& param) {
  std::string name;
  for (const char* p = param.param.point; *p != '\0'; ++p) {
    if (std::isalnum(static_cast<unsigned char>(*p))) {
      name += *p;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, FaultTable, ::testing::ValuesIn(faultCases), pointName);

}  // namespace
