// Path lookups keep directory listings, the drives' folders and the current directory between
// calls. These tests change things behind the layer's back (host calls here, another process)
// and through the layer, and check that every lookup still finds what is there.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos.h"
#include "dos_embedding.h"
#include "drives.h"
#include "fault_injection.h"
#include "test_support.h"

namespace {

using dosTest::DriveFixture;

// Whether this file system gives a folder the same time for two changes within one clock tick
// (kernels without fine-grained timestamps do). A kept listing cannot tell such changes apart,
// so there a change behind the layer's back is seen from the next tick on.
bool coarseTimestamps() {
  static const bool coarse = [] {
    const testSupport::ScratchFolder scratch("zantor-ticks");
    const char* folder = scratch.path().c_str();
    bool equal = false;
    struct stat before;
    stat(folder, &before);
    for (int i = 0; i < 20 && !equal; ++i) {
      const std::string name = std::string(folder) + "/" + std::to_string(i);
      close(::open(name.c_str(), O_CREAT | O_WRONLY, 0644));
      struct stat after;
      stat(folder, &after);
      equal = after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
              after.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
      before = after;
      unlink(name.c_str());
    }
    return equal;
  }();
  return coarse;
}

// Called before each change made behind the layer's back: on coarse timestamps it lets the
// clock tick of the layer's last look go by.
void nextTick() {
  if (coarseTimestamps()) usleep(25000);
}

// The ways the layer learns of changes behind its back: inotify's events read by the kernel
// into the event ring, the same told by SIGIO, and with inotify off the folder's times.
struct ChangeWay {
  const char* what;
  bool watched;
  bool ring;
};
constexpr ChangeWay changeWays[] = {
    {"ring", true, true}, {"sigio", true, false}, {"times", false, false}};

std::string asciiUpper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class LookupCache : public DriveFixture {
 protected:
  void SetUp() override {
    DriveFixture::SetUp();
    ASSERT_EQ(mkdir(hostPath("Out").c_str(), 0755), 0);
    writeHostFile("Out/First.Txt", "1");
    // A name that is not there makes the layer read and keep the folder's listing.
    EXPECT_EQ(map("C:\\OUT\\ABSENT"), hostPath("Out/ABSENT"));
  }

  std::string map(const char* dosPath) {
    std::string host;
    const uint16_t error = dos::dosPathToHostPath(dosPath, &host);
    EXPECT_EQ(error, dos::errorNone) << dosPath;
    return host;
  }

  void createThroughLayer(const char* dosPath) {
    uint16_t handle = 0;
    ASSERT_EQ(dos::dosCreateFile(dosPath, 0, &handle), dos::errorNone) << dosPath;
    ASSERT_EQ(dos::dosCloseFile(handle), dos::errorNone);
  }

  bool layerSees(const char* dosPath) {
    uint16_t attributes = 0;
    return dos::dosGetFileAttributes(dosPath, &attributes) == dos::errorNone;
  }

  // Makes count names in C:\FOLDER (hostFolder on the host) through the layer, half of them
  // spelled otherwise than their DOS form (each seen from the moment it is made, when asked
  // to look), deletes every third, and checks that each name is found as spelled on the host,
  // or found missing.
  void makeAndDeleteManyNames(const std::string& folder, const std::string& hostFolder, int count,
                              bool lookWhileMaking) {
    const auto hostName = [](int i) {
      return (i % 2 == 0 ? "NAME" : "Name") + std::to_string(i) + (i % 2 == 0 ? ".TXT" : ".Txt");
    };
    const auto dosName = [&](int i) {
      return "C:\\" + folder + "\\NAME" + std::to_string(i) + ".TXT";
    };
    for (int i = 0; i < count; ++i) {
      if (lookWhileMaking) {
        EXPECT_FALSE(layerSees(dosName(i).c_str())) << i;
      }
      createThroughLayer(("C:\\" + folder + "\\" + hostName(i)).c_str());
      if (lookWhileMaking) {
        EXPECT_TRUE(layerSees(dosName(i).c_str())) << i;
      }
    }
    for (int i = 0; i < count; i += 3) {
      ASSERT_EQ(dos::dosDeleteFile(dosName(i).c_str()), dos::errorNone) << i;
    }
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const bool kept = i % 3 != 0;
      EXPECT_EQ(layerSees(dosName(i).c_str()), kept);
      EXPECT_EQ(
          map(dosName(i).c_str()),
          hostPath(hostFolder + "/" + (kept ? hostName(i) : "NAME" + std::to_string(i) + ".TXT")));
    }
  }
};

