// doscmd end to end: the built program in scratch folders mapped as drives A (the disk, also
// the current directory) and C (the hard disk), its output, files and exit codes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  chmod(path.c_str(), mode);
}

bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

class Doscmd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/doscmdtest.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(pattern, resolved), nullptr);
    scratch = resolved;
    disk = scratch + "/a";
    drive = scratch + "/c";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
    writeFile(disk + "/1ZANTOR.DAT", "archive bytes", 0755);
    // A host program that reports its arguments, one line of its input, and ends with 3.
    writeFile(disk + "/PROG.EXE",
              "#!/bin/sh\necho \"args:$#:$*\"\nif read line; then echo \"in:$line\"; fi\n"
              "[ -n \"$RECORD\" ] && echo \"$*\" >> \"$RECORD\"\nexit 3\n",
              0755);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  }

  // Runs doscmd with these arguments in the disk folder; standard input from the text. A file
  // size limit makes every disk full beyond that many bytes.
  RunResult run(const std::vector<std::string>& arguments, const std::string& input = "",
                rlim_t fileSizeLimit = RLIM_INFINITY) {
    const std::string outPath = scratch + "/stdout";
    const std::string errPath = scratch + "/stderr";
    const std::string inPath = scratch + "/stdin";
    writeFile(inPath, input);
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(disk.c_str()) != 0) _exit(120);
      setenv("DOS_DRIVE_A", disk.c_str(), 1);
      setenv("DOS_DRIVE_C", drive.c_str(), 1);
      setenv("RECORD", (scratch + "/record").c_str(), 1);
      const int in = open(inPath.c_str(), O_RDONLY);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
      std::vector<char*> argv;
      std::string program = DOSCMD_PATH;
      argv.push_back(program.data());
      std::vector<std::string> copies = arguments;
      for (std::string& argument : copies) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(121);
    }
    RunResult result;
    int status = 0;
    waitpid(child, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
  }

  std::string scratch;
  std::string disk;
  std::string drive;
};

TEST_F(Doscmd, CommandsGiveDosMessagesAndErrorLevels) {
  ASSERT_EQ(mkdir((drive + "/OLD").c_str(), 0755), 0);
  writeFile(drive + "/LOCKED.EXE", "keep", 0444);
  writeFile(disk + "/DATA.EXE", "not a program", 0644);
  writeFile(disk + "/MZ.EXE", "MZ\x90\x00 a DOS program image", 0755);
  struct Case {
    const char* command;
    const char* out;
    const char* err;
    int exitCode;
  };
  const Case cases[] = {
      {"/CMD C:\\GAME", "", "", 0},
      {"/CMD C:\\OLD", "Unable to create directory\r\n", "", 1},
      {"/CMD C:\\NO\\DEEPER", "Unable to create directory\r\n", "", 1},
      {"/CMD Q:\\GAME", "Invalid drive\r\n", "", 1},
      {"/CCOPY 1ZANTOR.DAT C:\\GAME\\Z1.EXE", "        1 file(s) copied\r\n", "", 0},
      {"/CCOPY 1zantor.dat C:\\GAME", "        1 file(s) copied\r\n", "", 0},
      {"/CCOPY NOPE.DAT C:\\GAME", "File not found - NOPE.DAT\r\n        0 file(s) copied\r\n", "",
       1},
      {"/CCOPY 1ZANTOR.DAT C:\\LOCKED.EXE", "Access denied\r\n        0 file(s) copied\r\n", "", 1},
      {"/CCOPY 1ZANTOR.DAT 1ZANTOR.DAT",
       "File cannot be copied onto itself\r\n        0 file(s) copied\r\n", "", 1},
      {"/CDEL C:\\GAME\\1ZANTOR.DAT", "", "", 0},
      {"/CDEL C:\\GAME\\1ZANTOR.DAT", "File not found\r\n", "", 1},
      {"/CERASE C:\\LOCKED.EXE", "Access denied\r\n", "", 1},
      {"/CECHO hello  world", "hello  world\r\n", "", 0},
      {"/CECHO.", "\r\n", "", 0},
      {"/Cecho", "ECHO is on\r\n", "", 0},
      {"/CECHO \xB0\xDB", "\xB0\xDB\r\n", "", 0},  // raw DOS bytes into a file
      {"/CREM nothing > C:\\REMOUT", "", "", 0},
      {"/CNOSUCH", "", "Bad command or file name\r\n", 1},
      {"/CNOSUCH.BAT", "", "Bad command or file name\r\n", 1},
      {"/CDATA", "", "Cannot run DATA.EXE: not a program for this host\r\n", 1},
      {"/CMZ", "", "Cannot run MZ.EXE: not a program for this host\r\n", 1},
      {"/C PROG  one   two", "args:2:one two\n", "", 3},
      {"/C", "", "", 0},
  };
  for (const Case& c : cases) {
    const RunResult result = run({c.command});
    EXPECT_EQ(result.out, c.out) << c.command;
    EXPECT_EQ(result.err, c.err) << c.command;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.command;
  }
  EXPECT_EQ(readFile(drive + "/GAME/Z1.EXE"), "archive bytes");
  EXPECT_EQ(readFile(drive + "/LOCKED.EXE"), "keep");
  EXPECT_FALSE(exists(drive + "/REMOUT"));
  EXPECT_FALSE(exists(drive + "/NO"));
}

