// Keys as the installer reads them, and the line read with echo that the directory entry uses.
// The line read only drives the screen model, so it can be checked without a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "screen_model.h"

namespace textScreen {

enum class KeyKind : uint8_t {
  character,  // a code page 437 character to type
  enter,
  backspace,
  escape,
  interrupt,  // Ctrl-C / Ctrl-Break
  other,      // an extended key (arrows, function keys) or a control key
};

struct Key {
  KeyKind kind = KeyKind::other;
  uint8_t character = 0;  // for KeyKind::character
};

// At most this many characters can be typed into one line.
constexpr size_t lineReadLimit = 126;

struct LineEdit {
  std::string typed;  // the characters typed so far, as code page 437 bytes
  bool finished = false;
};

// Handles one key of the line read: a character is added and echoed at the cursor in the
// colours in force (ignored once 126 are typed); Backspace takes the last one back, Esc all of
// them; Enter echoes a line end and finishes the line. Other keys are ignored (an interrupt is
// the caller's to handle before it gets here).
void lineEditKey(LineEdit& edit, ScreenModel& model, Key key, ScreenSink* sink);

}  // namespace textScreen
