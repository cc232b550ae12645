// The handler only reads a fixed buffer and calls unlink, signal and raise, all of which are
// async-signal-safe.
#include "temporary_files.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace temporaryFiles {

namespace {

char heldPath[4096];
volatile sig_atomic_t pathHeld = 0;

void onEndingSignal(int signalNumber) {
  if (pathHeld != 0) unlink(heldPath);
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);  // blocked until the handler returns, then it ends the program
}

}  // namespace

void guardAgainstSignals() {
  signal(SIGXFSZ, SIG_IGN);
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous {};
    if (sigaction(signalNumber, nullptr, &previous) != 0) continue;
    // A signal the program was started with ignored (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction ending {};
    ending.sa_handler = onEndingSignal;
    sigemptyset(&ending.sa_mask);
    for (const int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending.sa_mask, other);
    sigaction(signalNumber, &ending, nullptr);
  }
}

void hold(const std::string& path) {
  pathHeld = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (path.size() >= sizeof heldPath) return;
  std::memcpy(heldPath, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pathHeld = 1;
}

void release() {
  pathHeld = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace temporaryFiles