TEST_F(Doscmd, CopyKeepsPermissionBitsAndTimes) {
  struct stat before;
  ASSERT_EQ(stat((disk + "/1ZANTOR.DAT").c_str(), &before), 0);
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (disk + "/1ZANTOR.DAT").c_str(), old, 0), 0);
  ASSERT_EQ(run({"/CCOPY 1ZANTOR.DAT C:\\Z1.EXE"}).exitCode, 0);
  struct stat after;
  ASSERT_EQ(stat((drive + "/Z1.EXE").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(after.st_mtime, 1000000000);
  // The copy runs as a program, as the installer's batch file does.
  const RunResult result = run({"/CC:\\Z1.EXE"});
  EXPECT_EQ(result.err, "Cannot run C:\\Z1.EXE: not a program for this host\r\n");
  writeFile(disk + "/1ZANTOR.DAT", readFile(disk + "/PROG.EXE"), 0755);
  ASSERT_EQ(run({"/CCOPY 1ZANTOR.DAT C:\\Z1.EXE >NUL"}).out, "");
  EXPECT_EQ(run({"/CC:\\Z1.EXE C:\\GAME"}).out, "args:1:C:\\GAME\n");
}

TEST_F(Doscmd, CopyOntoAFullDiskLeavesNoPartialFile) {
  writeFile(disk + "/BIG.DAT", std::string(20000, 'b'));
  const RunResult result = run({"/CCOPY BIG.DAT C:\\BIG.DAT"}, "", 8192);
  EXPECT_EQ(result.out, "Insufficient disk space\r\n        0 file(s) copied\r\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_FALSE(exists(drive + "/BIG.DAT"));
}

TEST_F(Doscmd, RedirectionsSendOutputToFilesOrNulAndTakeInputFromFiles) {
  EXPECT_EQ(run({"/CECHO first>OUT.TXT"}).out, "");
  EXPECT_EQ(run({"/CECHO second >> out.txt"}).out, "");
  // As on DOS, the blank before the redirection stays part of the echoed text.
  EXPECT_EQ(readFile(disk + "/OUT.TXT"), "first\r\nsecond \r\n");
  EXPECT_EQ(run({"/CCOPY 1ZANTOR.DAT C:\\X.DAT > NUL"}).out, "");
  EXPECT_EQ(readFile(drive + "/X.DAT"), "archive bytes");
  EXPECT_FALSE(exists(disk + "/NUL"));

  writeFile(disk + "/IN.TXT", "typed line\n");
  const RunResult program = run({"/CPROG x <IN.TXT >C:\\PROG.OUT"});
  EXPECT_EQ(program.out, "");
  EXPECT_EQ(program.exitCode, 3);
  EXPECT_EQ(readFile(drive + "/PROG.OUT"), "args:1:x\nin:typed line\n");

  const RunResult missing = run({"/CPROG <NOPE.TXT"});
  EXPECT_EQ(missing.out, "File not found\r\n");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(run({"/CECHO x >Q:\\OUT"}).out, "File creation error\r\n");
  // The program's own standard input stays doscmd's when nothing redirects it.
  EXPECT_EQ(run({"/CPROG"}, "from keyboard\n").out, "args:0:\nin:from keyboard\n");
}

TEST_F(Doscmd, BatchFilesShowTheirLinesUnlessMarkedAndRunInOrder) {
  writeFile(disk + "/STEPS.BAT",
            "@ECHO quiet\r\n"
            "ECHO loud\r\n"
            "REM a remark\r\n"
            "\r\n"
            "@PROG %1 and %% >NUL\r\n"
            "@ECHO after\r\n");
  const RunResult result = run({"/CSTEPS first"});
  EXPECT_EQ(result.out,
            "quiet\r\n"
            "\r\nA:\\>ECHO loud\r\n"
            "loud\r\n"
            "\r\nA:\\>REM a remark\r\n"
            "after\r\n");
  EXPECT_EQ(result.exitCode, 3);  // the program's error level stays
  EXPECT_EQ(readFile(scratch + "/record"), "first and %\n");

  writeFile(disk + "/QUIET.BAT", "@ECHO OFF\r\nECHO only this\r\nMD C:\\OLD\r\nMD C:\\OLD\r\n");
  const RunResult quiet = run({"/CQUIET.BAT"});
  EXPECT_EQ(quiet.out, "only this\r\nUnable to create directory\r\n");
  EXPECT_EQ(quiet.exitCode, 1);
}

TEST_F(Doscmd, TheInstallersBatchFilesInstallFromTheDisk) {
  // The disk's archive stands in for the extractor: a host program that records its arguments.
  writeFile(disk + "/1ZANTOR.DAT", readFile(disk + "/PROG.EXE"), 0755);
  writeFile(disk + "/COMPATH.BAT",
            "@MD C:\\GAME\r\n"
            "@COPY 1ZANTOR.DAT C:\\GAME\\Z1.EXE >NUL\r\n"
            "@C:\\GAME\\Z1.EXE C:\\GAME >NUL\r\n");
  RunResult result = run({"/CCOMPATH.BAT"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(scratch + "/record"), "C:\\GAME\n");
  EXPECT_TRUE(exists(drive + "/GAME/Z1.EXE"));

  writeFile(disk + "/COMPATH.BAT", "@DEL C:\\GAME\\Z1.EXE\r\n@DEL C:\\GAME\\Z2.EXE\r\n");
  result = run({"/CCOMPATH.BAT"});
  EXPECT_EQ(result.out, "File not found\r\n");  // the existing one is gone, the other reported
  EXPECT_FALSE(exists(drive + "/GAME/Z1.EXE"));
  result = run({"/CDEL", "COMPATH.BAT"});  // the tail rebuilt from two arguments
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(exists(disk + "/COMPATH.BAT"));
}

TEST_F(Doscmd, ProgramsInheritNoneOfTheInterpretersFiles) {
  writeFile(
      disk + "/FDS.EXE",
      "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done | grep -c 'LEAK' || true\n",
      0755);
  writeFile(disk + "/LEAK.BAT", "@FDS\r\n");
  EXPECT_EQ(run({"/CLEAK.BAT"}).out, "0\n");
  EXPECT_EQ(run({"/CFDS <LEAK.BAT >LEAK.OUT"}).out, "");
  EXPECT_EQ(readFile(disk + "/LEAK.OUT"), "2\n");  // its own redirected input and output only
  // Nor the interpreter's ignored SIGPIPE (bit 12 of the ignored-signal mask).
  writeFile(disk + "/SIGS.EXE",
            "#!/bin/sh\nmask=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
            "echo $(( (0x$mask >> 12) & 1 ))\n",
            0755);
  EXPECT_EQ(run({"/CSIGS"}).out, "0\n");
}

TEST_F(Doscmd, ProgramsAreFoundComFirstThenExeThenBat) {
  writeFile(disk + "/TOOL.COM", "#!/bin/sh\necho com\nexit 4\n", 0755);
  writeFile(disk + "/TOOL.EXE", "#!/bin/sh\necho exe\nexit 5\n", 0755);
  writeFile(disk + "/TOOL.BAT", "@ECHO bat\r\n");
  RunResult result = run({"/CTOOL"});
  EXPECT_EQ(result.out, "com\n");
  EXPECT_EQ(result.exitCode, 4);
  std::filesystem::remove(disk + "/TOOL.COM");
  result = run({"/Ctool"});
  EXPECT_EQ(result.out, "exe\n");
  EXPECT_EQ(result.exitCode, 5);
  std::filesystem::remove(disk + "/TOOL.EXE");
  EXPECT_EQ(run({"/CTOOL"}).out, "bat\r\n");
}

TEST_F(Doscmd, WithoutSlashCCommandsComeFromStandardInput) {
  const RunResult result = run({}, "ECHO one\r\nMD C:\\NEW\r\nEXIT\r\nECHO never\r\n");
  EXPECT_EQ(result.out, "one\r\n");
  EXPECT_TRUE(exists(drive + "/NEW"));
}

}  // namespace
