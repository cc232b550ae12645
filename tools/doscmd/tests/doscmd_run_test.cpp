// doscmd end to end: the built program in scratch folders mapped as drives A (the disk, also
// the current directory) and C (the hard disk), and on FAT images made by mkfs.fat and mtools;
// its output, files and exit codes.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace {

// What one run left behind, read back from files once the process has ended. The exit code stays
// -1 until run() has waited for it.
struct RunResult {
  std::string out;
  std::string err;
  int exitCode = -1;
};

// Reads in binary, so that CR LF and ^Z come back as they were written. A file that cannot be
// opened gives an empty string, the same as an empty file; a test that must tell the two apart
// asks exists() as well.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content, unsigned mode = 0644) {
  {
    // The block ends the stream's life, so the content is flushed and the file closed before its
    // mode changes and before a program is started on it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  // A new file's mode is narrowed by the umask; chmod sets exactly the bits asked for, which the
  // tests on execute and write permission depend on.
  chmod(path.c_str(), mode);
}

// lstat looks at the entry itself, so a symbolic link counts as existing even when its target does
// not.
bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// A command line and what doscmd answers to it.
struct CommandCase {
  // The whole argument, "/C" with the command joined to it: "/CMD C:\\GAME" is /C followed by MD,
  // and "/CCD" is /C followed by CD.
  const char* command;
  const char* out;
  const char* err;
  int exitCode;
};

// Each test gets a fresh scratch folder with "a" and "c" in it, which run() maps as drives. The
// captured outputs, the input and PROG.EXE's record lie beside those two, outside both drives, so
// they do not turn up in a listing or match a wildcard. The environment and startedProgram members
// hold for every later run of the same test until it changes them.
class Doscmd : public ::testing::Test {
 protected:
  void SetUp() override {
    scratchFolder.emplace("doscmdtest");
    scratch = scratchFolder->path();
    disk = scratch + "/a";
    drive = scratch + "/c";
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(drive.c_str(), 0755), 0);
    // The execute bits are there so that a test can see whether a copy keeps them; the content is
    // no program for the host.
    writeFile(disk + "/1ZANTOR.DAT", "archive bytes", 0755);
    // A host program that reports its arguments, one line of its input, and ends with 3.
    writeFile(disk + "/PROG.EXE",
              "#!/bin/sh\necho \"args:$#:$*\"\nif read line; then echo \"in:$line\"; fi\n"
              "[ -n \"$RECORD\" ] && echo \"$*\" >> \"$RECORD\"\nexit 3\n",
              0755);
  }
  void TearDown() override { scratchFolder.reset(); }

  // Runs doscmd with these arguments in the disk folder; standard input from the text. A file
  // size limit makes every disk full beyond that many bytes; a stack limit gives a small stack.
  // Each command run alone with /C: what it writes on both outputs and its error level.
  template <size_t count>
  void expectCommands(const CommandCase (&cases)[count]) {
    // The rows run in order on the same drives, so one may depend on what an earlier one made or
    // deleted. A failed expectation does not stop the rows after it.
    for (const CommandCase& c : cases) {
      const RunResult result = run({c.command});
      EXPECT_EQ(result.out, c.out) << c.command;
      EXPECT_EQ(result.err, c.err) << c.command;
      EXPECT_EQ(result.exitCode, c.exitCode) << c.command;
    }
  }
  // Forks, prepares folder, variables, standard files and limits in the child and starts the
  // program there, while the parent waits and then reads the outputs. They go to files, not pipes,
  // so a long output cannot fill a pipe and block the child while the parent is waiting for it.
  RunResult run(const std::vector<std::string>& arguments, const std::string& input = "",
                rlim_t fileSizeLimit = RLIM_INFINITY, rlim_t stackLimit = RLIM_INFINITY) {
    const std::string outPath = scratch + "/stdout";
    const std::string errPath = scratch + "/stderr";
    const std::string inPath = scratch + "/stdin";
    writeFile(inPath, input);
    const pid_t child = fork();
    if (child == 0) {
      // The child leaves with _exit, so that the test framework's exit handlers and inherited
      // output buffers are not run a second time. The codes tell which step failed: 120 the
      // folder, 121 the start of the program, 122 the file size limit, 123 the stack limit.
      if (chdir(disk.c_str()) != 0) _exit(120);
      setenv("DOS_DRIVE_A", disk.c_str(), 1);
      setenv("DOS_DRIVE_C", drive.c_str(), 1);
      // PROG.EXE appends its arguments to this file. That is how a test sees that a program ran,
      // and with what, when its output went to NUL.
      setenv("RECORD", (scratch + "/record").c_str(), 1);
      // Set after the drives above, so an entry with the same name replaces them; the image tests
      // map drive A to their image this way.
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      const int in = open(inPath.c_str(), O_RDONLY);
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // The soft and the hard limit are the same, so the program cannot simply raise its own soft
      // limit again.
      const struct rlimit limit = {fileSizeLimit, fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
      // The stack limit is touched only when a test asks for one; otherwise the program keeps the
      // limit of the test process.
      if (stackLimit != RLIM_INFINITY) {
        const struct rlimit stack = {stackLimit, stackLimit};
        if (setrlimit(RLIMIT_STACK, &stack) != 0) _exit(123);
      }
      std::vector<char*> argv;
      std::string started = startedProgram;
      argv.push_back(started.data());
      // execv wants pointers to writable characters, so the arguments are copied into strings that
      // live until the call. The copies are complete before the first pointer is taken, as a
      // growing vector could move them. The null pointer ends the list.
      std::vector<std::string> copies = arguments;
      for (std::string& argument : copies) argv.push_back(argument.data());
      argv.push_back(nullptr);
      execv(started.c_str(), argv.data());
      _exit(121);
    }
    RunResult result;
    int status = 0;
    waitpid(child, &status, 0);
    // An exit code lies between 0 and 255, so a death by signal is moved out of that range: signal
    // 11 gives 1011 and cannot pass for an error level.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    result.out = readFile(outPath);
    result.err = readFile(errPath);
    return result;
  }

  // Optional because the folder is made in SetUp() and given up in TearDown(), not together with
  // the fixture object.
  std::optional<testSupport::ScratchFolder> scratchFolder;
  std::string scratch;
  std::string disk;
  std::string drive;
  std::vector<std::pair<std::string, std::string>> environment;  // set for every run
  std::string startedProgram = DOSCMD_PATH;                      // what run() starts
};

// A host time for a local date and time, as DOS dates are local.
time_t localTime(int year, int month, int day, int hour, int minute) {
  struct tm when = {};
  // struct tm counts years from 1900 and months from 0, so December 2026 goes in as 126 and 11.
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  // With -1 mktime works out itself whether summer time holds on that day. A fixed 0 would put a
  // summer date's clock time an hour off in zones that have it.
  when.tm_isdst = -1;
  return mktime(&when);
}

