// INSTALL in a pseudo-terminal with a recording command interpreter: the screens cell by cell,
// the line read, the disk prompts, the batch files and command tails of the five runs, and the
// ways it ends (normally, on Ctrl-C, on a failed batch file, without an interpreter).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "host_files.h"
#include "pty_terminal.h"
#include "scratch_folder.h"
#include "screen_check.h"

namespace {

namespace fs = std::filesystem;
using namespace ptyTest;

constexpr int darkGrey = 8, lightGrey = 7, black = 0, blue = 1, lightBlue = 9, white = 15;
const std::string title = "           Brontelworth v1.6 (s) Installation";

using testSupport::readFile;

std::vector<CellRun> titleRow() { return {{1, 1, 45, title, white, black}, blankFrom(1, 46)}; }

// How the frame's three glyphs show: as themselves on a UTF-8 terminal.
struct FrameGlyphs {
  std::string fullBlock = "█";
  std::string lowerHalf = "▄";
  std::string upperHalf = "▀";
};

std::vector<CellRun> frameLeft(int row, const FrameGlyphs& glyphs = {}) {
  return {{row, 1, 4, " ", anyColour, black}, {row, 5, 5, glyphs.fullBlock, darkGrey, black}};
}

// The directory screen as it stands for the line read; "C:\" is light blue in the first
// drawing and dark grey in the second.
std::vector<CellRun> directoryScreen(int driveColour, const FrameGlyphs& glyphs = {}) {
  std::vector<CellRun> runs = titleRow();
  auto add = [&runs](std::vector<CellRun> more) {
    runs.insert(runs.end(), more.begin(), more.end());
  };
  const std::string& block = glyphs.fullBlock;
  add({{2, 1, 4, " ", anyColour, black},
       {2, 5, 50, glyphs.lowerHalf, darkGrey, black},
       blankFrom(2, 51)});
  add(frameLeft(3, glyphs));
  add({{3, 6, 11, block, lightGrey, black},
       {3, 12, 46, "Install Brontelworth to Directory ?", darkGrey, lightGrey},
       {3, 47, 49, block, lightGrey, black},
       {3, 50, 50, block, darkGrey, black},
       blankFrom(3, 51)});
  add(frameLeft(4, glyphs));
  add({{4, 6, 8, block, lightGrey, black},
       {4, 9, 11, "C:\\", driveColour, lightGrey},
       {4, 12, 40, " ", anyColour, blue},
       {4, 41, 49, block, lightGrey, black},
       {4, 50, 50, block, darkGrey, black},
       blankFrom(4, 51)});
  for (int row = 5; row <= 9; ++row) {
    add(frameLeft(row, glyphs));
    add({{row, 6, 49, block, lightGrey, black},
         {row, 50, 50, block, darkGrey, black},
         blankFrom(row, 51)});
  }
  add({{10, 1, 4, " ", anyColour, black},
       {10, 5, 50, glyphs.upperHalf, darkGrey, black},
       blankFrom(10, 51)});
  return runs;
}

std::vector<CellRun> diskOnePrompt(int row) {
  std::vector<CellRun> runs = frameLeft(row);
  runs.push_back({row, 6, 11, "█", lightGrey, black});
  runs.push_back({row, 12, 39, "Insert \"Brontelworth Disk 1\"", darkGrey, lightGrey});
  runs.push_back({row, 40, 44, "█", lightGrey, black});
  return runs;
}

std::vector<CellRun> diskScreen(char disk, int rows) {
  std::vector<CellRun> runs = titleRow();
  runs.push_back({2, 1, 4, " ", anyColour, black});
  runs.push_back({2, 5, 50, "▄", darkGrey, black});
  runs.push_back(blankFrom(2, 51));
  for (const CellRun& run : frameLeft(3)) runs.push_back(run);
  runs.push_back({3, 6, 11, "█", lightGrey, black});
  runs.push_back(
      {3, 12, 40, std::string("Insert \"Brontelworth Disk ") + disk + "\" ", darkGrey, lightGrey});
  runs.push_back({3, 41, 49, "█", lightGrey, black});
  runs.push_back({3, 50, 50, "█", darkGrey, black});
  runs.push_back(blankFrom(3, 51));
  runs.push_back({4, 1, 4, " ", anyColour, black});
  runs.push_back({4, 5, 50, "▀", darkGrey, black});
  runs.push_back(blankFrom(4, 51));
  for (int row = 5; row <= rows; ++row) runs.push_back(blankFrom(row, 1));
  return runs;
}

bool cursorAt(const PtyTerminal& terminal, int column, int row) {
  int c, r;
  ptyCursor(terminal, &c, &r);
  return c == column && r == row;
}

bool terminalModesRestored(const PtyTerminal& terminal) {
  termios modes{};
  if (tcgetattr(terminal.master, &modes) != 0) return false;
  return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO) && (modes.c_lflag & ISIG) &&
         (modes.c_iflag & ICRNL) && (modes.c_oflag & OPOST);
}

