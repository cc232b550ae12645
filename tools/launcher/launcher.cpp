// install-brontelworth: installs the game from the disks a Linux user has (FAT images, block
// devices, folders, the disk files themselves). Every disk file is found and tested before
// anything is installed; INSTALL then runs in the terminal over a private copy of them as
// drive A:, and afterwards every member is compared with what was installed.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archive_check.h"
#include "disk_search.h"
#include "install_run.h"
#include "installed_game.h"
#include "temporary_drive.h"

namespace {

constexpr int exitInstalled = 0;
constexpr int exitFailed = 1;  // a disk file missing, doubled or damaged; a member not installed
constexpr int exitUsage = 2;

const char usageLine[] = "Usage: install-brontelworth [--into FOLDER] DISK...\n";
const char helpText[] =
    "Installs Brontelworth from its three disks. Each DISK is a FAT image file, a block\n"
    "device (a floppy drive), a folder (a mounted floppy) or one of the disk files\n"
    "1ZANTOR.DAT, 2ZANTOR.DAT, 3ZANTOR.DAT itself, in any order; one image may hold all\n"
    "three. Every member of every disk file is tested before anything is installed.\n"
    "INSTALL then runs in this terminal with the disk files as drive A: and FOLDER as\n"
    "drive C:; afterwards every installed file is compared with its member.\n"
    "\n"
    "  --into FOLDER  the folder that is drive C: (default: the current directory; it is\n"
    "                 made when missing)\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "Exit code: 0 the game is installed and every file is intact; 1 a disk file is missing,\n"
    "found twice with different contents or damaged (nothing is installed then), or an\n"
    "installed file is missing or differs; 2 a mistaken command line; INSTALL's own exit\n"
    "code when it ends otherwise than at its closing screen (255 after Ctrl-C).\n";

const option longOptions[] = {
    {"into", required_argument, nullptr, 'i'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};

void say(const std::string& line) { std::printf("install-brontelworth: %s\n", line.c_str()); }

int usageError(const std::string& message) {
  std::fprintf(stderr, "install-brontelworth: %s\n%s", message.c_str(), usageLine);
  return exitUsage;
}

// Where a disk file was found: the disk, and its spelling there when that is not the usual one.
std::string whereFound(const diskSearch::FoundFile& file) {
  if (file.namedDirectly || file.name == diskSearch::diskFileName(file.number)) return file.disk;
  return file.disk + " (as " + file.name + ")";
}

struct DiskSet {
  // The copy chosen for each disk number (index 0 for disk 1).
  diskSearch::FoundFile chosen[diskSearch::diskCount];
  std::string driveFiles[diskSearch::diskCount];  // its host path on the temporary drive
  archiveScan::ArchiveListing listings[diskSearch::diskCount];
};

// Every disk file once, readable and without a rival of other contents; false after naming
// each that is not.
bool gatherDiskFiles(const std::vector<std::string>& disks, DiskSet* set) {
  std::vector<diskSearch::FoundFile> found;
  bool good = true;
  for (const std::string& disk : disks) {
    std::string why;
    if (!diskSearch::searchDisk(disk, &found, &why)) {
      say(disk + " " + why);
      good = false;
    }
  }
  for (int number = 1; number <= diskSearch::diskCount; ++number) {
    const std::string name = diskSearch::diskFileName(number);
    const diskSearch::FoundFile* first = nullptr;
    for (const diskSearch::FoundFile& file : found) {
      if (file.number != number) continue;
      if (!file.problem.empty()) {
        say(name + " on " + whereFound(file) + " " + file.problem);
        good = false;
      } else if (first == nullptr) {
        first = &file;
      } else if (file.bytes != first->bytes) {
        say(name + " is found twice with different contents: on " + whereFound(*first) +
            " and on " + whereFound(file));
        good = false;
      }
    }
    const bool named = std::any_of(found.begin(), found.end(),
                                   [&](const auto& file) { return file.number == number; });
    if (!named) {
      say(name + " is missing: it is on none of the disks given");
      good = false;
    }
    if (first != nullptr) set->chosen[number - 1] = *first;
  }
  return good;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
  FILE* out = std::fopen(path.c_str(), "wb");
  bool written = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) *why = "cannot copy the disk file to " + path + ": " + std::strerror(errno);
  return written;
}

// The chosen copies onto the temporary drive, each tested there: what INSTALL reads is what
// was tested.
bool copyAndTest(const std::string& drive, DiskSet* set) {
  bool intact = true;
  for (int index = 0; index < diskSearch::diskCount; ++index) {
    const diskSearch::FoundFile& file = set->chosen[index];
    const std::string name = diskSearch::diskFileName(index + 1);
    set->driveFiles[index] = drive + "/" + name;
    std::string problem;
    if (!writeFile(set->driveFiles[index], file.bytes, &problem)) {
      say(problem);
      return false;
    }
    if (!archiveCheck::testDiskFile(set->driveFiles[index], &set->listings[index], &problem)) {
      say(name + " on " + whereFound(file) + " is damaged: " + problem);
      intact = false;
      continue;
    }
    const size_t members = set->listings[index].members.size();
    say(name + " on " + whereFound(file) + ": " + std::to_string(members) + " member" +
        (members == 1 ? "" : "s") + " intact");
  }
  return intact;
}

// FOLDER and the folders above it made where missing; its real path, for DOS_DRIVE_C.
bool prepareFolder(const std::string& folder, std::string* realFolder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string path = folder.substr(0, slash);
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
      say("cannot make " + path + " for drive C: " + std::strerror(errno));
      return false;
    }
    if (slash == std::string::npos) break;
  }
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) == nullptr) {
    say("cannot use " + folder + " as drive C: " + std::strerror(errno));
    return false;
  }
  struct stat status {};
  if (stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode)) {
    say("cannot use " + folder + " as drive C: it is not a folder");
    return false;
  }
  *realFolder = resolved;
  return true;
}

