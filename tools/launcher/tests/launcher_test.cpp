// install-brontelworth end to end: the built launcher in a pseudo-terminal, over the sample
// disks on FAT images made by mkfs.fat and mcopy, on folders and named directly; the game
// installed bit for bit, the disks untouched, and the temporary drive gone on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "archive_scan.h"
#include "host_files.h"
#include "pty_terminal.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace ptyTest;

using testSupport::readFile;

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

fs::path sample(const char* set, int disk) {
  return fs::path(SAMPLES_DIR) / set / (std::to_string(disk) + "ZANTOR.DAT");
}

// Every file in a folder, by name, with its bytes.
std::map<std::string, std::string> folderContents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    contents[fs::relative(entry.path(), folder).string()] =
        entry.is_regular_file() ? readFile(entry.path()) : "<folder>";
  }
  return contents;
}

// The helpers are public: the tables of cases below build their disks with them.
class Launcher : public testing::Test {
 public:
  void SetUp() override {
    scratch.emplace("launcher-test");
    root = scratch->path();
    // The launcher's TMPDIR: its temporary drive must be gone from here afterwards.
    fs::create_directories(root / "tmp");
  }
  void TearDown() override { scratch.reset(); }

  // A 1.44 MB floppy image made by mkfs.fat holding the files under their DOS names, or a
  // larger FAT image where they need it (a sanitizer build's disks carry a larger extractor).
  fs::path image(const std::string& name,
                 const std::vector<std::pair<fs::path, std::string>>& files) {
    const fs::path path = root / name;
    uintmax_t kilobytes = 256;
    for (const auto& file : files) kilobytes += fs::file_size(file.first) / 1024 + 8;
    const std::string make = std::string(MKFS_FAT) + " -C '" + path.string() + "' " +
                             std::to_string(std::max<uintmax_t>(1440, kilobytes)) + " >/dev/null";
    EXPECT_EQ(std::system(make.c_str()), 0) << make;
    for (const auto& [file, dosName] : files) {
      const std::string copy =
          std::string(MCOPY) + " -i '" + path.string() + "' '" + file.string() + "' ::" + dosName;
      EXPECT_EQ(std::system(copy.c_str()), 0) << copy;
    }
    images[path] = readFile(path);
    return path;
  }

  // A folder standing for a mounted floppy, its files named as given.
  fs::path folder(const std::string& name,
                  const std::vector<std::pair<fs::path, std::string>>& files) {
    const fs::path path = root / name;
    fs::create_directories(path);
    for (const auto& [file, hostName] : files) fs::copy_file(file, path / hostName);
    return path;
  }

  // A copy of a sample disk with one byte of its first member's data flipped; that member's
  // name is kept in damagedMember.
  fs::path damagedCopy(const char* set, int disk) {
    const fs::path path = root / ("damaged-" + std::to_string(disk) + "ZANTOR.DAT");
    fs::copy_file(sample(set, disk), path);
    archiveScan::ArchiveListing listing;
    std::string error;
    EXPECT_TRUE(archiveScan::listArchive(path.string(), &listing, &error)) << error;
    const archiveScan::MemberEntry& member = listing.members.at(0);
    std::string bytes = readFile(path);
    bytes.at(member.dataOffset + member.compressedSize / 2) ^= 0x20;
    writeFile(path, bytes);
    damagedMember = member.name;
    return path;
  }

  void start(const std::vector<std::string>& arguments,
             const std::string& launcher = LAUNCHER_PROGRAM) {
    std::vector<std::string> argv = {launcher};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_TRUE(ptyStart(terminal, 25, 80, argv,
                         {{"TERM", "xterm-256color"},
                          {"LANG", "C.UTF-8"},
                          {"LC_ALL", "C.UTF-8"},
                          {"TMPDIR", (root / "tmp").string()},
                          // Both are the launcher's to set or clear: INSTALL fails with them.
                          {"COMSPEC", "/bin/false"},
                          {"DOS_DRIVE_D", (root / "no-such-folder").string()}},
                         root.string()));
  }

