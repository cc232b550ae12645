/*
 * Checks what a started program sees of its process: the command tail, the environment strings
 * with the program's path behind them, and the DOS version. startProgram takes these from its
 * arguments and the host environment, so variables are set before it and results read after it.
 * The prefix leads to both texts: its word at 0x2C is the environment's segment, and the counted
 * tail starts at 0x80.
 */
#include <climits>
#include <cstring>
#include <string>

#include "dos.h"
#include "drives.h"
#include "process.h"
#include "test_support.h"

namespace {

using dosTest::DriveFixture;

const uint8_t* prefixBytes() { return dos::dosSegmentAddress(dos::dosGetProgramSegmentPrefix()); }

// The program's path behind the environment strings, found as the extractor finds it: after the
// first two NULs in a row and the count word.
std::string programPath(std::string* strings = nullptr) {
  const uint8_t* prefix = prefixBytes();
  const auto* block = reinterpret_cast<const char*>(
      dos::dosSegmentAddress(static_cast<uint16_t>(prefix[0x2C] | prefix[0x2D] << 8)));
  // Stops on the NUL of the last string. With "A=1" as the only string, at is 3, the count word
  // lies at 5 and 6, and the path starts at 7.
  size_t at = 0;
  while (!(block[at] == 0 && block[at + 1] == 0)) ++at;
  // The last string keeps its NUL, so a test can search for a value with its end and not match a
  // longer one.
  if (strings) *strings = std::string(block, at + 1);
  EXPECT_EQ(block[at + 2], 1);
  EXPECT_EQ(block[at + 3], 0);
  return block + at + 4;
}

TEST_F(DriveFixture, CommandTailJoinsArgumentsWithBlanksAndEndsWithCarriageReturn) {
  startProgram({"/W", "C:\\GAME", "/n"});
  EXPECT_STREQ(dos::dosCommandTail(), "/W C:\\GAME /n\r");
  const uint8_t* prefix = prefixBytes();
  // The count leaves out the carriage return.
  EXPECT_EQ(prefix[0x80], 13);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(prefix + 0x81), 14), "/W C:\\GAME /n\r");

  const std::string longWord(200, 'X');
  startProgram({"A", longWord});
  EXPECT_EQ(std::string(dos::dosCommandTail()), "A " + longWord + "\r");
  prefix = prefixBytes();
  // The prefix has 128 bytes for the tail: the count, up to 126 characters and the carriage
  // return. The full 202 characters are seen only through dosCommandTail.
  EXPECT_EQ(prefix[0x80], 126);
  EXPECT_EQ(prefix[0x81 + 126], '\r');
  EXPECT_EQ(prefix[0x81 + 125], 'X');

  startProgram({"M\xC3\xBCll"});  // UTF-8 arguments become code page 437 bytes
  EXPECT_STREQ(dos::dosCommandTail(), "M\x81ll\r");
  startProgram();
  EXPECT_STREQ(dos::dosCommandTail(), "\r");
  EXPECT_EQ(prefixBytes()[0x80], 0);
}

TEST(CommandTail, SplittingATailGivesArgumentsThatRebuildIt) {
  const std::string tails[] = {"C:\\GAME", "/W  C:\\X   /P", "  lead", "\x81\xDB box", ""};
  for (const std::string& tail : tails) {
    const std::vector<std::string> arguments = dos::argumentsFromCommandTail(tail + "\r");
    for (const std::string& argument : arguments) EXPECT_FALSE(argument.empty());
    // Rebuilds the tail with single blanks between words, so "/W  C:\X   /P" is compared as "/W
    // C:\X /P". The words are UTF-8 and must be turned back into DOS bytes first.
    std::string normalised;
    for (const std::string& word : dos::argumentsFromCommandTail(tail)) {
      if (!normalised.empty()) normalised += ' ';
      normalised += dos::utf8ToDosBytes(word);
    }
    EXPECT_EQ(dos::commandTailFromArguments(arguments), normalised) << tail;
  }
  EXPECT_EQ(dos::argumentsFromCommandTail("/W  C:\\X\r junk"),
            (std::vector<std::string>{"/W", "C:\\X"}));
  EXPECT_EQ(dos::argumentsFromCommandTail("\x81"), (std::vector<std::string>{"\xC3\xBC"}));
}

