#include "line_edit.h"

namespace textScreen {
namespace {

// Takes the last echoed character off the screen: back one cell (also over a wrap), a blank in
// the colours in force, and back again.
void eraseLast(LineEdit& edit, ScreenModel& model, ScreenSink* sink) {
  edit.typed.pop_back();
  modelStepBack(model);
  modelWrite(model, ' ', sink);
  modelStepBack(model);
}

}  // namespace

void lineEditKey(LineEdit& edit, ScreenModel& model, Key key, ScreenSink* sink) {
  if (edit.finished) return;
  switch (key.kind) {
    case KeyKind::character:
      if (edit.typed.size() < lineReadLimit) {
        edit.typed.push_back(static_cast<char>(key.character));
        modelWrite(model, key.character, sink);
      }
      break;
    case KeyKind::backspace:
      if (!edit.typed.empty()) eraseLast(edit, model, sink);
      break;
    case KeyKind::escape:
      while (!edit.typed.empty()) eraseLast(edit, model, sink);
      break;
    case KeyKind::enter:
      modelWriteText(model, "\r\n", sink);
      edit.finished = true;
      break;
    case KeyKind::interrupt:
    case KeyKind::other: break;
  }
}

}  // namespace textScreen
