// A fresh folder under /tmp for one test, removed with everything in it at the end: every test
// that needs host files of its own (drive folders, disks, images) starts from one of these.
#pragma once

#include <filesystem>
#include <string>

namespace testSupport {

class ScratchFolder {
 public:
  // The folder's name starts with prefix; throws std::runtime_error when it cannot be made.
  explicit ScratchFolder(const std::string& prefix = "zantor-test");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder's real path (no symbolic link on the way), as the programs under test see it.
  const std::string& path() const { return folder_; }
  std::filesystem::path operator/(const std::string& relative) const {
    return std::filesystem::path(folder_) / relative;
  }

 private:
  std::string folder_;
};

// Removes a folder and everything below it, read-only files and folders included; symbolic
// links are removed, never followed.
void removeTree(const std::string& path);

}  // namespace testSupport
