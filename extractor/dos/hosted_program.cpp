// A DOS program that a host interpreter runs through this program: doscmd starts the extractor
// on behalf of a DOS self-extracting program and names it in ZANTOR_DOS_PROGRAM as
// "ARCHIVESTART:HOSTPATH", or "ARCHIVESTART:X:\\DOSPATH" for one on an image drive. The program's
// own file is then that DOS program, and its archive begins at ARCHIVESTART, whatever the
// program's own field block says.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos.h"
#include "dos_host.h"

namespace dos {
namespace {

struct HostedProgram {
  uint32_t archiveStart = 0;  // 0: no DOS program; the program is its own file
  std::string hostPath;
  std::string dosPath;  // a DOS program on an image drive has no host path, only this
};

bool isDrivePath(const char* path) {
  const char letter = static_cast<char>(path[0] & ~0x20);
  return letter >= 'A' && letter <= 'Z' && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

HostedProgram hosted;

}  // namespace

namespace detail {

void readHostedProgram() {
  hosted = {};
  const char* value = getenv(hostedProgramVariable);
  if (value == nullptr) return;
  char* end = nullptr;
  const unsigned long start = std::strtoul(value, &end, 10);
  if (end == value || *end != ':' || end[1] == '\0' || start == 0 || start > 0xFFFFFFFFul) return;
  if (isDrivePath(end + 1)) {
    hosted.archiveStart = static_cast<uint32_t>(start);
    hosted.dosPath = end + 1;
    return;
  }
  char resolved[PATH_MAX];
  if (realpath(end + 1, resolved) == nullptr) return;
  hosted.archiveStart = static_cast<uint32_t>(start);
  hosted.hostPath = resolved;
}

bool hostedProgramDosPath(std::string* dosPath) {
  if (hosted.archiveStart == 0 || hosted.dosPath.empty()) return false;
  *dosPath = hosted.dosPath;
  return true;
}

bool hostedProgramPath(std::string* hostPath) {
  if (hosted.archiveStart == 0 || hosted.hostPath.empty()) return false;
  *hostPath = hosted.hostPath;
  return true;
}

}  // namespace detail

uint32_t dosHostedArchiveStart() { return hosted.archiveStart; }

}  // namespace dos
