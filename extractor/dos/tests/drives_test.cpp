#include <sys/stat.h>
#include <unistd.h>

#include "dos.h"
#include "drives.h"
#include "test_support.h"

namespace {

using dosTest::DriveFixture;

class PathMapping : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    ASSERT_EQ(mkdir(hostPath("Game").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(hostPath("Game/Sub").c_str(), 0755), 0);
    writeHostFile("Game/Data.Txt", "x");
    writeHostFile("twin", "lower");
    writeHostFile("TWIN", "upper");
    writeHostFile("M\xC3\xBCll", "u-umlaut");  // "Müll" in UTF-8
  }

  std::string map(const char* dosPath, uint16_t expectedError = 0) {
    std::string out;
    EXPECT_EQ(dos::dosPathToHostPath(dosPath, &out), expectedError) << dosPath;
    return out;
  }
};

TEST_F(PathMapping, DriveRootedPathsFindExistingComponentsInAnyCase) {
  struct Case {
    const char* dosPath;
    const char* hostRelative;
  };
  const Case cases[] = {
      {"C:\\GAME\\DATA.TXT", "Game/Data.Txt"},
      {"c:\\game\\data.txt", "Game/Data.Txt"},
      {"C:/Game/Sub", "Game/Sub"},
      {"C:\\GAME/SUB\\", "Game/Sub"},
      {"C:\\GAME\\NEW.TXT", "Game/NEW.TXT"},  // new names as written
      {"C:\\GAME\\new\\File", "Game/new/File"},
      {"C:\\twin", "twin"},  // an exact match wins
      {"C:\\TWIN", "TWIN"},
      {"C:\\Twin", "TWIN"},            // else the first name in byte order
      {"C:\\M\x81LL", "M\xC3\xBCll"},  // code page 437 0x81 is ü
      {"C:\\N\x81", "N\xC3\xBC"},      // and becomes UTF-8 when new
      {"C:\\GAME\\..\\TWIN", "TWIN"},
      {"C:\\.\\GAME\\.\\SUB", "Game/Sub"},
      {"C:\\", ""},
  };
  for (const Case& c : cases) {
    const std::string expected = c.hostRelative[0] == '\0' ? root : hostPath(c.hostRelative);
    EXPECT_EQ(map(c.dosPath), expected) << c.dosPath;
  }
}

TEST_F(PathMapping, RelativePathsFollowTheCurrentDirectory) {
  ASSERT_EQ(dos::dosSetCurrentDirectory("C:\\game\\SUB"), dos::errorNone);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(cwd, hostPath("Game/Sub"));
  EXPECT_EQ(map("FILE"), hostPath("Game/Sub/FILE"));
  EXPECT_EQ(map("..\\data.txt"), hostPath("Game/Data.Txt"));
  EXPECT_EQ(map("C:FILE"), hostPath("Game/Sub/FILE"));  // C's current directory
  EXPECT_EQ(map("\\TWIN"), hostPath("TWIN"));           // the root of the drive we are in
  EXPECT_EQ(map("C:..\\DATA.TXT"), hostPath("Game/Data.Txt"));
}

TEST_F(PathMapping, OtherDrivesAndDirectoriesOutsideAnyDrive) {
  ASSERT_EQ(mkdir((scratch + "/d").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch + "/outside").c_str(), 0755), 0);
  setenv("DOS_DRIVE_D", (scratch + "/d").c_str(), 1);
  // Drive D is not where we are: "D:NAME" starts at D's root.
  EXPECT_EQ(map("D:NAME"), scratch + "/d/NAME");
  ASSERT_EQ(dos::dosSetCurrentDirectory("..\\outside"), dos::errorNone);
  EXPECT_EQ(map("C:NAME"), hostPath("NAME"));
  EXPECT_EQ(map("NAME"), scratch + "/outside/NAME");
  // No drive holds the current directory: "\" is the host's root.
  EXPECT_EQ(map("\\tmp"), "/tmp");
  // Relative paths may leave every drive, as host paths do.
  EXPECT_EQ(map("..\\c\\TWIN"), hostPath("TWIN"));
}

TEST_F(PathMapping, FailuresGiveDosCodes) {
  map("D:\\FILE", dos::errorInvalidDrive);
  map("d:FILE", dos::errorInvalidDrive);
  setenv("DOS_DRIVE_E", (scratch + "/no-such-folder").c_str(), 1);
  map("E:\\FILE", dos::errorInvalidDrive);
  map("C:\\..\\ESCAPE", dos::errorPathNotFound);
  map("\\..\\ESCAPE", dos::errorPathNotFound);
}

TEST_F(PathMapping, HostPathsBackToDosPaths) {
  ASSERT_EQ(mkdir(hostPath("Game/Inner").c_str(), 0755), 0);
  setenv("DOS_DRIVE_G", hostPath("Game/Inner").c_str(), 1);
  struct Case {
    std::string host;
    bool mapped;
    std::string dos;
  };
  const Case cases[] = {
      {hostPath("Game/Data.Txt"), true, "C:\\Game\\Data.Txt"},
      {root, true, "C:\\"},
      {hostPath("M\xC3\xBCll"), true, "C:\\M\x81ll"},
      {hostPath("Game/not-yet"), true, "C:\\Game\\not-yet"},
      {hostPath("Game/Inner/x"), true, "G:\\x"},  // the innermost drive
      {scratch, false, ""},
      {"/", false, ""},
  };
  for (const Case& c : cases) {
    std::string dosPath;
    EXPECT_EQ(dos::hostPathToDosPath(c.host, &dosPath), c.mapped) << c.host;
    if (c.mapped) {
      EXPECT_EQ(dosPath, c.dos) << c.host;
    }
  }
}

TEST(DosNames, CompareAsCodePage437AgainstUtf8WithAsciiCaseFolded) {
  EXPECT_TRUE(dos::dosNameMatches("README.TXT", "ReadMe.txt"));
  EXPECT_TRUE(
      dos::dosNameMatches("\x81"
                          "BER",
                          "\xC3\xBC"
                          "ber"));
  EXPECT_FALSE(
      dos::dosNameMatches("\x9A"
                          "BER",
                          "\xC3\xBC"
                          "ber"));  // Ü is not ASCII
  EXPECT_FALSE(dos::dosNameMatches("ABC", "ABCD"));
  EXPECT_FALSE(dos::dosNameMatches("ABCD", "ABC"));
  EXPECT_FALSE(dos::dosNameMatches("\xC3\xBC", "\xC3\xBC"));  // two DOS characters, one host one
  EXPECT_EQ(dos::utf8ToDosBytes("\xE2\x96\x88x"), "\xDBx");
  EXPECT_EQ(dos::utf8ToDosBytes("\xE4\xB8\xAD"), "\xE4\xB8\xAD");  // not on the page: kept
  EXPECT_EQ(dos::dosBytesToUtf8("\xB0\xDB"), "\xE2\x96\x91\xE2\x96\x88");
  // Overlong forms are malformed: their bytes are kept, never read as the
  // character they spell (an overlong "/" or "\" would otherwise split a name in two).
  EXPECT_EQ(dos::utf8ToDosBytes("A\xC0\xAF"
                                "B"),
            "A\xC0\xAF"
            "B");
  EXPECT_EQ(dos::utf8ToDosBytes("\xE0\x81\x9C"), "\xE0\x81\x9C");
  EXPECT_EQ(dos::utf8ToDosBytes("\xF0\x80\x80\xAE"), "\xF0\x80\x80\xAE");
  EXPECT_FALSE(dos::dosNameMatches("A", "\xC1\x81"));
}

}  // namespace
