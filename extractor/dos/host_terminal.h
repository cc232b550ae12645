// Raw mode on the terminal of standard input, and its restore on every way out: leaveRawMode,
// the normal end of the program (exit), and an ending signal (the restore is one of the
// cleanups of host_signals.h). One record of the mode found, so that no program leaves its
// terminal raw.
#pragma once

#include <termios.h>

#include <cstdint>

namespace host {

// How raw: each kind takes away what the one before leaves.
enum class RawMode : uint8_t {
  // Keys one at a time, unechoed, Enter as CR; Ctrl-C, Ctrl-\ and Ctrl-Z still send their
  // signals, and a stop gives the shell its terminal back until the program goes on.
  signalKeys,
  // Ctrl-C, Ctrl-D and the other control keys arrive as bytes, line feeds unchanged.
  plainKeys,
  // Also no flow control, no extended input processing, no stripping, and output passed as
  // written: a screen that places every line end itself.
  fullScreen,
};

// Puts the terminal into the raw mode, remembering the mode found (the ending signals are
// guarded then, see host_signals.h). Called again before leaveRawMode, it applies the kind given
// and keeps the mode first found. False, with nothing changed, when standard input is no terminal.
bool enterRawMode(RawMode mode);
// Gives the terminal the mode enterRawMode found; harmless when not in raw mode.
void leaveRawMode();

// The mode enterRawMode found, for a mode of the caller's own made from it.
const termios& foundTerminalMode();
// Applies the caller's own mode while in raw mode (a child program's): every way out still
// restores the mode found, and enterRawMode brings raw mode back.
void setTerminalMode(const termios& mode);

}  // namespace host
