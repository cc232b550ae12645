// The whole installation in a pseudo-terminal: INSTALL with the real command interpreter
// (doscmd) and the three sample disks, ending with the game's files in the C: folder, bit for
// bit as they were packed, and nothing of the installation's own left behind.
#include <gtest/gtest.h>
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

using testSupport::readFile;

class Installation : public testing::Test {
 protected:
  void SetUp() override {
    scratch.emplace("installation-test");
    root = scratch->path();
    // A fresh copy of the floppy drive for each installation: COMPATH.BAT is written there.
    fs::create_directories(root / "a");
    for (const char* disk : {"1ZANTOR.DAT", "2ZANTOR.DAT", "3ZANTOR.DAT"}) {
      fs::copy_file(fs::path(SAMPLES_DIR) / "disks" / disk, root / "a" / disk);
    }
    fs::create_directories(root / "c");
  }
  void TearDown() override { scratch.reset(); }

  void start() {
    ASSERT_TRUE(ptyStart(terminal, 25, 80, {INSTALL_PROGRAM},
                         {{"TERM", "xterm-256color"},
                          {"LANG", "C.UTF-8"},
                          {"LC_ALL", "C.UTF-8"},
                          {"COMSPEC", DOSCMD_PROGRAM},
                          {"DOS_DRIVE_A", (root / "a").string()},
                          {"DOS_DRIVE_C", (root / "c").string()}},
                         (root / "a").string()));
    ASSERT_TRUE(ptyWaitFor(terminal, [&] {
      int column, row;
      ptyCursor(terminal, &column, &row);
      return column == 12 && row == 4;
    })) << ptyScreenDump(terminal);
  }

  void waitForText(int row, const std::string& text) {
    ASSERT_TRUE(ptyWaitFor(
        terminal, [&] { return ptyRowText(terminal, row).find(text) != std::string::npos; }, 60000))
        << "waiting for \"" << text << "\"\n"
        << ptyScreenDump(terminal);
  }

  // Every one of the game's files, bit for bit, and nothing else in the directory.
  void expectGameInstalled(const fs::path& directory) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(SAMPLES_DIR) / "files")) {
      const std::string name = entry.path().filename().string();
      ++count;
      ASSERT_TRUE(fs::exists(directory / name)) << name;
      EXPECT_TRUE(readFile(directory / name) == readFile(entry.path())) << name << " differs";
    }
    EXPECT_EQ(count, 26u);
    size_t installed = 0;
    for (const auto& entry : fs::directory_iterator(directory)) {
      ++installed;
      EXPECT_TRUE(fs::exists(fs::path(SAMPLES_DIR) / "files" / entry.path().filename()))
          << entry.path().filename() << " was left behind";
    }
    EXPECT_EQ(installed, count);
    EXPECT_FALSE(fs::exists(root / "a" / "COMPATH.BAT"));
  }

  // "GAME", a key for each disk, and the closing screen over the installed game.
  void installGame() {
    ptyType(terminal, "GAME\r");
    waitForText(5, "Disk 1");
    ptyType(terminal, " ");
    waitForText(3, "Disk 2");
    // The extractor's output went to NUL: the disk-2 screen is all there is.
    for (int row = 5; row <= 25; ++row) EXPECT_EQ(ptyRowText(terminal, row), "") << row;
    ptyType(terminal, " ");
    waitForText(3, "Disk 3");
    ptyType(terminal, " ");
    ASSERT_TRUE(ptyWaitForExit(terminal, 60000)) << ptyScreenDump(terminal);
    EXPECT_EQ(terminal.exitCode, 0);
    EXPECT_EQ(ptyRowText(terminal, 1), "To play Brontelworth Type:");
    EXPECT_EQ(ptyRowText(terminal, 3), "CD\\GAME");
    EXPECT_EQ(ptyRowText(terminal, 5), "");
    expectGameInstalled(root / "c" / "GAME");
  }

  std::optional<testSupport::ScratchFolder> scratch;
  fs::path root;
  PtyTerminal terminal;
};

TEST_F(Installation, GameFromTheThreeSampleDisks) {
  start();
  installGame();
}

