// BR.EXE, standing in for the game: a title screen that shows the installation worked. It
// lists the sound effects with their lengths and checks every file named in the manifest
// BR.LST against its size and CRC-32. It looks in the current directory (where "CD\GAME" puts
// the player), and beside its own program file when the manifest is not there.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game_files.h"

namespace {

namespace fs = std::filesystem;
using brontelworth::ManifestEntry;

bool readFile(const fs::path& path, std::string* contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  contents->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The file of this name in the folder, found without regard to case as DOS finds names.
fs::path findFile(const fs::path& folder, const std::string& name) {
  if (fs::exists(folder / name)) return folder / name;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (upperCase(entry.path().filename().string()) == upperCase(name)) return entry.path();
  }
  return {};
}

fs::path gameFolder() {
  const fs::path here = fs::current_path();
  if (!findFile(here, brontelworth::manifestName).empty()) return here;
  std::error_code error;
  const fs::path own = fs::read_symlink("/proc/self/exe", error).parent_path();
  if (!error && !findFile(own, brontelworth::manifestName).empty()) return own;
  return here;
}

void titleScreen() {
  std::puts("");
  std::puts("    +--------------------------------------------+");
  std::puts("    |      B  R  O  N  T  E  L  W  O  R  T  H    |");
  std::puts("    |                 v1.6 (s)                   |");
  std::puts("    +--------------------------------------------+");
  std::puts("");
}

}  // namespace

int main() {
  const fs::path folder = gameFolder();
  titleScreen();

  std::string manifestText;
  const fs::path manifestPath = findFile(folder, brontelworth::manifestName);
  if (manifestPath.empty() || !readFile(manifestPath, &manifestText)) {
    std::printf("  %s is missing in %s: the game is not installed there.\n",
                brontelworth::manifestName, folder.c_str());
    return 1;
  }
  const std::vector<ManifestEntry> entries = brontelworth::parseManifest(manifestText);

  std::puts("  Sound effects");
  int sounds = 0;
  for (const ManifestEntry& entry : entries) {
    if (entry.name.size() < 4 || entry.name.substr(entry.name.size() - 4) != ".SND") continue;
    ++sounds;
    std::printf("    %-12s %7u bytes  %5.2f s\n", entry.name.c_str(), entry.size,
                static_cast<double>(entry.size) / brontelworth::soundRate);
  }
  std::printf("\n  Checking the %zu files of the game in %s\n", entries.size(), folder.c_str());

  int faults = 0;
  for (const ManifestEntry& entry : entries) {
    std::string contents;
    const fs::path path = findFile(folder, entry.name);
    if (path.empty() || !readFile(path, &contents)) {
      std::printf("    %-12s missing\n", entry.name.c_str());
      ++faults;
      continue;
    }
    const uint32_t crc =
        brontelworth::crc32(reinterpret_cast<const uint8_t*>(contents.data()), contents.size());
    if (contents.size() != entry.size || crc != entry.crc) {
      std::printf("    %-12s damaged (%zu bytes, CRC %08X; wanted %u bytes, CRC %08X)\n",
                  entry.name.c_str(), contents.size(), crc, entry.size, entry.crc);
      ++faults;
    }
  }
  if (faults > 0) {
    std::printf("\n  %d of %zu files are missing or damaged: install the game again.\n", faults,
                entries.size());
    return 1;
  }
  std::printf("    all %zu files are in place, %d of them sound effects.\n\n", entries.size(),
              sounds);
  std::puts("  Brontelworth is installed and ready to play.");
  return 0;
}
