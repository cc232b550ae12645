#include "host_terminal.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "host_signals.h"

namespace host {
namespace {

struct termios found;
struct termios applied;  // what the terminal is in while raw, for the return from a stop
volatile sig_atomic_t changed = 0;

struct sigaction stopBefore;
bool stopGuarded = false;
bool exitRestoreAdded = false;

void restoreFound() {
  if (changed) tcsetattr(STDIN_FILENO, TCSANOW, &found);
}

void restoreOnSignal(int) { restoreFound(); }

void restoreAtExit() { leaveRawMode(); }

termios rawFrom(const termios& mode, RawMode kind) {
  termios raw = mode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);  // Enter gives CR, as on the PC
  if (kind != RawMode::signalKeys) {
    raw.c_lflag &= static_cast<tcflag_t>(~ISIG);
    raw.c_iflag &= static_cast<tcflag_t>(~INLCR);
  }
  if (kind == RawMode::fullScreen) {
    raw.c_lflag &= static_cast<tcflag_t>(~IEXTEN);
    raw.c_iflag &= static_cast<tcflag_t>(~(IGNCR | IXON | ISTRIP));
    raw.c_oflag &= static_cast<tcflag_t>(~OPOST);
  }
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

void guardStop();

// Ctrl-Z in raw mode: the shell gets its terminal back as it was; once the program is
// continued, raw mode is applied again.
void onStop(int) {
  const int savedErrno = errno;
  restoreFound();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // the process stops here (the handler runs with SA_NODEFER)
  guardStop();
  if (changed) tcsetattr(STDIN_FILENO, TCSANOW, &applied);
  errno = savedErrno;
}

void guardStop() {
  struct sigaction stop = {};
  stop.sa_handler = onStop;
  stop.sa_flags = SA_NODEFER;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
}

}  // namespace

bool enterRawMode(RawMode mode) {
  if (!changed) {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &found) != 0) return false;
    guardEndingSignals();
    addEndingCleanup(restoreOnSignal);
    if (!exitRestoreAdded) exitRestoreAdded = atexit(restoreAtExit) == 0;
  }
  // Only where Ctrl-Z reaches the program as a signal; a stop that was ignored stays so.
  if (mode == RawMode::signalKeys && !stopGuarded &&
      sigaction(SIGTSTP, nullptr, &stopBefore) == 0 && stopBefore.sa_handler != SIG_IGN) {
    stopGuarded = true;
    guardStop();
  }
  applied = rawFrom(found, mode);
  changed = 1;
  tcsetattr(STDIN_FILENO, TCSANOW, &applied);
  return true;
}

void leaveRawMode() {
  restoreFound();
  changed = 0;
  if (stopGuarded) {
    sigaction(SIGTSTP, &stopBefore, nullptr);
    stopGuarded = false;
  }
}

const termios& foundTerminalMode() { return found; }

void setTerminalMode(const termios& mode) {
  applied = mode;
  tcsetattr(STDIN_FILENO, TCSANOW, &applied);
}

}  // namespace host
