// INSTALL run in the user's terminal with the launcher's drives: A: the temporary drive, C: the
// chosen folder, COMSPEC the doscmd beside the launcher, no other DOS_DRIVE_* passed on.
#pragma once

#include <string>
#include <vector>

namespace installRun {

struct Programs {
  std::string install;  // INSTALL
  std::string doscmd;   // doscmd
};

// INSTALL and doscmd in the launcher's own folder (found through /proc/self/exe, so a link to
// the launcher or a copy of the folder works), each else in ../lib/zantor/ from there, as the
// Debian package installs them. False with the reason when one is missing.
bool findPrograms(Programs* programs, std::string* why);

// The environment INSTALL gets: the launcher's own, without COMSPEC and any DOS_DRIVE_*, with
// the three settings of the installation.
std::vector<std::string> installEnvironment(char** environment, const Programs& programs,
                                            const std::string& driveA, const std::string& driveC);

struct Outcome {
  bool started = false;
  int exitCode = 0;         // when it exited
  int endingSignal = 0;     // when a signal ended it
  int forwardedSignal = 0;  // SIGTERM or SIGHUP the launcher received and passed on
  std::string why;          // when it could not be started
};

// Runs INSTALL with driveA as its current directory and waits for it.
Outcome runInstall(const Programs& programs, const std::string& driveA, const std::string& driveC);

}  // namespace installRun