class InstallTerminal : public testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("install-test");
    root = scratch->path();
    fs::create_directories(root / "disks");
    fs::create_directories(root / "c");
    fs::create_directories(root / "record");
  }
  void TearDown() override { scratch.reset(); }

  void start(const std::map<std::string, std::string>& environment = {}, int rows = 25,
             int columns = 80, const std::vector<std::string>& argv = {INSTALL_PROGRAM}) {
    std::map<std::string, std::string> env = {{"TERM", "xterm-256color"},
                                              {"LANG", "C.UTF-8"},
                                              {"LC_ALL", "C.UTF-8"},
                                              {"COMSPEC", RECORD_INTERPRETER},
                                              {"RECORD_DIR", (root / "record").string()},
                                              {"DOS_DRIVE_C", (root / "c").string()}};
    for (const auto& [name, value] : environment) env[name] = value;
    ASSERT_TRUE(ptyStart(terminal, rows, columns, argv, env, (root / "disks").string()));
  }

  // Waits for the directory screen's line read: the cursor on the entry field.
  void waitForEntry() {
    ASSERT_TRUE(ptyWaitFor(terminal, [&] {
      return cursorAt(terminal, 12, 4) && ptyCell(terminal, 9, 4).foreground == darkGrey;
    })) << ptyScreenDump(terminal);
  }

  void waitForText(int row, const std::string& text) {
    ASSERT_TRUE(ptyWaitFor(
        terminal, [&] { return ptyRowText(terminal, row).find(text) != std::string::npos; }))
        << "waiting for \"" << text << "\" on row " << row << "\n"
        << ptyScreenDump(terminal);
  }

  // Enters GAME, answers the disk-1 prompt and expects INSTALL to end there with the runtime
  // error line, before any batch file ran, with the terminal restored and the cursor below the
  // frame.
  void expectRuntimeErrorAtDisk1(int number, const std::string& line) {
    waitForEntry();
    ptyType(terminal, "GAME\r");
    waitForText(5, "Disk 1");
    ptyType(terminal, " ");
    ASSERT_TRUE(ptyWaitForExit(terminal));
    EXPECT_EQ(terminal.exitCode, number);
    EXPECT_NE(ptyScreenDump(terminal).find(line), std::string::npos) << ptyScreenDump(terminal);
    EXPECT_EQ(runs(), 0);
    EXPECT_TRUE(terminalModesRestored(terminal));
    EXPECT_TRUE(cursorAt(terminal, 1, 11)) << ptyScreenDump(terminal);
  }

  int runs() const {
    int count = 0;
    while (fs::exists(root / "record" / ("run" + std::to_string(count + 1) + ".tail"))) ++count;
    return count;
  }
  std::string tail(int run) const {
    return readFile(root / "record" / ("run" + std::to_string(run) + ".tail"));
  }
  std::string batch(int run) const {
    return readFile(root / "record" / ("run" + std::to_string(run) + ".bat"));
  }

  // From the disk-1 prompt to the end, a key for each disk.
  void finishInstallation() {
    ptyType(terminal, " ");
    waitForText(3, "Disk 2");
    ptyType(terminal, " ");
    waitForText(3, "Disk 3");
    ptyType(terminal, " ");
    ASSERT_TRUE(ptyWaitForExit(terminal)) << ptyScreenDump(terminal);
  }

  void expectBatchFiles(const std::string& dir) {
    ASSERT_EQ(runs(), 5);
    EXPECT_EQ(batch(1), "@MD C:\\" + dir + "\r\n@COPY 1ZANTOR.DAT C:\\" + dir +
                            "\\Z1.EXE >NUL\r\n@C:\\" + dir + "\\Z1.EXE C:\\" + dir + " >NUL\r\n");
    EXPECT_EQ(batch(2), "@COPY 2ZANTOR.DAT C:\\" + dir + "\\Z2.EXE >NUL\r\n@C:\\" + dir +
                            "\\Z2.EXE C:\\" + dir + " >NUL\r\n");
    EXPECT_EQ(batch(3), "@COPY 3ZANTOR.DAT C:\\" + dir + "\\Z3.EXE >NUL\r\n@C:\\" + dir +
                            "\\Z3.EXE C:\\" + dir + " >NUL\r\n");
    EXPECT_EQ(batch(4), "@DEL C:\\" + dir + "\\Z1.EXE\r\n@DEL C:\\" + dir +
                            "\\Z2.EXE\r\n@DEL C:\\" + dir + "\\Z3.EXE\r\n");
    for (int run = 1; run <= 4; ++run) EXPECT_EQ(tail(run), "/CCOMPATH.BAT") << run;
    // The fifth tail is split at its blank into two arguments, rebuilt here with one blank.
    EXPECT_EQ(tail(5), "/CDEL COMPATH.BAT");
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "disks" / "COMPATH.BAT")));
  }

  void expectClosingScreen(const std::string& dir) {
    const ScreenShot shot = ptyScreenShot(terminal);
    std::vector<CellRun> runs = {
        {1, 1, 26, "To play Brontelworth Type:", white, black},
        blankFrom(1, 27),
        {2, 1, 2, "C:", white, black},
        blankFrom(2, 3),
        {3, 1, 3 + static_cast<int>(dir.size()), "CD\\" + dir, white, black},
        blankFrom(3, 4 + static_cast<int>(dir.size())),
        {4, 1, 7, "BR.EXE ", white, black},
        blankFrom(4, 8)};
    for (int row = 5; row <= terminal.rows; ++row) runs.push_back(blankFrom(row, 1));
    EXPECT_EQ(checkRuns(shot, runs), "") << ptyScreenDump(terminal);
    EXPECT_TRUE(cursorAt(terminal, 1, 5));
  }

  void checkWrappedEntry(size_t length);

  std::optional<testSupport::ScratchFolder> scratch;
  fs::path root;
  PtyTerminal terminal;
};

