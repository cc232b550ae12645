// The folder's removal at a signal works on fixed buffers with system calls alone (open,
// getdents64, unlinkat, rmdir), all of them async-signal-safe; the rest of what a signal does
// (passing it on to INSTALL, the re-raise) is host_signals.h's.
#include "temporary_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host_signals.h"

namespace temporaryDrive {

namespace {

char folderPath[4096];
volatile sig_atomic_t folderHeld = 0;

// The signals a terminal's keys send are INSTALL's while it runs.
constexpr int keyboardSignals[] = {SIGINT, SIGQUIT};

// A record getdents64 fills in (the kernel's struct linux_dirent64): inode (8 bytes), offset
// (8), the record's length (2), type (1), then the name with its NUL.
constexpr size_t recordLengthAt = 16;
constexpr size_t recordNameAt = 19;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The folder's entries and the folder itself. A folder inside it is removed when empty; nothing
// INSTALL's batch files do on A: makes deeper ones.
void removeHeldFolder() {
  if (folderHeld == 0) return;
  const int directory = open(folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (directory >= 0) {
    alignas(8) char records[4096];
    // Removing entries moves the offsets of the rest, so each pass reads the folder from its
    // start; a pass that removes nothing (an entry that cannot go) ends the loop.
    for (bool removedSome = true; removedSome;) {
      removedSome = false;
      lseek(directory, 0, SEEK_SET);
      for (long got; (got = syscall(SYS_getdents64, directory, records, sizeof records)) > 0;) {
        for (long at = 0; at < got;) {
          unsigned short length = 0;
          std::memcpy(&length, records + at + recordLengthAt, sizeof length);
          const char* name = records + at + recordNameAt;
          if (length == 0) break;  // never from the kernel; keeps the walk finite
          at += length;
          if (isDotOrDotDot(name)) continue;
          if (unlinkat(directory, name, 0) == 0 || unlinkat(directory, name, AT_REMOVEDIR) == 0) {
            removedSome = true;
          }
        }
      }
    }
    close(directory);
  }
  rmdir(folderPath);
  folderHeld = 0;
}

void removeOnSignal(int) {
  const int saved = errno;
  removeHeldFolder();
  errno = saved;
}

}  // namespace

bool create(std::string* path, std::string* why) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != 0 ? base : "/tmp");
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/install-brontelworth-XXXXXX";
  if (pattern.size() >= sizeof folderPath - 16) {
    *why = "the path of the temporary folder would be too long: " + pattern;
    return false;
  }
  sigset_t previous;
  host::blockEndingSignals(&previous);
  std::memcpy(folderPath, pattern.c_str(), pattern.size() + 1);
  const bool made = mkdtemp(folderPath) != nullptr;  // mode 0700
  const int error = errno;
  if (made) folderHeld = 1;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (!made) {
    *why = "cannot make a temporary folder from " + pattern + ": " + std::strerror(error);
    return false;
  }
  *path = folderPath;
  return true;
}

void guardAgainstSignals() {
  host::addEndingCleanup(removeOnSignal);
  host::guardEndingSignals();
}

void childStarting() {
  host::blockEndingSignals(nullptr);
  host::takeForwardedSignal();
  // Ctrl-C is INSTALL's: it shows "^C" and ends with its own exit code; so is Ctrl-\.
  for (const int signalNumber : keyboardSignals) host::ignoreEndingSignal(signalNumber);
}

void childStarted(pid_t child) {
  host::forwardEndingSignalsTo(child);
  host::unblockEndingSignals();
}

void childSignalsReset() { host::restoreFoundSignals(); }

int childEnded() {
  host::blockEndingSignals(nullptr);
  host::forwardEndingSignalsTo(0);
  for (const int signalNumber : keyboardSignals) host::resumeEndingSignal(signalNumber);
  const int forwarded = host::takeForwardedSignal();
  host::unblockEndingSignals();
  return forwarded;
}

void remove() {
  sigset_t previous;
  host::blockEndingSignals(&previous);
  removeHeldFolder();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void endBySignal(int signalNumber) { host::endBySignal(signalNumber); }

}  // namespace temporaryDrive
