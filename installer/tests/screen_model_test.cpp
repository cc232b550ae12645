// The screen model's cursor, wrapping and scrolling rules and the line read, without a terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line_edit.h"
#include "screen_model.h"

namespace textScreen {
namespace {

// Records what the terminal would be told.
struct RecordingSink : ScreenSink {
  // One string per call, in call order. Tests that compare the whole list therefore fail on a
  // missing, extra or reordered call as well as on a wrong one.
  std::vector<std::string> events;
  void cellWritten(int column, int row, Cell cell) override {
    // Column and row count from 0 here, while modelMoveCursor counts from 1. The cell's colour is
    // left out, so colours have to be checked through modelCell.
    events.push_back("cell " + std::to_string(column) + "," + std::to_string(row) + " " +
                     static_cast<char>(cell.character));
  }
  void cleared(uint8_t attribute) override {
    events.push_back("clear " + std::to_string(attribute));
  }
  void scrolledUp(uint8_t attribute) override {
    // CursorRule counts scrolls by the word at the start of this string, so the two must change
    // together.
    events.push_back("scroll " + std::to_string(attribute));
  }
  void bell() override { events.push_back("bell"); }
};

// Takes the row from 0 and drops blanks at the end whatever their colour: an untouched row and one
// filled with coloured spaces both give "". Blanks at the start stay, which keeps text at its
// column.
std::string rowText(const ScreenModel& model, int row) {
  std::string text;
  for (int column = 0; column < columns; ++column) {
    text.push_back(static_cast<char>(modelCell(model, column, row).character));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// One line of the cursor table, played on a ten-row screen, so row 10 is the bottom one.
struct CursorCase {
  const char* name;
  int startColumn;  // from 1
  int startRow;
  std::string written;
  int column;  // where the cursor ends, from 1
  int row;
  int scrolls;
};

class CursorRule : public testing::TestWithParam<CursorCase> {};

TEST_P(CursorRule, EndsWhereThePcPutsIt) {
  const CursorCase& c = GetParam();
  ScreenModel model;
  modelInit(model, 10);
  // The start is given from 1, but the model's cursor fields count from 0, hence the + 1 in the
  // checks below.
  modelMoveCursor(model, c.startColumn, c.startRow);
  RecordingSink sink;
  modelWriteText(model, c.written.c_str(), &sink);
  EXPECT_EQ(model.cursorColumn + 1, c.column);
  EXPECT_EQ(model.cursorRow + 1, c.row);
  int scrolls = 0;
  // rfind with position 0 can match only at the very start, so this is a "starts with" test; its
  // bool adds 0 or 1.
  for (const std::string& event : sink.events) scrolls += event.rfind("scroll", 0) == 0;
  EXPECT_EQ(scrolls, c.scrolls);
}

// In wrapAndGoOn, "a" and "b" take columns 79 and 80 of row 2, the cursor moves to row 3, and "c"
// and "d" leave it in column 3. In twoRowsFromRow9ScrollOnce the first 80 characters fill row 9
// and move to row 10 without scrolling; only the 160th, in the bottom corner, scrolls.
INSTANTIATE_TEST_SUITE_P(
    Table, CursorRule,
    testing::Values(CursorCase{"plain", 1, 1, "abc", 4, 1, 0},
                    CursorCase{"column79", 78, 1, "ab", 80, 1, 0},
                    // Writing column 80 moves on at once: no pending wrap.
                    CursorCase{"column80", 80, 3, "x", 1, 4, 0},
                    CursorCase{"column80ThenLineEnd", 80, 3, "x\r\n", 1, 5, 0},
                    CursorCase{"wrapAndGoOn", 79, 2, "abcd", 3, 3, 0},
                    CursorCase{"column80OnBottomRowScrolls", 80, 10, "x", 1, 10, 1},
                    CursorCase{"lineFeedOnBottomRowScrolls", 5, 10, "\n", 5, 10, 1},
                    CursorCase{"lineEndInMiddle", 40, 4, "\r\n", 1, 5, 0},
                    CursorCase{"carriageReturnOnly", 40, 4, "\r", 1, 4, 0},
                    CursorCase{"backspaceStopsAtColumn1", 2, 4, "\b\b\b", 1, 4, 0},
                    CursorCase{"fullRowFromColumn1", 1, 1, std::string(80, 'y'), 1, 2, 0},
                    CursorCase{"twoRowsFromRow9ScrollOnce", 1, 9, std::string(160, 'y'), 1, 10, 1}),
    [](const testing::TestParamInfo<CursorCase>& p) { return std::string(p.param.name); });

TEST(ScreenModel, ScrollMovesRowsUpAndBlanksTheBottomInTheColoursInForce) {
  ScreenModel model;
  modelInit(model, 10);
  modelWriteText(model, "top\r\nsecond", nullptr);
  modelMoveCursor(model, 1, 10);
  modelWriteText(model, "bottom", nullptr);
  // The colours change after "bottom" is written and before the line end scrolls. The moved row
  // must keep its old light grey on black, and only the new bottom row takes white on blue.
  modelSetTextColour(model, white);
  modelSetBackground(model, blue);
  modelWriteText(model, "\r\n", nullptr);
  EXPECT_EQ(rowText(model, 0), "second");
  EXPECT_EQ(rowText(model, 8), "bottom");
  EXPECT_EQ(rowText(model, 9), "");
  EXPECT_EQ(modelCell(model, 0, 9).attribute, makeAttribute(white, blue));
  EXPECT_EQ(modelCell(model, 0, 8).attribute, makeAttribute(lightGrey, black));
}

TEST(ScreenModel, ClearFillsWithTheColoursInForceAndHomesTheCursor) {
  ScreenModel model;
  modelInit(model, 12);
  modelWriteText(model, "text", nullptr);
  modelSetTextColour(model, darkGrey);
  modelSetBackground(model, black);
  RecordingSink sink;
  modelClear(model, &sink);
  EXPECT_EQ(model.cursorColumn, 0);
  EXPECT_EQ(model.cursorRow, 0);
  for (int row = 0; row < 12; ++row) {
    for (int column = 0; column < columns; ++column) {
      // An ASSERT, so that a wrong clear stops at the first bad cell and does not report up to 960
      // of them.
      ASSERT_EQ(modelCell(model, column, row), (Cell{' ', makeAttribute(darkGrey, black)}));
    }
  }
  // Clearing reaches the sink as one event, not as a write per cell. The 8 is dark grey (8) on
  // black (0).
  EXPECT_EQ(sink.events, std::vector<std::string>{"clear 8"});
}

TEST(ScreenModel, ColoursMakeThePcAttribute) {
  ScreenModel model;
  modelInit(model, 10);
  modelSetTextColour(model, lightBlue);
  modelSetBackground(model, lightGrey);
  modelWrite(model, 'C', nullptr);
  // The background is the high half of the byte and the text colour the low half: light grey 7 and
  // light blue 9 make 0x79.
  EXPECT_EQ(modelCell(model, 0, 0).attribute, 0x79);
  modelSetBackground(model, 9);  // only eight backgrounds: taken modulo 8
  EXPECT_EQ(model.attribute, 0x19);
  modelSetTextColour(model, 4);
  // Setting one colour leaves the other half alone: background 1 stays while the text colour goes
  // from 9 to 4.
  EXPECT_EQ(model.attribute, 0x14);
}

TEST(ScreenModel, MoveOffTheScreenIsIgnored) {
  ScreenModel model;
  modelInit(model, 10);
  // The cursor starts well away from the edges, so a move that was clamped to the screen instead
  // of ignored would show. The four moves below each break one limit: column 0, column 81, row 0
  // and row 11.
  modelMoveCursor(model, 12, 4);
  for (auto [column, row] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 11}}) {
    modelMoveCursor(model, column, row);
    EXPECT_EQ(model.cursorColumn, 11);
    EXPECT_EQ(model.cursorRow, 3);
  }
}

TEST(ScreenModel, ControlBytesActAndAreNotPlaced) {
  ScreenModel model;
  modelInit(model, 10);
  RecordingSink sink;
  // The bell leaves the cursor where it is. The backspace steps from column 2 to column 1 (from 0)
  // without erasing or telling the sink, so X simply overwrites the b.
  modelWriteText(model, "ab\a\bX", &sink);
  EXPECT_EQ(rowText(model, 0), "aX");
  EXPECT_EQ(sink.events,
            (std::vector<std::string>{"cell 0,0 a", "cell 1,0 b", "bell", "cell 1,0 X"}));
}

// Where a program that ends leaves the cursor: the start of the first row below everything
// shown, past the bottom row when the last row holds something.
struct RowBelowCase {
  const char* name;
  std::string written;  // from the top left, after a clear in the colours given
  uint8_t clearAttribute;
  int cursorColumn;  // placed afterwards, from 1
  int cursorRow;
  // Can be 11 on the ten-row screen, one past the bottom.
  int row;  // modelRowBelowShown, from 1
};

class RowBelowShown : public testing::TestWithParam<RowBelowCase> {};

TEST_P(RowBelowShown, IsBelowTextColourAndCursor) {
  const RowBelowCase& c = GetParam();
  ScreenModel model;
  modelInit(model, 10);
  // Set directly, as the table gives both colours in one byte.
  model.attribute = c.clearAttribute;
  modelClear(model, nullptr);
  // From here the background in force is black, so the 11 expected for colouredBlank must come
  // from the cells themselves, not from the current colours.
  modelSetBackground(model, black);
  modelWriteText(model, c.written.c_str(), nullptr);
  // Placed last because writing moves the cursor too. With it back at the top left,
  // bottomRowHoldsText gets its 11 from the text alone.
  modelMoveCursor(model, c.cursorColumn, c.cursorRow);
  EXPECT_EQ(modelRowBelowShown(model) + 1, c.row);
}

constexpr uint8_t plain = makeAttribute(lightGrey, black);

// The cursor's own row counts as used only when the cursor is past column 1: column 5 of row 3
// gives 4, but column 1 of row 3 below two rows of text gives 3. In textBelowTheCursor four line
// ends put "b" in row 5, so the answer is 6 although the cursor is in row 2.
INSTANTIATE_TEST_SUITE_P(
    Table, RowBelowShown,
    testing::Values(
        RowBelowCase{"emptyScreen", "", plain, 1, 1, 1},
        RowBelowCase{"cursorInsideItsRow", "", plain, 5, 3, 4},
        RowBelowCase{"textBelowTheCursor", "a\r\n\r\n\r\n\r\nb", plain, 1, 2, 6},
        RowBelowCase{"cursorAtStartBelowText", "a\r\nb\r\n", plain, 1, 3, 3},
        // A blank on a coloured background shows; one in another foreground does not.
        RowBelowCase{"colouredBlank", "", makeAttribute(white, blue), 1, 1, 11},
        RowBelowCase{"blankInAnotherForeground", "", makeAttribute(white, black), 1, 1, 1},
        RowBelowCase{"bottomRowHoldsText", std::string(9 * 80, ' ') + "z", plain, 1, 1, 11}),
    [](const testing::TestParamInfo<RowBelowCase>& p) { return std::string(p.param.name); });

// ---- The line read --------------------------------------------------------------------------

Key typed(char c) { return Key{KeyKind::character, static_cast<uint8_t>(c)}; }
const Key enter{KeyKind::enter, 0};
const Key backspace{KeyKind::backspace, 0};
const Key escape{KeyKind::escape, 0};
// Stands for the keys that the line read ignores: it must change neither the text nor the screen.
const Key arrow{KeyKind::other, 0};

struct LineCase {
  const char* name;
  std::vector<Key> keys;
  std::string text;  // what the line delivers
  // Holds only what fits in row 4, at most 69 characters; text that wrapped into row 5 is in the
  // field above but not here.
  std::string row4;  // row 4 of the screen afterwards, from column 12
  int column;        // the cursor afterwards, from 1
  int row;
};

std::vector<Key> typing(const std::string& text) {
  std::vector<Key> keys;
  for (char c : text) keys.push_back(typed(c));
  return keys;
}

// Joins key lists in reading order, so a table line can mix typed text with special keys.
std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LineRead : public testing::TestWithParam<LineCase> {};

TEST_P(LineRead, EchoesAndDelivers) {
  const LineCase& c = GetParam();
  ScreenModel model;
  modelInit(model, 25);
  modelMoveCursor(model, 12, 4);
  modelSetTextColour(model, white);
  modelSetBackground(model, blue);
  LineEdit edit;
  // All keys are fed without looking at finished, so a case needs Enter as its last key to pass
  // the check below.
  for (const Key& key : c.keys) lineEditKey(edit, model, key, nullptr);
  ASSERT_TRUE(edit.finished);
  EXPECT_EQ(edit.typed, c.text);
  // substr throws when its start lies past the end of the string. The row text is "" in the empty
  // case, so the start is held to its length.
  EXPECT_EQ(rowText(model, 3).substr(std::min<size_t>(11, rowText(model, 3).size())), c.row4);
  EXPECT_EQ(model.cursorColumn + 1, c.column);
  EXPECT_EQ(model.cursorRow + 1, c.row);
}

// In backspaceOverTheWrap the 70th z stands in column 1 of row 5. The first backspace removes it,
// the second clears column 80 of row 4, and Enter then goes to row 5 with 68 left. In
// typingStopsAt126 the last four of 130 keys are dropped; 69 characters fill row 4 and 57 go into
// row 5, so Enter ends in row 6.
INSTANTIATE_TEST_SUITE_P(
    Table, LineRead,
    testing::Values(
        LineCase{"game", typing("GAME") + std::vector{enter}, "GAME", "GAME", 1, 5},
        LineCase{"empty", {enter}, "", "", 1, 5},
        LineCase{"backspace",
                 typing("GAMX") + std::vector{backspace} + typing("E") + std::vector{enter}, "GAME",
                 "GAME", 1, 5},
        LineCase{"backspaceOnEmptyLine",
                 std::vector{backspace, backspace} + typing("A") + std::vector{enter}, "A", "A", 1,
                 5},
        LineCase{"escapeClearsAll",
                 typing("WRONG") + std::vector{escape} + typing("OK") + std::vector{enter}, "OK",
                 "OK", 1, 5},
        LineCase{"extendedKeysIgnored",
                 typing("A") + std::vector{arrow} + typing("B") + std::vector{enter}, "AB", "AB", 1,
                 5},
        // 69 characters from column 12 end exactly in column 80: the cursor is already on
        // row 5, and Enter's line end takes it to row 6.
        LineCase{"endsInColumn80", typing(std::string(69, 'x')) + std::vector{enter},
                 std::string(69, 'x'), std::string(69, 'x'), 1, 6},
        LineCase{"wraps", typing(std::string(75, 'w')) + std::vector{enter}, std::string(75, 'w'),
                 std::string(69, 'w'), 1, 6},
        // Taking back the first character of the next row returns to column 80 of this one.
        LineCase{
            "backspaceOverTheWrap",
            typing(std::string(70, 'z')) + std::vector{backspace, backspace} + std::vector{enter},
            std::string(68, 'z'), std::string(68, 'z'), 1, 5},
        LineCase{"typingStopsAt126", typing(std::string(130, 'q')) + std::vector{enter},
                 std::string(126, 'q'), std::string(69, 'q'), 1, 6}),
    [](const testing::TestParamInfo<LineCase>& p) { return std::string(p.param.name); });

TEST(LineReadEcho, ErasedCellsTakeTheColoursInForce) {
  ScreenModel model;
  modelInit(model, 25);
  modelMoveCursor(model, 12, 4);
  modelSetTextColour(model, white);
  modelSetBackground(model, blue);
  LineEdit edit;
  // 75 characters from column 12 fill the 69 cells left in row 4 and six of row 5, so Escape has
  // to erase back across the wrap. There is no Enter: the line is still open when it is checked.
  for (const Key& key : typing(std::string(75, 'e')) + std::vector{escape}) {
    lineEditKey(edit, model, key, nullptr);
  }
  EXPECT_TRUE(edit.typed.empty());
  EXPECT_EQ(model.cursorColumn, 11);
  EXPECT_EQ(model.cursorRow, 3);
  for (int column = 11; column < columns; ++column) {
    EXPECT_EQ(modelCell(model, column, 3), (Cell{' ', makeAttribute(white, blue)}));
  }
  // The six cells that had wrapped must be blank in white on blue too, not in the colours the
  // screen started with.
  for (int column = 0; column < 6; ++column) {
    EXPECT_EQ(modelCell(model, column, 4), (Cell{' ', makeAttribute(white, blue)}));
  }
}

}  // namespace
}  // namespace textScreen