  // The launcher's lines, then INSTALL's directory prompt.
  void waitForPrompt() {
    ASSERT_TRUE(ptyWaitFor(terminal, [&] {
      return ptyRowText(terminal, 4).find("C:\\") != std::string::npos;
    })) << ptyScreenDump(terminal);
  }

  void waitForText(int row, const std::string& text) {
    ASSERT_TRUE(ptyWaitFor(
        terminal, [&] { return ptyRowText(terminal, row).find(text) != std::string::npos; }, 60000))
        << "waiting for \"" << text << "\"\n"
        << ptyScreenDump(terminal);
  }

  // The directory, a key for each disk; between the disk-1 key and the next prompt, whileDisk1.
  void answerInstall(const std::function<void()>& whileDisk1 = nullptr,
                     const std::string& directory = "GAME") {
    waitForPrompt();
    ptyType(terminal, directory + "\r");
    waitForText(5, "Disk 1");
    ptyType(terminal, " ");
    if (whileDisk1) whileDisk1();
    waitForText(3, "Disk 2");
    ptyType(terminal, " ");
    waitForText(3, "Disk 3");
    ptyType(terminal, " ");
    ASSERT_TRUE(ptyWaitForExit(terminal, 60000)) << ptyScreenDump(terminal);
  }

  bool said(const std::string& text) const {
    return terminal.received.find(text) != std::string::npos;
  }

  // Every one of the game's files, bit for bit, and nothing else in the directory.
  void expectGameInstalled(const fs::path& directory) {
    std::map<std::string, std::string> expected = folderContents(fs::path(SAMPLES_DIR) / "files");
    EXPECT_EQ(expected.size(), 26u);
    EXPECT_TRUE(folderContents(directory) == expected) << "the installed game differs";
  }

  void expectDisksUnchanged() {
    for (const auto& [path, bytes] : images) {
      EXPECT_TRUE(readFile(path) == bytes) << path << " was written to";
    }
  }

  void expectNoTemporaryDrive() {
    EXPECT_TRUE(fs::is_empty(root / "tmp")) << "the temporary drive was left behind";
  }

  std::optional<testSupport::ScratchFolder> scratch;
  fs::path root;
  std::map<fs::path, std::string> images;  // each image's bytes as made
  std::string damagedMember;
  PtyTerminal terminal;
};

// ---- The whole installation from every form of disk -------------------------------------------

struct DiskForm {
  const char* name;
  std::vector<std::string> (*disks)(Launcher& test);
};

class LauncherInstalls : public Launcher, public testing::WithParamInterface<DiskForm> {};

TEST_P(LauncherInstalls, TheGameBitForBitAndLeavesTheDisksAsTheyWere) {
  std::vector<std::string> arguments = {"--into", (root / "c").string()};
  for (const std::string& disk : GetParam().disks(*this)) arguments.push_back(disk);
  start(arguments);
  answerInstall();
  EXPECT_EQ(terminal.exitCode, 0) << terminal.received;
  expectGameInstalled(root / "c" / "GAME");
  expectDisksUnchanged();
  expectNoTemporaryDrive();
  EXPECT_TRUE(said("the game was installed into " + (root / "c" / "GAME").string() + " (C:\\GAME)"))
      << terminal.received;
  EXPECT_TRUE(said("all 26 files of the three disks are there intact")) << terminal.received;
  EXPECT_TRUE(said("To play Brontelworth Type:  C:  CD\\GAME  BR.EXE")) << terminal.received;
  EXPECT_TRUE(said("In a DOS emulator that mounts " + (root / "c").string() +
                   " as drive C:, run: C:, CD\\GAME, BR.EXE"))
      << terminal.received;
}

