// The DOS layer's tests: a scratch folder whose c/ is drive C and the current directory, and the
// DOS layer started afresh for each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace dosTest {

class DriveFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the DOS layer as a program with these arguments would be started.
  void startProgram(std::vector<std::string> arguments = {});

  std::string hostPath(const std::string& relative) const { return root + "/" + relative; }
  void writeHostFile(const std::string& relative, const std::string& content, unsigned mode = 0644);
  std::string readHostFile(const std::string& relative) const;
  bool hostExists(const std::string& relative) const;

  std::string root;     // the real path of drive C's folder
  std::string scratch;  // the folder that holds it (and other drives' folders)
  std::string previousDirectory;

 private:
  std::unique_ptr<testSupport::ScratchFolder> scratchFolder_;
};

}  // namespace dosTest
