// What a test expects of the installer's screens: runs of one glyph or of a text, in PC colours,
// checked cell by cell against the emulated terminal.
#pragma once

#include <string>
#include <vector>

#include "pty_terminal.h"

namespace ptyTest {

constexpr int anyColour = -1;

struct CellRun {
  int row;
  int firstColumn;
  int lastColumn;
  std::string text;  // UTF-8; a single glyph fills the whole run
  int foreground;    // anyColour for blanks, whose foreground does not show
  int background;
};

struct ScreenShot {
  int columns = 0;
  int rows = 0;
  std::vector<ScreenCell> cells;
  ScreenCell at(int column, int row) const {
    return cells[static_cast<size_t>(row - 1) * static_cast<size_t>(columns) +
                 static_cast<size_t>(column - 1)];
  }
};

ScreenShot ptyScreenShot(const PtyTerminal& terminal);

// "" when every run matches; otherwise one line per cell that does not.
std::string checkRuns(const ScreenShot& shot, const std::vector<CellRun>& runs);

// The rest of a row from a column on, blank on black.
CellRun blankFrom(int row, int firstColumn);

}  // namespace ptyTest
