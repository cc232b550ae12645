// What every program here does when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends it: the cleanups
// the program registered run (the terminal's mode put back, buffered output written out), the
// temporary files it holds are unlinked, and the signal then ends the program by its default
// action, so that the exit status still tells it.
//
// One rule for every program: a signal is taken only from its default action. One that is
// ignored (a program started under nohup, or in the background with Ctrl-C ignored) stays
// ignored, and a handler that the embedding program set first (a fuzzing engine's) stays its own.
//
// Everything here works on fixed arrays and plain function pointers, and the handler makes only
// async-signal-safe calls: the 1ZANTOR image links it, without exceptions.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace host {

constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int endingSignalCount = 4;

// Runs inside the signal handler, with the ending signals held back: async-signal-safe calls only.
using EndingCleanup = void (*)(int signalNumber);

// The cleanups run last added first, before the temporary files go. Adding one again changes
// nothing; false only when the fixed table is full.
constexpr int endingCleanupLimit = 8;
bool addEndingCleanup(EndingCleanup cleanup);

// Handles the ending signals that are at their default action. Calling it again is harmless.
void guardEndingSignals();

// A signal that should not end the program (INSTALL's SIGINT, an interrupt it answers itself):
// the handler runs in place of the ending, by the same rule of what may be taken.
void divertEndingSignal(int signalNumber, void (*handler)(int));

// While a child program has the terminal: the signal is ignored. resumeEndingSignal gives back
// the handling guardEndingSignals or divertEndingSignal set up (none when it was not taken).
void ignoreEndingSignal(int signalNumber);
void resumeEndingSignal(int signalNumber);

// In a forked child before it starts another program: the ending signals as this program found
// them, unblocked.
void restoreFoundSignals();

// While a child runs that ends on the same signals: an ending signal is passed on to it and
// noted, and this program waits for it instead of ending (0 stops that). takeForwardedSignal
// returns the signal noted since, or 0, and forgets it.
void forwardEndingSignalsTo(pid_t child);
int takeForwardedSignal();

// Holds the ending signals back while something the handler reads changes (previous may be
// nullptr); unblockEndingSignals lets them through again.
void blockEndingSignals(sigset_t* previous);
void unblockEndingSignals();

// The cleanups, the held files unlinked, then the signal's default action. Async-signal-safe; the
// handler ends this way, and so may a program that noted a signal (takeForwardedSignal).
[[noreturn]] void endBySignal(int signalNumber);

// Temporary files that an ending signal unlinks: a member being extracted, an output being
// written. False when the path is longer than the table holds or the table is full; the file is
// then only not removed at a signal.
constexpr int heldFileLimit = 4;
constexpr size_t heldPathSize = 4096;
bool holdTemporaryFile(const char* path);
// The file is gone or has taken its final name: a signal no longer touches it.
void releaseTemporaryFile(const char* path);
void releaseAllTemporaryFiles();

}  // namespace host