std::vector<std::string> threeImagesInAnyOrder(Launcher& test) {
  return {test.image("DISK3.IMG", {{sample("disks", 3), "3ZANTOR.DAT"}}),
          test.image("DISK1.IMG", {{sample("disks", 1), "1ZANTOR.DAT"}}),
          test.image("DISK2.IMG", {{sample("disks", 2), "2zantor.dat"}})};
}

std::vector<std::string> oneImageOfTheDosDisks(Launcher& test) {
  return {test.image("ALL.IMG", {{sample("dos-disks", 1), "1ZANTOR.DAT"},
                                 {sample("dos-disks", 2), "2ZANTOR.DAT"},
                                 {sample("dos-disks", 3), "3ZANTOR.DAT"}})};
}

std::vector<std::string> foldersOfMountedFloppies(Launcher& test) {
  return {test.folder("floppy1", {{sample("disks", 1), "1ZANTOR.DAT"}}),
          test.folder("floppy23",
                      {{sample("disks", 2), "2zantor.dat"}, {sample("disks", 3), "3ZANTOR.DAT"}})};
}

// Disk 2 twice, with the same bytes: that is no conflict.
std::vector<std::string> diskFilesNamedDirectlyAndAnImage(Launcher& test) {
  return {sample("disks", 2), sample("disks", 1), sample("disks", 3),
          test.image("DISK2.IMG", {{sample("disks", 2), "2ZANTOR.DAT"}})};
}

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    DiskForms, LauncherInstalls,
    testing::Values(DiskForm{"ThreeImagesInAnyOrder", threeImagesInAnyOrder},
                    DiskForm{"OneImageHoldingTheThreeDosDisks", oneImageOfTheDosDisks},
                    DiskForm{"FoldersOfMountedFloppies", foldersOfMountedFloppies},
                    DiskForm{"DiskFilesNamedDirectlyAndAnImageWithOneAgain",
                             diskFilesNamedDirectlyAndAnImage}),
    caseName<DiskForm>);

// ---- Disk files that cannot be installed: named, nothing installed ----------------------------

struct Refusal {
  const char* name;
  std::vector<std::string> (*disks)(Launcher& test);
  std::string (*line)(Launcher& test);  // what the launcher must say about it
};

class LauncherRefuses : public Launcher, public testing::WithParamInterface<Refusal> {};

TEST_P(LauncherRefuses, NamesTheDiskFileAndInstallsNothing) {
  // FOLDER exists with a file of its own: it must stay exactly so.
  fs::create_directories(root / "c");
  writeFile(root / "c" / "KEEP.TXT", "the user's own file\r\n");
  const auto before = folderContents(root / "c");
  std::vector<std::string> arguments = {"--into", (root / "c").string()};
  for (const std::string& disk : GetParam().disks(*this)) arguments.push_back(disk);
  start(arguments);
  ASSERT_TRUE(ptyWaitForExit(terminal)) << ptyScreenDump(terminal);
  EXPECT_EQ(terminal.exitCode, 1) << terminal.received;
  const std::string line = "install-brontelworth: " + GetParam().line(*this) + "\r\n";
  EXPECT_TRUE(said(line)) << "expected: " << line << "got:\n" << terminal.received;
  EXPECT_TRUE(said("nothing was installed")) << terminal.received;
  EXPECT_FALSE(said("Install Brontelworth")) << "INSTALL was started";
  EXPECT_TRUE(folderContents(root / "c") == before) << "FOLDER was changed";
  expectDisksUnchanged();
  expectNoTemporaryDrive();
}

std::string in(Launcher& test, const char* name) { return (test.root / name).string(); }

std::vector<std::string> diskTwoMissing(Launcher& test) {
  return {test.image("DISK1.IMG", {{sample("disks", 1), "1ZANTOR.DAT"}}),
          test.image("DISK3.IMG", {{sample("disks", 3), "3ZANTOR.DAT"}})};
}
std::string diskTwoMissingLine(Launcher&) {
  return "2ZANTOR.DAT is missing: it is on none of the disks given";
}

