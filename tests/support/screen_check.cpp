/*
 * Freezes the emulated terminal's screen and compares it with the runs of cells a test expects.
 * ptyScreenShot copies the cells once, so output fed to the terminal later does not change what
 * checkRuns sees. checkRuns decodes each run's UTF-8 text into code points and returns the
 * differences as text.
 */
#include "screen_check.h"

#include "codepage437.h"

namespace ptyTest {
namespace {

std::u32string decode(const std::string& text) {
  std::u32string glyphs;
  size_t position = 0;
  while (position < text.size()) {
    size_t used;
    glyphs.push_back(cp437::decodeUtf8(text.data() + position, text.size() - position, &used));
    position += used;
  }
  return glyphs;
}

std::string describe(char32_t c) {
  char bytes[16];
  if (c >= 0x20 && c < 0x7F) {
    snprintf(bytes, sizeof bytes, "'%c'", static_cast<char>(c));
  } else {
    snprintf(bytes, sizeof bytes, "U+%04X", static_cast<unsigned>(c));
  }
  return bytes;
}

}  // namespace

ScreenShot ptyScreenShot(const PtyTerminal& terminal) {
  ScreenShot shot;
  shot.columns = terminal.columns;
  shot.rows = terminal.rows;
  for (int row = 1; row <= terminal.rows; ++row) {
    for (int column = 1; column <= terminal.columns; ++column) {
      // Row by row, left to right, is the order ScreenShot::at counts on: with 80 columns, column
      // 3 of row 2 is cells[82].
      shot.cells.push_back(ptyCell(terminal, column, row));
    }
  }
  return shot;
}

std::string checkRuns(const ScreenShot& shot, const std::vector<CellRun>& runs) {
  std::string faults;
  int faultCount = 0;
  for (const CellRun& run : runs) {
    const std::u32string glyphs = decode(run.text);
    const int length = run.lastColumn - run.firstColumn + 1;
    // A longer text needs one glyph per column: columns 5 to 8 take four. A text that does not fit
    // gets one line, outside the count of differing cells.
    if (glyphs.size() != 1 && static_cast<int>(glyphs.size()) != length) {
      faults += "row " + std::to_string(run.row) + ": text of " + std::to_string(glyphs.size()) +
                " for " + std::to_string(length) + " columns\n";
      continue;
    }
    for (int column = run.firstColumn; column <= run.lastColumn; ++column) {
      const char32_t wanted = glyphs.size() == 1 ? glyphs[0] : glyphs[column - run.firstColumn];
      const ScreenCell cell = shot.at(column, run.row);
      const bool good = cell.character == wanted && cell.background == run.background &&
                        (run.foreground == anyColour || cell.foreground == run.foreground);
      // Counting goes on past eight for the closing line: 11 differing cells give eight lines and
      // "3 more cells differ".
      if (!good && ++faultCount <= 8) {
        faults += "row " + std::to_string(run.row) + " column " + std::to_string(column) + ": " +
                  describe(cell.character) + " " + std::to_string(cell.foreground) + "/" +
                  std::to_string(cell.background) + ", wanted " + describe(wanted) + " " +
                  std::to_string(run.foreground) + "/" + std::to_string(run.background) + "\n";
      }
    }
  }
  if (faultCount > 8) faults += std::to_string(faultCount - 8) + " more cells differ\n";
  return faults;
}

CellRun blankFrom(int row, int firstColumn) {
  return CellRun{row, firstColumn, 80, " ", anyColour, 0};
}

}  // namespace ptyTest
