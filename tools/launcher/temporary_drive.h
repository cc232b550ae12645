// The private folder that stands for drive A: while INSTALL runs, and the one place that removes
// it: on a normal end, and when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the launcher.
#pragma once

#include <sys/types.h>

#include <string>

namespace temporaryDrive {

// Makes a fresh folder of mode 0700 under $TMPDIR (or /tmp). False with the host's reason.
bool create(std::string* path, std::string* why);

// The ending signals that are not ignored are handled from here on: with no INSTALL
// running, the folder is removed and the signal takes its default course; while INSTALL runs,
// the signal is passed on to it and the launcher waits for it to end (see childEnded).
void guardAgainstSignals();

// While INSTALL runs the launcher ignores SIGINT and SIGQUIT, so that the keys that send them
// reach INSTALL alone, and forwards SIGTERM and SIGHUP to it. childStarting blocks the ending
// signals around the fork; childStarted names the child and unblocks them; in the child,
// childSignalsReset gives back the dispositions the launcher was started with and unblocks them.
void childStarting();
void childStarted(pid_t child);
void childSignalsReset();
// After the child was reaped: the signal that was passed on to it (0 when none), the handlers
// back as before. A signal that arrived is the caller's to finish with endBySignal.
int childEnded();

// The folder removed with everything in it (INSTALL's batch file too). Ending signals are held
// back meanwhile, so a signal cannot leave half of it.
void remove();

// Removes the folder, then ends the launcher by the signal, so its exit status tells it.
[[noreturn]] void endBySignal(int signalNumber);

}  // namespace temporaryDrive