std::vector<std::string> diskTwoTwiceDifferent(Launcher& test) {
  return {test.folder("floppy", {{sample("disks", 1), "1ZANTOR.DAT"},
                                 {sample("disks", 2), "2ZANTOR.DAT"},
                                 {sample("disks", 3), "3ZANTOR.DAT"}}),
          test.image("OTHER.IMG", {{sample("dos-disks", 2), "2ZANTOR.DAT"}})};
}
std::string diskTwoTwiceDifferentLine(Launcher& test) {
  return "2ZANTOR.DAT is found twice with different contents: on " + in(test, "floppy") +
         " and on " + in(test, "OTHER.IMG");
}

std::vector<std::string> damagedMemberOnAnImage(Launcher& test) {
  return {test.image("DISK.IMG", {{sample("disks", 1), "1ZANTOR.DAT"},
                                  {test.damagedCopy("disks", 2), "2ZANTOR.DAT"},
                                  {sample("disks", 3), "3ZANTOR.DAT"}})};
}
std::string damagedMemberOnAnImageLine(Launcher& test) {
  return "2ZANTOR.DAT on " + in(test, "DISK.IMG") + " is damaged: " + test.damagedMember +
         " fails its CRC check";
}

std::vector<std::string> damagedDosDiskNamedDirectly(Launcher& test) {
  const fs::path damaged = test.damagedCopy("dos-disks", 1);
  fs::rename(damaged, test.root / "1zantor.dat");
  return {in(test, "1zantor.dat"), sample("dos-disks", 2), sample("dos-disks", 3)};
}
std::string damagedDosDiskNamedDirectlyLine(Launcher& test) {
  return "1ZANTOR.DAT on " + in(test, "1zantor.dat") + " is damaged: " + test.damagedMember +
         " fails its CRC check";
}

std::vector<std::string> aFileThatIsNoDisk(Launcher& test) {
  writeFile(test.root / "notes.txt", "no file system here\n");
  return {in(test, "notes.txt"), sample("disks", 1), sample("disks", 2), sample("disks", 3)};
}
std::string aFileThatIsNoDiskLine(Launcher& test) {
  return in(test, "notes.txt") + " is too small to hold a FAT file system";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LauncherRefuses,
    testing::Values(
        Refusal{"MissingDisk", diskTwoMissing, diskTwoMissingLine},
        Refusal{"TwoDifferentCopiesOfOneDisk", diskTwoTwiceDifferent, diskTwoTwiceDifferentLine},
        Refusal{"DamagedMemberOnAnImage", damagedMemberOnAnImage, damagedMemberOnAnImageLine},
        Refusal{"DamagedDosDiskNamedDirectly", damagedDosDiskNamedDirectly,
                damagedDosDiskNamedDirectlyLine},
        Refusal{"AFileThatIsNoDisk", aFileThatIsNoDisk, aFileThatIsNoDiskLine}),
    caseName<Refusal>);

// ---- Ways out while INSTALL runs ----------------------------------------------------------------

std::vector<std::string> sampleDisks() {
  return {sample("disks", 1), sample("disks", 2), sample("disks", 3)};
}

TEST_F(Launcher, SigtermDuringInstallEndsBothAndRemovesTheTemporaryDrive) {
  std::vector<std::string> arguments = {"--into", (root / "c").string()};
  for (const std::string& disk : sampleDisks()) arguments.push_back(disk);
  start(arguments);
  waitForPrompt();
  ASSERT_FALSE(fs::is_empty(root / "tmp")) << "no temporary drive while INSTALL runs";
  // Drive A: is private, and holds the three disk files INSTALL reads.
  const fs::path drive = fs::directory_iterator(root / "tmp")->path();
  EXPECT_EQ(fs::status(drive).permissions() & fs::perms::all, fs::perms::owner_all);
  for (int disk = 1; disk <= 3; ++disk) {
    const std::string name = std::to_string(disk) + "ZANTOR.DAT";
    EXPECT_TRUE(readFile(drive / name) == readFile(sample("disks", disk))) << name;
  }
  kill(terminal.child, SIGTERM);
  ASSERT_TRUE(ptyWaitForExit(terminal)) << ptyScreenDump(terminal);
  EXPECT_EQ(terminal.exitCode, 128 + SIGTERM);
  expectNoTemporaryDrive();
  EXPECT_FALSE(fs::exists(root / "c" / "GAME"));
}

