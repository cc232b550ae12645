/*
 * Applies written bytes, cursor moves and colour changes to a ScreenModel that the caller owns.
 * Text passes through modelWrite byte by byte, and both a line feed and a filled row end in
 * lineFeed, the one place that scrolls. The model is changed before the sink hears of it, and a
 * null sink is skipped. Cursor moves and colour changes are not reported, so whoever draws reads
 * them from the model. modelInit comes first, because cells are indexed without a bounds check.
 */
#include "screen_model.h"

#include <algorithm>

namespace textScreen {
namespace {

constexpr uint8_t blank = ' ';

Cell& cellAt(ScreenModel& model, int column, int row) {
  return model.cells[static_cast<size_t>(row) * columns + static_cast<size_t>(column)];
}

// One row down; at the bottom row the whole screen moves up instead.
void lineFeed(ScreenModel& model, ScreenSink* sink) {
  // The column stays as it is, so a line end needs the CR as well.
  if (model.cursorRow + 1 < model.rows) {
    ++model.cursorRow;
    return;
  }
  std::move(model.cells.begin() + columns, model.cells.end(), model.cells.begin());
  std::fill(model.cells.end() - columns, model.cells.end(), Cell{blank, model.attribute});
  if (sink) sink->scrolledUp(model.attribute);
}

}  // namespace

void modelInit(ScreenModel& model, int rows) {
  // At least one row keeps the last-row arithmetic in lineFeed and the clamp in modelPlaceCursor
  // valid.
  model.rows = std::max(rows, 1);
  model.attribute = makeAttribute(lightGrey, black);
  model.cells.assign(static_cast<size_t>(model.rows) * columns, Cell{blank, model.attribute});
  model.cursorColumn = 0;
  model.cursorRow = 0;
}

Cell modelCell(const ScreenModel& model, int column, int row) {
  return model.cells[static_cast<size_t>(row) * columns + static_cast<size_t>(column)];
}

void modelClear(ScreenModel& model, ScreenSink* sink) {
  std::fill(model.cells.begin(), model.cells.end(), Cell{blank, model.attribute});
  model.cursorColumn = 0;
  model.cursorRow = 0;
  if (sink) sink->cleared(model.attribute);
}

void modelSetTextColour(ScreenModel& model, int colour) {
  // Colours above 15 stand for the blinking ones: the blink bit is the attribute's top bit.
  const uint8_t value = static_cast<uint8_t>(colour);
  // Colour 20 (0x14) on background 1 gives 0x94: blink 0x80, background 0x10, foreground 4.
  const uint8_t blink = (value & 0xF0) != 0 ? 0x80 : 0x00;
  model.attribute = static_cast<uint8_t>((model.attribute & 0x70) | blink | (value & 0x0F));
}

void modelSetBackground(ScreenModel& model, int colour) {
  model.attribute = static_cast<uint8_t>((model.attribute & 0x8F) | ((colour & 0x07) << 4));
}

void modelMoveCursor(ScreenModel& model, int column, int row) {
  if (column < 1 || column > columns || row < 1 || row > model.rows) return;
  model.cursorColumn = column - 1;
  model.cursorRow = row - 1;
}

void modelWrite(ScreenModel& model, uint8_t byte, ScreenSink* sink) {
  switch (byte) {
    case '\r': model.cursorColumn = 0; return;
    case '\n': lineFeed(model, sink); return;
    case '\b':
      if (model.cursorColumn > 0) --model.cursorColumn;
      return;
    case '\a':
      if (sink) sink->bell();
      return;
    default: break;
  }
  const Cell cell{byte, model.attribute};
  cellAt(model, model.cursorColumn, model.cursorRow) = cell;
  // Reported before the cursor advances, so the position is still right when this character makes
  // the screen scroll.
  if (sink) sink->cellWritten(model.cursorColumn, model.cursorRow, cell);
  if (++model.cursorColumn == columns) {
    model.cursorColumn = 0;
    lineFeed(model, sink);
  }
}

void modelWriteText(ScreenModel& model, const char* text, ScreenSink* sink) {
  for (; *text != '\0'; ++text) modelWrite(model, static_cast<uint8_t>(*text), sink);
}

void modelStepBack(ScreenModel& model) {
  if (model.cursorColumn > 0) {
    --model.cursorColumn;
  } else if (model.cursorRow > 0) {
    // No cell changes here; after a wrap that scrolled, the row above already holds the character.
    model.cursorColumn = columns - 1;
    --model.cursorRow;
  }
}

void modelPlaceCursor(ScreenModel& model, int column, int row) {
  model.cursorColumn = std::clamp(column, 0, columns - 1);
  model.cursorRow = std::clamp(row, 0, model.rows - 1);
}

int modelRowBelowShown(const ScreenModel& model) {
  // With the cursor at the start of row 5 this begins at 4; text in row 7 raises it to 7, which
  // also ends the upward scan, and the result is 8. An empty screen with the cursor at the top
  // left gives 0.
  int lowest = model.cursorColumn > 0 ? model.cursorRow : model.cursorRow - 1;
  for (int row = model.rows - 1; row > lowest; --row) {
    for (int column = 0; column < columns; ++column) {
      const Cell cell = modelCell(model, column, row);
      if (cell.character != blank || backgroundOf(cell.attribute) != black) {
        lowest = row;
        break;
      }
    }
  }
  return lowest + 1;
}

}  // namespace textScreen
