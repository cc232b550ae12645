// mkfloppy: a 1.44 MB floppy image holding the given host files in its root directory, for the
// sample disk images. Each file keeps its name in DOS's upper case and is dated by its
// modification time, or by that of the file --dated-as names, so that the images come out the
// same on every build although the disk files behind them are made anew.
//
//   mkfloppy [--dated-as FILE] OUTPUT LABEL HOSTFILE...
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dos_names.h"
#include "dos_time.h"
#include "floppy_image.h"
#include "member_packing.h"
#include "temporary_files.h"

namespace {

bool modificationTime(const std::string& path, std::time_t* when) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return false;
  *when = status.st_mtime;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  temporaryFiles::guardAgainstSignals();
  std::vector<std::string> words(argv + 1, argv + argc);
  std::string datedAs;
  if (words.size() >= 2 && words[0] == "--dated-as") {
    datedAs = words[1];
    words.erase(words.begin(), words.begin() + 2);
  }
  if (words.size() < 3) {
    std::fputs("Usage: mkfloppy [--dated-as FILE] OUTPUT LABEL HOSTFILE...\n", stderr);
    return 2;
  }
  std::time_t fixedTime = 0;
  if (!datedAs.empty() && !modificationTime(datedAs, &fixedTime)) {
    std::fprintf(stderr, "mkfloppy: cannot read %s: %s\n", datedAs.c_str(), std::strerror(errno));
    return 2;
  }
  std::vector<floppy::RootFile> files;
  for (size_t i = 2; i < words.size(); ++i) {
    const std::string& path = words[i];
    floppy::RootFile file;
    std::time_t when = fixedTime;
    std::ifstream in(path, std::ios::binary);
    if (!in || (datedAs.empty() && !modificationTime(path, &when))) {
      std::fprintf(stderr, "mkfloppy: cannot read %s\n", path.c_str());
      return 2;
    }
    file.contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!dosNames::upperCaseName(std::filesystem::path(path).filename().string(), &file.name)) {
      std::fprintf(stderr, "mkfloppy: %s has no DOS name\n", path.c_str());
      return 2;
    }
    dos::packDosDateTime(when, &file.date, &file.time);
    files.push_back(std::move(file));
  }
  archive::Bytes image;
  std::string why;
  if (!floppy::buildImage(words[1], files, &image, &why)) {
    std::fprintf(stderr, "mkfloppy: %s: %s\n", words[0].c_str(), why.c_str());
    return 2;
  }
  return packing::writeThroughTemporary(words[0], image, 0644) ? 0 : 2;
}
