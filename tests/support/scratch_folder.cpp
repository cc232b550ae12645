#include "scratch_folder.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testSupport {

namespace fs = std::filesystem;

namespace {

// A folder a test made read-only (or unreadable) must still be emptied: each folder is made
// writable and searchable before what is in it is looked at.
void makeRemovable(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return;
  ::chmod(path.c_str(), 0700);
  std::error_code error;
  for (fs::directory_iterator entry(path, error), end; !error && entry != end;
       entry.increment(error)) {
    makeRemovable(entry->path());
  }
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
  char resolved[PATH_MAX];
  if (::realpath(pattern.c_str(), resolved) == nullptr) {
    removeTree(pattern);
    throw std::runtime_error("realpath failed: " + pattern);
  }
  folder_ = resolved;
}

ScratchFolder::~ScratchFolder() { removeTree(folder_); }

void removeTree(const std::string& path) {
  makeRemovable(path);
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace testSupport