TEST_F(LookupCache, ChangesBehindTheLayersBackAreSeen) {
  // Right after one of the layer's own changes, so that the kept listing is as fresh as it gets.
  createThroughLayer("C:\\OUT\\OWN.TXT");
  nextTick();
  writeHostFile("Out/late.txt", "l");
  EXPECT_EQ(map("C:\\OUT\\LATE.TXT"), hostPath("Out/late.txt"));
  EXPECT_TRUE(layerSees("C:\\out\\Late.TXT"));

  nextTick();
  ASSERT_EQ(rename(hostPath("Out/late.txt").c_str(), hostPath("Out/Moved.Txt").c_str()), 0);
  EXPECT_EQ(map("C:\\OUT\\LATE.TXT"), hostPath("Out/LATE.TXT"));
  EXPECT_EQ(map("C:\\OUT\\MOVED.TXT"), hostPath("Out/Moved.Txt"));

  nextTick();
  ASSERT_EQ(unlink(hostPath("Out/Moved.Txt").c_str()), 0);
  EXPECT_EQ(map("C:\\OUT\\MOVED.TXT"), hostPath("Out/MOVED.TXT"));
  EXPECT_FALSE(layerSees("C:\\OUT\\MOVED.TXT"));

  // A name made by another process.
  nextTick();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int descriptor = ::open((root + "/Out/kid.dat").c_str(), O_CREAT | O_WRONLY, 0644);
    _exit(descriptor >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(map("C:\\OUT\\KID.DAT"), hostPath("Out/kid.dat"));
}

TEST_F(LookupCache, AChangeBehindTheBackIsNotTakenForPartOfTheLayersNextOne) {
  // Each of these finds its names exactly, so that the folder's listing is not looked at on
  // the way; what was made behind the layer's back before it must still be seen after it.
  struct Case {
    const char* what;
    std::function<uint16_t()> change;
  };
  const Case cases[] = {
      {"delete", [] { return dos::dosDeleteFile("C:\\Out\\First.Txt"); }},
      {"rename over a file",
       [] { return dos::dosRenameFile("C:\\Out\\First.Txt", "C:\\Out\\Target"); }},
  };
  int round = 0;
  for (const Case& c : cases) {
    nextTick();
    writeHostFile("Out/First.Txt", "1");
    nextTick();
    writeHostFile("Out/Target", "t");
    EXPECT_EQ(map("C:\\OUT\\ABSENT"), hostPath("Out/ABSENT"));  // the listing is fresh
    const std::string hidden = "hidden" + std::to_string(round++);
    nextTick();
    writeHostFile("Out/" + hidden, "h");
    ASSERT_EQ(c.change(), dos::errorNone) << c.what;
    const std::string upper = asciiUpper("C:\\OUT\\" + hidden);
    EXPECT_EQ(map(upper.c_str()), hostPath("Out/" + hidden)) << c.what;
  }
}

TEST_F(LookupCache, AFolderReplacedUnderTheSameNameIsReadAfresh) {
  nextTick();
  ASSERT_EQ(rename(hostPath("Out").c_str(), hostPath("Old").c_str()), 0);
  ASSERT_EQ(mkdir(hostPath("Out").c_str(), 0755), 0);
  nextTick();
  writeHostFile("Out/absent", "now here");
  EXPECT_EQ(map("C:\\OUT\\ABSENT"), hostPath("Out/absent"));
  EXPECT_EQ(map("C:\\OUT\\FIRST.TXT"), hostPath("Out/FIRST.TXT"));
}

TEST_F(LookupCache, TheLayersOwnChangesKeepCaseInsensitiveLookupsRight) {
  createThroughLayer("C:\\OUT\\Mixed.Txt");
  EXPECT_EQ(map("C:\\OUT\\MIXED.TXT"), hostPath("Out/Mixed.Txt"));

  ASSERT_EQ(dos::dosRenameFile("C:\\OUT\\MIXED.TXT", "C:\\OUT\\Renamed.Dat"), dos::errorNone);
  EXPECT_EQ(map("C:\\OUT\\MIXED.TXT"), hostPath("Out/MIXED.TXT"));
  EXPECT_EQ(map("C:\\OUT\\RENAMED.DAT"), hostPath("Out/Renamed.Dat"));

  ASSERT_EQ(dos::dosDeleteFile("C:\\OUT\\renamed.dat"), dos::errorNone);
  EXPECT_EQ(map("C:\\OUT\\RENAMED.DAT"), hostPath("Out/RENAMED.DAT"));
  EXPECT_FALSE(hostExists("Out/Renamed.Dat"));

  ASSERT_EQ(dos::dosMakeDirectory("C:\\OUT\\SubDir"), dos::errorNone);
  EXPECT_EQ(map("C:\\OUT\\SUBDIR\\X"), hostPath("Out/SubDir/X"));

  char temporary[176];
  uint16_t handle = 0;
  ASSERT_EQ(dos::dosCreateTemporaryFile("C:\\OUT\\", temporary, &handle), dos::errorNone);
  ASSERT_EQ(dos::dosCloseFile(handle), dos::errorNone);
  std::string lower = temporary;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(layerSees(lower.c_str())) << lower;

  // Into another folder whose listing is kept too: gone from one, there in the other.
  EXPECT_EQ(map("C:\\OUT\\SUBDIR\\Y"), hostPath("Out/SubDir/Y"));
  ASSERT_EQ(dos::dosRenameFile("C:\\OUT\\first.txt", "C:\\OUT\\SUBDIR\\Went.Txt"), dos::errorNone);
  EXPECT_EQ(map("C:\\OUT\\FIRST.TXT"), hostPath("Out/FIRST.TXT"));
  EXPECT_EQ(map("C:\\OUT\\SUBDIR\\WENT.TXT"), hostPath("Out/SubDir/Went.Txt"));
}

TEST_F(LookupCache, AmongNamesThatDifferInCaseTheFirstInByteOrderStaysTheAnswer) {
  nextTick();
  writeHostFile("Out/b.txt", "lower");
  nextTick();
  writeHostFile("Out/B.TXT", "upper");
  EXPECT_EQ(map("C:\\OUT\\b.TXt"), hostPath("Out/B.TXT"));
  ASSERT_EQ(dos::dosDeleteFile("C:\\OUT\\B.TXT"), dos::errorNone);
  EXPECT_EQ(map("C:\\OUT\\b.TXt"), hostPath("Out/b.txt"));
  createThroughLayer("C:\\OUT\\B.Txt");  // truncates b.txt: the name DOS finds
  EXPECT_EQ(readHostFile("Out/b.txt"), "");
  EXPECT_FALSE(hostExists("Out/B.Txt"));
}

// A folder's listing grows through many names made by the layer and shrinks through every
// third of them deleted; each name is found as it is spelled on the host, or found missing,
// whether its host name is its DOS form or not.
TEST_F(LookupCache, AFolderOfManyNamesMadeAndDeletedThroughTheLayerIsFoundRight) {
  makeAndDeleteManyNames("OUT", "Out", 700, false);
}

TEST_F(LookupCache, ManyFoldersAtOnceAreEachFoundRight) {
  // More folders than listings are kept, visited twice, so that listings are dropped and read
  // again on the way.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 50; ++i) {
      const std::string folder = "Out/Dir" + std::to_string(i);
      if (pass == 0) {
        ASSERT_EQ(mkdir(hostPath(folder).c_str(), 0755), 0);
        nextTick();
        writeHostFile(folder + "/Name" + std::to_string(i), "x");
      }
      const std::string dosPath = "C:\\OUT\\DIR" + std::to_string(i) + "\\NAME" + std::to_string(i);
      EXPECT_EQ(map(dosPath.c_str()), hostPath(folder + "/Name" + std::to_string(i)));
    }
  }
}

