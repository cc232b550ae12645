// The signal handler works on fixed buffers with system calls alone (kill, open, getdents64,
// unlinkat, rmdir, signal, raise), all of them async-signal-safe.
#include "temporary_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace temporaryDrive {

namespace {

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};

char folderPath[4096];
volatile sig_atomic_t folderHeld = 0;
volatile sig_atomic_t childPid = 0;  // INSTALL while it runs, else 0
volatile sig_atomic_t forwardedSignal = 0;

struct sigaction startDisposition[3];  // as the launcher was started, for INSTALL
bool handled[3] = {false, false, false};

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

void onEndingSignal(int signalNumber) {
  const pid_t child = childPid;
  if (child > 0) {
    // INSTALL restores the terminal and ends; the launcher cleans up once it has.
    forwardedSignal = signalNumber;
    kill(child, signalNumber);
    return;
  }
  const int saved = errno;
  removeHeldFolder();
  errno = saved;
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);  // held until the handler returns, then it ends the launcher
}

sigset_t endingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : endingSignals) sigaddset(&set, signalNumber);
  return set;
}

void block(sigset_t* previous) {
  const sigset_t set = endingSet();
  sigprocmask(SIG_BLOCK, &set, previous);
}

void unblock() {
  const sigset_t set = endingSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void installHandler(int signalNumber) {
  struct sigaction ending {};
  ending.sa_handler = onEndingSignal;
  ending.sa_mask = endingSet();
  sigaction(signalNumber, &ending, nullptr);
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
  block(&previous);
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
  for (int i = 0; i < 3; ++i) {
    if (sigaction(endingSignals[i], nullptr, &startDisposition[i]) != 0) continue;
    // A signal the launcher was started with ignored (nohup) stays ignored.
    if (startDisposition[i].sa_handler == SIG_IGN) continue;
    handled[i] = true;
    installHandler(endingSignals[i]);
  }
}

void childStarting() {
  block(nullptr);
  forwardedSignal = 0;
  // Ctrl-C is INSTALL's: it shows "^C" and ends with its own exit code.
  signal(SIGINT, SIG_IGN);
}

void childStarted(pid_t child) {
  childPid = child;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  unblock();
}

void childSignalsReset() {
  for (int i = 0; i < 3; ++i) sigaction(endingSignals[i], &startDisposition[i], nullptr);
  unblock();
}

int childEnded() {
  block(nullptr);
  childPid = 0;
  if (handled[0]) installHandler(SIGINT);
  const int forwarded = forwardedSignal;
  forwardedSignal = 0;
  unblock();
  return forwarded;
}

void remove() {
  sigset_t previous;
  block(&previous);
  removeHeldFolder();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void endBySignal(int signalNumber) {
  block(nullptr);
  removeHeldFolder();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  unblock();  // the raised signal is delivered here and ends the launcher
  _exit(128 + signalNumber);
}

}  // namespace temporaryDrive
