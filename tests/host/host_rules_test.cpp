// The built 1ZANTOR on a Linux host: its own file under host names DOS cannot spell, command-line
// words DOS cannot name, mistaken settings, what an overwrite keeps, keys sent as escape
// sequences, and the console written out when a signal ends the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sfx_harness.h"

namespace {

namespace fs = std::filesystem;
using archive::Bytes;
using sfx::cleanMember;

class HostRules : public testing::Test {
 protected:
  std::string hostPath(const std::string& relative) const { return drive.c + "/" + relative; }
  std::string content(const std::string& path) const {
    const Bytes bytes = sfx::readHostFile(path);
    return std::string(bytes.begin(), bytes.end());
  }
  sfx::Outcome run(const std::string& program, std::vector<std::string> arguments,
                   const std::string& input = "",
                   std::vector<std::pair<std::string, std::string>> environment = {},
                   const std::string& directory = "") {
    sfx::Run r;
    r.arguments = std::move(arguments);
    r.input = input;
    r.environment = std::move(environment);
    r.workingDirectory = directory.empty() ? drive.c : directory;
    return sfx::runProgram(program, drive, r);
  }
  // DISK.EXE started from C:'s folder with standard output into a file, input from /dev/null,
  // small buffers and the given signal's default action; its process id.
  pid_t startInBackground(const std::vector<std::string>& arguments, const std::string& output,
                          int signalNumber) const {
    const pid_t child = ::fork();
    if (child != 0) return child;
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(out, 1);
    ::dup2(in, 0);
    if (::chdir(drive.c.c_str()) != 0) ::_exit(126);
    ::setenv("DOS_DRIVE_C", drive.c.c_str(), 1);
    for (const char* name : {"DOS_VERSION", "DOS_FAULTS"}) ::unsetenv(name);
    ::setenv("DOS_MEMORY", "80", 1);
    ::signal(signalNumber, SIG_DFL);
    const struct rlimit noCoreFile = {0, 0};  // SIGQUIT's default action writes none then
    ::setrlimit(RLIMIT_CORE, &noCoreFile);
    const std::string program = hostPath("DISK.EXE");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  sfx::TempDrive drive;
};

const Bytes helloArchive() {
  return archive::buildArchive({sfx::storedMember("HELLO.TXT", sfx::textBytes("hello"))}, {});
}

TEST_F(HostRules, TheProgramOpensItsOwnFileWhateverItsHostPathHolds) {
  struct Case {
    std::string folder;  // below the scratch folder; "c" is drive C's own folder
    std::string name;
    bool startInside;  // the current directory is the program's folder, else C:'s
    std::string version;
  };
  const Case cases[] = {
      {"c/游戏", "SETUP.EXE", false, "5.00"},   {"c/游戏", "SETUP.EXE", true, "3.30"},
      {"c/x\xE9y", "SETUP.EXE", false, "5.00"},  // a Latin-1 byte, which is no UTF-8
      {"c/a\\b", "SETUP.EXE", true, "5.00"},     // DOS would read the "\" as a separator
      {"c/café-Ж", "SETUP.EXE", false, "3.30"}, {"c", "安装.EXE", true, "5.00"},
      {"外", "安装.EXE", false, "5.00"},  // outside every drive: a path from C:'s folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + "/" + c.name + " " + c.version);
    const std::string folder = drive.root + "/" + c.folder;
    fs::create_directories(folder);
    sfx::writeSelfExtractor(folder + "/" + c.name, helloArchive());
    const sfx::Outcome outcome = run(folder + "/" + c.name, {"C:\\OUT"}, "",
                                     {{"DOS_VERSION", c.version}}, c.startInside ? folder : "");
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, cleanMember("C:\\OUT\\HELLO.TXT"));
    EXPECT_EQ(content(hostPath("OUT/HELLO.TXT")), "hello");
    fs::remove_all(hostPath("OUT"));
    fs::remove(folder + "/" + c.name);
  }
}

TEST_F(HostRules, ACommandLineWordDosCannotSpellIsRefusedWithNothingWritten) {
  sfx::writeSelfExtractor(hostPath("DISK.EXE"), helloArchive());
  fs::create_directory(hostPath("日本"));
  struct Case {
    std::vector<std::string> arguments;
    std::string refused;  // the word named, or empty when the run goes ahead
    std::string made;     // the host file made when it goes ahead
  };
  const Case cases[] = {
      {{"C:\\日本"}, "C:\\日本", ""},
      {{"/W", "C:\\GAME\\Ж"}, "C:\\GAME\\Ж", ""},
      {{"C:\\x\xE9"}, "C:\\x\xE9", ""},  // bytes that are no UTF-8
      {{"/\xE9", "C:\\GAME"}, "/\xE9", ""},
      {{"C:\\ÄÖ"}, "", "ÄÖ/HELLO.TXT"},  // letters of the page are fine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const sfx::Outcome outcome = run(hostPath("DISK.EXE"), c.arguments);
    if (c.refused.empty()) {
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.errors, "");
      EXPECT_EQ(content(hostPath(c.made)), "hello");
      continue;
    }
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.errors, "\"" + c.refused +
                                  "\" cannot be written in DOS characters (code page 437); "
                                  "nothing done\n");
    EXPECT_EQ(sfx::folderNames(drive.c), (std::vector<std::string>{"DISK.EXE", "日本"}));
    EXPECT_EQ(sfx::folderNames(hostPath("日本")), std::vector<std::string>{});
  }
}

