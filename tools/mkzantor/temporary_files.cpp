#include "temporary_files.h"

#include <csignal>

#include "host_signals.h"

namespace temporaryFiles {

namespace {

std::string heldPath;  // the file in hand, for release; the signal handler reads host's copy

}  // namespace

void guardAgainstSignals() {
  signal(SIGXFSZ, SIG_IGN);
  host::guardEndingSignals();
}

void hold(const std::string& path) {
  release();
  if (host::holdTemporaryFile(path.c_str())) heldPath = path;
}

void release() {
  if (heldPath.empty()) return;
  host::releaseTemporaryFile(heldPath.c_str());
  heldPath.clear();
}

}  // namespace temporaryFiles
