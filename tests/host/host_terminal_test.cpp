// The built 1ZANTOR on a terminal, read through an emulated screen: output live as it is made,
// keys sent as escape sequences at both questions, and a terminal whose locale is not UTF-8.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pty_terminal.h"
#include "sfx_harness.h"

namespace {

namespace fs = std::filesystem;
using archive::Bytes;

// Every test gets its own drive and terminal, and start() launches the built program on them with
// a controlled environment.
class HostTerminal : public testing::Test {
 protected:
  void start(const std::vector<std::string>& arguments,
             std::map<std::string, std::string> environment = {}) {
    // Set after the caller's map is taken over, so drive C is this test's folder whatever the
    // caller passed.
    environment["DOS_DRIVE_C"] = drive.c;
    for (const char* name : {"DOS_VERSION", "DOS_FAULTS", "DOS_MEMORY"}) {
      // ptyStart neither inherits a variable named in its map nor passes on an empty value, so a
      // setting in the environment of the test run cannot reach the program.
      if (environment.count(name) == 0) environment[name] = "";  // removed
    }
    if (environment.count("LC_ALL") == 0) environment["LC_ALL"] = "C.UTF-8";
    std::vector<std::string> argv = {drive.c + "/DISK.EXE"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_TRUE(ptyTest::ptyStart(terminal, 24, 80, argv, environment, drive.c));
  }
  // Until the program waits for a key in its own mode (no line editing, no echo).
  bool waitForKeyRead() {
    // On Linux the master end reports the line settings made on the program's end, so a cleared
    // ICANON shows from outside that the program has switched to reading single keys.
    return ptyTest::ptyWaitFor(terminal, [&] {
      struct termios mode;
      return tcgetattr(terminal.master, &mode) == 0 && (mode.c_lflag & ICANON) == 0;
    });
  }
  std::string row(int number) const { return ptyTest::ptyRowText(terminal, number); }
  // Members are destroyed in reverse order: the terminal goes first and kills a child that is
  // still running, and only then does the drive it works on go.
  sfx::TempDrive drive;
  ptyTest::PtyTerminal terminal;
};

TEST(HostTerminalLive, AFinishedMemberIsOnTheScreenWhileTheNextIsStillWritten) {
  // Near the largest member the format holds; small buffers make its writing take a while.
  const Bytes large(28u << 20, 0x55);
  const Bytes archiveBytes = archive::buildArchive(
      {sfx::storedMember("A.TXT", sfx::textBytes("a")), sfx::storedMember("LARGE.BIN", large)}, {});
  bool seenWhileWriting = false;
  // A run whose large member got written before the screen was looked at proves nothing; it
  // is tried again.
  for (int attempt = 0; attempt < 5 && !seenWhileWriting; ++attempt) {
    // A fresh drive for each attempt: a LARGE.BIN left by an earlier one would make the check
    // below report a finished file at once.
    sfx::TempDrive drive;
    sfx::writeSelfExtractor(drive.c + "/DISK.EXE", archiveBytes);
    ptyTest::PtyTerminal terminal;
    ASSERT_TRUE(ptyTest::ptyStart(terminal, 24, 80, {drive.c + "/DISK.EXE", "C:\\OUT"},
                                  {{"DOS_DRIVE_C", drive.c},
                                   {"DOS_MEMORY", "80"},
                                   {"DOS_VERSION", ""},
                                   {"DOS_FAULTS", ""},
                                   {"LC_ALL", "C.UTF-8"}},
                                  drive.c));
    // Row 2 is compared by its beginning only, because progress output may already follow the
    // name, while row 1 must be complete.
    ASSERT_TRUE(ptyTest::ptyWaitFor(
        terminal,
        [&] {
          return ptyTest::ptyRowText(terminal, 1) == "Expanding C:\\OUT\\A.TXT Finished." &&
                 ptyTest::ptyRowText(terminal, 2).rfind("Expanding C:\\OUT\\LARGE.BIN ", 0) == 0;
        },
        10000, true))
        << ptyTest::ptyScreenDump(terminal);
    // The file's absence under its final name counts as "still being written". This has to be
    // looked at before the wait for the exit, after which the file is there in any case.
    seenWhileWriting = !sfx::hostFileExists(drive.c + "/OUT/LARGE.BIN");
    ASSERT_TRUE(ptyTest::ptyWaitForExit(terminal));
    EXPECT_EQ(terminal.exitCode, 0);
    EXPECT_EQ(ptyTest::ptyRowText(terminal, 2), "Expanding C:\\OUT\\LARGE.BIN Finished.");
  }
  EXPECT_TRUE(seenWhileWriting);
}

TEST_F(HostTerminal, KeysSentAsEscapeSequencesLeaveBothQuestionLinesIntact) {
  archive::ArchiveRecords records;
  // The comment is shown on row 1 and brings up the "Continue?" question on row 2.
  records.archiveComments = {"Disk 1"};
  sfx::writeSelfExtractor(
      drive.c + "/DISK.EXE",
      archive::buildArchive({sfx::storedMember("HELLO.TXT", sfx::textBytes("hello"))}, records));
  // This existing file is what brings up the overwrite question.
  sfx::writeHostFile(drive.c + "/HELLO.TXT", "old");
  start({});
  // An arrow, a function key and an arrow in the application form, then the answer.
  ASSERT_TRUE(waitForKeyRead()) << ptyTest::ptyScreenDump(terminal);
  ptyTest::ptyType(terminal, "\x1B[A");
  // Gives the program about 100 ms to take in the sequence and puts on the screen whatever it
  // prints in response. The wait that follows shows that it is still asking and did not take a
  // byte of the sequence as its answer.
  ptyTest::ptyPump(terminal, 100);
  ASSERT_TRUE(waitForKeyRead());
  ptyTest::ptyType(terminal, "\x1B[15~");
  ptyTest::ptyPump(terminal, 100);
  ASSERT_TRUE(waitForKeyRead());
  ptyTest::ptyType(terminal, "y");
  // The key mode alone could still be that of the first question, so the text of the second is
  // awaited before the mode is checked again.
  ASSERT_TRUE(
      ptyTest::ptyWaitFor(terminal, [&] { return row(3).find("Overwrite") != std::string::npos; }));
  ASSERT_TRUE(waitForKeyRead());
  ptyTest::ptyType(terminal, "\x1BOB");
  ptyTest::ptyPump(terminal, 100);
  ASSERT_TRUE(waitForKeyRead());
  ptyTest::ptyType(terminal, "y");
  ASSERT_TRUE(ptyTest::ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 0);
  EXPECT_EQ(row(1), "Disk 1") << ptyTest::ptyScreenDump(terminal);
  EXPECT_EQ(row(2), "Continue? [Y/N]:y") << ptyTest::ptyScreenDump(terminal);
  EXPECT_EQ(row(3), "HELLO.TXT exists.  Overwrite it? [Y/N]:y") << ptyTest::ptyScreenDump(terminal);
  EXPECT_EQ(row(4), "Expanding HELLO.TXT Finished.") << ptyTest::ptyScreenDump(terminal);
  // The raw output is searched because the emulator carries out escape sequences without leaving
  // them visible in the row texts.
  EXPECT_EQ(terminal.received.find('\x1B'), std::string::npos);
}

TEST_F(HostTerminal, ATerminalWhoseLocaleIsNotUtf8GetsOneAsciiCharacterPerByte) {
  sfx::writeSelfExtractor(
      drive.c + "/DISK.EXE",
      archive::buildArchive({sfx::storedMember("HELLO.TXT", sfx::textBytes("hello"))}, {}));
  for (const char* locale : {"C", "POSIX", "en_US.ISO-8859-1"}) {
    SCOPED_TRACE(locale);
    ptyTest::PtyTerminal run;
    ASSERT_TRUE(ptyTest::ptyStart(
        run, 24, 80, {drive.c + "/DISK.EXE", "C:\\OUT"},
        {{"DOS_DRIVE_C", drive.c}, {"DOS_MEMORY", ""}, {"DOS_VERSION", ""}, {"LC_ALL", locale}},
        drive.c));
    ASSERT_TRUE(ptyTest::ptyWaitForExit(run));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(ptyTest::ptyRowText(run, 1), "Expanding C:\\OUT\\HELLO.TXT Finished.")
        << ptyTest::ptyScreenDump(run);
    // The ten dots, the way back over them and the ten marks are overwritten by "Finished." in the
    // end, so only the raw output still shows them.
    EXPECT_NE(
        run.received.find(std::string(10, '.') + std::string(10, '\b') + std::string(10, '#')),
        std::string::npos);
    // Where char is signed, a byte such as 0xB0 would be -80 and pass the comparison without the
    // cast.
    for (const char c : run.received) EXPECT_LT(static_cast<uint8_t>(c), 0x80);
    // The runs share one drive. With HELLO.TXT still in place the next locale would not start from
    // the same state and could meet the overwrite question.
    fs::remove_all(drive.c + "/OUT");
  }
}

}  // namespace