TEST_F(HostRules, AMistakenSettingIsNamedAndEndsTheProgramBeforeAnythingElse) {
  // Found as ownName below DOS 3, so every version in the table can extract.
  sfx::writeSelfExtractor(hostPath("DISK.EXE"), helloArchive(), "DISK.EXE");
  const std::string memoryRange = "\" is not a whole number of KB from 1 to 956\n";
  const std::string versionRange = "\" is not MAJOR.MINOR from 2.00 to 9.99\n";
  const std::string noImage = "\" is neither a folder nor a FAT image";
  const std::string notes = hostPath("notes.txt");
  sfx::writeHostFile(notes, std::string(2048, 'x'));
  const std::string empty = hostPath("empty.img");
  sfx::writeHostFile(empty, "");
  const std::string image = hostPath("disk.img");
  ASSERT_EQ(std::system(("mkfs.fat -C " + image + " 1440 >/dev/null").c_str()), 0);
  struct Case {
    const char* variable;
    std::string value;
    std::string refusal;  // standard error, or empty when the value is accepted
  };
  const Case cases[] = {
      {"DOS_MEMORY", "0", "DOS_MEMORY=\"0" + memoryRange},
      {"DOS_MEMORY", "-5", "DOS_MEMORY=\"-5" + memoryRange},
      {"DOS_MEMORY", "69k", "DOS_MEMORY=\"69k" + memoryRange},
      {"DOS_MEMORY", "lots", "DOS_MEMORY=\"lots" + memoryRange},
      {"DOS_MEMORY", "957", "DOS_MEMORY=\"957" + memoryRange},
      {"DOS_MEMORY", "6 40", "DOS_MEMORY=\"6 40" + memoryRange},
      {"DOS_MEMORY", " 956\t", ""},
      {"DOS_MEMORY", "100", ""},
      {"DOS_VERSION", "5", "DOS_VERSION=\"5" + versionRange},
      {"DOS_VERSION", "5.0", "DOS_VERSION=\"5.0" + versionRange},
      {"DOS_VERSION", "1.99", "DOS_VERSION=\"1.99" + versionRange},
      {"DOS_VERSION", "10.00", "DOS_VERSION=\"10.00" + versionRange},
      {"DOS_VERSION", "4.x", "DOS_VERSION=\"4.x" + versionRange},
      {"DOS_VERSION", " 3.30 ", ""},
      {"DOS_VERSION", "2.00", ""},
      {"DOS_VERSION", "9.99", ""},
      {"DOS_DRIVE_A", notes,
       "DOS_DRIVE_A=\"" + notes + noImage + ": it holds no FAT file system\n"},
      {"DOS_DRIVE_A", empty, "DOS_DRIVE_A=\"" + empty + noImage + ": it is empty\n"},
      {"DOS_DRIVE_B", "/dev/null", "DOS_DRIVE_B=\"/dev/null" + noImage + "\n"},
      {"DOS_DRIVE_A", image, ""},
      {"DOS_DRIVE_A", hostPath("no such folder"), ""},  // an invalid drive, once it is used
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    const sfx::Outcome outcome =
        run(hostPath("DISK.EXE"), {"C:\\OUT"}, "", {{c.variable, c.value}});
    EXPECT_EQ(outcome.errors, c.refusal);
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome.exitCode, 0);
      EXPECT_EQ(outcome.output, cleanMember("C:\\OUT\\HELLO.TXT"));
      fs::remove_all(hostPath("OUT"));
    } else {
      EXPECT_EQ(outcome.exitCode, 2);
      EXPECT_EQ(outcome.output, "");
      EXPECT_FALSE(sfx::hostFileExists(hostPath("OUT")));
    }
  }
}