TEST_F(InstallTerminal, GameGoesThroughEveryScreenAndRunsFiveTimes) {
  start();
  // The first drawing, seen when it is complete: the cursor behind the frame's bottom row.
  ScreenShot firstDrawing;
  ASSERT_TRUE(ptyWaitFor(
      terminal,
      [&] {
        if (!cursorAt(terminal, 51, 10)) return false;
        firstDrawing = ptyScreenShot(terminal);
        return true;
      },
      10000, true));
  EXPECT_EQ(checkRuns(firstDrawing, directoryScreen(lightBlue)), "");

  waitForEntry();
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal), directoryScreen(darkGrey)), "")
      << ptyScreenDump(terminal);

  ptyType(terminal, "GAME");
  ASSERT_TRUE(ptyWaitFor(terminal, [&] { return cursorAt(terminal, 16, 4); }));
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal),
                      {{4, 12, 15, "GAME", white, blue}, {4, 16, 40, " ", anyColour, blue}}),
            "");

  ptyType(terminal, "\r");
  ASSERT_TRUE(ptyWaitFor(terminal, [&] { return cursorAt(terminal, 45, 5); }));
  std::vector<CellRun> prompt = diskOnePrompt(5);
  prompt.push_back({5, 45, 49, "█", lightGrey, black});
  prompt.push_back({5, 50, 50, "█", darkGrey, black});
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal), prompt), "") << ptyScreenDump(terminal);
  EXPECT_EQ(runs(), 0);

  ptyType(terminal, " ");
  waitForText(3, "Disk 2");
  ptyPump(terminal, 100);
  EXPECT_EQ(runs(), 1);
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal), diskScreen('2', 25)), "") << ptyScreenDump(terminal);
  EXPECT_TRUE(cursorAt(terminal, 51, 4));

  ptyType(terminal, " ");
  waitForText(3, "Disk 3");
  ptyPump(terminal, 100);
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal), diskScreen('3', 25)), "") << ptyScreenDump(terminal);

  ptyType(terminal, " ");
  ASSERT_TRUE(ptyWaitForExit(terminal)) << ptyScreenDump(terminal);
  EXPECT_EQ(terminal.exitCode, 0);
  expectBatchFiles("GAME");
  expectClosingScreen("GAME");
  EXPECT_TRUE(terminalModesRestored(terminal));
  EXPECT_FALSE(fs::exists(root / "disks" / "COMPATH.BAT"));
}

TEST_F(InstallTerminal, EmptyEntryLeavesTheDirectoryOut) {
  start();
  waitForEntry();
  ptyType(terminal, "\r");
  waitForText(5, "Disk 1");
  finishInstallation();
  EXPECT_EQ(terminal.exitCode, 0);
  expectBatchFiles("");
  EXPECT_EQ(batch(1),
            "@MD C:\\\r\n@COPY 1ZANTOR.DAT C:\\\\Z1.EXE >NUL\r\n@C:\\\\Z1.EXE C:\\ >NUL\r\n");
  expectClosingScreen("");
}

TEST_F(InstallTerminal, BackspaceAndEscEditTheEntry) {
  start();
  waitForEntry();
  ptyType(terminal, "WRONG");
  ASSERT_TRUE(ptyWaitFor(terminal, [&] { return cursorAt(terminal, 17, 4); }));
  ptyType(terminal, "\x1b");  // Esc on its own: the whole entry goes
  ASSERT_TRUE(ptyWaitFor(terminal, [&] { return cursorAt(terminal, 12, 4); }));
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal), {{4, 12, 40, " ", anyColour, blue}}), "");
  ptyType(terminal,
          "GAMX\x7f"
          "E\r");
  waitForText(5, "Disk 1");
  finishInstallation();
  expectBatchFiles("GAME");
}

