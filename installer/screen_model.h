// The PC's 80-column colour text screen as the installer sees it: cells of a code page 437
// character and an attribute, a cursor, and the colours in force. Pure bookkeeping: every change
// is also told to a ScreenSink, which is how the terminal (or a test) follows along.
//
// The cursor follows the PC's rule, not a terminal's: writing column 80 moves the cursor to
// column 1 of the next row at once, scrolling the screen when that was the bottom row, so there
// is never a pending wrap.
#pragma once

#include <cstdint>
#include <vector>

namespace textScreen {

constexpr int columns = 80;
constexpr int minimumRows = 10;

// PC colour numbers.
enum PcColour : uint8_t {
  black = 0,
  blue = 1,
  green = 2,
  cyan = 3,
  red = 4,
  magenta = 5,
  brown = 6,
  lightGrey = 7,
  darkGrey = 8,
  lightBlue = 9,
  lightGreen = 10,
  lightCyan = 11,
  lightRed = 12,
  lightMagenta = 13,
  yellow = 14,
  white = 15,
};

// background × 16 + foreground, as in the PC's video memory.
constexpr uint8_t makeAttribute(uint8_t foreground, uint8_t background) {
  return static_cast<uint8_t>(background * 16 + foreground);
}
constexpr uint8_t foregroundOf(uint8_t attribute) { return attribute & 0x0F; }
constexpr uint8_t backgroundOf(uint8_t attribute) { return (attribute >> 4) & 0x07; }

struct Cell {
  uint8_t character;  // code page 437
  uint8_t attribute;
  bool operator==(const Cell&) const = default;
};

// Receives every change of the model, in order.
class ScreenSink {
 public:
  virtual ~ScreenSink() = default;
  // One cell got a new character and attribute (column and row from 0).
  virtual void cellWritten(int column, int row, Cell cell) = 0;
  // Every cell became a blank in this attribute.
  virtual void cleared(uint8_t attribute) = 0;
  // The rows moved up by one; the new bottom row is blanks in this attribute.
  virtual void scrolledUp(uint8_t attribute) = 0;
  // A BEL was written.
  virtual void bell() {}
};

struct ScreenModel {
  int rows = 25;
  std::vector<Cell> cells;                              // rows × columns, row by row
  int cursorColumn = 0;                                 // from 0
  int cursorRow = 0;                                    // from 0
  uint8_t attribute = makeAttribute(lightGrey, black);  // the colours in force
};

// An empty screen of the given number of rows in light grey on black, the PC's start-up
// colours, with the cursor at the top left.
void modelInit(ScreenModel& model, int rows);

Cell modelCell(const ScreenModel& model, int column, int row);

// Clear screen: all cells become blanks in the colours in force; cursor to the top left.
void modelClear(ScreenModel& model, ScreenSink* sink);

// Text colour 0 to 15 (16 and above also set the blink bit, as on the PC).
void modelSetTextColour(ScreenModel& model, int colour);
// Background colour 0 to 7 (higher numbers are taken modulo 8).
void modelSetBackground(ScreenModel& model, int colour);

// Moves the cursor to column and row counted from 1; a position off the screen is ignored.
void modelMoveCursor(ScreenModel& model, int column, int row);

// Writes one byte at the cursor. CR goes to column 1, LF one row down (scrolling at the bottom
// row), BS one column left within the row, BEL rings; every other byte is a character placed in
// the colours in force, the cursor advancing by the PC's rule.
void modelWrite(ScreenModel& model, uint8_t byte, ScreenSink* sink);
void modelWriteText(ScreenModel& model, const char* text, ScreenSink* sink);

// Steps the cursor back over the last character written, also from column 1 back to column 80
// of the row above (so that an echo that wrapped can be taken back); does nothing at the top
// left.
void modelStepBack(ScreenModel& model);

// Sets the cursor from a terminal's report (from 0), clamped to the screen.
void modelPlaceCursor(ScreenModel& model, int column, int row);

// The row (from 0) where a fresh line below everything shown begins: below the lowest row that
// holds a character or a coloured background, and below the cursor's row unless the cursor
// stands at its start. model.rows when that is past the bottom row.
int modelRowBelowShown(const ScreenModel& model);

}  // namespace textScreen
