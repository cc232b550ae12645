#include "drives.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "codepage437.h"
#include "dos.h"

namespace dos {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char32_t foldAscii(char32_t c) { return (c >= U'a' && c <= U'z') ? c - 32 : c; }

std::string realPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

std::string currentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

// True when path is folder itself or lies below it (both real, absolute paths).
bool liesInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// The components of an absolute host path below folder (which holds it).
std::vector<std::string> componentsBelow(const std::string& path, const std::string& folder) {
  std::vector<std::string> parts;
  size_t at = folder == "/" ? 0 : folder.size();
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    const size_t end = path.find('/', at);
    const size_t stop = end == std::string::npos ? path.size() : end;
    if (stop > at) parts.push_back(path.substr(at, stop - at));
    at = stop;
  }
  return parts;
}

// The innermost mapped drive whose folder holds path: its letter and folder.
bool driveHolding(const std::string& path, char* letter, std::string* folder) {
  bool found = false;
  for (char d = 'A'; d <= 'Z'; ++d) {
    const std::string candidate = driveFolder(d);
    if (candidate.empty() || !liesInside(path, candidate)) continue;
    if (!found || candidate.size() > folder->size()) {
      *letter = d;
      *folder = candidate;
      found = true;
    }
  }
  return found;
}

std::string joinHost(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& part : parts) {
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

// The host name under which DOS finds the component in directory: the exact name when it
// exists, else the first case-insensitive match in byte order, else the name as written.
std::string findEntry(const std::string& directory, const std::string& dosName) {
  const std::string written = dosBytesToUtf8(dosName);
  struct stat status;
  if (lstat(joinHost(directory, {written}).c_str(), &status) == 0) return written;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return written;
  std::string best;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (dosNameMatches(dosName, name) && (best.empty() || name < best)) best = name;
  }
  closedir(listing);
  return best.empty() ? written : best;
}

}  // namespace

std::string driveFolder(char letter) {
  if (!isDriveLetter(letter)) return {};
  char name[] = "DOS_DRIVE_X";
  name[10] = static_cast<char>(letter & ~0x20);
  const char* value = getenv(name);
  if (value == nullptr || value[0] == '\0') return {};
  return realPathOf(value);
}

std::string dosBytesToUtf8(const std::string& dosBytes) {
  std::string out;
  out.reserve(dosBytes.size());
  char encoded[4];
  for (const char c : dosBytes) {
    const size_t length = cp437::toUtf8(static_cast<uint8_t>(c), encoded);
    out.append(encoded, length);
  }
  return out;
}

std::string utf8ToDosBytes(const std::string& utf8) {
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    size_t used = 1;
    const char32_t c = cp437::decodeUtf8(utf8.data() + at, utf8.size() - at, &used);
    const int byte = (c == 0xFFFD && used == 1) ? -1 : cp437::fromUnicode(c);
    if (byte >= 0) {
      out += static_cast<char>(byte);
    } else {
      out.append(utf8, at, used);
    }
    at += used;
  }
  return out;
}

bool dosNameMatches(const std::string& dosName, const std::string& hostName) {
  size_t at = 0;
  for (const char c : dosName) {
    if (at >= hostName.size()) return false;
    size_t used = 1;
    const char32_t hostChar = cp437::decodeUtf8(hostName.data() + at, hostName.size() - at, &used);
    if (foldAscii(cp437::toUnicode(static_cast<uint8_t>(c))) != foldAscii(hostChar)) return false;
    at += used;
  }
  return at == hostName.size();
}

uint16_t dosPathToHostPath(const char* dosPath, std::string* hostPath) {
  const char* p = dosPath;
  const std::string cwd = currentDirectory();
  std::string root;
  std::vector<std::string> parts;
  bool rootIsDrive = true;  // ".." stops at a drive's root, not at the host's
  if (isDriveLetter(p[0]) && p[1] == ':') {
    root = driveFolder(p[0]);
    if (root.empty()) return errorInvalidDrive;
    p += 2;
    if (!isSeparator(*p) && liesInside(cwd, root)) parts = componentsBelow(cwd, root);
  } else if (isSeparator(*p)) {
    char letter;
    if (!driveHolding(cwd, &letter, &root)) {
      root = "/";
      rootIsDrive = false;
    }
  } else {
    root = "/";
    rootIsDrive = false;
    parts = componentsBelow(cwd, root);
  }

  while (*p != '\0') {
    while (isSeparator(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !isSeparator(*p)) ++p;
    const std::string component(start, static_cast<size_t>(p - start));
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      } else if (rootIsDrive) {
        return errorPathNotFound;
      }
      continue;
    }
    parts.push_back(findEntry(joinHost(root, parts), component));
  }
  *hostPath = joinHost(root, parts);
  return errorNone;
}

bool hostPathToDosPath(const std::string& hostPath, std::string* dosPath) {
  std::string real = realPathOf(hostPath);
  if (real.empty()) {
    // A name that does not exist yet: its folder's real path with the name behind it.
    const size_t slash = hostPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : hostPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
    real = realPathOf(folder.empty() ? "/" : folder);
    if (real.empty() || name.empty() || name == "." || name == "..") return false;
    real = joinHost(real, {name});
  }
  char letter;
  std::string folder;
  if (!driveHolding(real, &letter, &folder)) return false;
  std::string path;
  path += letter;
  path += ":\\";
  const std::vector<std::string> parts = componentsBelow(real, folder);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) path += '\\';
    path += utf8ToDosBytes(parts[i]);
  }
  *dosPath = path;
  return true;
}

}  // namespace dos
