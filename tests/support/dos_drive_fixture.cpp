/*
 * Gives each test a drive C of its own and a freshly reset DOS layer. SetUp creates the folder,
 * moves the process into it and settles the DOS_ variables before it resets and starts the layer;
 * TearDown detaches the hooks, returns to the old directory and only then releases the folder.
 * Environment and current directory belong to the whole process, so two such tests cannot run at
 * the same time in one process.
 */
#include "dos_drive_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "dos.h"
#include "dos_embedding.h"

namespace dosTest {

void DriveFixture::SetUp() {
  scratchFolder_ = std::make_unique<testSupport::ScratchFolder>("dostest");
  scratch = scratchFolder_->path();
  root = scratch + "/c";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  previousDirectory = cwd;
  ASSERT_EQ(chdir(root.c_str()), 0);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string name = std::string("DOS_DRIVE_") + letter;
    unsetenv(name.c_str());
  }
  setenv("DOS_DRIVE_C", root.c_str(), 1);
  unsetenv("DOS_MEMORY");
  unsetenv("DOS_VERSION");
  unsetenv("DOS_FAULTS");
  dos::dosResetForTests();
  startProgram();
}

void DriveFixture::TearDown() {
  dos::dosResetForTests();
  dos::dosSetConsoleSink(nullptr, nullptr);
  dos::dosSetKeySource(nullptr, nullptr);
  dos::dosSetTerminateHook(nullptr);
  // Empty when SetUp failed before it knew the directory; googletest calls TearDown even then.
  if (!previousDirectory.empty()) {
    EXPECT_EQ(chdir(previousDirectory.c_str()), 0);
  }
  scratchFolder_.reset();
}

void DriveFixture::startProgram(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "TESTPROG");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  dos::dosStartProgram(static_cast<int>(arguments.size()), argv.data());
}

void DriveFixture::writeHostFile(const std::string& relative, const std::string& content,
                                 unsigned mode) {
  const std::string path = hostPath(relative);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << path;
    out << content;
  }
  // The stream is closed by now, so the content is written out. chmod sets the exact mode, which
  // the umask would otherwise narrow.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

std::string DriveFixture::readHostFile(const std::string& relative) const {
  std::ifstream in(hostPath(relative), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool DriveFixture::hostExists(const std::string& relative) const {
  struct stat status;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return lstat(hostPath(relative).c_str(), &status) == 0;
}

}  // namespace dosTest