TEST_F(InstallTerminal, LongEntryKeepsThirtyAndEchoesOverTheFrame) {
  start();
  waitForEntry();
  const std::string typed = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789";  // 35 characters
  ptyType(terminal, typed);
  ASSERT_TRUE(ptyWaitFor(terminal, [&] { return cursorAt(terminal, 47, 4); }));
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal),
                      {{4, 12, 46, typed, white, blue}, {4, 47, 49, "█", lightGrey, black}}),
            "");
  ptyType(terminal, "\r");
  waitForText(5, "Disk 1");
  finishInstallation();
  expectBatchFiles(typed.substr(0, 30));
}

// An entry past column 80 wraps onto the next row, and the prompt comes on the row after it;
// one ending exactly in column 80 has already moved the cursor on, so the prompt is two rows
// below the entry row as well.
void InstallTerminal::checkWrappedEntry(size_t length) {
  start();
  waitForEntry();
  const std::string typed(length, 'w');
  ptyType(terminal, typed + "\r");
  waitForText(6, "Disk 1");
  std::vector<CellRun> expected = diskOnePrompt(6);
  expected.push_back({4, 12, 80, std::string(69, 'w'), white, blue});
  if (length > 69) {
    expected.push_back({5, 1, static_cast<int>(length) - 69, "w", white, blue});
  }
  // Columns 45 to 50 keep the frame's row 6.
  expected.push_back({6, 45, 49, "█", lightGrey, black});
  expected.push_back({6, 50, 50, "█", darkGrey, black});
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal), expected), "") << ptyScreenDump(terminal);
  EXPECT_TRUE(cursorAt(terminal, 45, 6));
  finishInstallation();
  expectBatchFiles(std::string(30, 'w'));
}

TEST_F(InstallTerminal, EntryWrappingPastColumn80) { checkWrappedEntry(75); }
TEST_F(InstallTerminal, EntryEndingInColumn80) { checkWrappedEntry(69); }

// A terminal wider than the PC's screen changes nothing: the echo still wraps past column 80.
TEST_F(InstallTerminal, WideTerminalKeepsThePcsEightyColumns) {
  start({}, 30, 100);
  waitForEntry();
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal), directoryScreen(darkGrey)), "")
      << ptyScreenDump(terminal);
  ptyType(terminal, std::string(75, 'v') + "\r");
  waitForText(6, "Disk 1");
  EXPECT_EQ(ptyRowText(terminal, 5).substr(0, 6), "vvvvvv");
  EXPECT_TRUE(cursorAt(terminal, 45, 6));
  finishInstallation();
  EXPECT_EQ(terminal.exitCode, 0);
  expectBatchFiles(std::string(30, 'v'));
}

TEST_F(InstallTerminal, ExtendedKeyAndTypedAheadKeysAreOneWait) {
  start();
  waitForEntry();
  ptyType(terminal, "GAME\r");
  waitForText(5, "Disk 1");
  ptyType(terminal, "abc");  // three keys typed ahead end one wait
  waitForText(3, "Disk 2");
  ptyType(terminal, "\x1b[A");  // an arrow: both halves end one wait
  waitForText(3, "Disk 3");
  ptyPump(terminal, 300);
  EXPECT_FALSE(terminal.exited);
  EXPECT_EQ(runs(), 2);
  ptyType(terminal, "\x1bOP");  // F1
  ASSERT_TRUE(ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 0);
}

TEST_F(InstallTerminal, ChildPrintsAtTheCursorAndReadsKeysInNormalMode) {
  start({{"RECORD_SAY", "Unable to create directory"}, {"RECORD_READ", "1"}});
  waitForEntry();
  ptyType(terminal, "GAME\r");
  waitForText(5, "Disk 1");
  ptyType(terminal, " ");
  waitForText(5, "Unable to create directory");
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal),
                      {{5, 45, 70, "Unable to create directory", lightGrey, black}}),
            "");
  ptyType(terminal, "Y\r");
  waitForText(3, "Disk 2");
  EXPECT_EQ(readFile(root / "record" / "run1.read"), "Y");
  ptyType(terminal, " ");
  waitForText(3, "Disk 3");
  ptyType(terminal, " ");
  ASSERT_TRUE(ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 0);
  expectBatchFiles("GAME");
}

// The clean-up run and the final delete follow each other without a screen change: what the
// second one prints comes below what the first one printed, as INSTALL takes the cursor from
// where the terminal has it after each run.
TEST_F(InstallTerminal, ConsecutiveRunsPrintOneAfterTheOther) {
  start({{"RECORD_SAY", "said by run"}, {"RECORD_SAY_RUNS", "4,5"}});
  waitForEntry();
  ptyType(terminal, "GAME\r");
  waitForText(5, "Disk 1");
  ptyType(terminal, " ");
  waitForText(3, "Disk 2");
  ptyType(terminal, " ");
  waitForText(3, "Disk 3");
  ptyType(terminal, " ");
  ScreenShot bothSaid;
  ASSERT_TRUE(ptyWaitFor(
      terminal,
      [&] {
        if (ptyRowText(terminal, 5).find("said by run 5") == std::string::npos) return false;
        bothSaid = ptyScreenShot(terminal);
        return true;
      },
      10000, true))
      << ptyScreenDump(terminal);
  EXPECT_EQ(checkRuns(bothSaid, {{4, 51, 63, "said by run 4", anyColour, black},
                                 {5, 1, 13, "said by run 5", anyColour, black}}),
            "");
  ASSERT_TRUE(ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 0);
}