// Every member compared where INSTALL put it; the lines that say where and how to play.
int checkInstallation(const DiskSet& set, const std::string& folder, timespec since) {
  const std::vector<std::string> diskFiles(set.driveFiles, set.driveFiles + diskSearch::diskCount);
  const std::vector<archiveScan::ArchiveListing> listings(set.listings,
                                                          set.listings + diskSearch::diskCount);
  const std::vector<installedGame::InstalledMember> members =
      installedGame::installedMembers(diskFiles, listings);
  std::string directory;
  if (!installedGame::findInstallDirectory(folder, members, since, &directory)) {
    say("INSTALL wrote none of the game's files under " + folder);
    return exitFailed;
  }
  const std::string dosPath = installedGame::dosPathOf(folder, directory);
  say("the game was installed into " + directory + " (C:" + dosPath + ")");
  size_t wrong = 0;
  for (const installedGame::InstalledMember& installed : members) {
    const std::string path = installedGame::installedPath(directory, installed.hostName);
    std::string detail;
    const archiveCheck::Comparison comparison =
        archiveCheck::compareMember(installed.diskFile, installed.member, path, &detail);
    if (comparison == archiveCheck::Comparison::missing) {
      say(installed.hostName + " is missing");
      ++wrong;
    } else if (comparison == archiveCheck::Comparison::different) {
      say(installed.hostName + " differs from its member " + detail);
      ++wrong;
    }
  }
  if (wrong == 0) {
    say("all " + std::to_string(members.size()) + " files of the three disks are there intact");
  } else {
    say(std::to_string(wrong) + " of the " + std::to_string(members.size()) +
        " files of the three disks are missing or differ");
  }
  // The closing screen's words, then the same for a DOS emulator.
  const std::string cd = "CD" + dosPath;
  std::printf(
      "\nTo play Brontelworth Type:  C:  %s  BR.EXE\n"
      "In a DOS emulator that mounts %s as drive C:, run: C:, %s, BR.EXE\n",
      cd.c_str(), folder.c_str(), cd.c_str());
  return wrong == 0 ? exitInstalled : exitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = ".";
  for (int result; (result = getopt_long(argc, argv, "+", longOptions, nullptr)) != -1;) {
    switch (result) {
      case 'i': folder = optarg; break;
      case 'h':
        std::fputs(usageLine, stdout);
        std::fputs(helpText, stdout);
        return exitInstalled;
      case 'v': std::puts("install-brontelworth " ZANTOR_VERSION); return exitInstalled;
      default: std::fputs(usageLine, stderr); return exitUsage;
    }
  }
  const std::vector<std::string> disks(argv + optind, argv + argc);
  if (disks.empty()) return usageError("no disk given");
  if (folder.empty()) return usageError("--into needs a folder");

  installRun::Programs programs;
  std::string why;
  if (!installRun::findPrograms(&programs, &why)) {
    say(why);
    return exitFailed;
  }
  temporaryDrive::guardAgainstSignals();
  DiskSet set;
  if (!gatherDiskFiles(disks, &set)) {
    say("nothing was installed");
    return exitFailed;
  }
  std::string drive;
  if (!temporaryDrive::create(&drive, &why)) {
    say(why);
    return exitFailed;
  }
  std::string driveC;
  if (!copyAndTest(drive, &set)) {
    temporaryDrive::remove();
    say("nothing was installed");
    return exitFailed;
  }
  // INSTALL would refuse to start; FOLDER is not made for nothing.
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) {
    temporaryDrive::remove();
    say("INSTALL runs in a terminal: start the launcher from one; nothing was installed");
    return exitFailed;
  }
  if (!prepareFolder(folder, &driveC)) {
    temporaryDrive::remove();
    return exitFailed;
  }
  say("installing into " + driveC + " as drive C:");
  std::fflush(stdout);

  // The kernel stamps change times from its coarse clock: compared with the same clock, less a
  // margin for file systems that keep coarser times.
  timespec since{};
  clock_gettime(CLOCK_REALTIME_COARSE, &since);
  since.tv_sec -= 2;
  const installRun::Outcome outcome = installRun::runInstall(programs, drive, driveC);
  if (outcome.forwardedSignal != 0) temporaryDrive::endBySignal(outcome.forwardedSignal);
  if (!outcome.started) {
    temporaryDrive::remove();
    say(outcome.why);
    return exitFailed;
  }
  if (outcome.endingSignal != 0 || outcome.exitCode != 0) {
    temporaryDrive::remove();
    const int code = outcome.endingSignal != 0 ? 128 + outcome.endingSignal : outcome.exitCode;
    say(outcome.endingSignal != 0
            ? "INSTALL was ended by signal " + std::to_string(outcome.endingSignal)
            : "INSTALL ended with exit code " + std::to_string(code));
    say("the installation was not checked");
    return code;
  }
  const int result = checkInstallation(set, driveC, since);
  temporaryDrive::remove();
  return result;
}
