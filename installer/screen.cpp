#include "screen.h"

#include <cstdio>
#include <cstdlib>

#include "terminal.h"

namespace textScreen {
namespace {

// Passes every change of the model on to the terminal.
class TerminalSink final : public ScreenSink {
 public:
  void cellWritten(int column, int row, Cell cell) override {
    terminal::terminalPutCell(column, row, cell);
  }
  void cleared(uint8_t attribute) override { terminal::terminalClear(attribute); }
  void scrolledUp(uint8_t attribute) override { terminal::terminalScrollUp(attribute); }
  void bell() override { terminal::terminalBell(); }
};

ScreenModel model;
TerminalSink sink;
bool opened = false;

// A terminal that cannot be written to any more has nothing left to show; the installer ends
// as after a failed write.
constexpr int terminalWriteError = 101;

// Everything written out; and should the installer end before the next flush, the shell's
// prompt comes on a fresh line below what it showed, not inside the frame.
void flush() {
  terminal::terminalLeaveAt(modelRowBelowShown(model));
  if (!terminal::terminalFlush(model.cursorColumn, model.cursorRow)) {
    terminal::terminalRestore();
    std::exit(terminalWriteError);
  }
}

[[noreturn]] void breakOff() {
  modelWriteText(model, "^C\r\n", &sink);
  screenEndProgram(255);
}

void checkBreak() {
  if (terminal::terminalInterrupted()) breakOff();
}

}  // namespace

bool screenOpen(std::string* refusal) {
  int rows = 0;
  if (!terminal::terminalOpen(refusal, &rows)) return false;
  modelInit(model, rows);
  opened = true;
  return true;
}

void screenEndProgram(int exitCode) {
  if (opened) {
    flush();
    terminal::terminalRestore();
  }
  std::fflush(stdout);
  std::exit(exitCode);
}

void screenClear() { modelClear(model, &sink); }

void screenSetTextColour(int colour) { modelSetTextColour(model, colour); }

void screenSetBackground(int colour) { modelSetBackground(model, colour); }

void screenMoveCursor(int column, int row) { modelMoveCursor(model, column, row); }

void screenWrite(const char* text) {
  checkBreak();
  modelWriteText(model, text, &sink);
}

void screenWriteRepeated(uint8_t character, int count) {
  checkBreak();
  for (int i = 0; i < count; ++i) modelWrite(model, character, &sink);
}

std::string screenReadLine(size_t capacity) {
  LineEdit edit;
  while (!edit.finished) {
    lineEditKey(edit, model, screenReadKey(), &sink);
  }
  return edit.typed.substr(0, capacity);
}

bool screenKeyPressed() {
  checkBreak();
  flush();
  return terminal::terminalKeyPressed();
}

void screenWaitForInput() {
  flush();
  terminal::terminalWaitForInput();
  checkBreak();
}

Key screenReadKey() {
  flush();
  const Key key = terminal::terminalReadKey();
  if (key.kind == KeyKind::interrupt) breakOff();
  return key;
}

void screenHandOver() { terminal::terminalHandOver(model.cursorColumn, model.cursorRow); }

void screenTakeBack() {
  int column = model.cursorColumn;
  int row = model.cursorRow;
  terminal::terminalTakeBack(&column, &row);
  modelPlaceCursor(model, column, row);
}

const ScreenModel& screenModel() { return model; }

}  // namespace textScreen