// Ctrl-C ends INSTALL with 255 where it waits. The shell's prompt then comes on a fresh line
// below everything shown: the screen moves up one row when the frame ends on the bottom row.
struct BreakCase {
  const char* name;
  int rows;
  bool atDisk2;  // else at the directory entry, after "GA"
  std::vector<CellRun> shown;
  int cursorRow;  // column 1
};

void PrintTo(const BreakCase& c, std::ostream* out) { *out << c.name; }

class InstallBreak : public InstallTerminal, public testing::WithParamInterface<BreakCase> {};

TEST_P(InstallBreak, EndsWith255OnAFreshLineBelowTheScreen) {
  const BreakCase& c = GetParam();
  start({}, c.rows);
  waitForEntry();
  if (c.atDisk2) {
    ptyType(terminal, "GAME\r");
    waitForText(5, "Disk 1");
    ptyType(terminal, " ");
    waitForText(3, "Disk 2");
    ptyType(terminal, "\x03");
  } else {
    ptyType(terminal, "GA\x03");
  }
  ASSERT_TRUE(ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 255);
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal), c.shown), "") << ptyScreenDump(terminal);
  EXPECT_TRUE(cursorAt(terminal, 1, c.cursorRow)) << ptyScreenDump(terminal);
  EXPECT_TRUE(terminalModesRestored(terminal));
  EXPECT_EQ(runs(), c.atDisk2 ? 1 : 0);
  if (!c.atDisk2) {
    EXPECT_FALSE(fs::exists(root / "disks" / "COMPATH.BAT"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallBreak,
    testing::Values(BreakCase{"atTheEntry", 25, false, {{4, 12, 15, "GA^C", white, blue}}, 11},
                    // The row that comes in at the bottom has the terminal's own colours.
                    BreakCase{"atTheEntryOnTenRows",
                              10,
                              false,
                              {{1, 5, 50, "▄", darkGrey, black},
                               {3, 12, 15, "GA^C", white, blue},
                               {9, 5, 50, "▀", darkGrey, black},
                               {10, 1, 80, " ", anyColour, -1}},
                              10},
                    BreakCase{"atTheDisk2Prompt",
                              25,
                              true,
                              {{3, 12, 40, "Insert \"Brontelworth Disk 2\" ", darkGrey, lightGrey},
                               {4, 51, 52, "^C", darkGrey, black}},
                              5}),
    [](const testing::TestParamInfo<BreakCase>& p) { return std::string(p.param.name); });

TEST_F(InstallTerminal, EightColourTerminalShowsBrightColoursBold) {
  start({{"TERM", "xterm"}});
  waitForEntry();
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal), directoryScreen(darkGrey)), "")
      << ptyScreenDump(terminal);
  ptyType(terminal, "\x03");
  ASSERT_TRUE(ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 255);
}

// A batch file for disk 1 that cannot be written ends INSTALL with the run-time error that says
// why, before any batch file runs.
struct RuntimeErrorCase {
  const char* name;
  // Makes the write fail in the test's folder; gives the command line that starts INSTALL, or
  // nothing when the failure cannot be made here.
  std::vector<std::string> (*prepare)(const fs::path& root);
  const char* unavailable;  // why the case is skipped when prepare gives nothing
  int number;
  const char* line;                      // the run-time error on the screen
  std::optional<std::string> batchFile;  // COMPATH.BAT afterwards, where it must stay as it was
};

void PrintTo(const RuntimeErrorCase& c, std::ostream* out) { *out << c.name; }

class InstallRuntimeError : public InstallTerminal,
                            public testing::WithParamInterface<RuntimeErrorCase> {};