TEST_F(Launcher, CtrlCInInstallEndsWithItsExitCodeAndChecksNothing) {
  std::vector<std::string> arguments = {"--into", (root / "c").string()};
  for (const std::string& disk : sampleDisks()) arguments.push_back(disk);
  start(arguments);
  waitForPrompt();
  ptyType(terminal, "GA\x03");
  ASSERT_TRUE(ptyWaitForExit(terminal)) << ptyScreenDump(terminal);
  EXPECT_EQ(terminal.exitCode, 255);
  EXPECT_TRUE(said("INSTALL ended with exit code 255")) << terminal.received;
  EXPECT_FALSE(said("the game was installed into"));
  expectNoTemporaryDrive();
}

// An old file the extractor was told to keep (N to its overwrite question) is named: the
// installation is not reported as intact.
TEST_F(Launcher, AFileTheInstallationDidNotReplaceIsNamed) {
  const fs::path game = root / "c" / "GAME";
  fs::create_directories(game);
  writeFile(game / "ALARM.SND", "an older version\r\n");
  std::vector<std::string> arguments = {"--into", (root / "c").string()};
  for (const std::string& disk : sampleDisks()) arguments.push_back(disk);
  start(arguments);
  answerInstall([&] {
    ASSERT_TRUE(ptyWaitFor(
        terminal, [&] { return fs::exists(game / "Z1.EXE"); }, 60000));
    ptyPump(terminal, 200);
    ptyType(terminal, "N");
  });
  EXPECT_EQ(terminal.exitCode, 1) << terminal.received;
  EXPECT_TRUE(said("install-brontelworth: ALARM.SND differs from its member from byte 0 on\r\n"))
      << terminal.received;
  EXPECT_TRUE(said("1 of the 26 files of the three disks are missing or differ"))
      << terminal.received;
  expectNoTemporaryDrive();
}

// The directory is found by what this run wrote: a complete older copy of the game that comes
// first in the walk is not taken for it.
TEST_F(Launcher, FindsTheDirectoryOfThisRunBesideAnOlderCopy) {
  fs::create_directories(root / "c" / "BACKUP");
  fs::copy(fs::path(SAMPLES_DIR) / "files", root / "c" / "BACKUP");
  writeFile(root / "c" / "BACKUP" / "BR.LST", "an older list\r\n");
  // Older than the margin the launcher allows for file systems with coarse times.
  usleep(2500 * 1000);
  std::vector<std::string> arguments = {"--into", (root / "c").string()};
  for (const std::string& disk : sampleDisks()) arguments.push_back(disk);
  start(arguments);
  answerInstall();
  EXPECT_EQ(terminal.exitCode, 0) << terminal.received;
  EXPECT_TRUE(said("the game was installed into " + (root / "c" / "GAME").string()))
      << terminal.received;
  expectGameInstalled(root / "c" / "GAME");
}

// An empty entry installs into the root of C:, which is FOLDER itself.
TEST_F(Launcher, AnEmptyEntryInstallsIntoFolderItself) {
  std::vector<std::string> arguments = {"--into", (root / "c").string()};
  for (const std::string& disk : sampleDisks()) arguments.push_back(disk);
  start(arguments);
  answerInstall(nullptr, "");
  EXPECT_EQ(terminal.exitCode, 0) << terminal.received;
  EXPECT_TRUE(said("the game was installed into " + (root / "c").string() + " (C:\\)\r\n"))
      << terminal.received;
  EXPECT_TRUE(said("run: C:, CD\\, BR.EXE")) << terminal.received;
  expectGameInstalled(root / "c");
}

