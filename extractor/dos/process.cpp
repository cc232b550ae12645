// The process: start-up (prefix, command tail, environment block, arena), version, terminate.
#include "process.h"

#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codepage437.h"
#include "dos.h"
#include "dos_host.h"
#include "dos_embedding.h"
#include "drives.h"

namespace dos {
namespace {

constexpr uint16_t defaultVersion = 5;  // 5.00: AL = 5, AH = 0
constexpr uint32_t defaultMemoryKilobytes = 640;
constexpr uint32_t largestMemoryKilobytes = 956;
constexpr size_t environmentStringsLimit = 32 * 1024 - 1;  // DOS keeps the block within 32 KB
constexpr size_t prefixTailLimit = 126;

struct ProcessState {
  std::string commandTail = "\r";
  std::string unspellableArgument;  // the first host argument code page 437 cannot spell
  bool hasUnspellableArgument = false;
  uint16_t version = defaultVersion;
  TerminateHook terminateHook = nullptr;
  bool flushAtExitRegistered = false;
};

ProcessState process;

void flushAtExit() { dosFlushConsole(); }

// A setting's value with the blanks around it removed; empty when the variable is unset.
std::string settingValue(const char* name) {
  const char* value = getenv(name);
  if (value == nullptr) return {};
  std::string text = value;
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// DOS_MEMORY: a whole number of KB from 1 to 956 (the most this arena holds); 0 for a mistake.
uint32_t memoryKilobytes(const std::string& value) {
  if (value.empty()) return defaultMemoryKilobytes;
  if (!allDigits(value) || value.size() > 4) return 0;
  const unsigned long kilobytes = std::strtoul(value.c_str(), nullptr, 10);
  return kilobytes >= 1 && kilobytes <= largestMemoryKilobytes ? static_cast<uint32_t>(kilobytes)
                                                               : 0;
}

// DOS_VERSION "MAJOR.MINOR" from 2.00 to 9.99: "5.00" is AL 5 and AH 0, "3.30" is 3 and 30.
// 0 for a mistake.
uint16_t versionFromSetting(const std::string& value) {
  if (value.empty()) return defaultVersion;
  if (value.size() != 4 || value[1] != '.' || value[0] < '2' || value[0] > '9' ||
      !allDigits(value.substr(2))) {
    return 0;
  }
  const unsigned major = static_cast<unsigned>(value[0] - '0');
  const unsigned minor = static_cast<unsigned>((value[2] - '0') * 10 + (value[3] - '0'));
  return static_cast<uint16_t>(major | (minor << 8));
}

// A mistaken setting ends the program before it does anything: one line on standard error.
void refuseSetting(const char* name, const char* accepted) {
  const std::string line =
      std::string(name) + "=\"" + getenv(name) + "\" is not " + accepted + "\n";
  const ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
  dosTerminate(2);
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
// program file, else a path relative to the current directory. Names DOS cannot spell show "?"
// there; either way the path opens the program's own host file (see setOwnProgramPath).
std::string ownProgramPath() {
  char executable[PATH_MAX];
  std::string hostedPath;
  if (detail::hostedProgramDosPath(&hostedPath)) {
    detail::setOwnProgramPath({}, {});
    return hostedPath;
  }
  if (detail::hostedProgramPath(&hostedPath) && hostedPath.size() < sizeof executable) {
    std::strcpy(executable, hostedPath.c_str());
  } else if (realpath("/proc/self/exe", executable) == nullptr) {
    return {};
  }
  std::string dosPath;
  bool exact = true;
  if (!hostPathToDosPath(executable, &dosPath, &exact)) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return {};
    const std::vector<std::string> from = pathComponents(cwd);
    const std::vector<std::string> to = pathComponents(executable);
    size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
    for (size_t i = common; i < from.size(); ++i) dosPath += "..\\";
    for (size_t i = common; i < to.size(); ++i) {
      dosPath += dosSpelling(to[i], &exact);
      if (i + 1 < to.size()) dosPath += '\\';
    }
  }
  detail::setOwnProgramPath(dosPath, executable);
  return dosPath;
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
    // The host's word between doscmd and this program is nothing a DOS program would see.
    const size_t nameLength = sizeof detail::hostedProgramVariable - 1;
    if ((std::strncmp(*entry, detail::hostedProgramVariable, nameLength) == 0 &&
         (*entry)[nameLength] == '=') ||
        detail::isInheritedCurrentVariable(*entry)) {
      continue;
    }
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

// True when every character of the UTF-8 text is in code page 437.
bool codePageSpells(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t used = 1;
    const char32_t c = cp437::decodeUtf8(text.data() + at, text.size() - at, &used);
    if ((c == 0xFFFD && used == 1) || cp437::fromUnicode(c) < 0) return false;
    at += used;
  }
  return true;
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
  const std::string memorySetting = settingValue("DOS_MEMORY");
  const uint32_t kilobytes = memoryKilobytes(memorySetting);
  if (kilobytes == 0) {
    refuseSetting("DOS_MEMORY", "a whole number of KB from 1 to 956");
  }
  const std::string versionSetting = settingValue("DOS_VERSION");
  const uint16_t version = versionFromSetting(versionSetting);
  if (version == 0) refuseSetting("DOS_VERSION", "MAJOR.MINOR from 2.00 to 9.99");
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  detail::resetPathCache();
  if (detail::checkDriveSettings() != 0) dosTerminate(2);
  detail::resetFiles();
  detail::resetConsole();
  detail::guardConsoleAgainstSignals();
  detail::setUpMemory(kilobytes);

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  const std::string tail = commandTailFromArguments(arguments);
  process.hasUnspellableArgument = false;
  for (const std::string& argument : arguments) {
    if (!codePageSpells(argument)) {
      process.unspellableArgument = argument;
      process.hasUnspellableArgument = true;
      break;
    }
  }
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

  detail::readHostedProgram();
  detail::setEnvironmentBlock(environmentBlock());
  process.version = version;
  detail::setDefaultTransferArea(prefix + 0x80);
  detail::restartFaultCounts();
  detail::addFaultsFromEnvironment();
}

const char* dosCommandTail() { return process.commandTail.c_str(); }

void dosRefuseUnspellableArguments() {
  if (!process.hasUnspellableArgument) return;
  const std::string line = "\"" + process.unspellableArgument +
                           "\" cannot be written in DOS characters (code page 437); nothing done\n";
  const ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
  dosTerminate(2);
}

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
  unsetenv("ZANTOR_DOS_CURRENT");
  detail::resetPathCache();
  detail::resetFiles();
  detail::resetConsole();
  detail::resetMemory();
#ifdef ZANTOR_DOS_FAULTS
  dosClearFaults();
  dosUseHostShortcuts(true, true);
#endif
  process.commandTail.assign(1, '\r');
  process.hasUnspellableArgument = false;
  process.version = defaultVersion;
}

}  // namespace dos