TEST_F(LookupCache, DriveFoldersFollowTheirVariables) {
  ASSERT_EQ(mkdir((scratch + "/one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch + "/two").c_str(), 0755), 0);
  setenv("DOS_DRIVE_D", (scratch + "/one").c_str(), 1);
  EXPECT_EQ(map("D:\\X"), scratch + "/one/X");
  setenv("DOS_DRIVE_D", (scratch + "/two").c_str(), 1);
  EXPECT_EQ(map("D:\\X"), scratch + "/two/X");
  // A folder that is missing at first is found once it is there.
  setenv("DOS_DRIVE_E", (scratch + "/later").c_str(), 1);
  std::string host;
  EXPECT_EQ(dos::dosPathToHostPath("E:\\X", &host), dos::errorInvalidDrive);
  ASSERT_EQ(mkdir((scratch + "/later").c_str(), 0755), 0);
  EXPECT_EQ(map("E:\\X"), scratch + "/later/X");
  // A relative setting is found from the current directory of the moment.
  setenv("DOS_DRIVE_F", "Out", 1);
  EXPECT_EQ(map("F:\\X"), hostPath("Out/X"));
  ASSERT_EQ(dos::dosSetCurrentDirectory("C:\\OUT"), dos::errorNone);
  ASSERT_EQ(mkdir(hostPath("Out/Out").c_str(), 0755), 0);
  EXPECT_EQ(map("F:\\X"), hostPath("Out/Out/X"));
  unsetenv("DOS_DRIVE_D");
  unsetenv("DOS_DRIVE_E");
  unsetenv("DOS_DRIVE_F");
}

// The drives' variables are looked for where they were found last: every way the environment
// changes under that still gives the variable's value of the moment.
TEST_F(LookupCache, DriveVariablesAreReadAfreshWhateverChangesTheEnvironment) {
  ASSERT_EQ(mkdir((scratch + "/one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((scratch + "/two").c_str(), 0755), 0);
  std::string host;
  EXPECT_EQ(dos::dosPathToHostPath("Q:\\X", &host), dos::errorInvalidDrive);
  setenv("ZANTOR_TEST_BEFORE", "x", 1);                  // an entry ahead of the drive's
  setenv("DOS_DRIVE_Q", (scratch + "/one").c_str(), 1);  // added after it was missing
  setenv("ZANTOR_TEST_AFTER", "y", 1);
  EXPECT_EQ(map("Q:\\X"), scratch + "/one/X");
  unsetenv("ZANTOR_TEST_BEFORE");  // the drive's entry moves up one place
  EXPECT_EQ(map("Q:\\X"), scratch + "/one/X");
  static char replaced[PATH_MAX + 16];
  std::snprintf(replaced, sizeof replaced, "DOS_DRIVE_Q=%s/two", scratch.c_str());
  putenv(replaced);
  EXPECT_EQ(map("Q:\\X"), scratch + "/two/X");
  unsetenv("DOS_DRIVE_Q");
  EXPECT_EQ(dos::dosPathToHostPath("Q:\\X", &host), dos::errorInvalidDrive);
  setenv("DOS_DRIVE_Q", (scratch + "/one").c_str(), 1);
  EXPECT_EQ(map("Q:\\X"), scratch + "/one/X");
  unsetenv("DOS_DRIVE_Q");
  unsetenv("ZANTOR_TEST_AFTER");
}

TEST_F(LookupCache, ChangingTheCurrentDirectory) {
  nextTick();
  writeHostFile("Plain", "not a folder");
  struct Case {
    const char* path;
    uint16_t expected;
  };
  const Case cases[] = {
      {"Q:\\", dos::errorInvalidDrive},
      {"C:\\NOWHERE", dos::errorPathNotFound},
      {"C:\\PLAIN", dos::errorPathNotFound},
      {"C:\\..", dos::errorPathNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::dosSetCurrentDirectory(c.path), c.expected) << c.path;
  EXPECT_EQ(map("NAME"), hostPath("NAME"));  // failures leave it where it was

  ASSERT_EQ(dos::dosSetCurrentDirectory("out"), dos::errorNone);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), hostPath("Out"));
  EXPECT_EQ(map("FIRST.TXT"), hostPath("Out/First.Txt"));
  EXPECT_EQ(map("\\PLAIN"), hostPath("Plain"));
  ASSERT_EQ(dos::dosSetCurrentDirectory(".."), dos::errorNone);
  EXPECT_EQ(map("C:OUT"), hostPath("Out"));
}

}  // namespace

namespace {

class MissingNames : public LookupCache {};

// The kept listing answers "not there" without a look at the name itself; a name that another
// process makes afterwards, in any case, is still found by every call that looks for it.
TEST_F(MissingNames, ANameMadeByAnotherProcessAfterALookupFoundItMissingIsFound) {
  struct Case {
    const char* what;
    bool (*seen)(const char* dosPath);
  };
  const Case cases[] = {
      {"find-first", [](const char* p) { return dos::dosFindFirst(p, 7) == dos::errorNone; }},
      {"attributes",
       [](const char* p) {
         uint16_t attributes = 0;
         return dos::dosGetFileAttributes(p, &attributes) == dos::errorNone;
       }},
  };
  int round = 0;
  for (const Case& c : cases) {
    const std::string hostName = "made" + std::to_string(round++) + ".dat";
    const std::string dosPath = asciiUpper("C:\\OUT\\" + hostName);
    EXPECT_FALSE(c.seen(dosPath.c_str())) << c.what;
    createThroughLayer("C:\\OUT\\OWN.TXT");  // the layer's own change keeps the listing
    EXPECT_FALSE(c.seen(dosPath.c_str())) << c.what;
    nextTick();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int descriptor = ::open((root + "/Out/" + hostName).c_str(), O_CREAT | O_WRONLY, 0644);
      _exit(descriptor >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(c.seen(dosPath.c_str())) << c.what;
  }
}

// Renamed into a name that the listing shows missing, the file takes it; renamed into a name
// made behind the layer's back in another case, it replaces that file under its own name.
TEST_F(MissingNames, ARenameIntoANameMadeBehindTheLayersBackReplacesIt) {
  createThroughLayer("C:\\OUT\\A.TMP");
  ASSERT_EQ(dos::dosRenameFile("C:\\OUT\\A.TMP", "C:\\OUT\\NEW.TXT"), dos::errorNone);
  EXPECT_TRUE(hostExists("Out/NEW.TXT"));
  createThroughLayer("C:\\OUT\\B.TMP");
  nextTick();
  writeHostFile("Out/later.txt", "old");
  ASSERT_EQ(chmod(hostPath("Out/later.txt").c_str(), 0640), 0);
  ASSERT_EQ(dos::dosRenameFile("C:\\OUT\\B.TMP", "C:\\OUT\\LATER.TXT"), dos::errorNone);
  EXPECT_EQ(readHostFile("Out/later.txt"), "");
  EXPECT_FALSE(hostExists("Out/LATER.TXT"));
  struct stat status;
  ASSERT_EQ(stat(hostPath("Out/later.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

// The same changes by another process, told by each way the layer learns of them.
TEST_F(MissingNames, ANameMadeByAnotherProcessIsFoundHoweverTheLayerLearnsOfIt) {
  for (const ChangeWay& way : changeWays) {
    SCOPED_TRACE(way.what);
    dos::dosUseHostShortcuts(true, way.watched, way.ring);
    const std::string hostName = std::string(way.what) + ".dat";
    const std::string upper = asciiUpper(way.what);
    const std::string dosPath = "C:\\OUT\\" + upper + ".DAT";
    EXPECT_FALSE(layerSees(dosPath.c_str()));
    createThroughLayer(("C:\\OUT\\OWN" + upper + ".TXT").c_str());
    EXPECT_FALSE(layerSees(dosPath.c_str()));
    nextTick();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int descriptor = ::open((root + "/Out/" + hostName).c_str(), O_CREAT | O_WRONLY, 0644);
      _exit(descriptor >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(layerSees(dosPath.c_str()));
    // A removal behind the layer's back after its own rename is seen too.
    nextTick();
    ASSERT_EQ(unlink(hostPath("Out/" + hostName).c_str()), 0);
    EXPECT_FALSE(layerSees(dosPath.c_str()));
  }
}

// More changes behind the layer's back than the event ring has buffers for end the kernel's
// read: every one of them is still seen, and so is a change after them.
TEST_F(MissingNames, MoreChangesThanTheEventRingHoldsAreAllSeen) {
  createThroughLayer("C:\\OUT\\OWN.TXT");
  const auto makeInChild = [this](int first, int count) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = first; i < first + count; ++i) {
        const std::string name = root + "/Out/many" + std::to_string(i) + ".dat";
        if (::open(name.c_str(), O_CREAT | O_WRONLY, 0644) < 0) _exit(1);
        usleep(1000);  // one event per read of the kernel's
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
  };
  EXPECT_FALSE(layerSees("C:\\OUT\\MANY0.DAT"));
  makeInChild(0, 24);
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(layerSees(("C:\\OUT\\MANY" + std::to_string(i) + ".DAT").c_str()));
  }
  EXPECT_FALSE(layerSees("C:\\OUT\\MANY24.DAT"));
  makeInChild(24, 1);
  EXPECT_TRUE(layerSees("C:\\OUT\\MANY24.DAT"));
}

// A temporary file of 5Ah, made unnamed where the host can, is there under the name 5Ah gave
// it for every later call that names it; renamed or deleted by that name it leaves no trace of
// the name. With unnamed files off (a host without O_TMPFILE) the same holds of a named file.
class UnnamedTemporaries : public LookupCache {
 protected:
  std::string made(char* path) {
    uint16_t handle = 0;
    EXPECT_EQ(dos::dosCreateTemporaryFile("C:\\OUT\\", path, &handle), dos::errorNone);
    uint16_t written = 0;
    EXPECT_EQ(dos::dosWriteFile(handle, "abc", 3, &written), dos::errorNone);
    EXPECT_EQ(dos::dosCloseFile(handle), dos::errorNone);
    return std::string(path + 7);  // past "C:\OUT\"
  }
};

TEST_F(UnnamedTemporaries, EveryCallThatNamesItFindsIt) {
  struct Case {
    const char* what;
    bool (*finds)(const char* dosPath);
  };
  const Case cases[] = {
      {"find-first", [](const char* p) { return dos::dosFindFirst(p, 7) == dos::errorNone; }},
      {"attributes",
       [](const char* p) {
         uint16_t attributes = 0;
         return dos::dosGetFileAttributes(p, &attributes) == dos::errorNone;
       }},
      {"open",
       [](const char* p) {
         uint16_t handle = 0;
         if (dos::dosOpenFile(p, 0, &handle) != dos::errorNone) return false;
         char bytes[4] = {};
         uint16_t got = 0;
         dos::dosReadFile(handle, bytes, 4, &got);
         dos::dosCloseFile(handle);
         return got == 3 && std::string(bytes, 3) == "abc";
       }},
      {"find-first in lower case",
       [](const char* p) {
         std::string lower = p;
         for (char& ch : lower)
           ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
         return dos::dosFindFirst(lower.c_str(), 7) == dos::errorNone;
       }},
  };
  for (const bool unnamedOn : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (unnamedOn ? ", unnamed" : ", named"));
      dos::dosUseHostShortcuts(unnamedOn, true);
      char path[176];
      const std::string name = made(path);
      EXPECT_EQ(hostExists("Out/" + name), !unnamedOn);
      EXPECT_TRUE(c.finds(path));
      EXPECT_EQ(readHostFile("Out/" + name), "abc");
      ASSERT_EQ(unlink(hostPath("Out/" + name).c_str()), 0);
    }
  }
}

TEST_F(UnnamedTemporaries, RenamedOrDeletedByItsNameItLeavesOnlyWhatWasAsked) {
  for (const bool unnamedOn : {true, false}) {
    SCOPED_TRACE(unnamedOn);
    dos::dosUseHostShortcuts(unnamedOn, true);
    const std::string suffix = unnamedOn ? "U" : "N";
    char path[176];
    // Into a name that is not there.
    made(path);
    const std::string fresh = "C:\\OUT\\FRESH" + suffix + ".TXT";
    ASSERT_EQ(dos::dosRenameFile(path, fresh.c_str()), dos::errorNone);
    EXPECT_EQ(readHostFile("Out/FRESH" + suffix + ".TXT"), "abc");
    EXPECT_FALSE(hostExists("Out/" + std::string(path + 7)));
    // Over a file that is there: replaced in one step, keeping its permission bits.
    writeHostFile("Out/old" + suffix + ".txt", "old contents");
    ASSERT_EQ(chmod(hostPath("Out/old" + suffix + ".txt").c_str(), 0640), 0);
    made(path);
    const std::string old = "C:\\OUT\\OLD" + suffix + ".TXT";
    ASSERT_EQ(dos::dosRenameFile(path, old.c_str()), dos::errorNone);
    EXPECT_EQ(readHostFile("Out/old" + suffix + ".txt"), "abc");
    struct stat status;
    ASSERT_EQ(stat(hostPath("Out/old" + suffix + ".txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_FALSE(hostExists("Out/" + std::string(path + 7)));
    // Deleted: nothing at all.
    made(path);
    ASSERT_EQ(dos::dosDeleteFile(path), dos::errorNone);
    EXPECT_FALSE(hostExists("Out/" + std::string(path + 7)));
    EXPECT_NE(dos::dosFindFirst(path, 7), dos::errorNone);
  }
  for (const char* n : {"FRESHU.TXT", "FRESHN.TXT", "oldU.txt", "oldN.txt", "First.Txt"}) {
    EXPECT_TRUE(hostExists(std::string("Out/") + n)) << n;
  }
}

// Left unnamed at the end of the program (a program that neither renames nor deletes it), the
// file is there under its name, as DOS keeps it.
TEST_F(UnnamedTemporaries, AtTheProgramsEndItIsThereUnderItsName) {
  char path[176];
  const std::string name = made(path);
  dos::dosResetForTests();
  EXPECT_EQ(readHostFile("Out/" + name), "abc");
}

// The names in a host folder, sorted.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Made after the host has made another in the same folder, a temporary file is held by the
// layer until its rename, taking no host descriptor. Whatever calls it meets, it ends as a
// named temporary file does: the same names, bytes and times in the folder.
TEST_F(UnnamedTemporaries, AHeldFileEndsAsANamedOneDoes) {
  const uint16_t date = ((2021 - 1980) << 9) | (7 << 5) | 4;  // 4 July 2021, 13:45:30
  const uint16_t time = (13 << 11) | (45 << 5) | (30 / 2);
  const std::string large(40000, 'L');  // two of them pass what the layer holds
  const auto write = [](uint16_t handle, const std::string& bytes) {
    uint16_t written = 0;
    EXPECT_EQ(
        dos::dosWriteFile(handle, bytes.data(), static_cast<uint16_t>(bytes.size()), &written),
        dos::errorNone);
    EXPECT_EQ(written, bytes.size());
  };
  const auto renameToNew = [](const char* path) {
    EXPECT_EQ(dos::dosRenameFile(path, "C:\\OUT\\NEW.TXT"), dos::errorNone);
  };
  struct Case {
    const char* what;
    std::function<void(uint16_t handle, const char* path)> calls;
  };
  const Case cases[] = {
      {"written, dated, closed, renamed",
       [&](uint16_t h, const char* p) {
         write(h, "abc");
         write(h, "def");
         dos::dosSetFileDateTime(h, date, time);
         dos::dosCloseFile(h);
         renameToNew(p);
       }},
      {"written after its date",
       [&](uint16_t h, const char* p) {
         dos::dosSetFileDateTime(h, date, time);
         write(h, "abc");
         dos::dosCloseFile(h);
         renameToNew(p);
       }},
      {"empty",
       [&](uint16_t h, const char* p) {
         dos::dosCloseFile(h);
         renameToNew(p);
       }},
      {"read back and rewritten",
       [&](uint16_t h, const char* p) {
         write(h, "abcdef");
         uint32_t position = 0;
         EXPECT_EQ(dos::dosMoveFilePointer(h, 1, -2, &position), dos::errorNone);
         EXPECT_EQ(position, 4u);
         char got[8] = {};
         uint16_t count = 0;
         EXPECT_EQ(dos::dosReadFile(h, got, sizeof got, &count), dos::errorNone);
         EXPECT_EQ(std::string(got, count), "ef");
         EXPECT_EQ(dos::dosMoveFilePointer(h, 0, 1, &position), dos::errorNone);
         EXPECT_EQ(dos::dosReadFile(h, got, sizeof got, &count), dos::errorNone);
         EXPECT_EQ(std::string(got, count), "bcdef");
         EXPECT_EQ(dos::dosMoveFilePointer(h, 0, 2, &position), dos::errorNone);
         write(h, "X");
         dos::dosSetFileDateTime(h, date, time);
         dos::dosCloseFile(h);
         renameToNew(p);
       }},
      {"larger than held",
       [&](uint16_t h, const char* p) {
         write(h, large);
         write(h, large);
         dos::dosSetFileDateTime(h, date, time);
         dos::dosCloseFile(h);
         renameToNew(p);
       }},
      {"renamed while open, then written",
       [&](uint16_t h, const char* p) {
         write(h, "abc");
         renameToNew(p);
         write(h, "def");
         dos::dosCloseFile(h);
       }},
      {"renamed over a file",
       [&](uint16_t h, const char* p) {
         writeHostFile("Out/new.txt", "old");
         write(h, "abc");
         dos::dosSetFileDateTime(h, date, time);
         dos::dosCloseFile(h);
         renameToNew(p);
       }},
      {"deleted",
       [&](uint16_t h, const char* p) {
         write(h, "abc");
         dos::dosCloseFile(h);
         EXPECT_EQ(dos::dosDeleteFile(p), dos::errorNone);
       }},
      {"found by its name",
       [&](uint16_t h, const char* p) {
         write(h, "abc");
         dos::dosSetFileDateTime(h, date, time);
         dos::dosCloseFile(h);
         EXPECT_EQ(dos::dosFindFirst(p, 7), dos::errorNone);
       }},
      {"left at the program's end",
       [&](uint16_t h, const char*) {
         write(h, "abc");
         dos::dosSetFileDateTime(h, date, time);
         dos::dosCloseFile(h);
         dos::dosResetForTests();
       }},
  };
  // The folder after the calls: each name (a temporary one as "ZT"), its bytes and whether its
  // time is the date set.
  time_t dated = 0;
  {
    struct tm local {};
    local.tm_year = 121, local.tm_mon = 6, local.tm_mday = 4, local.tm_hour = 13;
    local.tm_min = 45, local.tm_sec = 30, local.tm_isdst = -1;
    dated = mktime(&local);
  }
  const auto folder = [&] {
    std::string seen;
    for (const std::string& name : namesIn(hostPath("Out"))) {
      struct stat status;
      stat(hostPath("Out/" + name).c_str(), &status);
      seen += (name.compare(0, 2, "ZT") == 0 ? std::string("ZT") : name) + "=" +
              readHostFile("Out/" + name).substr(0, 12) + "/" +
              std::to_string(readHostFile("Out/" + name).size()) +
              (status.st_mtime == dated ? " dated" : "") + "; ";
    }
    return seen;
  };
  const auto openDescriptors = [] {
    int count = 0;
    for (const std::string& name : namesIn("/proc/self/fd")) count += name.empty() ? 0 : 1;
    return count;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string outcomes[2];
    for (const bool held : {true, false}) {
      dos::dosUseHostShortcuts(held, true);
      char path[176];
      made(path);  // the host makes one here
      dos::dosDeleteFile(path);
      uint16_t handle = 0;
      const int before = openDescriptors();
      ASSERT_EQ(dos::dosCreateTemporaryFile("C:\\OUT\\", path, &handle), dos::errorNone);
      if (held) {
        EXPECT_EQ(openDescriptors(), before);
      }
      c.calls(handle, path);
      outcomes[held ? 0 : 1] = folder();
      dos::dosResetForTests();
      for (const std::string& name : namesIn(hostPath("Out"))) {
        if (name != "First.Txt") unlink(hostPath("Out/" + name).c_str());
      }
    }
    EXPECT_EQ(outcomes[0], outcomes[1]);
  }
}

}  // namespace

namespace {

// Folders of more names than the kept listings may hold (the limit lowered to 20 here), which
// are looked up through the filter of their names' DOS forms.
class LargeFolders : public LookupCache {
 protected:
  void SetUp() override {
    LookupCache::SetUp();
    dos::dosLimitListedNames(20);
    for (int i = 0; i < 30; ++i) writeHostFile("Out/many" + std::to_string(i) + ".dat", "");
  }
  void TearDown() override {
    dos::dosLimitListedNames(0);
    LookupCache::TearDown();
  }
};

// What the filter says missing is missing, however the layer learns of changes: names that
// are there in another case, names the layer made and deleted, and names another process made
// (in either case) or removed.
TEST_F(LargeFolders, EveryNameIsFoundOrMissingRightHoweverTheLayerLearnsOfChanges) {
  for (const ChangeWay& way : changeWays) {
    SCOPED_TRACE(way.what);
    dos::dosUseHostShortcuts(true, way.watched, way.ring);
    const std::string upper = asciiUpper(way.what);
    const std::string madePath = "C:\\OUT\\" + upper + ".DAT";
    const std::string mixedPath = "c:\\out\\mixed" + std::string(way.what) + ".dat";
    const std::string ownPath = "C:\\OUT\\OWN" + upper + ".TXT";
    EXPECT_FALSE(layerSees(madePath.c_str()));
    EXPECT_EQ(map("C:\\OUT\\MANY7.DAT"), hostPath("Out/many7.dat"));
    EXPECT_FALSE(layerSees(ownPath.c_str()));
    createThroughLayer(ownPath.c_str());
    EXPECT_TRUE(layerSees(ownPath.c_str()));
    EXPECT_EQ(map(("c:\\out\\own" + std::string(way.what) + ".txt").c_str()),
              hostPath("Out/OWN" + upper + ".TXT"));
    ASSERT_EQ(dos::dosDeleteFile(ownPath.c_str()), dos::errorNone);
    EXPECT_FALSE(layerSees(ownPath.c_str()));
    EXPECT_FALSE(layerSees(mixedPath.c_str()));
    nextTick();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string folder = root + "/Out/";
      const int made = ::open((folder + way.what + ".dat").c_str(), O_CREAT | O_WRONLY, 0644);
      const int mixed =
          ::open((folder + "MIXED" + upper + ".Dat").c_str(), O_CREAT | O_WRONLY, 0644);
      _exit(made >= 0 && mixed >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(layerSees(madePath.c_str()));
    EXPECT_EQ(map(madePath.c_str()), hostPath("Out/" + std::string(way.what) + ".dat"));
    EXPECT_EQ(map(mixedPath.c_str()), hostPath("Out/MIXED" + upper + ".Dat"));
    nextTick();
    ASSERT_EQ(unlink(hostPath("Out/" + std::string(way.what) + ".dat").c_str()), 0);
    EXPECT_FALSE(layerSees(madePath.c_str()));
  }
}

// A folder that grows past the limit through the layer's own names goes from a kept listing
// to a filter; each name is still found as spelled on the host, or found missing.
TEST_F(LargeFolders, AFolderGrowingPastTheLimitThroughTheLayerIsFoundRight) {
  ASSERT_EQ(mkdir(hostPath("Grow").c_str(), 0755), 0);
  makeAndDeleteManyNames("GROW", "Grow", 60, true);
}

}  // namespace