TEST_P(InstallRuntimeError, EndsBeforeAnyBatchFileRuns) {
  const RuntimeErrorCase& c = GetParam();
  const std::vector<std::string> argv = c.prepare(root);
  if (argv.empty()) GTEST_SKIP() << c.unavailable;
  start({}, 25, 80, argv);
  expectRuntimeErrorAtDisk1(c.number, c.line);
  if (c.batchFile) {
    EXPECT_EQ(readFile(root / "disks" / "COMPATH.BAT"), *c.batchFile);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstallRuntimeError,
    testing::Values(
        RuntimeErrorCase{"readOnlyBatchFileIs5",
                         [](const fs::path& root) -> std::vector<std::string> {
                           { std::ofstream(root / "disks" / "COMPATH.BAT") << "old\r\n"; }
                           chmod((root / "disks" / "COMPATH.BAT").c_str(), 0444);
                           return {INSTALL_PROGRAM};
                         },
                         "", 5, "Runtime error 005 at 0001:0024.", "old\r\n"},
        // A current disk that cannot be written: a file system mounted read-only in a mount
        // namespace of the test's own.
        RuntimeErrorCase{
            "writeProtectedDiskIs150",
            [](const fs::path& root) -> std::vector<std::string> {
              const fs::path floppy = root / "floppy";
              fs::create_directories(floppy);
              const std::string mount = "mount -t tmpfs -o ro tmpfs " + floppy.string();
              if (std::system(("unshare -m sh -c '" + mount + "' >/dev/null 2>&1").c_str()) != 0) {
                return {};
              }
              return {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                      mount + " && cd " + floppy.string() + " && exec " + INSTALL_PROGRAM};
            },
            "no mount namespace for a read-only file system here", 150,
            "Runtime error 150 at 0001:0024.", std::nullopt},
        // A file size limit of nothing stands for a full disk: INSTALL ignores the limit's
        // signal, so the write fails instead of the signal ending it. The three lines fit the
        // file's buffer, so the disk refuses them when the close writes it.
        RuntimeErrorCase{
            "fullDiskIs101",
            [](const fs::path&) -> std::vector<std::string> {
              return {"/bin/sh", "-c", std::string("ulimit -f 0 && exec ") + INSTALL_PROGRAM};
            },
            "", 101, "Runtime error 101 at 0001:0077.", std::nullopt}),
    [](const testing::TestParamInfo<RuntimeErrorCase>& p) { return std::string(p.param.name); });

TEST_F(InstallTerminal, TerminationSignalRestoresTheTerminal) {
  start();
  waitForEntry();
  ptyType(terminal, "GA");
  ASSERT_TRUE(ptyWaitFor(terminal, [&] { return cursorAt(terminal, 14, 4); }));
  kill(terminal.child, SIGTERM);
  ASSERT_TRUE(ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 128 + SIGTERM);
  EXPECT_TRUE(terminalModesRestored(terminal));
  EXPECT_EQ(ptyRowText(terminal, 1), title);
  EXPECT_TRUE(cursorAt(terminal, 1, 11)) << ptyScreenDump(terminal);
}

// Without an interpreter nothing can be installed: INSTALL says so and fails instead of
// showing the closing screen. COMPATH.BAT stays as written for disk 1.
struct NoInterpreterCase {
  const char* name;
  std::string comspec;  // a name in the test's folder where inFolder is set
  bool inFolder;
  const char* fileText;  // written to that name first, or null for no file
  // The row under "cannot be started": the COMSPEC value, then this.
  std::string reasonAfterComspec;
};

void PrintTo(const NoInterpreterCase& c, std::ostream* out) { *out << c.name; }

class InstallNoInterpreter : public InstallTerminal,
                             public testing::WithParamInterface<NoInterpreterCase> {};

TEST_P(InstallNoInterpreter, SaysSoAndFails) {
  const NoInterpreterCase& c = GetParam();
  const std::string comspec = c.inFolder ? (root / c.comspec).string() : c.comspec;
  if (c.fileText != nullptr) std::ofstream(comspec) << c.fileText;
  start({{"COMSPEC", comspec}});
  waitForEntry();
  ptyType(terminal, "GAME\r");
  waitForText(5, "Disk 1");
  ptyType(terminal, " ");
  ASSERT_TRUE(ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 1);
  EXPECT_EQ(ptyRowText(terminal, 6), "The command interpreter cannot be started:")
      << ptyScreenDump(terminal);
  EXPECT_EQ(ptyRowText(terminal, 7), comspec + c.reasonAfterComspec);
  EXPECT_EQ(ptyRowText(terminal, 8),
            "Set COMSPEC to the command interpreter and run INSTALL again.");
  EXPECT_EQ(readFile(root / "disks" / "COMPATH.BAT"),
            "@MD C:\\GAME\r\n@COPY 1ZANTOR.DAT C:\\GAME\\Z1.EXE >NUL\r\n"
            "@C:\\GAME\\Z1.EXE C:\\GAME >NUL\r\n");
  // The shell's prompt comes below the frame, not inside it.
  EXPECT_TRUE(cursorAt(terminal, 1, 11)) << ptyScreenDump(terminal);
  EXPECT_TRUE(terminalModesRestored(terminal));
}

const std::string noSuchFile = ": No such file or directory";

INSTANTIATE_TEST_SUITE_P(
    Table, InstallNoInterpreter,
    testing::Values(NoInterpreterCase{"comspecUnset", "", false, nullptr, "COMSPEC is not set"},
                    NoInterpreterCase{"comspecNamesNoFile", "none", true, nullptr, noSuchFile},
                    // A reason that fills its row exactly is followed at once by the next line,
                    // with no blank row.
                    NoInterpreterCase{"comspecReasonFillingTheRow",
                                      std::string(80 - noSuchFile.size(), 'n'), false, nullptr,
                                      noSuchFile},
                    NoInterpreterCase{"comspecNamesAFileThatIsNoProgram", "notes.txt", true,
                                      "text\n", ": Permission denied"}),
    [](const testing::TestParamInfo<NoInterpreterCase>& p) { return std::string(p.param.name); });

// A terminal too small for the frame is refused before anything is drawn.
struct RefusedSizeCase {
  const char* name;
  int rows;
  int columns;
};

void PrintTo(const RefusedSizeCase& c, std::ostream* out) { *out << c.name; }

class InstallRefusedSize : public InstallTerminal,
                           public testing::WithParamInterface<RefusedSizeCase> {};

TEST_P(InstallRefusedSize, SaysWhatItNeeds) {
  const RefusedSizeCase& c = GetParam();
  start({}, c.rows, c.columns);
  ASSERT_TRUE(ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 1);
  EXPECT_NE(terminal.received.find("INSTALL needs a terminal of at least 80 columns and 10 rows; "
                                   "this one has " +
                                   std::to_string(c.columns) + " columns and " +
                                   std::to_string(c.rows) + " rows."),
            std::string::npos)
      << terminal.received;
  EXPECT_EQ(terminal.received.find('\x1b'), std::string::npos) << "something was drawn";
  EXPECT_TRUE(terminalModesRestored(terminal));
}

INSTANTIATE_TEST_SUITE_P(Table, InstallRefusedSize,
                         testing::Values(RefusedSizeCase{"narrowTerminal", 25, 79},
                                         RefusedSizeCase{"lowTerminal", 9, 80}),
                         [](const testing::TestParamInfo<RefusedSizeCase>& p) {
                           return std::string(p.param.name);
                         });

// ---- Keys typed at once --------------------------------------------------------------------

// Everything is typed in one go, as fast typing, typing ahead or a script gives it: Esc is a key
// of its own whatever follows it, and only a key's complete CSI or SS3 sequence is one key.
struct EntryKeysCase {
  const char* name;
  std::string keys;  // Enter follows
  std::string entry;
};

void PrintTo(const EntryKeysCase& c, std::ostream* out) { *out << c.name; }

class EntryKeys : public InstallTerminal, public testing::WithParamInterface<EntryKeysCase> {};

TEST_P(EntryKeys, EditTheEntryAsTyped) {
  const EntryKeysCase& c = GetParam();
  start();
  waitForEntry();
  ptyType(terminal, c.keys + "\r");
  waitForText(5, "Disk 1");
  const int end = 11 + static_cast<int>(c.entry.size());
  std::vector<CellRun> echo = {{4, end + 1, 40, " ", anyColour, blue}};
  if (!c.entry.empty()) echo.push_back({4, 12, end, c.entry, white, blue});
  EXPECT_EQ(checkRuns(ptyScreenShot(terminal), echo), "") << ptyScreenDump(terminal);
  finishInstallation();
  EXPECT_EQ(terminal.exitCode, 0);
  expectBatchFiles(c.entry);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EntryKeys,
    testing::Values(EntryKeysCase{"escBeforeLetters", "ABC\x1bGAME", "GAME"},
                    EntryKeysCase{"escTwiceBeforeLetters", "ABC\x1b\x1bGAME", "GAME"},
                    EntryKeysCase{"escLast", "GAME\x1b", ""},
                    // ESC O and a letter no key sends is Esc, then the letters.
                    EntryKeysCase{"escBeforeOld", "ABC\x1bOLD", "OLD"},
                    EntryKeysCase{"escBeforeDigits",
                                  "AB\x1b"
                                  "12",
                                  "12"},
                    EntryKeysCase{"arrow", "ABC\x1b[AGAME", "ABCGAME"},
                    EntryKeysCase{"ctrlArrowWithParameters", "AB\x1b[1;5CGAME", "ABGAME"},
                    EntryKeysCase{"functionKeySs3", "AB\x1bOPGAME", "ABGAME"},
                    EntryKeysCase{"functionKeyCsi", "AB\x1b[15~GAME", "ABGAME"},
                    EntryKeysCase{"linuxConsoleFunctionKey", "AB\x1b[[AGAME", "ABGAME"}),
    [](const testing::TestParamInfo<EntryKeysCase>& p) { return std::string(p.param.name); });

// ---- A terminal without UTF-8 ---------------------------------------------------------------

// Without a UTF-8 locale the frame takes the terminal's alternate character set where it has
// the glyphs (the checker board for the blocks, the top and bottom scan lines for the half
// blocks), and ASCII where it has none; never the DOS bytes, which such a terminal cannot show.
struct LocaleCase {
  const char* name;
  std::map<std::string, std::string> environment;
  bool withoutAlternateSet;  // a terminal type like xterm-256color but without acsc
  FrameGlyphs glyphs;
};

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

class FrameWithoutUtf8 : public InstallTerminal, public testing::WithParamInterface<LocaleCase> {};

TEST_P(FrameWithoutUtf8, UsesLineDrawingOrAscii) {
  const LocaleCase& c = GetParam();
  std::map<std::string, std::string> environment = c.environment;
  if (c.withoutAlternateSet) {
    const fs::path database = root / "terminfo";
    std::ofstream(root / "plain.src") << "xterm-plain|xterm-256color without line drawing,\n"
                                      << "\tacsc@, smacs@, rmacs@, enacs@, use=xterm-256color,\n";
    ASSERT_EQ(std::system(("tic -x -o " + database.string() + " " + (root / "plain.src").string() +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    environment["TERMINFO"] = database.string();
    environment["TERM"] = "xterm-plain";
  }
  start(environment);
  waitForEntry();
  const ScreenShot shot = ptyScreenShot(terminal);
  EXPECT_EQ(checkRuns(shot, directoryScreen(darkGrey, c.glyphs)), "") << ptyScreenDump(terminal);
  for (const ScreenCell& cell : shot.cells) ASSERT_NE(cell.character, U'\uFFFD');
  ptyType(terminal, "\x03");
  ASSERT_TRUE(ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 255);
  for (const char byte : terminal.received) {
    ASSERT_LT(static_cast<uint8_t>(byte), 0x80) << "a byte the locale cannot show";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameWithoutUtf8,
    testing::Values(LocaleCase{"cLocale", {{"LC_ALL", "C"}}, false, {"▒", "⎽", "⎺"}},
                    LocaleCase{"noLocale", {{"LC_ALL", ""}, {"LANG", ""}}, false, {"▒", "⎽", "⎺"}},
                    LocaleCase{"noAlternateSet", {{"LC_ALL", "C"}}, true, {"#", "_", "-"}}),
    [](const testing::TestParamInfo<LocaleCase>& p) { return std::string(p.param.name); });

// ---- COMPATH.BAT of another kind ------------------------------------------------------------

// The batch file is a file of its own: whatever stands under its name is replaced, and the file
// it led to is left as it was.
struct BatchNameCase {
  const char* name;
  bool hardLink;  // else a symbolic link
  bool targetThere;
  bool targetReadOnly;
};

void PrintTo(const BatchNameCase& c, std::ostream* out) { *out << c.name; }

class BatchName : public InstallTerminal, public testing::WithParamInterface<BatchNameCase> {};

TEST_P(BatchName, IsReplacedNeverFollowed) {
  const BatchNameCase& c = GetParam();
  const fs::path other = root / "other.txt";
  const fs::path batchName = root / "disks" / "COMPATH.BAT";
  if (c.targetThere) {
    std::ofstream(other) << "kept\r\n";
    if (c.targetReadOnly) chmod(other.c_str(), 0444);
  }
  if (c.hardLink) {
    fs::create_hard_link(other, batchName);
  } else {
    fs::create_symlink(other, batchName);
  }
  start();
  waitForEntry();
  ptyType(terminal, "GAME\r");
  waitForText(5, "Disk 1");
  finishInstallation();
  EXPECT_EQ(terminal.exitCode, 0) << ptyScreenDump(terminal);
  expectBatchFiles("GAME");
  if (c.targetThere) {
    EXPECT_EQ(readFile(other), "kept\r\n");
  } else {
    EXPECT_FALSE(fs::exists(fs::symlink_status(other)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchName,
    testing::Values(BatchNameCase{"symbolicLinkToAFile", false, true, false},
                    BatchNameCase{"symbolicLinkToAReadOnlyFile", false, true, true},
                    BatchNameCase{"danglingSymbolicLink", false, false, false},
                    BatchNameCase{"hardLink", true, true, false}),
    [](const testing::TestParamInfo<BatchNameCase>& p) { return std::string(p.param.name); });

// ---- Keys while a child runs -----------------------------------------------------------------

// What is typed while the interpreter runs is not echoed over the screen: the child reads its
// line unseen, and a key typed beyond it ends the next wait.
TEST_F(InstallTerminal, KeysTypedWhileTheChildRunsAreNotShown) {
  start({{"RECORD_SAY", "Unable to create directory"}, {"RECORD_READ", "1"}});
  waitForEntry();
  ptyType(terminal, "GAME\r");
  waitForText(5, "Disk 1");
  ptyType(terminal, " ");
  waitForText(5, "Unable to create directory");
  const size_t shownBefore = terminal.received.size();
  ptyType(terminal, "Y\rZ");
  waitForText(3, "Disk 3");
  EXPECT_EQ(readFile(root / "record" / "run1.read"), "Y");
  const std::string shownSince = terminal.received.substr(shownBefore);
  EXPECT_EQ(shownSince.find_first_of("YZ"), std::string::npos) << shownSince;
  ptyPump(terminal, 100);
  EXPECT_EQ(runs(), 2);
  ptyType(terminal, " ");
  ASSERT_TRUE(ptyWaitForExit(terminal));
  EXPECT_EQ(terminal.exitCode, 0);
  expectBatchFiles("GAME");
}

}  // namespace
