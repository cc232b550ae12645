// The process: start-up (prefix, command tail, environment block, arena), version, terminate.
#include "process.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos.h"
#include "dos_host.h"
#include "dos_embedding.h"
#include "drives.h"

extern char** environ;

namespace dos {
namespace {

constexpr uint16_t defaultVersion = 5;  // 5.00: AL = 5, AH = 0
constexpr uint32_t defaultMemoryKilobytes = 640;
constexpr size_t environmentStringsLimit = 32 * 1024 - 1;  // DOS keeps the block within 32 KB
constexpr size_t prefixTailLimit = 126;

struct ProcessState {
  std::string commandTail = "\r";
  uint16_t version = defaultVersion;
  TerminateHook terminateHook = nullptr;
  bool flushAtExitRegistered = false;
};

ProcessState process;

void flushAtExit() { dosFlushConsole(); }

uint32_t memoryKilobytes() {
  const char* value = getenv("DOS_MEMORY");
  if (value == nullptr || value[0] == '\0') return defaultMemoryKilobytes;
  char* end = nullptr;
  const unsigned long kilobytes = strtoul(value, &end, 10);
  if (*end != '\0' || kilobytes == 0) return defaultMemoryKilobytes;
  return kilobytes > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(kilobytes);
}

// DOS_VERSION "MAJOR.MINOR": "5.00" is 5 and 0, "3.30" is 3 and 30.
uint16_t versionFromEnvironment() {
  const char* value = getenv("DOS_VERSION");
  if (value == nullptr || value[0] == '\0') return defaultVersion;
  char* end = nullptr;
  const unsigned long major = strtoul(value, &end, 10);
  if (end == value || major > 255) return defaultVersion;
  unsigned long minor = 0;
  if (*end == '.') {
    const char* minorText = end + 1;
    minor = strtoul(minorText, &end, 10);
    if (end == minorText || minor > 255) return defaultVersion;
  }
  if (*end != '\0') return defaultVersion;
  return static_cast<uint16_t>(major | (minor << 8));
}

std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < path.size()) {
    const size_t end = path.find('/', at);
    const size_t stop = end == std::string::npos ? path.size() : end;
    if (stop > at) parts.push_back(path.substr(at, stop - at));
    at = stop + 1;
  }
  return parts;
}

// The program's own path as DOS would store it: a drive path when a mapped drive holds the
// program file, else a path relative to the current directory (which opens through this layer
// just the same).
std::string ownProgramPath() {
  char executable[PATH_MAX];
  if (realpath("/proc/self/exe", executable) == nullptr) return {};
  std::string dosPath;
  if (hostPathToDosPath(executable, &dosPath)) return dosPath;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return {};
  const std::vector<std::string> from = pathComponents(cwd);
  const std::vector<std::string> to = pathComponents(executable);
  size_t common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  std::string relative;
  for (size_t i = common; i < from.size(); ++i) relative += "..\\";
  for (size_t i = common; i < to.size(); ++i) {
    relative += utf8ToDosBytes(to[i]);
    if (i + 1 < to.size()) relative += '\\';
  }
  return relative;
}

// Environment strings (those that fit), an empty string, the count word 1, the program's path.
// With no strings at all the block begins with two NULs, so a search for the first two NULs
// in a row still finds the count behind them.
std::string environmentBlock() {
  std::string block;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const size_t length = std::strlen(*entry);
    if (length == 0) continue;
    if (block.size() + length + 1 > environmentStringsLimit) continue;
    block.append(*entry, length + 1);
  }
  if (block.empty()) block += '\0';
  block += '\0';
  block += '\x01';
  block += '\0';
  block += ownProgramPath();
  block += '\0';
  return block;
}

void put16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::string commandTailFromArguments(const std::vector<std::string>& arguments) {
  std::string tail;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail += ' ';
    tail += utf8ToDosBytes(arguments[i]);
  }
  return tail;
}

std::vector<std::string> argumentsFromCommandTail(const std::string& tail) {
  std::vector<std::string> arguments;
  std::string word;
  for (const char c : tail) {
    if (c == '\r') break;
    if (c == ' ') {
      if (!word.empty()) arguments.push_back(dosBytesToUtf8(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) arguments.push_back(dosBytesToUtf8(word));
  return arguments;
}

// Start-up, as DOS's loader does it: the arena with the program's block owning all of it, the
// prefix at that block's start (command tail at 0x80, environment segment at 0x2C), the
// environment block, the version. A size limit on files acts as a full disk (SIGXFSZ ignored),
// and output to a pipe nobody reads any more is discarded as DOS output to nowhere is (SIGPIPE
// ignored), instead of ending the program in the middle of a file.
// Calling it again starts the program afresh (open files are closed).
void dosStartProgram(int argc, char** argv) {
  if (!process.flushAtExitRegistered) {
    atexit(flushAtExit);
    process.flushAtExitRegistered = true;
  }
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  detail::resetPathCache();
  detail::resetFiles();
  detail::resetConsole();
  detail::setUpMemory(memoryKilobytes());

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const std::string tail = commandTailFromArguments(arguments);
  process.commandTail = tail + '\r';

  const uint16_t prefixSegment = detail::programSegment();
  uint8_t* prefix = dosSegmentAddress(prefixSegment);
  prefix[0] = 0xCD;  // INT 20h, as every prefix begins
  prefix[1] = 0x20;
  put16(prefix + 0x2C, detail::environmentSegment());
  const size_t kept = tail.size() < prefixTailLimit ? tail.size() : prefixTailLimit;
  prefix[0x80] = static_cast<uint8_t>(kept);
  std::memcpy(prefix + 0x81, tail.data(), kept);
  prefix[0x81 + kept] = '\r';

  detail::setEnvironmentBlock(environmentBlock());
  process.version = versionFromEnvironment();
  detail::setDefaultTransferArea(prefix + 0x80);
  detail::restartFaultCounts();
  detail::addFaultsFromEnvironment();
}

const char* dosCommandTail() { return process.commandTail.c_str(); }

// Function 30h.
uint16_t dosGetVersion() { return process.version; }

// Function 62h.
uint16_t dosGetProgramSegmentPrefix() { return detail::programSegment(); }

// Function 4Ch: the console is written out and the process ends (or the test's hook runs).
void dosTerminate(uint8_t returnCode) {
  dosFlushConsole();
  if (process.terminateHook != nullptr) process.terminateHook(returnCode);
  std::exit(returnCode);
}

void dosSetTerminateHook(TerminateHook hook) { process.terminateHook = hook; }

void dosResetForTests() {
  detail::resetPathCache();
  detail::resetFiles();
  detail::resetConsole();
  detail::resetMemory();
#ifdef ZANTOR_DOS_FAULTS
  dosClearFaults();
#endif
  process.commandTail.assign(1, '\r');
  process.version = defaultVersion;
}

}  // namespace dos
