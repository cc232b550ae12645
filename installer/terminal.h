// The one module that owns the terminal: set-up and restore, the PC's colours mapped to the
// terminal's, code page 437 glyphs, keys, and handing the terminal to a child program and
// taking it back. Everything else draws through the screen facility (screen.h), which keeps the
// screen model and tells this module what changed.
//
// The terminal is driven through the terminfo layer of ncursesw (cursor addressing, colours,
// clear, scroll, the alternate character set) and never switched to an alternate screen, so
// what the installer showed last stays in the terminal after it ends, as on the PC. Without a
// UTF-8 locale the glyphs above 0x7F come from the terminal's line-drawing set or ASCII.
#pragma once

#include <string>

#include "line_edit.h"
#include "screen_model.h"

namespace terminal {

// Takes over the terminal on standard input and output: raw keys without echo, signal
// handlers that restore it. A terminal that cannot be used (not a terminal, unknown type, no
// colours or cursor addressing, narrower than 80 columns or lower than 10 rows) is refused:
// false with a message in *refusal, nothing drawn and the terminal untouched. *rows is the
// terminal's number of rows.
bool terminalOpen(std::string* refusal, int* rows);

// Gives the terminal back as it was found (modes, colours reset), leaving what is shown and the
// cursor where terminalLeaveAt put it. Safe to call more than once.
void terminalRestore();

// ---- Output (buffered until terminalFlush) ----------------------------------------------------

void terminalPutCell(int column, int row, textScreen::Cell cell);
void terminalClear(uint8_t attribute);
// The whole screen moves up one row; the bottom row becomes blanks in the attribute.
void terminalScrollUp(uint8_t attribute);
void terminalBell();
// Writes out everything buffered, with the cursor at the given cell. False when the terminal
// cannot be written to any more.
bool terminalFlush(int cursorColumn, int cursorRow);
// Where every way out (the end, an error, a signal) leaves the cursor: column 1 of this row
// (from 0), or below the bottom row (the screen moving up one row) when it is the number of
// rows; -1 leaves the cursor where it is.
void terminalLeaveAt(int row);

// ---- Keys -------------------------------------------------------------------------------------

// True while a key is waiting.
bool terminalKeyPressed();
// Waits until input arrives or an interrupt signal comes.
void terminalWaitForInput();
// Removes one key and returns it, waiting for one if none is there. The escape sequence of a
// key (CSI or SS3: an arrow, a function key) is one key; an ESC followed by anything else is the
// Esc key, and what follows is typed after it. Ctrl-C, an interrupt signal and
// the end of the terminal's input give KeyKind::interrupt.
textScreen::Key terminalReadKey();
// True once an interrupt signal has arrived.
bool terminalInterrupted();

// ---- A child program --------------------------------------------------------------------------

// Before a child runs: everything is written out, the cursor stands where the screen has it,
// the terminal is in the mode it was found in but without echo (so the child reads keys and
// prints at the cursor as usual, while keys typed ahead stay unseen), and the installer itself
// ignores Ctrl-C while it waits.
void terminalHandOver(int cursorColumn, int cursorRow);
// After the child: raw keys again, and the cursor position the terminal reports (from 0) in
// *column and *row; they stay unchanged when the terminal does not answer.
void terminalTakeBack(int* column, int* row);

}  // namespace terminal
