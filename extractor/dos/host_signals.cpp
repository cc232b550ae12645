/*
 * Catches the signals that end a program and sends each one to a running child, to a handler the
 * program chose, or to an orderly end. The first look at a signal records how it was handled, and
 * resuming or restoring works from that record. The handler and ordinary code share the cleanup
 * table, the held files and the forwarding state, so changes to them are made with the signals
 * blocked or ordered by fences.
 */
#include "host_signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

using Handler = void (*)(int);

struct SignalState {
  struct sigaction found;  // as the program had it when this library first looked
  bool looked = false;
  Handler installed = nullptr;  // what the library set up for it, nullptr: left alone
};

// Runs parallel to endingSignals: SIGHUP is index 2 in both.
SignalState signalStates[endingSignalCount];

EndingCleanup cleanups[endingCleanupLimit];
volatile sig_atomic_t cleanupCount = 0;

struct HeldFile {
  char path[heldPathSize];
  // Set only after the path is complete, since the handler trusts any path whose flag is nonzero.
  // Zero also marks a free slot.
  volatile sig_atomic_t held;
};
HeldFile heldFiles[heldFileLimit];

volatile sig_atomic_t forwardChild = 0;
// Holds one signal, not a queue: SIGINT followed by SIGTERM before it is taken leaves SIGTERM.
volatile sig_atomic_t forwardedSignal = 0;

int indexOf(int signalNumber) {
  for (int i = 0; i < endingSignalCount; ++i) {
    if (endingSignals[i] == signalNumber) return i;
  }
  return -1;
}

sigset_t endingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signalNumber : endingSignals) sigaddset(&set, signalNumber);
  return set;
}

void onEndingSignal(int signalNumber) {
  const pid_t child = forwardChild;
  if (child > 0) {
    // The child restores what it changed and ends; this program finishes once it has.
    const int savedErrno = errno;
    forwardedSignal = signalNumber;
    kill(child, signalNumber);
    // The interrupted code may be about to read errno, so a failing kill must not change it.
    errno = savedErrno;
    return;
  }
  endBySignal(signalNumber);
}

void install(int signalNumber, Handler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  // No other ending signal cuts into the cleanups; no SA_RESTART, so that a wait in poll or
  // read returns at once for the program to look at what the handler noted.
  action.sa_mask = endingSet();
  sigaction(signalNumber, &action, nullptr);
}

// Sets up the handler when the signal is at its default action, or already the library's.
void take(int signalNumber, Handler handler) {
  const int i = indexOf(signalNumber);
  if (i < 0) return;
  SignalState& state = signalStates[i];
  struct sigaction current;
  if (sigaction(signalNumber, nullptr, &current) != 0) return;
  // Recorded once, because a later look could find the library's own handler instead.
  if (!state.looked) {
    state.found = current;
    state.looked = true;
  }
  // Lets a diversion replace onEndingSignal, or one diversion another, although the signal is no
  // longer at its default.
  const bool ours = state.installed != nullptr && current.sa_handler == state.installed;
  if (current.sa_handler != SIG_DFL && !ours) return;
  state.installed = handler;
  install(signalNumber, handler);
}

}  // namespace

bool addEndingCleanup(EndingCleanup cleanup) {
  for (int i = 0; i < cleanupCount; ++i) {
    if (cleanups[i] == cleanup) return true;
  }
  if (cleanupCount == endingCleanupLimit) return false;
  sigset_t previous;
  blockEndingSignals(&previous);
  cleanups[cleanupCount] = cleanup;
  cleanupCount = cleanupCount + 1;
  // Puts back the caller's mask instead of unblocking, so signals the caller already held stay
  // held.
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

void guardEndingSignals() {
  for (int i = 0; i < endingSignalCount; ++i) {
    // A diverted signal stays diverted.
    const Handler installed = signalStates[i].installed;
    if (installed != nullptr && installed != onEndingSignal) continue;
    take(endingSignals[i], onEndingSignal);
  }
}

void divertEndingSignal(int signalNumber, void (*handler)(int)) { take(signalNumber, handler); }

void ignoreEndingSignal(int signalNumber) { signal(signalNumber, SIG_IGN); }

void resumeEndingSignal(int signalNumber) {
  const int i = indexOf(signalNumber);
  if (i < 0) return;
  const SignalState& state = signalStates[i];
  if (state.installed != nullptr) {
    install(signalNumber, state.installed);
  } else if (state.looked) {
    sigaction(signalNumber, &state.found, nullptr);
  }
}

// The handlers go back before the signals are unblocked, so a pending one meets the handling first
// found.
void restoreFoundSignals() {
  for (int i = 0; i < endingSignalCount; ++i) {
    if (signalStates[i].looked) sigaction(endingSignals[i], &signalStates[i].found, nullptr);
  }
  unblockEndingSignals();
}

void forwardEndingSignalsTo(pid_t child) {
  forwardChild = child;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

int takeForwardedSignal() {
  sigset_t previous;
  // A signal arriving between the read and the reset would otherwise be erased unseen.
  blockEndingSignals(&previous);
  const int signalNumber = forwardedSignal;
  forwardedSignal = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return signalNumber;
}

void blockEndingSignals(sigset_t* previous) {
  const sigset_t set = endingSet();
  sigprocmask(SIG_BLOCK, &set, previous);
}

void unblockEndingSignals() {
  const sigset_t set = endingSet();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void endBySignal(int signalNumber) {
  blockEndingSignals(nullptr);
  for (int i = cleanupCount - 1; i >= 0; --i) cleanups[i](signalNumber);
  for (HeldFile& file : heldFiles) {
    if (!file.held) continue;
    unlink(file.path);
    file.held = 0;
  }
  // Must come before the unblocking, or the raised signal would enter the handler again.
  signal(signalNumber, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signalNumber);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signalNumber);  // the default action ends the program here
  // Reached only if raise returns; SIGINT, number 2, would then give status 130.
  _exit(128 + signalNumber);
}

bool holdTemporaryFile(const char* path) {
  const size_t length = std::strlen(path);
  // A length of 4095 still fits with its terminating zero; 4096 does not.
  if (length >= heldPathSize) return false;
  for (HeldFile& file : heldFiles) {
    if (file.held) continue;
    std::memcpy(file.path, path, length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    file.held = 1;
    return true;
  }
  return false;
}

void releaseTemporaryFile(const char* path) {
  for (HeldFile& file : heldFiles) {
    // Goes through the whole table, so a path held twice is released from both slots.
    if (file.held && std::strcmp(file.path, path) == 0) file.held = 0;
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void releaseAllTemporaryFiles() {
  for (HeldFile& file : heldFiles) file.held = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace host