// The disks in the form of the originals: DOS programs with the archive behind their load
// image (disk 3 with bytes between the two), run by doscmd through the extractor.
TEST_F(Installation, GameFromTheOriginalDosDisks) {
  for (const char* disk : {"1ZANTOR.DAT", "2ZANTOR.DAT", "3ZANTOR.DAT"}) {
    fs::copy_file(fs::path(SAMPLES_DIR) / "dos-disks" / disk, root / "a" / disk,
                  fs::copy_options::overwrite_existing);
    ASSERT_EQ(readFile(root / "a" / disk).substr(0, 2), "MZ") << disk;
  }
  start();
  installGame();
}

// An empty entry installs into the root of C: (the extractor gets "C:\" as its target); MD
// of the root fails, and the copies are named with a doubled backslash, which DOS reads as one.
TEST_F(Installation, EmptyEntryInstallsIntoTheRootOfC) {
  start();
  ptyType(terminal, "\r");
  waitForText(5, "Disk 1");
  ptyType(terminal, " ");
  waitForText(3, "Disk 2");
  ptyType(terminal, " ");
  waitForText(3, "Disk 3");
  ptyType(terminal, " ");
  ASSERT_TRUE(ptyWaitForExit(terminal, 60000)) << ptyScreenDump(terminal);
  EXPECT_EQ(terminal.exitCode, 0);
  EXPECT_EQ(ptyRowText(terminal, 3), "CD\\");
  expectGameInstalled(root / "c");
}

// Over an installation of the game, every extractor asks before overwriting each file; the
// questions go to NUL, so nothing shows, and the installation waits for a Y for each file.
TEST_F(Installation, GameAlreadyThereWaitsForAnAnswerPerFile) {
  const fs::path game = root / "c" / "GAME";
  fs::create_directories(game);
  for (const auto& entry : fs::directory_iterator(fs::path(SAMPLES_DIR) / "files")) {
    std::ofstream(game / entry.path().filename()) << "an older version\r\n";
  }
  // The answers are typed once the disk's copy is there, so that the disk prompt's key wait,
  // which takes every key typed ahead, is over.
  auto answer = [&](const char* copy, int files) {
    ASSERT_TRUE(ptyWaitFor(
        terminal, [&] { return fs::exists(game / copy); }, 60000))
        << copy;
    const std::string prompt = ptyRowText(terminal, 3);
    ptyPump(terminal, 200);
    EXPECT_EQ(ptyRowText(terminal, 3), prompt) << "the installation went on without answers";
    EXPECT_FALSE(terminal.exited);
    ptyType(terminal, std::string(static_cast<size_t>(files), 'Y'));
  };
  start();
  ptyType(terminal, "GAME\r");
  waitForText(5, "Disk 1");
  ptyType(terminal, " ");
  answer("Z1.EXE", 18);
  waitForText(3, "Disk 2");
  ptyType(terminal, " ");
  answer("Z2.EXE", 4);
  waitForText(3, "Disk 3");
  ptyType(terminal, " ");
  answer("Z3.EXE", 4);
  ASSERT_TRUE(ptyWaitForExit(terminal, 60000)) << ptyScreenDump(terminal);
  EXPECT_EQ(terminal.exitCode, 0);
  expectGameInstalled(game);
}

// MD fails on an existing directory and says so at the cursor, behind the disk-1 prompt; the
// installation goes on over the old directory.
TEST_F(Installation, ExistingDirectoryShowsTheInterpretersMessageAndGoesOn) {
  fs::create_directories(root / "c" / "GAME");
  start();
  ptyType(terminal, "GAME\r");
  waitForText(5, "Disk 1");
  ptyType(terminal, " ");
  ScreenShot withMessage;
  ASSERT_TRUE(ptyWaitFor(
      terminal,
      [&] {
        if (ptyRowText(terminal, 5).find("Unable to create directory") == std::string::npos) {
          return false;
        }
        withMessage = ptyScreenShot(terminal);
        return true;
      },
      60000, true))
      << ptyScreenDump(terminal);
  EXPECT_EQ(checkRuns(withMessage, {{5, 12, 39, "Insert \"Brontelworth Disk 1\"", 8, 7},
                                    {5, 45, 70, "Unable to create directory", anyColour, 0}}),
            "");
  waitForText(3, "Disk 2");
  ptyType(terminal, " ");
  waitForText(3, "Disk 3");
  ptyType(terminal, " ");
  ASSERT_TRUE(ptyWaitForExit(terminal, 60000)) << ptyScreenDump(terminal);
  EXPECT_EQ(terminal.exitCode, 0);
  expectGameInstalled(root / "c" / "GAME");
}

}  // namespace