TEST_F(HostRules, AnOverwriteKeepsTheModeAndTheLinksAndReplacesASymbolicLink) {
  sfx::writeSelfExtractor(hostPath("DISK.EXE"), helloArchive());
  struct Case {
    const char* what;
    unsigned oldMode;
    bool hardLink;      // LINK.TXT is a second name of the old HELLO.TXT
    bool symbolicLink;  // HELLO.TXT is a symbolic link to OTHER.TXT
    bool otherOwner;    // the old file belongs to another user and group (set up as root only)
  };
  const Case cases[] = {
      {"a private file", 0600, false, false, false},
      {"a file with execute bits", 0751, false, false, false},
      {"a file with two names", 0640, true, false, false},
      {"a symbolic link", 0644, false, true, false},
      {"a file of another owner", 0660, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && ::geteuid() != 0) continue;  // only root may give a file away
    const std::string target = hostPath("HELLO.TXT");
    const std::string other = hostPath(c.symbolicLink ? "OTHER.TXT" : "LINK.TXT");
    if (c.symbolicLink) {
      sfx::writeHostFile(other, "other", c.oldMode);
      ASSERT_EQ(::symlink("OTHER.TXT", target.c_str()), 0);
    } else {
      sfx::writeHostFile(target, "old", c.oldMode);
      if (c.hardLink) {
        ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
      }
    }
    if (c.otherOwner) {
      ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);

    const sfx::Outcome outcome = run(hostPath("DISK.EXE"), {"/W"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, cleanMember("HELLO.TXT"));
    struct stat after {};
    ASSERT_EQ(::lstat(target.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(content(target), "hello");
    if (c.symbolicLink) {
      EXPECT_EQ(content(other), "other");  // the link was replaced, not followed
    } else {
      EXPECT_EQ(after.st_mode & 07777, c.oldMode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
    }
    if (c.hardLink) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(content(other), "hello");
      EXPECT_EQ(sfx::modificationTime(target), sfx::hostTimeOf(0x5A6B, 0x6C2E));
    }
    fs::remove(target);
    fs::remove(other);
    EXPECT_EQ(sfx::folderNames(drive.c), std::vector<std::string>{"DISK.EXE"});
  }
}

TEST_F(HostRules, AKeySentAsAnEscapeSequenceIsOneKeyAtBothQuestions) {
  archive::ArchiveRecords records;
  records.archiveComments = {"Disk 1"};
  sfx::writeSelfExtractor(
      hostPath("DISK.EXE"),
      archive::buildArchive({sfx::storedMember("HELLO.TXT", sfx::textBytes("hello"))}, records));
  const std::string proceed = "Disk 1\r\nContinue? [Y/N]:";
  const std::string overwrite = "HELLO.TXT exists.  Overwrite it? [Y/N]:";
  struct Case {
    std::string keys;
    std::string shown;
    std::string after;
  };
  const std::vector<Case> cases = {
      // Arrows and function keys in their CSI, SS3 and console forms, then the answers.
      {"\x1B[Ay\x1BOPy", proceed + "y\r\n" + overwrite + "y\r\n" + cleanMember("HELLO.TXT"),
       "hello"},
      {"\x1B[15~y\x1B[1;5Dn", proceed + "y\r\n" + overwrite + "n\r\n", "old"},
      {"\x1B[[Ay\x1B[Bn", proceed + "y\r\n" + overwrite + "n\r\n", "old"},
      // SS3 with a modifier (Shift-F1, Ctrl-F4) is one key too.
      {"\x1BO2Py\x1BO1;5Sn", proceed + "y\r\n" + overwrite + "n\r\n", "old"},
      // A lone ESC is a key of its own, and the letter after it the next one.
      {"\x1Bn", proceed + "n\r\n", "old"},
      {"y\x1B", proceed + "y\r\n" + overwrite + "\r\n", "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys.substr(1));
    sfx::writeHostFile(hostPath("HELLO.TXT"), "old");
    const sfx::Outcome outcome = run(hostPath("DISK.EXE"), {}, c.keys);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.output, c.shown);
    EXPECT_EQ(content(hostPath("HELLO.TXT")), c.after);
  }
}

TEST_F(HostRules, AMemberOfNoNameAndATooLongTargetWordAreRefusedInOneLine) {
  archive::ArchiveRecords records;
  records.storedPaths = {{1, "SUB\\"}};
  sfx::writeSelfExtractor(hostPath("DISK.EXE"),
                          archive::buildArchive({sfx::storedMember("", sfx::textBytes("x")),
                                                 sfx::storedMember("B.TXT", sfx::textBytes("b"))},
                                                records));
  const std::string tooLong =
      "The target directory is too long (at most 78 characters, or 79 when it ends in \\ or :); "
      "nothing extracted.\r\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string shown;
    int exitCode;
  };
  const std::string word78 = "C:\\" + std::string(75, 'W');
  const std::vector<Case> cases = {
      // The member of no name names its directory: only the refusal shows, as for any create.
      {{"/P", "C:\\X"}, "Could not open C:\\X\\SUB\\\r\n" + cleanMember("C:\\X\\B.TXT"), 0},
      {{"/P", "/W", "C:\\X"}, "Could not open C:\\X\\SUB\\\r\n" + cleanMember("C:\\X\\B.TXT"), 0},
      {{word78 + "W"}, tooLong, 2},
      {{word78 + "\\W"}, tooLong, 2},
      {{word78 + "\\"}, "Could not open " + word78 + "\\\r\n" + cleanMember(word78 + "\\B.TXT"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const sfx::Outcome outcome = run(hostPath("DISK.EXE"), c.arguments);
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.output, c.shown);
  }
  // The second run met the directory the first one made.
  EXPECT_EQ(sfx::folderNames(hostPath("X")), (std::vector<std::string>{"B.TXT", "SUB"}));
}

// Standard output in a file (so buffered); the signal comes while the last, large member is
// being written.
TEST_F(HostRules, SignalsThatEndARunStillWriteOutTheFinishedMembersLines) {
  // Near the largest member the format holds; small buffers make its writing take a while.
  const Bytes large(28u << 20, 0x55);
  sfx::writeSelfExtractor(hostPath("DISK.EXE"),
                          archive::buildArchive({sfx::storedMember("A.TXT", sfx::textBytes("a")),
                                                 sfx::storedMember("B.TXT", sfx::textBytes("b")),
                                                 sfx::storedMember("LARGE.BIN", large)},
                                                {}));
  const std::string finished = cleanMember("C:\\OUT\\A.TXT") + cleanMember("C:\\OUT\\B.TXT");
  const std::string outputPath = drive.root + "/.signal-output";
  // One run, the signal sent as soon as LARGE.BIN's temporary file has data (A.TXT and B.TXT
  // are finished then, and LARGE.BIN's line is begun: the file is created before that line is
  // printed, its first data written after it); the wait status.
  const auto runUntilSignal = [&](int signalNumber) {
    fs::remove_all(hostPath("OUT"));
    fs::create_directory(hostPath("OUT"));
    const pid_t child = startInBackground({"C:\\OUT"}, outputPath, signalNumber);
    // The temporary file has no name where the host makes it unnamed: then it is the one of
    // the child's descriptors that stands for a deleted file in OUT.
    const auto unnamedHasData = [&] {
      const std::string descriptors = "/proc/" + std::to_string(child) + "/fd";
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(descriptors, error)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(entry.path(), linkError).string();
        if (linkError || target.rfind(hostPath("OUT/"), 0) != 0 ||
            target.find("(deleted)") == std::string::npos) {
          continue;
        }
        struct stat status;
        if (::stat(entry.path().c_str(), &status) == 0 && status.st_size > 0) return true;
      }
      return false;
    };
    for (int waited = 0; waited < 20000; ++waited) {
      const std::vector<std::string> names = sfx::folderNames(hostPath("OUT"));
      if (names.size() == 3 && names[2].find(".TMP") != std::string::npos) {
        std::error_code error;
        if (fs::file_size(hostPath("OUT/" + names[2]), error) > 0 && !error) break;
      } else if (names.size() == 2 && unnamedHasData()) {
        break;
      } else if (names.size() == 3) {
        return -1;  // finished before the test saw it
      }
      ::usleep(500);
    }
    ::kill(child, signalNumber);
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  };
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signalNumber);
    int status = -1;
    // A run that got past LARGE.BIN before the signal came shows nothing; it is tried again.
    for (int attempt = 0; attempt < 5 && !(status >= 0 && WIFSIGNALED(status)); ++attempt) {
      status = runUntilSignal(signalNumber);
    }
    EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    const std::string output = content(outputPath);
    const std::string started = "Expanding C:\\OUT\\LARGE.BIN ";
    EXPECT_EQ(output.substr(0, finished.size() + started.size()), finished + started);
    EXPECT_FALSE(sfx::hostFileExists(hostPath("OUT/LARGE.BIN")));
    // LARGE.BIN's temporary file went with the run.
    EXPECT_EQ(sfx::folderNames(hostPath("OUT")), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  }
}

// An old file of two names is rewritten in place once the member is complete; a signal that
// comes meanwhile waits until both names hold the whole new contents.
TEST_F(HostRules, ASignalDuringAnInPlaceRewriteWaitsUntilEveryNameHoldsTheNewFile) {
  const Bytes large(28u << 20, 0x55);
  sfx::writeSelfExtractor(hostPath("DISK.EXE"),
                          archive::buildArchive({sfx::storedMember("LARGE.BIN", large)}, {}));
  const std::string target = hostPath("OUT/LARGE.BIN");
  const std::string link = hostPath("OUT/LINK.BIN");
  int status = -1;
  // A run that ended before the signal came shows nothing; it is tried again.
  for (int attempt = 0; attempt < 5 && !(status >= 0 && WIFSIGNALED(status)); ++attempt) {
    fs::remove_all(hostPath("OUT"));
    fs::create_directory(hostPath("OUT"));
    sfx::writeHostFile(target, Bytes(large.size(), 0x11));
    ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
    const pid_t child = startInBackground({"/W", "C:\\OUT"}, drive.root + "/.output", SIGTERM);
    // The signal goes as soon as the old file's first byte is new: the rewrite has begun.
    const int watched = ::open(link.c_str(), O_RDONLY);
    uint8_t first = 0x11;
    for (int waited = 0; waited < 40000 && first == 0x11; ++waited) {
      if (::pread(watched, &first, 1, 0) != 1) first = 0x11;
      if (first == 0x11) ::usleep(250);
    }
    ::close(watched);
    ::kill(child, SIGTERM);
    ::waitpid(child, &status, 0);
  }
  EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(sfx::readHostFile(target) == large);
  EXPECT_TRUE(sfx::readHostFile(link) == large);
  EXPECT_EQ(sfx::folderNames(hostPath("OUT")), (std::vector<std::string>{"LARGE.BIN", "LINK.BIN"}));
}

}  // namespace
