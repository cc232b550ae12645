// The temporary file mkzantor is writing (beside an output, or in an extract folder) is removed
// when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the program (host_signals.h); a file size limit
// fails the write instead of ending the program, so that the usual write-failure path removes it.
#pragma once

#include <string>

namespace temporaryFiles {

// SIGXFSZ ignored, and the ending signals that are not ignored handled: the held
// file is removed, then the signal takes its default course, so the exit status still tells it.
void guardAgainstSignals();

// The one temporary file in hand (a path longer than the fixed buffer is not held).
void hold(const std::string& path);
// After the file was renamed into place or removed.
void release();

}  // namespace temporaryFiles