// ---- Where the launcher finds INSTALL and doscmd -----------------------------------------------

// The Debian package's layout: the commands in usr/bin/, INSTALL and the extractor in
// usr/lib/zantor/. The launcher is started through a link elsewhere, so only its real path leads
// there; the DOS-form disks run through doscmd's extractor, found the same way.
TEST_F(Launcher, FindsInstallAndTheExtractorInTheLibFolderOfAPackage) {
  const fs::path bin = root / "usr" / "bin";
  const fs::path lib = root / "usr" / "lib" / "zantor";
  fs::create_directories(bin);
  fs::create_directories(lib);
  fs::create_directories(root / "elsewhere");
  fs::copy_file(LAUNCHER_PROGRAM, bin / "install-brontelworth");
  fs::copy_file(DOSCMD_PROGRAM, bin / "doscmd");
  fs::copy_file(INSTALL_PROGRAM, lib / "INSTALL");
  fs::copy_file(EXTRACTOR_PROGRAM, lib / "1ZANTOR");
  fs::create_symlink(bin / "install-brontelworth", root / "elsewhere" / "install-brontelworth");
  start({"--into", (root / "c").string(), sample("dos-disks", 1), sample("dos-disks", 2),
         sample("dos-disks", 3)},
        (root / "elsewhere" / "install-brontelworth").string());
  answerInstall();
  EXPECT_EQ(terminal.exitCode, 0) << terminal.received;
  expectGameInstalled(root / "c" / "GAME");
  expectNoTemporaryDrive();
}

// Beside it wins over the lib folder, and with neither the launcher names the place beside it.
TEST_F(Launcher, PrefersTheProgramsBesideItAndNamesTheOneMissing) {
  const fs::path bin = root / "usr" / "bin";
  const fs::path lib = root / "usr" / "lib" / "zantor";
  fs::create_directories(bin);
  fs::create_directories(lib);
  fs::copy_file(LAUNCHER_PROGRAM, bin / "install-brontelworth");
  fs::copy_file(DOSCMD_PROGRAM, bin / "doscmd");
  fs::copy_file(EXTRACTOR_PROGRAM, bin / "1ZANTOR");
  // Not a program: found first, it would fail the installation.
  writeFile(lib / "doscmd", "#!/bin/false\n");
  fs::permissions(lib / "doscmd", fs::perms::owner_all);
  fs::copy_file(INSTALL_PROGRAM, lib / "INSTALL");
  start(
      {"--into", (root / "c").string(), sample("disks", 1), sample("disks", 2), sample("disks", 3)},
      (bin / "install-brontelworth").string());
  answerInstall();
  EXPECT_EQ(terminal.exitCode, 0) << terminal.received;
  expectGameInstalled(root / "c" / "GAME");

  fs::remove(lib / "INSTALL");
  PtyTerminal run;
  ASSERT_TRUE(ptyStart(run, 25, 80,
                       {(bin / "install-brontelworth").string(), sample("disks", 1),
                        sample("disks", 2), sample("disks", 3)},
                       {}, root.string()));
  ASSERT_TRUE(ptyWaitForExit(run));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.received.find("needs " + (bin / "INSTALL").string() + " beside it"),
            std::string::npos)
      << run.received;
}

TEST_F(Launcher, CommandLineMistakesAreUsageErrors) {
  const std::vector<std::vector<std::string>> mistakes = {{}, {"--into"}, {"--bogus", "x"}};
  for (const auto& arguments : mistakes) {
    PtyTerminal run;
    std::vector<std::string> argv = {LAUNCHER_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ASSERT_TRUE(ptyStart(run, 25, 80, argv, {}, root.string()));
    ASSERT_TRUE(ptyWaitForExit(run));
    EXPECT_EQ(run.exitCode, 2) << testing::PrintToString(arguments);
    EXPECT_NE(run.received.find("Usage: install-brontelworth [--into FOLDER] DISK..."),
              std::string::npos)
        << run.received;
  }
}

}  // namespace