TEST_F(DriveFixture, EnvironmentBlockHoldsTheHostStringsAndTheProgramPath) {
  setenv("ZANTOR_TEST_VARIABLE", "value one", 1);
  startProgram();
  std::string strings;
  const std::string path = programPath(&strings);
  EXPECT_NE(strings.find(std::string("ZANTOR_TEST_VARIABLE=value one") + '\0'), std::string::npos);
  unsetenv("ZANTOR_TEST_VARIABLE");

  // The test program lies in no drive: the path is relative to the current directory, and it
  // opens through the DOS layer.
  EXPECT_EQ(path.find(':'), std::string::npos) << path;
  EXPECT_EQ(path.find('/'), std::string::npos) << path;
  uint16_t handle;
  ASSERT_EQ(dos::dosOpenFile(path.c_str(), 0, &handle), 0) << path;
  char magic[4];
  uint16_t count;
  ASSERT_EQ(dos::dosReadFile(handle, magic, 4, &count), 0);
  // The first bytes of a Linux executable. The literal is split because E is a hex digit and would
  // be read as part of the \x7F escape.
  EXPECT_EQ(std::string(magic, 4),
            "\x7F"
            "ELF");
  dos::dosCloseFile(handle);
}

TEST_F(DriveFixture, EnvironmentStringsStayWithinDosLimitOf32Kilobytes) {
  // The value alone is over 32768 bytes, so the whole variable is left out, name included, while
  // the small one and the path still get through.
  setenv("ZANTOR_HUGE", std::string(40000, 'h').c_str(), 1);
  setenv("ZANTOR_SMALL", "kept", 1);
  startProgram();
  std::string strings;
  const std::string path = programPath(&strings);
  unsetenv("ZANTOR_HUGE");
  unsetenv("ZANTOR_SMALL");
  EXPECT_LE(strings.size(), 32u * 1024);
  EXPECT_EQ(strings.find("ZANTOR_HUGE="), std::string::npos);
  EXPECT_NE(strings.find(std::string("ZANTOR_SMALL=kept") + '\0'), std::string::npos);
  EXPECT_FALSE(path.empty());
}

TEST_F(DriveFixture, ProgramPathIsADrivePathWhenADriveHoldsTheProgram) {
  char executable[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", executable), nullptr);
  std::string folder = executable;
  // The name must be taken before folder is cut down to the directory.
  const std::string name = folder.substr(folder.rfind('/') + 1);
  folder.resize(folder.rfind('/'));
  setenv("DOS_DRIVE_E", folder.c_str(), 1);
  startProgram();
  EXPECT_EQ(programPath(), "E:\\" + name);
  uint16_t handle;
  EXPECT_EQ(dos::dosOpenFile(programPath().c_str(), 0, &handle), 0);
  unsetenv("DOS_DRIVE_E");
}

// doscmd's word to the extractor when it runs a DOS program through it: that program is the own
// file, the archive start is given, and the variable is no DOS environment string.
TEST_F(DriveFixture, AHostedDosProgramIsTheProgramsOwnFile) {
  writeHostFile("Z1.EXE", "MZ");
  struct Case {
    std::string value;
    uint32_t archiveStart;
  };
  // Only the first value is accepted. A start of 0, a file that does not exist, a start that is no
  // number and a missing colon all give 0, and the path is then not the hosted one.
  const Case cases[] = {
      {"1234:" + hostPath("Z1.EXE"), 1234},
      {"0:" + hostPath("Z1.EXE"), 0},
      {"1234:" + hostPath("NONE.EXE"), 0},
      {"x:" + hostPath("Z1.EXE"), 0},
      {"1234", 0},
  };
  for (const Case& c : cases) {
    setenv("ZANTOR_DOS_PROGRAM", c.value.c_str(), 1);
    startProgram();
    std::string strings;
    const std::string path = programPath(&strings);
    EXPECT_EQ(dos::dosHostedArchiveStart(), c.archiveStart) << c.value;
    EXPECT_EQ(path == "C:\\Z1.EXE", c.archiveStart != 0) << c.value << ": " << path;
    EXPECT_EQ(strings.find("ZANTOR_DOS_PROGRAM="), std::string::npos) << c.value;
  }
  unsetenv("ZANTOR_DOS_PROGRAM");
  startProgram();
  EXPECT_EQ(dos::dosHostedArchiveStart(), 0u);
}

TEST_F(DriveFixture, VersionComesFromDosVersion) {
  struct Case {
    const char* text;
    // The major number is in the low byte and the minor in the high byte: "3.30" gives 3 and 30,
    // which is 0x1E03. Unset and empty both mean 5.00, and blanks around the number are ignored.
    uint16_t expected;
  };
  // Values that are no version end the program; the built programs' tests hold those.
  const Case cases[] = {{nullptr, 0x0005}, {"5.00", 0x0005},    {"3.30", 0x1E03},
                        {"2.11", 0x0B02},  {" 9.99\t", 0x6309}, {"", 0x0005}};
  for (const Case& c : cases) {
    if (c.text) {
      setenv("DOS_VERSION", c.text, 1);
    } else {
      unsetenv("DOS_VERSION");
    }
    startProgram();
    EXPECT_EQ(dos::dosGetVersion(), c.expected) << (c.text ? c.text : "unset");
  }
}

}  // namespace
