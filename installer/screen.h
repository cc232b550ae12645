// The installer's screen and keyboard facility: the operations the installer draws and reads
// with, each keeping the screen model and the terminal in step. Ctrl-C (or an interrupt
// signal), noticed when a key is read or text is written, shows "^C" and a line end and ends
// the installer with exit code 255.
#pragma once

#include <cstdint>
#include <string>

#include "line_edit.h"
#include "screen_model.h"

namespace textScreen {

// Takes over the terminal; false with a message when it cannot be used (nothing is drawn then).
bool screenOpen(std::string* refusal);

// Everything written out, the terminal restored as found (what is shown stays), and the end
// of the process with this exit code.
[[noreturn]] void screenEndProgram(int exitCode);

void screenClear();
void screenSetTextColour(int colour);
void screenSetBackground(int colour);
// Column and row counted from 1.
void screenMoveCursor(int column, int row);
// Text as code page 437 bytes; "\r\n" is the line end.
void screenWrite(const char* text);
void screenWriteRepeated(uint8_t character, int count);

// The line read with echo: returns the text typed before Enter, cut to capacity characters.
std::string screenReadLine(size_t capacity);

// The key-pressed test, waiting for input, and reading one key.
bool screenKeyPressed();
void screenWaitForInput();
Key screenReadKey();

// Around a child program: the terminal in its normal mode with the cursor where the screen has
// it, and afterwards back, with the model's cursor where the child left the terminal's.
void screenHandOver();
void screenTakeBack();

// The model, for what the installer needs to know of the screen.
const ScreenModel& screenModel();

}  // namespace textScreen