void setTime(const std::string& path, time_t when) {
  // Access and modification time are set alike, to a whole second.
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST_F(Doscmd, CommandsGiveDosMessagesAndErrorLevels) {
  ASSERT_EQ(mkdir((drive + "/OLD").c_str(), 0755), 0);
  // Without write permission this file must turn away both COPY and ERASE, and its content is
  // checked again after the rows.
  writeFile(drive + "/LOCKED.EXE", "keep", 0444);
  writeFile(disk + "/DATA.EXE", "not a program", 0644);
  // The length 24 is needed because the text holds a zero byte; built from the literal alone, the
  // string would end after the three bytes before it.
  writeFile(disk + "/MZ.EXE", std::string("MZ\x90\x00 a DOS program image", 24), 0755);
  // The rows build on each other: the first makes the folder that the copies go into, and the
  // second DEL of the same name fails because the one before it removed the file. A word that is
  // not found leaves level 0, while a program file that is found but cannot run gives 1.
  const CommandCase cases[] = {
      {"/CMD C:\\GAME", "", "", 0},
      // Messages go to standard error; a failed internal command leaves the error level.
      {"/CMD C:\\OLD", "", "Unable to create directory\r\n", 0},
      {"/CMD C:\\NO\\DEEPER", "", "Unable to create directory\r\n", 0},
      {"/CMD Q:\\GAME", "", "Invalid drive\r\n", 0},
      {"/CCOPY 1ZANTOR.DAT C:\\GAME\\Z1.EXE", "        1 file(s) copied\r\n", "", 0},
      {"/CCOPY 1zantor.dat C:\\GAME", "        1 file(s) copied\r\n", "", 0},
      {"/CCOPY NOPE.DAT C:\\GAME", "        0 file(s) copied\r\n", "File not found - NOPE.DAT\r\n",
       0},
      {"/CCOPY 1ZANTOR.DAT C:\\LOCKED.EXE", "        0 file(s) copied\r\n", "Access denied\r\n", 0},
      {"/CCOPY 1ZANTOR.DAT 1ZANTOR.DAT", "        0 file(s) copied\r\n",
       "File cannot be copied onto itself\r\n", 0},
      {"/CDEL C:\\GAME\\1ZANTOR.DAT", "", "", 0},
      {"/CDEL C:\\GAME\\1ZANTOR.DAT", "", "File not found\r\n", 0},
      {"/CERASE C:\\LOCKED.EXE", "", "Access denied\r\n", 0},
      {"/CECHO hello  world", "hello  world\r\n", "", 0},
      {"/CECHO.", "\r\n", "", 0},
      {"/Cecho", "ECHO is on\r\n", "", 0},
      {"/CECHO \xB0\xDB", "\xB0\xDB\r\n", "", 0},  // raw DOS bytes into a file
      {"/CREM nothing > C:\\REMOUT", "", "", 0},
      {"/CNOSUCH", "", "Bad command or file name\r\n", 0},
      {"/CNOSUCH.BAT", "", "Bad command or file name\r\n", 0},
      {"/CDATA", "", "Cannot run DATA.EXE: not a program for this host\r\n", 1},
      {"/CMZ", "",
       "Cannot run MZ.EXE: this host runs no DOS programs other than self-extractors of this "
       "format\r\n",
       1},
      {"/C PROG  one   two", "args:2:one two\n", "", 3},
      {"/C", "", "", 0},
  };
  expectCommands(cases);
  EXPECT_EQ(readFile(drive + "/GAME/Z1.EXE"), "archive bytes");
  EXPECT_EQ(readFile(drive + "/LOCKED.EXE"), "keep");
  EXPECT_EQ(readFile(drive + "/REMOUT"), "");  // DOS makes a remark's redirection file too
  EXPECT_TRUE(exists(drive + "/REMOUT"));
  // The refused MD of NO\DEEPER must not have made the missing parent on its way.
  EXPECT_FALSE(exists(drive + "/NO"));
}

TEST_F(Doscmd, CopyKeepsPermissionBitsAndTimes) {
  struct stat before;
  ASSERT_EQ(stat((disk + "/1ZANTOR.DAT").c_str(), &before), 0);
  // A time far in the past, so that a copy stamped with the present moment would be noticed.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (disk + "/1ZANTOR.DAT").c_str(), old, 0), 0);
  ASSERT_EQ(run({"/CCOPY 1ZANTOR.DAT C:\\Z1.EXE"}).exitCode, 0);
  struct stat after;
  ASSERT_EQ(stat((drive + "/Z1.EXE").c_str(), &after), 0);
  // The mask drops the file type and keeps the permission bits, so the comparison does not depend
  // on what kind of entry st_mode describes.
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(after.st_mtime, 1000000000);
  // The copy runs as a program, as the installer's batch file does.
  const RunResult result = run({"/CC:\\Z1.EXE"});
  EXPECT_EQ(result.err, "Cannot run C:\\Z1.EXE: not a program for this host\r\n");
  // With a script as its content the same copy now replaces the earlier Z1.EXE and really runs,
  // printing the argument it was given.
  writeFile(disk + "/1ZANTOR.DAT", readFile(disk + "/PROG.EXE"), 0755);
  ASSERT_EQ(run({"/CCOPY 1ZANTOR.DAT C:\\Z1.EXE >NUL"}).out, "");
  EXPECT_EQ(run({"/CC:\\Z1.EXE C:\\GAME"}).out, "args:1:C:\\GAME\n");
}

TEST_F(Doscmd, CopyOntoAFullDiskLeavesNoPartialFile) {
  writeFile(disk + "/BIG.DAT", std::string(20000, 'b'));
  // 20000 bytes against a limit of 8192 make the writing fail part of the way, as on a full disk.
  // Going over the limit also raises SIGXFSZ, whose default action ends the process, so the exit
  // code 0 further down shows that doscmd outlives it and gets to its message and its clean-up.
  const RunResult result = run({"/CCOPY BIG.DAT C:\\BIG.DAT"}, "", 8192);
  EXPECT_EQ(result.out, "        0 file(s) copied\r\n");
  EXPECT_EQ(result.err, "Insufficient disk space\r\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(exists(drive + "/BIG.DAT"));
}

TEST_F(Doscmd, RedirectionsSendOutputToFilesOrNulAndTakeInputFromFiles) {
  EXPECT_EQ(run({"/CECHO first>OUT.TXT"}).out, "");
  // The lower-case name must find the OUT.TXT of the line before. On a host that tells the cases
  // apart a second file would appear otherwise, and the text read below would lack this line.
  EXPECT_EQ(run({"/CECHO second >> out.txt"}).out, "");
  // As on DOS, the blank before the redirection stays part of the echoed text.
  EXPECT_EQ(readFile(disk + "/OUT.TXT"), "first\r\nsecond \r\n");
  EXPECT_EQ(run({"/CCOPY 1ZANTOR.DAT C:\\X.DAT > NUL"}).out, "");
  EXPECT_EQ(readFile(drive + "/X.DAT"), "archive bytes");
  EXPECT_FALSE(exists(disk + "/NUL"));

  writeFile(disk + "/IN.TXT", "typed line\n");
  const RunResult program = run({"/CPROG x <IN.TXT >C:\\PROG.OUT"});
  EXPECT_EQ(program.out, "");
  // Redirecting a program does not hide its exit code.
  EXPECT_EQ(program.exitCode, 3);
  EXPECT_EQ(readFile(drive + "/PROG.OUT"), "args:1:x\nin:typed line\n");

  const RunResult missing = run({"/CPROG <NOPE.TXT"});
  EXPECT_EQ(missing.err, "File not found\r\n");
  // With its input file missing the program is not started at all, or the code would be PROG.EXE's
  // 3.
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_EQ(run({"/CECHO x >Q:\\OUT"}).err, "File creation error\r\n");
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
  // Lines without "@" appear behind an empty line and the prompt, lines with it do not, and the
  // empty line in the file shows nothing. The PROG line writes to NUL, so the record tells what
  // its "%1" and "%%" became.
  const RunResult result = run({"/CSTEPS first"});
  EXPECT_EQ(result.out,
            "quiet\r\n"
            "\r\nA:\\>ECHO loud\r\n"
            "loud\r\n"
            "\r\nA:\\>REM a remark\r\n"
            "after\r\n");
  EXPECT_EQ(result.exitCode, 3);  // the program's error level stays
  EXPECT_EQ(readFile(scratch + "/record"), "first and %\n");

  // ECHO OFF holds for all lines after it, so none of them needs an "@". The second MD fails
  // because the first has made the folder, and the batch file still ends with level 0.
  writeFile(disk + "/QUIET.BAT", "@ECHO OFF\r\nECHO only this\r\nMD C:\\OLD\r\nMD C:\\OLD\r\n");
  const RunResult quiet = run({"/CQUIET.BAT"});
  EXPECT_EQ(quiet.out, "only this\r\n");
  EXPECT_EQ(quiet.err, "Unable to create directory\r\n");
  EXPECT_EQ(quiet.exitCode, 0);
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
  // Since the batch file sends everything to NUL, this record is what proves that the copied
  // program was started with the target folder.
  EXPECT_EQ(readFile(scratch + "/record"), "C:\\GAME\n");
  EXPECT_TRUE(exists(drive + "/GAME/Z1.EXE"));

  writeFile(disk + "/COMPATH.BAT", "@DEL C:\\GAME\\Z1.EXE\r\n@DEL C:\\GAME\\Z2.EXE\r\n");
  result = run({"/CCOMPATH.BAT"});
  EXPECT_EQ(result.err, "File not found\r\n");  // the existing one is gone, the other reported
  EXPECT_FALSE(exists(drive + "/GAME/Z1.EXE"));
  result = run({"/CDEL", "COMPATH.BAT"});  // the tail rebuilt from two arguments
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(exists(disk + "/COMPATH.BAT"));
}

TEST_F(Doscmd, ProgramsInheritNoneOfTheInterpretersFiles) {
  // The script lists its own open files and counts those whose target has LEAK in its name. grep
  // prints 0 but reports failure when nothing matches, hence the "|| true". The batch file that
  // starts it is called LEAK.BAT, so a handle inherited from the interpreter would be counted.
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
  // An ignored signal stays ignored across exec, unlike one with a handler, so doscmd has to
  // restore it before it starts a program. The 0 says that it did.
  EXPECT_EQ(run({"/CSIGS"}).out, "0\n");
}

TEST_F(Doscmd, ProgramsAreFoundComFirstThenExeThenBat) {
  writeFile(disk + "/TOOL.COM", "#!/bin/sh\necho com\nexit 4\n", 0755);
  writeFile(disk + "/TOOL.EXE", "#!/bin/sh\necho exe\nexit 5\n", 0755);
  writeFile(disk + "/TOOL.BAT", "@ECHO bat\r\n");
  // Each file that wins is removed before the next run, so the next one in the order comes to
  // light. Different texts and exit codes, 4 and 5, tell which of them ran, and the lower-case
  // "tool" must find the same files.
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
  // EXIT stops the reading, so the last line is not carried out. The exact output also shows that
  // no prompt is written when the commands do not come from a terminal.
  const RunResult result = run({}, "ECHO one\r\nMD C:\\NEW\r\nEXIT\r\nECHO never\r\n");
  EXPECT_EQ(result.out, "one\r\n");
  EXPECT_TRUE(exists(drive + "/NEW"));
}

TEST_F(Doscmd, DirListsNamesSizesDatesAndCounts) {
  ASSERT_EQ(mkdir((drive + "/GAME").c_str(), 0755), 0);
  writeFile(drive + "/GAME/BR.EXE", std::string(12345, 'x'));
  writeFile(drive + "/GAME/README.TXT", "read me\r\n");
  writeFile(drive + "/GAME/LEVELS", "");
  setTime(drive + "/GAME/BR.EXE", localTime(2026, 12, 24, 15, 7));
  setTime(drive + "/GAME/README.TXT", localTime(1994, 3, 9, 0, 5));
  setTime(drive + "/GAME/LEVELS", localTime(2001, 10, 31, 12, 0));
  // The folders come last, because making a file in a folder sets the folder's own time. "GAME/.."
  // is the root of drive C, and its time is the one on the ".." line.
  setTime(drive + "/GAME", localTime(2000, 1, 2, 9, 30));
  setTime(drive + "/GAME/..", localTime(2000, 1, 2, 9, 30));
  const std::string head = "\r\n Volume in drive C has no label\r\n Directory of C:\\GAME\r\n\r\n";
  const std::string dots =
      ".            <DIR>     01-02-00   9:30a\r\n"
      "..           <DIR>     01-02-00   9:30a\r\n";
  const std::string br = "BR       EXE     12345 12-24-26   3:07p\r\n";
  const std::string levels = "LEVELS               0 10-31-01  12:00p\r\n";
  const std::string readme = "README   TXT         9 03-09-94  12:05a\r\n";
  struct Case {
    const char* command;
    std::string listing;  // up to the line of free bytes
    int exitCode;
    const char* err = "";
  };
  // "." and ".." count as files with no size, so the full listing has 5 files and 12345 + 9 + 0 =
  // 12354 bytes. "*." takes names without an extension, the two dots among them; "?E*." narrows
  // that to LEVELS, as README has an extension. The names are expected in alphabetical order, not
  // in the order in which they were made.
  const Case cases[] = {
      {"/CDIR C:\\GAME",
       head + dots + br + levels + readme + "        5 file(s)      12354 bytes\r\n", 0},
      {"/CDIR C:\\GAME\\*.TXT", head + readme + "        1 file(s)          9 bytes\r\n", 0},
      {"/CDIR C:\\GAME\\br", head + br + "        1 file(s)      12345 bytes\r\n", 0},
      {"/CDIR C:\\GAME\\*.", head + dots + levels + "        3 file(s)          0 bytes\r\n", 0},
      {"/CDIR C:\\GAME\\?E*.", head + levels + "        1 file(s)          0 bytes\r\n", 0},
      {"/CDIR C:\\GAME\\*.BAT", head, 0, "File not found\r\n"},
      {"/CDIR C:\\GAME /B", "BR.EXE\r\nLEVELS\r\nREADME.TXT\r\n", 0},
      {"/CDIR C:\\GAME /W",
       head + "[.]             [..]            BR.EXE          LEVELS          README.TXT\r\n" +
           "        5 file(s)      12354 bytes\r\n",
       0},
      {"/CDIR Q:\\", "", 0, "Invalid drive\r\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = run({c.command});
    // The free space differs from host to host, so the text before that line is compared exactly
    // and the line itself only by its shape.
    EXPECT_EQ(result.out.substr(0, c.listing.size()), c.listing) << c.command;
    // substr throws when its start lies beyond the end, so min keeps an output that came out too
    // short a failed expectation instead of an exception.
    const std::string last = result.out.substr(std::min(c.listing.size(), result.out.size()));
    // The line of free bytes follows only a listing with a heading, which starts with CR, and no
    // error. A /B listing starts with a name and must end right after the last one.
    if (c.err[0] == '\0' && c.listing[0] == '\r') {
      // A number right-aligned in 28 columns and the 13 characters of " bytes free" with CR LF
      // make 41.
      EXPECT_EQ(last.size(), 41u) << c.command << last;
      EXPECT_EQ(last.substr(last.size() - 13), " bytes free\r\n") << c.command;
    } else {
      EXPECT_EQ(last, "") << c.command;
    }
    EXPECT_EQ(result.err, c.err) << c.command;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.command;
  }
}

TEST_F(Doscmd, VerSetClsHelpAndVersionAnswerWithoutWaiting) {
  environment = {{"GREETING", "hello"}, {"DOS_VERSION", "3.30"}};
  struct Case {
    std::vector<std::string> arguments;
    const char* out;
    int exitCode;
    const char* err = "";
  };
  const Case cases[] = {
      {{"/CVER"}, "\r\nDOS Version 3.30\r\n\r\n", 0},
      {{"/CECHO %greeting%, %NOSUCH%world 100%%"}, "hello, world 100%\r\n", 0},
      {{"/CSET NOEQUALS"}, "", 0, "Syntax error\r\n"},
      {{"/CCLS"}, "", 0},
  };
  for (const Case& c : cases) {
    // The input holds a command that must stay unread: if "never" showed up, doscmd would have
    // gone on to its prompt after answering.
    const RunResult result = run(c.arguments, "ECHO never\r\n");
    EXPECT_EQ(result.out, c.out) << c.arguments[0];
    EXPECT_EQ(result.err, c.err) << c.arguments[0];
    EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[0];
  }
  // Without DOS_VERSION from the table above, VER falls back to its own 5.00.
  environment.clear();
  EXPECT_EQ(run({"/CVER"}).out, "\r\nDOS Version 5.00\r\n\r\n");
  for (const char* help : {"/?", "--help"}) {
    const RunResult result = run({help}, "ECHO never\r\n");
    // rfind with position 0 looks at the start only, so this asks whether the output begins with
    // the sentence.
    EXPECT_EQ(result.out.rfind("Carries out DOS commands and batch files on this host.\r\n", 0), 0u)
        << help;
    EXPECT_EQ(result.out.find("never"), std::string::npos) << help;
    EXPECT_EQ(result.exitCode, 0) << help;
  }
  const RunResult version = run({"--version"}, "ECHO never\r\n");
  EXPECT_EQ(version.out.rfind("doscmd ", 0), 0u);
  EXPECT_EQ(version.out.find("never"), std::string::npos);

  const RunResult listed = run({"/CSET"});
  // The CR LF in front ties the name to the start of a line, so a variable whose name merely ends
  // the same way would not match.
  EXPECT_NE(listed.out.find("\r\nDOS_DRIVE_C=" + drive + "\r\n"), std::string::npos);
  // A variable set in a batch file is seen by its later lines and by the programs it starts.
  writeFile(disk + "/VARS.BAT",
            "@SET where=C:\\GAME\r\n@ECHO [%WHERE%]\r\n@PROG %where%\r\n@SET WHERE=\r\n"
            "@ECHO [%WHERE%]\r\n");
  // The name is set in lower case and read in capitals, and both mean the same variable. After
  // "SET WHERE=" it is gone, so the brackets come out empty.
  EXPECT_EQ(run({"/CVARS"}).out, "[C:\\GAME]\r\nargs:1:C:\\GAME\n[]\r\n");
}

TEST_F(Doscmd, WildcardsAndNulInCopyAndDel) {
  writeFile(disk + "/ONE.TXT", "one");
  writeFile(disk + "/TWO.TXT", "two");
  writeFile(disk + "/KEEP.DOC", "doc");
  ASSERT_EQ(mkdir((drive + "/G").c_str(), 0755), 0);
  struct Case {
    const char* command;
    const char* input;
    const char* out;
    int exitCode;
    const char* err = "";
  };
  // The order matters: the *.BAK copies are there for the first DEL and missing for the second,
  // and the refused DEL *.* leaves the files that the last row deletes. Several sources into one
  // plain name are joined and count as 1 file copied, while copies into a folder count one by one.
  const Case cases[] = {
      {"/CCOPY *.TXT C:\\G", "", "ONE.TXT\r\nTWO.TXT\r\n        2 file(s) copied\r\n", 0},
      {"/CCOPY *.txt C:\\G\\*.BAK", "", "ONE.TXT\r\nTWO.TXT\r\n        2 file(s) copied\r\n", 0},
      {"/CCOPY *.TXT C:\\ALL.TXT", "", "ONE.TXT\r\nTWO.TXT\r\n        1 file(s) copied\r\n", 0},
      {"/CCOPY *.XYZ C:\\G", "", "        0 file(s) copied\r\n", 0, "File not found - *.XYZ\r\n"},
      {"/CCOPY ONE.TXT NUL", "", "        1 file(s) copied\r\n", 0},
      {"/CCOPY ONE.TXT C:\\G\\nul.txt", "", "        1 file(s) copied\r\n", 0},
      {"/CCOPY NUL C:\\EMPTY.TXT", "", "        1 file(s) copied\r\n", 0},
      {"/CTYPE NUL", "", "", 0},
      {"/CDEL C:\\G\\*.BAK", "", "", 0},
      {"/CDEL C:\\G\\*.BAK", "", "", 0, "File not found\r\n"},
      {"/CDEL C:\\G\\*.*", "n\r",
       "All files in directory will be deleted!\r\nAre you sure (Y/N)?n\r\n", 0},
      {"/CDEL C:\\G", "Y\r", "All files in directory will be deleted!\r\nAre you sure (Y/N)?Y\r\n",
       0},
  };
  for (const Case& c : cases) {
    const RunResult result = run({c.command}, c.input);
    EXPECT_EQ(result.out, c.out) << c.command;
    EXPECT_EQ(result.err, c.err) << c.command;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.command;
    // Checked inside the loop, because a later row deletes these files again.
    if (std::string(c.command) == "/CCOPY *.txt C:\\G\\*.BAK") {
      EXPECT_EQ(readFile(drive + "/G/ONE.BAK"), "one");
      EXPECT_EQ(readFile(drive + "/G/TWO.BAK"), "two");
    }
    if (std::string(c.command) == "/CDEL C:\\G\\*.*") {
      EXPECT_EQ(readFile(drive + "/G/ONE.TXT"), "one");  // the answer was no
    }
  }
  EXPECT_EQ(readFile(drive + "/ALL.TXT"), "onetwo\x1A");  // a join is ASCII: it ends with ^Z
  EXPECT_TRUE(exists(drive + "/EMPTY.TXT"));
  EXPECT_EQ(readFile(drive + "/EMPTY.TXT"), "");
  EXPECT_FALSE(exists(disk + "/NUL"));
  // NUL means the device even behind a folder and with an extension, so no such file may appear.
  EXPECT_FALSE(exists(drive + "/G/nul.txt"));
  EXPECT_FALSE(exists(drive + "/G/ONE.TXT"));
  // DEL with a folder's name empties the folder but does not remove it.
  EXPECT_TRUE(exists(drive + "/G"));
  EXPECT_TRUE(exists(disk + "/KEEP.DOC"));
}

TEST_F(Doscmd, ProgramsAreRunAsDosRunsThem) {
  // Disk files often come without an execute bit; a .COM or .EXE runs all the same, and a copy
  // named as a program gets the execute bits.
  writeFile(disk + "/PLAIN.EXE", "#!/bin/sh\necho plain $1\nexit 6\n", 0644);
  // Execute bits on the host are not enough: this file and 3ZANTOR.DAT below are scripts that the
  // host could run, yet without a program's extension they are refused.
  writeFile(disk + "/NOTE.TXT", "#!/bin/sh\necho ran\n", 0755);
  writeFile(disk + "/3ZANTOR.DAT", readFile(disk + "/PROG.EXE"), 0755);
  const CommandCase cases[] = {
      {"/CPLAIN.EXE one", "plain one\n", "", 6},
      {"/CPLAIN one", "plain one\n", "", 6},
      {"/CNOTE.TXT", "", "Bad command or file name\r\n", 0},
      {"/C3ZANTOR.DAT C:\\H", "", "Bad command or file name\r\n", 0},
      {"/CNUL", "", "Bad command or file name\r\n", 0},
      {"/CPROG\tone\t two", "args:2:one two\n", "", 3},
      {"/C>OUT.TXT ECHO four", "", "", 0},
      {"/C<OUT.TXT >>OUT.TXT PROG", "", "", 3},
  };
  expectCommands(cases);
  // The last row reads OUT.TXT and appends to it at once. PROG reads "four" with its CR from the
  // start of the file, while its two lines go to the end, after what the row before it wrote.
  EXPECT_EQ(readFile(disk + "/OUT.TXT"), "four\r\nargs:0:\nin:four\r\n");

  writeFile(disk + "/DATA.DAT", "data", 0644);
  ASSERT_EQ(run({"/CCOPY DATA.DAT C:\\RUN.BAT"}).exitCode, 0);
  ASSERT_EQ(run({"/CCOPY DATA.DAT C:\\DATA.TXT"}).exitCode, 0);
  struct stat status;
  ASSERT_EQ(stat((drive + "/RUN.BAT").c_str(), &status), 0);
  // The source has mode 0644 both times; only the copy named .BAT gains execute bits, the .TXT
  // copy stays 0644.
  EXPECT_EQ(status.st_mode & 0777, 0755u);
  ASSERT_EQ(stat((drive + "/DATA.TXT").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(Doscmd, LinesAreCutAtDossLength) {
  const std::string text(200, 'x');
  // "ECHO " and 122 characters make the 127 that DOS keeps.
  EXPECT_EQ(run({"/CECHO " + text}).out, text.substr(0, 122) + "\r\n");
  // The "@" counts towards the 127 as well, so one character less is left: 127 - 6 = 121. The part
  // cut off must be dropped and not read as a line of its own, or "next" would not follow
  // directly.
  writeFile(disk + "/LONG.BAT", "@ECHO " + text + "\r\n@ECHO next\r\n");
  EXPECT_EQ(run({"/CLONG"}).out, text.substr(0, 121) + "\r\nnext\r\n");
}

TEST_F(Doscmd, TheBatchLanguage) {
  writeFile(disk + "/A.TXT", "a");
  writeFile(disk + "/B.TXT", "b");
  ASSERT_EQ(mkdir((disk + "/SUB").c_str(), 0755), 0);
  writeFile(disk + "/INNER.BAT", "@ECHO inner %1\r\n");
  struct Case {
    const char* what;
    std::string batch;
    const char* input;
    std::string out;
    int exitCode;
    std::string err{};  // standard error, empty unless given
  };
  // The IF EXIST row tells a folder from a file: "SUB\NUL" exists, "SUB" alone does not. In the
  // CALL row the second INNER is named without CALL and takes the place of the batch file, so its
  // last line is not reached.
  const Case cases[] = {
      {"labels are neither shown nor run, GOTO jumps to them",
       ":START\r\nGOTO end\r\nECHO no\r\n:END\r\n", "", "\r\nA:\\>GOTO end\r\n", 0},
      {"a missing label ends the batch", "@GOTO NOWHERE\r\n@ECHO no\r\n", "", "", 0,
       "Label not found\r\n"},
      {"SHIFT walks through more than nine parameters",
       "@ECHO %0 %1\r\n:LOOP\r\n@SHIFT\r\n@IF NOT \"%1\"==\"\" GOTO LOOP\r\n@ECHO [%1] %0\r\n", "",
       "T.BAT one\r\n[] ten\r\n", 0},
      {"IF ERRORLEVEL is n or more",
       "@PROG\r\n@IF ERRORLEVEL 3 ECHO three\r\n@IF ERRORLEVEL 4 ECHO four\r\n"
       "@IF NOT ERRORLEVEL 4 ECHO below four\r\n",
       "", "args:0:\nthree\r\nbelow four\r\n", 3},
      {"IF EXIST with wildcards and a directory's NUL",
       "@IF EXIST *.TXT ECHO texts\r\n@IF EXIST SUB\\NUL ECHO sub\r\n@IF EXIST NOPE\\NUL ECHO "
       "no\r\n"
       "@IF NOT EXIST Q.TXT ECHO no q\r\n@IF EXIST SUB ECHO no\r\n",
       "", "texts\r\nsub\r\nno q\r\n", 0},
      {"IF compares strings as they are",
       "@IF %1==one ECHO yes\r\n@IF %1 == ONE ECHO no\r\n"
       "@IF NOT \"%2\"==\"two\" ECHO no\r\n",
       "", "yes\r\n", 0},
      {"IF without a command", "@IF EXIST A.TXT\r\n", "", "", 0, "Syntax error\r\n"},
      {"CALL comes back, a batch file named alone does not",
       "@CALL INNER first\r\n@INNER second\r\n@ECHO never\r\n", "",
       "inner first\r\ninner second\r\n", 0},
      {"FOR over names and wildcards", "@FOR %%V IN (*.TXT,x) DO ECHO item %%V\r\n", "",
       "item A.TXT\r\nitem B.TXT\r\nitem x\r\n", 0},
      {"FOR without IN", "@FOR %%V (x) DO ECHO %%V\r\n", "", "", 0, "Syntax error\r\n"},
      {"PAUSE waits for a key", "@PAUSE\r\n@ECHO done\r\n", "k",
       "Press any key to continue . . .\r\ndone\r\n", 0},
  };
  for (const Case& c : cases) {
    writeFile(disk + "/T.BAT", c.batch);
    // Ten parameters are one more than %1 to %9 can name, which the SHIFT row needs: after ten
    // shifts "ten" has moved down to %0 and %1 is empty, so it prints "[] ten".
    const RunResult result =
        run({"/CT.BAT one two three four five six seven eight nine ten"}, c.input);
    EXPECT_EQ(result.out, c.out) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
  }
  // Typed on the command line, FOR's variable is written with one "%". In a batch file it takes
  // "%%", because "%%" becomes "%" when the line is expanded.
  EXPECT_EQ(run({"/CFOR %V IN (a b) DO ECHO %V"}).out, "a\r\nb\r\n");
  // A label given as a command is passed over without a message.
  EXPECT_EQ(run({"/C:START"}).err, "");
}

// The files below a folder as "NAME" and its bytes, directories as "NAME/" (then their files),
// in name order; the batch files, PROG.EXE and LOG.TXT at the top are left out.
std::vector<std::pair<std::string, std::string>> folderContents(const std::string& folder,
                                                                const std::string& prefix = "") {
  std::vector<std::pair<std::string, std::string>> contents;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // A directory iterator gives its entries in no particular order, so the names are collected
    // and sorted before they can be compared with a table.
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    if (std::filesystem::is_directory(path)) {
      contents.push_back({prefix + name + "/", ""});
      // The prefix carries the path so far, so a file in a subfolder comes out as "NEW/A.TXT",
      // directly after its "NEW/" entry.
      for (const auto& inner : folderContents(path, prefix + name + "/")) contents.push_back(inner);
      continue;
    }
    const bool batch = name.size() > 4 && name.substr(name.size() - 4) == ".BAT";
    // An empty prefix means the top folder. Deeper down nothing is left out, which is why
    // TOOLS/HELLO.BAT appears in the PATH row's expected folder.
    if (prefix.empty() && (batch || name == "PROG.EXE" || name == "LOG.TXT")) continue;
    contents.push_back({prefix + name, readFile(path)});
  }
  return contents;
}

// Batch files as people write them, each run as T.BAT in a folder of its own as drive A:
// LOG.TXT, what else the folder holds afterwards, and the messages on standard error, each as
// DOS's command interpreter leaves them.
TEST_F(Doscmd, BatchFilesLeaveWhatDosLeaves) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  // One batch file with the folder it starts from and what it must leave. The members from err on
  // have defaults, so a row can stop after folder when it expects no messages and does not look at
  // the output.
  struct Case {
    const char* what;
    Files given;  // "NAME/" makes a directory
    std::string batch;
    std::string log;
    Files folder;
    std::string err{};  // standard error, empty unless given
    const char* input = "";
    const char* out = nullptr;  // checked when given
  };
  // The literal is broken after \x1A because a hexadecimal escape takes in every hexadecimal digit
  // that follows, and the "e" of "end" is one.
  const Files ab = {{"A.TXT", "one\r\n"},
                    {"B.TXT",
                     "two\r\n\x1A"
                     "end"}};
  // In the DATE and TIME row two commands share one input. The wrong date is asked for again and
  // gets the empty line, which keeps the clock; the wrong time then gets "9:30", which is valid
  // and refused. So DATE must read no further than its own line. Both entries appear in LOG.TXT
  // because readEntry() shows what it reads when the input is not a terminal.
  const Case cases[] = {
      // Commands that worked before, for the comparison.
      {"MD, COPY, DEL and FOR",
       {{"A.TXT", "a"}},
       "@MD NEW\r\n@COPY A.TXT NEW >NUL\r\n@DEL A.TXT\r\n@FOR %%V IN (NEW\\*.*) DO ECHO "
       "%%V>>LOG.TXT\r\n",
       "NEW\\A.TXT\r\n",
       {{"NEW/", ""}, {"NEW/A.TXT", "a"}}},
      {"IF and GOTO",
       {},
       "@IF \"%1\"==\"\" GOTO NONE\r\n@ECHO some>>LOG.TXT\r\n:NONE\r\n@ECHO none>>LOG.TXT\r\n",
       "none\r\n",
       {}},
      // REN and RD.
      {"REN with wildcards, a taken name refused",
       {{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.DOC", "c"}},
       "@REN *.TXT *.BAK\r\n@REN C.DOC A.BAK\r\n@RENAME C.DOC D.DOC\r\n@REN NOPE.TXT X.TXT\r\n"
       "@REN D.DOC SUB\\E.DOC\r\n@REN D.DOC\r\n",
       "",
       {{"A.BAK", "a"}, {"B.BAK", "b"}, {"D.DOC", "c"}},
       "Duplicate file name or file not found\r\nDuplicate file name or file not found\r\n"
       "Invalid parameter\r\nRequired parameter missing\r\n"},
      {"RD removes empty directories only",
       {{"SUB/", ""}, {"FULL/X.TXT", "x"}},
       "@RD SUB\r\n@RMDIR FULL\r\n@RD NOPE\r\n@IF NOT EXIST SUB\\NUL ECHO sub gone>>LOG.TXT\r\n",
       "sub gone\r\n",
       {{"FULL/", ""}, {"FULL/X.TXT", "x"}},
       "Invalid path, not directory,\r\nor directory not empty\r\n"
       "Invalid path, not directory,\r\nor directory not empty\r\n"},
      // PATH, PROMPT, BREAK, VERIFY, VOL, DATE, TIME, LH, CTTY, COMMAND /C.
      {"PATH starts empty, is set, shown and used after the current directory",
       {{"TOOLS/HELLO.BAT", "@ECHO hello from tools>>LOG.TXT\r\n"},
        {"TOOLS/PROG.BAT", "@ECHO not this one>>LOG.TXT\r\n"}},
       "@PATH>>LOG.TXT\r\n@HELLO\r\n@PATH a:\\tools;C:\\\r\n@PATH>>LOG.TXT\r\n"
       "@ECHO %PATH%>>LOG.TXT\r\n@CALL HELLO\r\n@PROG >NUL\r\n@PATH ;\r\n@PATH>>LOG.TXT\r\n",
       "No Path\r\nPATH=A:\\TOOLS;C:\\\r\nA:\\TOOLS;C:\\\r\nhello from tools\r\nNo Path\r\n",
       {{"TOOLS/", ""},
        {"TOOLS/HELLO.BAT", "@ECHO hello from tools>>LOG.TXT\r\n"},
        {"TOOLS/PROG.BAT", "@ECHO not this one>>LOG.TXT\r\n"}},
       "Bad command or file name\r\n"},
      {"PROMPT changes the prompt of shown lines",
       {},
       "@PROMPT [$p]$g$$$q\r\nECHO x>>LOG.TXT\r\n@PROMPT\r\nECHO y>>LOG.TXT\r\n",
       "x\r\ny\r\n",
       {},
       "",
       "",
       "\r\n[A:\\]>$=ECHO x>>LOG.TXT\r\n\r\nA:\\>ECHO y>>LOG.TXT\r\n"},
      {"BREAK and VERIFY",
       {},
       "@BREAK>>LOG.TXT\r\n@BREAK ON\r\n@BREAK>>LOG.TXT\r\n@VERIFY>>LOG.TXT\r\n@VERIFY on\r\n"
       "@VERIFY>>LOG.TXT\r\n@VERIFY MAYBE\r\n",
       "BREAK is off\r\nBREAK is on\r\nVERIFY is off\r\nVERIFY is on\r\n",
       {},
       "Must specify ON or OFF\r\n"},
      {"VOL of a folder drive",
       {},
       "@VOL>>LOG.TXT\r\n@VOL C:>>LOG.TXT\r\n@VOL Q:>>LOG.TXT\r\n",
       "\r\n Volume in drive A has no label\r\n\r\n Volume in drive C has no label\r\n",
       {},
       "Invalid drive\r\n"},
      {"DATE and TIME refuse a new value and keep the clock",
       {},
       "@DATE 01-02-1999\r\n@TIME 12:00p\r\n@DATE 13-45-99 >>LOG.TXT\r\n@TIME 25:00>>LOG.TXT\r\n",
       "Enter new date (mm-dd-yy): \r\nEnter new time: 9:30\r\n",
       {},
       "The date is not changed: doscmd does not set this host's clock\r\n"
       "The time is not changed: doscmd does not set this host's clock\r\n"
       "Invalid date\r\nInvalid time\r\n"
       "The time is not changed: doscmd does not set this host's clock\r\n",
       "\r\n9:30\r\n"},
      {"LH runs the program",
       {},
       "@LH PROG one>>LOG.TXT\r\n@LOADHIGH /L:1 /S PROG two>>LOG.TXT\r\n"
       "@IF ERRORLEVEL 3 ECHO three>>LOG.TXT\r\n",
       "args:1:one\nargs:1:two\nthree\r\n",
       {}},
      {"CTTY NUL hides everything until CTTY CON",
       {},
       "@CTTY NUL\r\n@ECHO hidden\r\n@TYPE NOPE.TXT\r\n@ECHO kept>>LOG.TXT\r\n@CTTY CON\r\n"
       "@ECHO shown\r\n@CTTY AUX\r\n",
       "kept\r\n",
       {},
       "Invalid device\r\n",
       "",
       "shown\r\n"},
      {"COMMAND /C and %COMSPEC% /C run a second interpreter",
       {{"IN.BAT", "@ECHO inner %1>>LOG.TXT\r\n@SET INNER=x\r\n@PROG >NUL\r\n"}},
       "@COMMAND /C IN.BAT one\r\n@IF ERRORLEVEL 3 ECHO level [%INNER%]>>LOG.TXT\r\n"
       "@%COMSPEC% /C IN two\r\n@command /c echo third>>LOG.TXT\r\n@ECHO after>>LOG.TXT\r\n",
       "inner one\r\nlevel []\r\ninner two\r\nthird\r\nafter\r\n",
       {}},
      // COPY with "+".
      {"COPY joins with +: ASCII up to ^Z and ending with one, /B whole",
       ab,
       "@COPY A.TXT+B.TXT C.TXT >NUL\r\n@COPY /B A.TXT+B.TXT D.TXT >NUL\r\n"
       "@COPY A.TXT + B.TXT E.TXT >>LOG.TXT\r\n@COPY /B A.TXT+NOPE.TXT F.TXT>NUL\r\n",
       "A.TXT\r\nB.TXT\r\n        1 file(s) copied\r\n",
       {{"A.TXT", "one\r\n"},
        {"B.TXT",
         "two\r\n\x1A"
         "end"},
        {"C.TXT", "one\r\ntwo\r\n\x1A"},
        {"D.TXT",
         "one\r\ntwo\r\n\x1A"
         "end"},
        {"E.TXT", "one\r\ntwo\r\n\x1A"},
        {"F.TXT", "one\r\n"}}},
      {"COPY A+B appends to A, from its ^Z on",
       {{"A.TXT", "one\r\n\x1A"}, {"B.TXT", "two\r\n"}},
       "@COPY A.TXT+B.TXT>>LOG.TXT\r\n",
       "A.TXT\r\nB.TXT\r\n        1 file(s) copied\r\n",
       {{"A.TXT", "one\r\ntwo\r\n\x1A"}, {"B.TXT", "two\r\n"}}},
      {"COPY /B joins by wildcards without a ^Z",
       ab,
       "@COPY /B *.TXT ALL.DAT>NUL\r\n",
       "",
       {{"A.TXT", "one\r\n"},
        {"ALL.DAT",
         "one\r\ntwo\r\n\x1A"
         "end"},
        {"B.TXT",
         "two\r\n\x1A"
         "end"}}},
      // Pipes.
      {"ECHO Y|DEL answers DEL's question",
       {{"X.TXT", "x"}, {"Y.DOC", "y"}, {"SUB/Z.DOC", "z"}},
       "@ECHO Y|DEL *.TXT\r\n@ECHO n|DEL *.*\r\n@ECHO y|DEL SUB>>LOG.TXT\r\n",
       "All files in directory will be deleted!\r\nAre you sure (Y/N)?y\r\n",
       {{"SUB/", ""}, {"Y.DOC", "y"}},
       "",
       "",
       "All files in directory will be deleted!\r\nAre you sure (Y/N)?n\r\n"},
      {"a pipe through a file in TEMP, which is gone afterwards",
       {{"A.TXT", "one\r\n"}, {"TMP/", ""}},
       "@SET TEMP=A:\\TMP\r\n@TYPE A.TXT | PROG >> LOG.TXT\r\n@ECHO \"a|b\">>LOG.TXT\r\n"
       "@ECHO x | PROG | PROG >>LOG.TXT\r\n",
       "args:0:\nin:one\r\n\"a|b\"\r\nargs:0:\nin:args:0:\n",
       {{"A.TXT", "one\r\n"}, {"TMP/", ""}}},
      // Error levels: only a program's end sets them.
      {"failed commands leave the program's error level",
       {},
       "@PROG >NUL\r\n@DEL TEMP.$$$\r\n@NOSUCH\r\n@MD A:\\\r\n@COPY NOPE.TXT X.TXT >NUL\r\n"
       "@IF ERRORLEVEL 3 ECHO still 3>>LOG.TXT\r\n@IF ERRORLEVEL 4 ECHO four>>LOG.TXT\r\n",
       "still 3\r\n",
       {},
       "File not found\r\nBad command or file name\r\nUnable to create directory\r\n"
       "File not found - NOPE.TXT\r\n"},
      // The parser.
      {"IF with an empty side is a syntax error",
       {},
       "@IF NOT %1==X ECHO ran>>LOG.TXT\r\n@IF %1==X ECHO ran>>LOG.TXT\r\n",
       "",
       {},
       "Syntax error\r\nSyntax error\r\n"},
      {"quotes keep > as text", {}, "@ECHO \"a>b\" c>>LOG.TXT\r\n", "\"a>b\" c\r\n", {}},
      {", ; and = separate the parameters",
       {{"S.BAT", "@ECHO [%1][%2][%3][%4][%5]>>LOG.TXT\r\n"}},
       "@CALL S.BAT a,b;c=d  e\r\n",
       "[a][b][c][d][e]\r\n",
       {}},
      {"a lone % is dropped", {}, "@ECHO 100% sure>>LOG.TXT\r\n", "100 sure\r\n", {}},
      {"REM's redirection makes the file", {}, "@REM > MADE.TXT\r\n", "", {{"MADE.TXT", ""}}},
      {"a bad command's redirection file is made before the word is looked up",
       {},
       "@NOSUCH > EMPTY.TXT\r\n",
       "",
       {{"EMPTY.TXT", ""}},
       "Bad command or file name\r\n"},
      // ECHO after CALL, and where the messages go.
      {"ECHO's state comes back when a CALLed batch file ends",
       {{"OFF.BAT", "@ECHO OFF\r\nECHO in off\r\n"}},
       "@CALL OFF\r\n@ECHO>>LOG.TXT\r\nECHO x>>LOG.TXT\r\n",
       "ECHO is on\r\nx\r\n",
       {},
       "",
       "",
       "in off\r\n\r\nA:\\>ECHO x>>LOG.TXT\r\n"},
      {"messages go to standard error, not into the redirection",
       {},
       "@TYPE NOPE.TXT > LOG.TXT\r\n@CD NOPE >> LOG.TXT\r\n@MD A:\\ >>LOG.TXT\r\n"
       "@GOTO NOWHERE >> LOG.TXT\r\n",
       "",
       {},
       "File not found - NOPE.TXT\r\nInvalid directory\r\nUnable to create directory\r\n"
       "Label not found\r\n"},
  };
  // Read once before the loop, as each row deletes the whole disk folder and PROG.EXE with it.
  const std::string program = readFile(disk + "/PROG.EXE");
  for (const Case& c : cases) {
    // Nothing on drive A may be left from the row before, since folderContents() compares the
    // whole folder. Drive C is not cleared.
    std::filesystem::remove_all(disk);
    ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
    writeFile(disk + "/PROG.EXE", program, 0755);
    for (const auto& [name, content] : c.given) {
      const size_t slash = name.rfind('/');
      // The part before the last slash is made as a folder. "FULL/X.TXT" gives FULL and then the
      // file in it, while "SUB/" ends with the slash and gives just the folder.
      if (slash != std::string::npos) {
        std::filesystem::create_directories(disk + "/" + name.substr(0, slash));
      }
      if (name.back() != '/') writeFile(disk + "/" + name, content);
    }
    writeFile(disk + "/T.BAT", c.batch);
    const RunResult result = run({"/CT.BAT"}, c.input);
    // A LOG.TXT that was not made reads as empty, so a row with an empty log accepts both.
    EXPECT_EQ(readFile(disk + "/LOG.TXT"), c.log) << c.what;
    EXPECT_EQ(folderContents(disk), c.folder) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    // A null pointer leaves standard output unchecked; an empty string would demand that nothing
    // was written.
    if (c.out != nullptr) {
      EXPECT_EQ(result.out, c.out) << c.what;
    }
  }
}

// DATE and TIME show the host's clock as DOS shows it, and an empty line keeps it.
TEST_F(Doscmd, DateAndTimeShowTheHostsClock) {
  const auto today = [] {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[32];
    // Put together by the C library, apart from currentDateText(), which uses its own table of day
    // names. The two agree on "%a" in the C locale that a program starts in.
    strftime(text, sizeof text, "%a %m-%d-%Y", &local);
    return std::string(text);
  };
  // The day is taken before and after the run, because midnight may fall between; either one is
  // accepted as the date shown.
  const std::string before = today();
  // "ECHO." supplies the empty line through the pipe, which keeps the clock. The input is no
  // terminal, so readEntry() shows the entry, and its CR LF follows the question in the output.
  const RunResult date = run({"/CECHO.|DATE"});
  const std::string after = today();
  const std::string shown = date.out.substr(0, date.out.find("\r\n"));
  EXPECT_TRUE(shown == "Current date is " + before || shown == "Current date is " + after)
      << date.out;
  EXPECT_EQ(date.out.substr(shown.size()), "\r\nEnter new date (mm-dd-yy): \r\n");
  EXPECT_EQ(date.err, "");
  const RunResult time = run({"/CTIME"}, "\r\n");
  // "Current time is HH:MM:SS.hhX" with the hour blank-padded and X the half of the day; each
  // character of the form is a digit (9), a blank or 1 (h), a or p (x), or itself.
  const std::string form = "Current time is h9:99:99.99x\r\nEnter new time: \r\n";
  // The sizes are compared first, so indexing the output by the form's positions stays in range;
  // the loop ends at the first character that does not fit.
  bool fits = time.out.size() == form.size();
  for (size_t i = 0; fits && i < form.size(); ++i) {
    const char c = time.out[i];
    switch (form[i]) {
      case '9': fits = c >= '0' && c <= '9'; break;
      // The hour runs from 1 to 12 in two columns, so its first column is a blank, as in " 9", or
      // a 1, as in "12".
      case 'h': fits = c == ' ' || c == '1'; break;
      case 'x': fits = c == 'a' || c == 'p'; break;
      default: fits = c == form[i];
    }
  }
  EXPECT_TRUE(fits) << time.out;
  EXPECT_EQ(time.err, "");
}

// The prompt on a terminal: output read from a pseudo-terminal until it holds the text.
bool readUntil(int master, const std::string& text, std::string* received) {
  // Each round counts as 20 ms whether poll waited or found output at once, so there are at most
  // 500 rounds, about 10 s. The search covers all that was received so far: with the same string
  // kept across calls, the text must be one that has not appeared yet, or the call returns at
  // once.
  for (int waited = 0; waited < 10000 && received->find(text) == std::string::npos; waited += 20) {
    struct pollfd output = {master, POLLIN, 0};
    // Nothing came within this slice, so the loop tries again until its time is used up.
    if (poll(&output, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    // The terminal is closed on the program's side. What came before that still decides the
    // result.
    if (got <= 0) break;
    received->append(buffer, static_cast<size_t>(got));
  }
  return received->find(text) != std::string::npos;
}

// Starts doscmd's prompt in DISK on a pseudo-terminal set as a shell leaves it (line editing,
// echo and signals, without output changes), with signalNumber's default action if it is not 0.
pid_t startPromptOnTerminal(const std::string& disk, int signalNumber, int* master) {
  struct termios mode;
  cfmakeraw(&mode);
  // Line editing and echo must be on at the start: waitForRawMode() waits for ICANON to go, and
  // the signal test looks for both flags to come back.
  mode.c_lflag |= ICANON | ECHO | ISIG;
  mode.c_iflag |= ICRNL;
  // forkpty makes the new terminal the child's controlling terminal and its standard input, output
  // and error. The caller gets the master side and has to close it, and to wait for the child.
  const pid_t child = forkpty(master, nullptr, &mode, nullptr);
  if (child == 0) {
    if (chdir(disk.c_str()) != 0) _exit(120);
    setenv("DOS_DRIVE_A", disk.c_str(), 1);
    setenv("LANG", "C", 1);
    // An ignored signal is inherited across fork and exec. Under nohup, for example, SIGHUP would
    // be ignored here too, and the test that sends it would wait for an end that does not come.
    if (signalNumber != 0) signal(signalNumber, SIG_DFL);
    // No arguments at all, so doscmd reads commands from its standard input. The cast is needed
    // because the list has no parameter types that would turn a bare nullptr into the pointer that
    // ends it.
    execl(DOSCMD_PATH, DOSCMD_PATH, static_cast<char*>(nullptr));
    _exit(121);
  }
  return child;
}

// Whether the prompt has put its terminal into raw mode (it reads keys then), within 5 s.
bool waitForRawMode(int master) {
  for (int i = 0; i < 500; ++i) {
    struct termios now;
    // Asking the master side gives the settings of the terminal the child uses, so the test can
    // watch the change from outside.
    if (tcgetattr(master, &now) == 0 && (now.c_lflag & ICANON) == 0) return true;
    usleep(10000);
  }
  return false;
}

TEST_F(Doscmd, ThePromptIgnoresEscapeSequencesAndEndsAtCtrlD) {
  int master = -1;
  const pid_t child = startPromptOnTerminal(disk, 0, &master);
  ASSERT_GE(child, 0);
  std::string received;
  ASSERT_TRUE(readUntil(master, "A:\\>", &received)) << received;
  // The prompt shows as it is written: keys go in once doscmd reads in its raw mode.
  ASSERT_TRUE(waitForRawMode(master));
  // Up arrow, a function key and Backspace while typing; then Enter.
  const std::string keys = "ECHO a\x1b[Ab\x1bOPcX\x7f\r";
  // The line left after these keys is "ECHO abc": the arrow and the function key add nothing, and
  // Backspace, sent as 0x7F, takes the X away again.
  ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  // Waiting for the next prompt as well as the output keeps the following keys from arriving while
  // the command still runs.
  ASSERT_TRUE(readUntil(master, "\r\nabc\r\n\r\nA:\\>", &received)) << received;
  // The X was shown and then wiped with backspace, blank, backspace.
  EXPECT_NE(received.find("A:\\>ECHO abcX\b \b\r\n"), std::string::npos) << received;
  EXPECT_EQ(received.find('\x1b'), std::string::npos) << received;
  // "^[" is how a terminal shows an Esc that it echoes itself, so the keys must not have been
  // echoed by the terminal either.
  EXPECT_EQ(received.find("^["), std::string::npos) << received;
  EXPECT_EQ(received.find("Bad command"), std::string::npos) << received;
  // Esc drops the line typed so far, and what follows it is typed anew.
  ASSERT_TRUE(waitForRawMode(master));
  // Split after the Esc, since "E" and "C" are hexadecimal digits and would be taken into the
  // escape. For doscmd the letter after Esc begins no key sequence, so this Esc counts as the key
  // itself: it shows a backslash and starts a new line.
  const std::string dropped =
      "ECHO x\x1b"
      "ECHO y\r";
  ASSERT_EQ(write(master, dropped.data(), dropped.size()), static_cast<ssize_t>(dropped.size()));
  ASSERT_TRUE(readUntil(master, "ECHO x\\\r\nECHO y\r\ny\r\n\r\nA:\\>", &received)) << received;
  // A character typed as UTF-8 is its code page 437 byte in the line.
  ASSERT_TRUE(waitForRawMode(master));
  const std::string accented = "ECHO caf\xC3\xA9>CAFE.TXT\r";
  ASSERT_EQ(write(master, accented.data(), accented.size()), static_cast<ssize_t>(accented.size()));
  ASSERT_TRUE(readUntil(master, "CAFE.TXT\r\n\r\nA:\\>", &received)) << received;
  EXPECT_EQ(readFile(disk + "/CAFE.TXT"), "caf\x82\r\n");
  ASSERT_TRUE(waitForRawMode(master));
  // In raw mode the terminal does not turn Ctrl-D into an end of input; it arrives as the byte 4,
  // and doscmd has to act on it.
  ASSERT_EQ(write(master, "\x04", 1), 1);
  int status = 0;
  std::string rest;
  // This text is not expected. The call is there to gather all remaining output until the terminal
  // closes, so its result is not used.
  readUntil(master, "never", &rest);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(rest, "\r\n");  // the shell's prompt comes on a fresh line
  close(master);
}

TEST_F(Doscmd, DosSelfExtractingProgramsRunThroughTheExtractor) {
  writeFile(disk + "/HELLO.TXT", "hello, world\r\n");
  // run() starts the archive builder for the next two lines, in the same folder and with the same
  // capture, and doscmd again after that. The first file is made with --dos, the second without
  // it.
  startedProgram = MKZANTOR_PATH;
  ASSERT_EQ(run({"-q", "--dos", "DOSFORM.EXE", "HELLO.TXT"}).exitCode, 0);
  ASSERT_EQ(run({"-q", "OURS.EXE", "HELLO.TXT"}).exitCode, 0);
  startedProgram = DOSCMD_PATH;
  const std::string dosForm = readFile(disk + "/DOSFORM.EXE");
  ASSERT_EQ(dosForm.substr(0, 2), "MZ");
  // Through uint8_t, as a plain char may be signed and a byte of 0x80 or more would then turn
  // negative and spoil the sums below.
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(dosForm[at]); };
  const size_t lastPage = byte(2) | byte(3) << 8;
  // An MZ header holds the number of 512-byte pages in bytes 4 and 5 and the bytes used in the
  // last page in bytes 2 and 3, low byte first; 0 there means a full page. With 3 pages and 100
  // bytes in the last one the image ends at 1536 - 412 = 1124, where what was appended begins.
  const size_t imageEnd = (byte(4) | byte(5) << 8) * 512 - (lastPage != 0 ? 512 - lastPage : 0);
  std::string withGap = dosForm;
  // The count of 17 takes in the two zero bytes at the end, where a plain literal would stop
  // short.
  withGap.insert(imageEnd, "Disk 1 of 3\r\n\x1A\x1A\0\0", 17);
  std::string damaged = dosForm;
  // An exclusive or with a value other than 0 is sure to change the byte, whatever it was, and
  // leaves the file's length alone.
  damaged[imageEnd + 29] ^= 0x55;  // the first byte of the stored member's data
  std::string noArchive = dosForm.substr(0, imageEnd);
  // Writes the file back over itself to take its execute bits away. The content is read in full
  // before writeFile() opens and empties the file, as arguments are worked out before the call.
  writeFile(disk + "/OURS.EXE", readFile(disk + "/OURS.EXE"), 0644);
  struct Case {
    const char* what;
    std::string file;
    const char* version;
    const char* outHolds;
    const char* err;
    int exitCode;
  };
  const Case cases[] = {
      {"intact", dosForm, "5.00", "Expanding C:\\OUT\\HELLO.TXT", "", 0},
      {"bytes between image and archive", withGap, "5.00", "Finished.", "", 0},
      {"DOS 2", withGap, "2.11", "Finished.", "", 0},
      {"a damaged member", damaged, "5.00", "CRC mismatch, file damaged.", "", 1},
      {"no archive", noArchive, "5.00", "",
       "Cannot run Z1.EXE: this host runs no DOS programs other than self-extractors of this "
       "format\r\n",
       1},
      {"ours without an execute bit", readFile(disk + "/OURS.EXE"), "3.30", "Finished.", "", 0},
  };
  for (const Case& c : cases) {
    // Removed for each row, so that a HELLO.TXT from an earlier success cannot stand in for one
    // that this row failed to write.
    std::filesystem::remove_all(drive + "/OUT");
    writeFile(disk + "/Z1.EXE", c.file, 0644);
    environment = {{"DOS_VERSION", c.version}};
    const RunResult result = run({"/CZ1.EXE C:\\OUT"});
    // An empty text is found in any output, so the row without an archive is judged by its error
    // message and exit code.
    EXPECT_NE(result.out.find(c.outHolds), std::string::npos) << c.what << ": " << result.out;
    EXPECT_EQ(result.err, c.err) << c.what;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    // After a failure the file must be missing or empty; readFile() gives the same empty string
    // for both.
    EXPECT_EQ(readFile(drive + "/OUT/HELLO.TXT"), c.exitCode == 0 ? "hello, world\r\n" : "")
        << c.what;
  }
  // Its output, input and error level are the program's: "> NUL" hides the extractor's lines.
  environment.clear();
  writeFile(disk + "/Z1.EXE", dosForm, 0644);
  const RunResult quiet = run({"/CZ1 C:\\QUIET >NUL"});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(readFile(drive + "/QUIET/HELLO.TXT"), "hello, world\r\n");
}

TEST_F(Doscmd, ASignalThatEndsItAtThePromptPutsTheTerminalBack) {
  for (const int signalNumber : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    int master = -1;
    const pid_t child = startPromptOnTerminal(disk, signalNumber, &master);
    ASSERT_GE(child, 0);
    std::string received;
    ASSERT_TRUE(readUntil(master, "A:\\>", &received)) << received;
    // Sent before this point, the signal would find the terminal unchanged, and the checks below
    // would pass without anything having been put back.
    ASSERT_TRUE(waitForRawMode(master));
    kill(child, signalNumber);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // doscmd must end by the signal itself and not with an exit code of its own, so that whoever
    // started it can see why it ended.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    struct termios after;
    // The master side is still open, so the terminal's settings can be read after the program has
    // gone.
    ASSERT_EQ(tcgetattr(master, &after), 0);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    close(master);
  }
}

TEST_F(Doscmd, BatchFilesThatStartThemselvesRunInALoopAndCallsStopAtADepth) {
  // A batch file that names itself a thousand times, counting with three variables; it runs on
  // a small stack, as each hand-over takes the place of the batch file before it.
  writeFile(disk + "/LOOP.BAT",
            "@SET A=%A%x\r\n"
            "@IF %A%==xxxxxxxxxx SET B=%B%x\r\n"
            "@IF %A%==xxxxxxxxxx SET A=\r\n"
            "@IF \"%B%\"==\"xxxxxxxxxx\" SET C=%C%x\r\n"
            "@IF \"%B%\"==\"xxxxxxxxxx\" SET B=\r\n"
            "@IF \"%C%\"==\"xxxxxxxxxx\" GOTO END\r\n"
            "@ECHO.>>COUNT.TXT\r\n"
            "@LOOP\r\n"
            ":END\r\n"
            "@ECHO done\r\n");
  // A, B and C are the digits of a decimal counter, each as a row of x's: ten x's in one add an x
  // to the next and clear it. C is full at start 1000, which jumps to END before its ECHO. On a
  // stack of 256 KB a new level of the interpreter for each start would have little room.
  const RunResult looped = run({"/CLOOP"}, "", RLIM_INFINITY, 256 * 1024);
  EXPECT_EQ(looped.out, "done\r\n");
  EXPECT_EQ(looped.exitCode, 0);
  // 999 starts get as far as the ECHO, and each adds one empty line of 2 bytes, CR and LF.
  EXPECT_EQ(readFile(disk + "/COUNT.TXT").size(), 999u * 2);
  // CALL keeps the calling batch file open to return to, so here the levels do pile up. doscmd has
  // to stop them at a depth with a message instead of running out of stack.
  writeFile(disk + "/DEEP.BAT", "@CALL DEEP\r\n");
  const RunResult deep = run({"/CDEEP"});
  EXPECT_EQ(deep.err, "Insufficient memory\r\n");
  EXPECT_EQ(deep.exitCode, 0);
}

// Runs a tool of the test set-up (mkfs.fat, mcopy) with these arguments; true when it succeeded.
bool runTool(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("mtools_skip_check", "1", 1);
    // Only standard output is silenced; what a tool reports on standard error still shows in the
    // test's log and explains a failure.
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Looks the tool up in PATH. If it is not installed, the child ends with 121 and runTool()
    // returns false.
    execvp(argv[0], argv.data());
    _exit(121);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A floppy image labelled GAMEDISK as drive A; the folder of the other tests is drive B. It is
// larger than a floppy where a self-extracting file of a sanitizer build's extractor needs it.
class DoscmdOnImage : public Doscmd {
 protected:
  void SetUp() override {
    // First, as the image goes into the scratch folder that this makes.
    Doscmd::SetUp();
    image = scratch + "/disk.img";
    const std::string doscmd = DOSCMD_PATH;
    const std::string extractor = doscmd.substr(0, doscmd.rfind('/')) + "/1ZANTOR";
    // 1440 KB, or three times the extractor's size when that is more: an extractor of 600000 bytes
    // gives 1800000 / 1024 = 1757 KB. The 1440 are enough for an extractor of up to 491520 bytes.
    const size_t kilobytes = std::max<size_t>(1440, 3 * readFile(extractor).size() / 1024);
    // -C makes the image file itself, with the size given in units of 1024 bytes, and -n sets the
    // volume label that VOL and DIR have to show.
    ASSERT_TRUE(runTool({"mkfs.fat", "-C", "-n", "GAMEDISK", image, std::to_string(kilobytes)}));
    // These replace run()'s own folder for drive A. The current directory is still the disk
    // folder, now reached as drive B, so commands start at "B:\>".
    environment = {{"DOS_DRIVE_A", image}, {"DOS_DRIVE_B", disk}};
  }
  // Puts a host file or folder (with what is below it) on the image, keeping its times.
  void put(const std::string& hostPath, const std::string& imagePath) {
    // -s takes subfolders along and -m keeps the times; "::" names the root of the image given
    // with -i. A failed assertion leaves only this helper, so the test goes on and the failure is
    // reported all the same.
    ASSERT_TRUE(runTool({"mcopy", "-s", "-m", "-i", image, hostPath, "::" + imagePath}))
        << imagePath;
  }
  std::string image;
};

TEST_F(DoscmdOnImage, ReadsLikeAFolderAndRefusesEveryWrite) {
  const std::string files = scratch + "/files";
  ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((files + "/SUB").c_str(), 0755), 0);
  const std::string program(12345, 'x');
  writeFile(files + "/BR.EXE", program);
  writeFile(files + "/README.TXT", "read me\r\n");
  writeFile(files + "/SUB/NOTE.TXT", "in sub\r\n");
  // The length of this text appears in the "DIR A:\*.BAT /W" row as 71 bytes, so a change here
  // changes that number. Its "CD A:\sub" is expected to change the drive as well: the next prompt
  // is already "A:\SUB>", before the "A:" line is reached.
  writeFile(files + "/RUN.BAT",
            "@ECHO %1 from A\r\nCD A:\\sub\r\nTYPE NOTE.TXT\r\nA:\r\nCD ..\r\nTYPE README.TXT\r\n");
  writeFile(files + "/TOOL.EXE", readFile(disk + "/PROG.EXE"));
  writeFile(files + "/MZ.EXE", std::string("MZ\x90\x00 a DOS program image", 24));
  setTime(files + "/BR.EXE", localTime(2026, 12, 24, 15, 7));
  setTime(files + "/README.TXT", localTime(1994, 3, 9, 0, 5));
  setTime(files + "/SUB/NOTE.TXT", localTime(2001, 10, 31, 12, 0));
  // After the file inside it, as making that file set the folder's time. All times have to be in
  // place before put() carries them onto the image.
  setTime(files + "/SUB", localTime(2000, 1, 2, 9, 30));
  for (const char* name : {"BR.EXE", "README.TXT", "SUB", "RUN.BAT", "TOOL.EXE", "MZ.EXE"}) {
    put(files + "/" + name, name);
  }
  // The whole image, byte for byte; compared again after the commands, it shows any write, even
  // one that left the files looking the same.
  const std::string before = readFile(image);
  // PROG sets level 3, and the two refused writes after it must leave it, which the last row of
  // the table expects.
  writeFile(disk + "/LEVEL.BAT", "@PROG >NUL\r\n@DEL A:\\README.TXT\r\n@MD A:\\NEW\r\n");

  const std::string head = "\r\n Volume in drive A is GAMEDISK\r\n Directory of A:\\";
  // The free bytes as mtools counts them on the same image.
  const std::string listing = scratch + "/mdir.txt";
  ASSERT_EQ(std::system(("mtools_skip_check=1 mdir -i " + image + " :: >" + listing).c_str()), 0);
  std::string freeDigits;
  const std::string mdir = readFile(listing);
  const size_t freeAt = mdir.rfind(" bytes free");
  ASSERT_NE(freeAt, std::string::npos);
  // Only the digits of that line are kept, as mdir separates groups of them: "1 234 567" becomes
  // 1234567, the form in which DIR prints the number.
  for (size_t i = mdir.rfind('\n', freeAt) + 1; i < freeAt; ++i) {
    if (mdir[i] >= '0' && mdir[i] <= '9') freeDigits += mdir[i];
  }
  char freeText[64];
  // Right-aligned in 28 columns, the same line of free bytes that DIR writes for a folder drive.
  std::snprintf(freeText, sizeof freeText, "%28s bytes free\r\n", freeDigits.c_str());
  const std::string imageFree = freeText;
  const std::string br = "BR       EXE     12345 12-24-26   3:07p\r\n";
  const std::string readme = "README   TXT         9 03-09-94  12:05a\r\n";
  const std::string sub = "SUB          <DIR>     01-02-00   9:30a\r\n";
  const std::string writeProtect = "Write protect error writing drive A\r\n";
  const std::string noCopy = "        0 file(s) copied\r\n";
  const std::string refused =
      ": a drive mapped to an image runs no programs other than self-extractors of this format\r\n";
  // As CommandCase, with outputs built from the pieces above.
  struct Case {
    const char* command;
    std::string out;
    std::string err{};  // standard error, empty unless given
    int exitCode;
  };
  // The order of doscmd's checks can be read from the rows: a DEL that matches nothing says "File
  // not found", and a copy onto itself is reported as such, both before write protection comes
  // into play. The /W row keeps the blanks that fill a name up to its column of 16.
  const Case cases[] = {
      {"/CDIR A:\\*.TXT",
       (head + "\r\n\r\n" + readme + "        1 file(s)          9 bytes\r\n" + imageFree), "", 0},
      {"/CDIR a:\\sub",
       (head +
        "SUB\r\n\r\n.            <DIR>     01-02-00   9:30a\r\n"
        "..           <DIR>     01-02-00   9:30a\r\n"
        "NOTE     TXT         8 10-31-01  12:00p\r\n"
        "        3 file(s)          8 bytes\r\n" +
        imageFree),
       "", 0},
      {"/CDIR A:\\BR",
       (head + "\r\n\r\n" + br + "        1 file(s)      12345 bytes\r\n" + imageFree), "", 0},
      {"/CDIR A:\\S*.",
       (head + "\r\n\r\n" + sub + "        1 file(s)          0 bytes\r\n" + imageFree), "", 0},
      {"/CDIR A:\\ /B", "BR.EXE\r\nMZ.EXE\r\nREADME.TXT\r\nRUN.BAT\r\nSUB\r\nTOOL.EXE\r\n", "", 0},
      {"/CDIR A:\\*.BAT /W",
       (head +
        "\r\n\r\nRUN.BAT         \r\n"
        "        1 file(s)         71 bytes\r\n" +
        imageFree),
       "", 0},
      {"/CDIR A:\\NOSUCH\\*.*", "", "File not found\r\n", 0},
      {"/CTYPE A:\\README.TXT", "read me\r\n", "", 0},
      {"/CTYPE a:\\sub\\note.txt", "in sub\r\n", "", 0},
      {"/CTYPE A:\\NOPE.TXT", "", "File not found - A:\\NOPE.TXT\r\n", 0},
      {"/CIF EXIST A:\\README.TXT ECHO yes", "yes\r\n", "", 0},
      {"/CIF EXIST A:\\NOPE.TXT ECHO yes", "", "", 0},
      {"/CIF EXIST A:\\SUB\\NUL ECHO a directory", "a directory\r\n", "", 0},
      {"/CIF NOT EXIST A:\\NOSUCH\\NUL ECHO none", "none\r\n", "", 0},
      {"/CFOR %V IN (A:\\*.TXT A:\\SUB\\*.*) DO ECHO %V", "A:\\README.TXT\r\nA:\\SUB\\NOTE.TXT\r\n",
       "", 0},
      {"/CCD A:\\NOSUCH", "", "Invalid directory\r\n", 0},
      // A batch file on the image: CD and the drive change onto it, relative names, the prompt.
      {"/CA:\\RUN one",
       "one from A\r\n\r\nB:\\>CD A:\\sub\r\n\r\nA:\\SUB>TYPE NOTE.TXT\r\nin sub\r\n"
       "\r\nA:\\SUB>A:\r\n\r\nA:\\SUB>CD ..\r\n\r\nA:\\>TYPE README.TXT\r\n"
       "read me\r\n",
       "", 0},
      {"/CB:\\PROG < A:\\SUB\\NOTE.TXT", "args:0:\nin:in sub\r\n", "", 3},
      {"/CCOPY A:\\README.TXT NUL", "        1 file(s) copied\r\n", "", 0},
      {"/CA:\\TOOL one", "", ("Cannot run A:\\TOOL.EXE" + refused), 1},
      {"/CA:\\MZ", "",
       "Cannot run A:\\MZ.EXE: this host runs no DOS programs other than self-extractors of this "
       "format\r\n",
       1},
      // Writes: DOS's line for a write-protected disk, once, without asking, on standard error;
      // the error level stays.
      {"/CCOPY B:\\1ZANTOR.DAT A:\\", noCopy, writeProtect, 0},
      {"/CCOPY B:\\1ZANTOR.DAT A:\\SUB\\NEW.DAT", noCopy, writeProtect, 0},
      {"/CCOPY A:\\README.TXT a:\\readme.txt", noCopy, "File cannot be copied onto itself\r\n", 0},
      {"/CDEL A:\\README.TXT", "", writeProtect, 0},
      {"/CDEL A:\\SUB", "", writeProtect, 0},
      {"/CDEL A:\\*.*", "", writeProtect, 0},
      {"/CDEL A:\\*.BAK", "", "File not found\r\n", 0},
      {"/CMD A:\\NEW", "", writeProtect, 0},
      {"/CECHO x > A:\\OUT.TXT", "", writeProtect, 0},
      {"/CECHO x >> A:\\README.TXT", "", writeProtect, 0},
      {"/CREN A:\\README.TXT X.TXT", "", writeProtect, 0},
      {"/CRD A:\\SUB", "", writeProtect, 0},
      {"/CVOL A:", "\r\n Volume in drive A is GAMEDISK\r\n", "", 0},
      // After a program, the refused writes leave its error level.
      {"/CB:\\LEVEL", "", (writeProtect + writeProtect), 3},
  };
  for (const Case& c : cases) {
    const RunResult result = run({c.command});
    EXPECT_EQ(result.out, c.out) << c.command;
    EXPECT_EQ(result.err, c.err) << c.command;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.command;
  }
  // None of the rows above, refused writes included, may have changed a byte of the image.
  EXPECT_EQ(readFile(image), before);

  // Copies to a folder drive: the same bytes, the entry's time, a program's execute bits.
  const CommandCase copies[] = {
      {"/CCOPY A:\\BR.EXE C:\\", "        1 file(s) copied\r\n", "", 0},
      {"/CCOPY A:\\SUB\\*.* C:\\", "A:\\SUB\\NOTE.TXT\r\n        1 file(s) copied\r\n", "", 0},
  };
  expectCommands(copies);
  EXPECT_EQ(readFile(drive + "/BR.EXE"), program);
  EXPECT_EQ(readFile(drive + "/NOTE.TXT"), "in sub\r\n");
  struct stat status;
  ASSERT_EQ(stat((drive + "/BR.EXE").c_str(), &status), 0);
  // The time comes from the image's directory entry, which put() filled from the host file, so it
  // has passed through the FAT format and back.
  EXPECT_EQ(status.st_mtime, localTime(2026, 12, 24, 15, 7));
  // FAT stores no execute permission, so these bits come from the .EXE name of the copy.
  EXPECT_EQ(status.st_mode & 0111, 0111u);
  EXPECT_EQ(readFile(image), before);
}

TEST_F(DoscmdOnImage, SelfExtractorsRunFromTheImage) {
  writeFile(disk + "/HELLO.TXT", "hello, world\r\n");
  startedProgram = MKZANTOR_PATH;
  // Both kinds of self-extractor are built in the folder of drive B and then put on the image, one
  // in its root and one in a subfolder.
  ASSERT_EQ(run({"-q", "--dos", "DOSFORM.EXE", "HELLO.TXT"}).exitCode, 0);
  ASSERT_EQ(run({"-q", "OURS.EXE", "HELLO.TXT"}).exitCode, 0);
  startedProgram = DOSCMD_PATH;
  put(disk + "/DOSFORM.EXE", "DISK1.EXE");
  ASSERT_TRUE(runTool({"mmd", "-i", image, "::SUB"}));
  put(disk + "/OURS.EXE", "SUB/OURS.EXE");
  // Changes to the image's drive and into SUB before naming OURS without a path, so the name has
  // to be looked up in the current directory of the image.
  writeFile(disk + "/GO.BAT", "@A:\r\n@CD SUB\r\n@OURS C:\\FROMSUB\r\n");
  const std::string before = readFile(image);
  struct Case {
    const char* command;
    const char* folder;  // where HELLO.TXT lands on C:
  };
  // Each row unpacks into a folder of its own on C, so no row can pass on a file that another one
  // left. "A:DISK1" has neither a backslash nor an extension, and both must be filled in.
  const Case cases[] = {
      {"/CA:\\DISK1.EXE C:\\DEST", "DEST"},
      {"/CA:DISK1 C:\\BARE", "BARE"},
      {"/CA:\\SUB\\OURS.EXE C:\\OURS", "OURS"},
      {"/CB:\\GO", "FROMSUB"},  // a name relative to the image's current directory
  };
  for (const Case& c : cases) {
    const RunResult result = run({c.command});
    EXPECT_NE(result.out.find("Finished."), std::string::npos) << c.command << ": " << result.out;
    EXPECT_EQ(result.err, "") << c.command;
    EXPECT_EQ(result.exitCode, 0) << c.command;
    EXPECT_EQ(readFile(drive + "/" + c.folder + "/HELLO.TXT"), "hello, world\r\n") << c.command;
  }
  // Running an extractor from the image must leave the image as it was, just as reading from it
  // does.
  EXPECT_EQ(readFile(image), before);
}

}  // namespace
