/*
 * Looks up environment variables and runs a host program to its end. runProgram cuts the tail to
 * its limit, has tailArguments split it, puts the path in front as argument zero and hands the
 * list to posix_spawn with the current environment. No state is kept between calls.
 */
#include "dos_facility.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace installer {
namespace {

constexpr size_t commandTailLimit = 126;

}  // namespace

std::string environmentValue(const char* name) {
  std::string wanted;
  for (const char* c = name; *c != '\0'; ++c) {
    wanted.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
  }
  // With the equals sign the whole name must match: "COMSPEC=" does not find "COMSPEC2=C". Its
  // length also leads straight to the value.
  wanted.push_back('=');
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, wanted.c_str(), wanted.size()) == 0) return *entry + wanted.size();
  }
  return "";
}

std::vector<std::string> tailArguments(const std::string& tail) {
  std::vector<std::string> arguments;
  size_t position = 0;
  while (position < tail.size()) {
    // Skips runs of blanks, so "/CDEL  COMPATH.BAT" gives "/CDEL" and "COMPATH.BAT"; trailing
    // blanks end the loop.
    const size_t start = tail.find_first_not_of(' ', position);
    if (start == std::string::npos) break;
    size_t end = tail.find(' ', start);
    if (end == std::string::npos) end = tail.size();
    arguments.push_back(tail.substr(start, end - start));
    position = end;
  }
  return arguments;
}

bool runProgram(const std::string& path, const std::string& tail, std::string* reason) {
  if (path.empty()) {
    *reason = "COMSPEC is not set";
    return false;
  }
  std::vector<std::string> arguments = tailArguments(tail.substr(0, commandTailLimit));
  arguments.insert(arguments.begin(), path);
  std::vector<char*> argv;
  // These pointers lead into the strings of arguments, so the path must be inserted before this
  // and the vector left unchanged until the spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The child starts with the usual signal handling, whatever the installer ignores meanwhile.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signalNumber : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    sigaddset(&defaults, signalNumber);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigmask(&attributes, &noneBlocked);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t child = 0;
  const int error = posix_spawn(&child, path.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    *reason = path + ": " + strerror(error);
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait, which is then taken up again; otherwise the caller would go
  // on while the child still runs.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace installer
