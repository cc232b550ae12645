#include "terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <deque>

#include "codepage437.h"
#include "host_signals.h"
#include "host_terminal.h"
#include "key_sequence.h"

// The terminfo layer of ncursesw. Its header defines the capabilities as macros with common
// names; the few that clash with ours are taken back at once.
#define NCURSES_NOMACROS
#include <term.h>
#undef columns
#undef lines
#undef bell

namespace terminal {
namespace {

constexpr host::RawMode rawMode = host::RawMode::fullScreen;
// How long the terminal may take to answer the cursor position request.
constexpr int reportDelayMs = 1000;

// The PC numbers its eight base colours blue-green-red, the terminal red-green-blue.
constexpr int pcToTerminal[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Glyphs of the control range 0x00 to 0x1F and 0x7F, as the PC's screen shows them: the code
// page's own table keeps their control meaning for the console.
constexpr const char* controlGlyphs[32] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
    "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼",
};
constexpr const char* deleteGlyph = "⌂";

struct Capabilities {
  const char* cursorAddress = nullptr;    // cup
  const char* foreground = nullptr;       // setaf
  const char* background = nullptr;       // setab
  const char* resetAttributes = nullptr;  // sgr0
  const char* bold = nullptr;
  const char* clearScreen = nullptr;
  const char* scrollForward = nullptr;  // ind
  const char* cursorReport = nullptr;   // u7, the cursor position request
  const char* bellSound = nullptr;
  const char* enterAlternate = nullptr;   // smacs: the alternate character set
  const char* exitAlternate = nullptr;    // rmacs
  const char* enableAlternate = nullptr;  // enacs
  const char* alternatePairs = nullptr;   // acsc: what the terminal shows for each VT100 glyph
  bool backgroundErase = false;           // bce: erasing fills with the current background
  int colours = 8;
};

struct TerminalState {
  bool open = false;
  Capabilities caps;
  bool utf8 = false;
  char alternates[128] = {};  // VT100 line-drawing letter -> the terminal's byte, 0: none
  bool alternateOn = false;   // the alternate character set is in force
  int rows = 0;
  int leaveRow = -1;     // where the way out puts the cursor (rows: below the bottom), -1: unknown
  std::string output;    // written out by terminalFlush
  int shownColumn = -1;  // where the terminal's cursor is, -1 when not known
  int shownRow = -1;
  int shownAttribute = -1;    // the attribute the terminal has in force, -1 when not known
  std::deque<uint8_t> input;  // bytes read from the terminal and not yet made into keys
  int staleReports = 0;       // cursor reports asked for and not received in time
  bool inputEnded = false;    // the terminal's input is gone (hung up): nothing more will come
};

TerminalState state;

// Set by the signal handlers; read by the key reading and the screen writes.
volatile sig_atomic_t interruptArrived = 0;

// What a fatal signal's handler writes before the process goes: attributes reset and the
// cursor on a fresh line below what is shown. Built after every flush, as the handler may not
// build it; termination signals are held off while it changes.
char leaveSequence[128];
volatile sig_atomic_t leaveLength = 0;

const char* capability(const char* name) {
  char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return nullptr;
  return value;
}

int appendOutput(int c) {
  state.output.push_back(static_cast<char>(c));
  return c;
}

void emit(const char* sequence) {
  if (sequence != nullptr) tputs(sequence, 1, appendOutput);
}

void moveTo(int column, int row) {
  if (column == state.shownColumn && row == state.shownRow) return;
  emit(tiparm(state.caps.cursorAddress, row, column));
  state.shownColumn = column;
  state.shownRow = row;
}

void leaveAlternate() {
  if (!state.alternateOn) return;
  emit(state.caps.exitAlternate);
  state.alternateOn = false;
}

void useAttribute(uint8_t attribute) {
  if (attribute == state.shownAttribute) return;
  // Resetting the attributes may or may not end the alternate set; it is ended first.
  leaveAlternate();
  const int foreground = textScreen::foregroundOf(attribute);
  const int background = textScreen::backgroundOf(attribute);
  const bool bright = (foreground & 8) != 0;
  emit(state.caps.resetAttributes);
  int terminalForeground = pcToTerminal[foreground & 7];
  if (bright) {
    // Colours 8 to 15 are the bright half of a 16-colour terminal; with only eight colours
    // the terminal shows them bold.
    if (state.caps.colours >= 16) {
      terminalForeground += 8;
    } else {
      emit(state.caps.bold);
    }
  }
  emit(tiparm(state.caps.foreground, terminalForeground));
  emit(tiparm(state.caps.background, pcToTerminal[background]));
  state.shownAttribute = attribute;
}

// What a terminal without UTF-8 shows for a code page 437 byte above 0x7F: the first of the
// VT100 line-drawing letters the terminal has, else an ASCII stand-in. Its own bytes there would
// mean other characters, or none.
struct StandIn {
  char alternates[3];  // VT100 letters, the best first
  char ascii;
};

StandIn standInFor(uint8_t character) {
  // The single and double lines of 0xB3 to 0xDA, by the VT100 piece of the same shape.
  static constexpr char boxPieces[] = "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl";
  if (character >= 0xB3 && character <= 0xDA) {
    const char piece = boxPieces[character - 0xB3];
    return {{piece, '\0', '\0'}, piece == 'x' ? '|' : piece == 'q' ? '-' : '+'};
  }
  switch (character) {
    case 0xB0: return {"ha", '.'};  // light shade: board, else checker board
    case 0xB1: return {"a", ':'};   // medium shade
    case 0xB2:                      // dark shade, and
    case 0xDB: return {"0a", '#'};  // full block: solid block, else checker board
    case 0xDC: return {"sq", '_'};  // lower half block: bottom scan line, else a line
    case 0xDD:                      // left and right half blocks
    case 0xDE: return {"x", '|'};
    case 0xDF: return {"oq", '-'};  // upper half block: top scan line, else a line
    default: return {"", '?'};
  }
}

void appendWithoutUtf8(uint8_t character) {
  if (character < 0x80) {
    leaveAlternate();
    // Control bytes would act, so they show as blanks.
    state.output.push_back(character < 0x20 || character == 0x7F ? ' '
                                                                 : static_cast<char>(character));
    return;
  }
  const StandIn standIn = standInFor(character);
  for (const char* letter = standIn.alternates; *letter != '\0'; ++letter) {
    const char shown = state.alternates[static_cast<uint8_t>(*letter)];
    if (shown == 0) continue;
    if (!state.alternateOn) {
      emit(state.caps.enterAlternate);
      state.alternateOn = true;
    }
    state.output.push_back(shown);
    return;
  }
  leaveAlternate();
  state.output.push_back(standIn.ascii);
}

void appendGlyph(uint8_t character) {
  if (!state.utf8) {
    appendWithoutUtf8(character);
    return;
  }
  if (character < 0x20) {
    state.output.append(controlGlyphs[character]);
  } else if (character == 0x7F) {
    state.output.append(deleteGlyph);
  } else {
    char bytes[3];
    state.output.append(bytes, cp437::toUtf8(character, bytes));
  }
}

// Blanks over the 80 columns of one row, for a terminal whose erasing does not take the
// background colour.
void paintBlankRow(int row, uint8_t attribute) {
  useAttribute(attribute);
  moveTo(0, row);
  state.output.append(static_cast<size_t>(textScreen::columns), ' ');
  state.shownColumn = -1;
}

bool writeAll(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        poll(&out, 1, 100);
        continue;
      }
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// ---- Signals ----------------------------------------------------------------------------------

void onInterrupt(int) { interruptArrived = 1; }

// A signal that ends the process: once the terminal has its mode back (host_terminal), the
// cursor goes where the way out puts it.
void leaveOnSignal(int) {
  if (state.open) {
    if (write(STDOUT_FILENO, leaveSequence, static_cast<size_t>(leaveLength)) < 0) {
      // Nothing more can be done for the terminal.
    }
  }
}

// The way out: the alternate set ended, attributes reset, and the cursor at the start of the
// leave row, the screen moved up one row first when that is below the bottom. Appended to
// state.output.
void emitWayOut() {
  if (!state.utf8) emit(state.caps.exitAlternate);
  state.alternateOn = false;
  emit(state.caps.resetAttributes);
  if (state.leaveRow < 0) return;
  state.shownColumn = -1;
  if (state.leaveRow < state.rows) {
    moveTo(0, state.leaveRow);
  } else {
    moveTo(0, state.rows - 1);
    emit(state.caps.scrollForward);
    state.shownColumn = -1;
  }
}

// Rebuilds what the signal handler writes, from the terminal's state as it is now.
void buildLeaveSequence() {
  std::string pending;
  pending.swap(state.output);
  const int column = state.shownColumn;
  const int row = state.shownRow;
  const int attribute = state.shownAttribute;
  const bool alternateOn = state.alternateOn;
  emitWayOut();
  sigset_t previous;
  host::blockEndingSignals(&previous);
  const size_t length = std::min(state.output.size(), sizeof leaveSequence);
  memcpy(leaveSequence, state.output.data(), length);
  leaveLength = static_cast<sig_atomic_t>(length);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  state.output.swap(pending);
  state.shownColumn = column;
  state.shownRow = row;
  state.shownAttribute = attribute;
  state.alternateOn = alternateOn;
}

// SIGINT is an interrupt the installer answers itself; the others end it.
void installHandlers() {
  host::addEndingCleanup(leaveOnSignal);
  host::divertEndingSignal(SIGINT, onInterrupt);
  host::guardEndingSignals();
}

// ---- Input ------------------------------------------------------------------------------------

constexpr int timedOut = -1;
constexpr int endOfInput = -2;  // the terminal's input ended, or an interrupt signal came

// Reads what the terminal has into state.input, waiting at most timeoutMs (-1: no limit).
// Returns false on a timeout, an interrupt signal or the end of input (*ended is set then).
bool fillInput(int timeoutMs, bool* ended) {
  *ended = false;
  for (;;) {
    if (interruptArrived || state.inputEnded) {
      *ended = true;
      return false;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      state.inputEnded = true;
      *ended = true;
      return false;
    }
    if (ready == 0) return false;
    uint8_t bytes[256];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0) {
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      state.inputEnded = true;
      *ended = true;
      return false;
    }
    state.input.insert(state.input.end(), bytes, bytes + got);
    return true;
  }
}

int nextByte(int timeoutMs) {
  if (state.input.empty()) {
    bool ended;
    if (!fillInput(timeoutMs, &ended)) return ended ? endOfInput : timedOut;
  }
  const uint8_t byte = state.input.front();
  state.input.pop_front();
  return byte;
}

textScreen::Key keyOf(textScreen::KeyKind kind, uint8_t character = 0) {
  return textScreen::Key{kind, character};
}

int nextSequenceByte(void*, int waitMs) { return nextByte(waitMs); }

// A character typed as UTF-8, as its code page 437 byte; keys the page does not have are of
// no use to a DOS program.
textScreen::Key readUtf8Key(int lead) {
  char bytes[4] = {static_cast<char>(lead)};
  size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 4;
  size_t have = 1;
  while (have < length) {
    // A character's bytes arrive together, as a key's sequence does.
    const int b = nextByte(dos::keySequenceWaitMs);
    if (b < 0) break;
    if ((b & 0xC0) != 0x80) {
      state.input.push_front(static_cast<uint8_t>(b));
      break;
    }
    bytes[have++] = static_cast<char>(b);
  }
  size_t used;
  const char32_t c = cp437::decodeUtf8(bytes, have, &used);
  const int page = cp437::fromUnicode(c);
  if (page >= 0x80) return keyOf(textScreen::KeyKind::character, static_cast<uint8_t>(page));
  return keyOf(textScreen::KeyKind::other);
}

// Looks for a cursor position report (ESC [ row ; column R) in the input read so far; takes it
// out and stores its numbers (from 1) when there is one.
bool takeCursorReport(int* row, int* column) {
  const size_t size = state.input.size();
  constexpr size_t shortestReport = 6;  // ESC [ 1 ; 1 R
  for (size_t start = 0; start + shortestReport <= size; ++start) {
    if (state.input[start] != 0x1B || state.input[start + 1] != '[') continue;
    size_t i = start + 2;
    int numbers[2] = {0, 0};
    int which = 0;
    bool digits = false;
    for (; i < size; ++i) {
      const uint8_t b = state.input[i];
      if (b >= '0' && b <= '9') {
        numbers[which] = numbers[which] * 10 + (b - '0');
        if (numbers[which] > 10000) break;
        digits = true;
      } else if (b == ';' && which == 0 && digits) {
        which = 1;
        digits = false;
      } else {
        break;
      }
    }
    if (i < size && state.input[i] == 'R' && which == 1 && digits) {
      state.input.erase(state.input.begin() + static_cast<long>(start),
                        state.input.begin() + static_cast<long>(i) + 1);
      *row = numbers[0];
      *column = numbers[1];
      return true;
    }
  }
  return false;
}

}  // namespace

bool terminalOpen(std::string* refusal, int* rows) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    *refusal = "INSTALL needs a terminal: start it with its input and output on a terminal.";
    return false;
  }
  const char* type = getenv("TERM");
  int error = 0;
  if (type == nullptr || *type == '\0' || setupterm(nullptr, STDOUT_FILENO, &error) != 0) {
    *refusal = std::string("INSTALL does not know the terminal type \"") + (type ? type : "") +
               "\": set TERM to the type of your terminal.";
    return false;
  }
  Capabilities caps;
  caps.cursorAddress = capability("cup");
  caps.foreground = capability("setaf");
  caps.background = capability("setab");
  caps.resetAttributes = capability("sgr0");
  caps.bold = capability("bold");
  caps.clearScreen = capability("clear");
  caps.scrollForward = capability("ind");
  caps.cursorReport = capability("u7");
  caps.bellSound = capability("bel");
  caps.enterAlternate = capability("smacs");
  caps.exitAlternate = capability("rmacs");
  caps.enableAlternate = capability("enacs");
  caps.alternatePairs = capability("acsc");
  caps.backgroundErase = tigetflag("bce") > 0;
  caps.colours = tigetnum("colors");
  if (caps.cursorAddress == nullptr || caps.foreground == nullptr || caps.background == nullptr ||
      caps.colours < 8) {
    *refusal = std::string("INSTALL needs a colour terminal with cursor addressing; \"") + type +
               "\" is not one.";
    return false;
  }
  if (caps.scrollForward == nullptr) caps.scrollForward = "\n";

  winsize size{};
  int width = 0;
  int height = 0;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    width = size.ws_col;
    height = size.ws_row;
  } else {
    width = tigetnum("cols");
    height = tigetnum("lines");
  }
  if (width < textScreen::columns || height < textScreen::minimumRows) {
    *refusal = "INSTALL needs a terminal of at least 80 columns and 10 rows; this one has " +
               std::to_string(width) + " columns and " + std::to_string(height) + " rows.";
    return false;
  }

  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  state.utf8 = codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
  state.caps = caps;
  state.rows = height;
  const bool alternateSet = !state.utf8 && caps.enterAlternate != nullptr &&
                            caps.exitAlternate != nullptr && caps.alternatePairs != nullptr;
  if (alternateSet) {
    for (const char* pair = caps.alternatePairs; pair[0] != '\0' && pair[1] != '\0'; pair += 2) {
      const auto letter = static_cast<uint8_t>(pair[0]);
      if (letter < 0x80) state.alternates[letter] = pair[1];
    }
  }
  state.output.clear();
  buildLeaveSequence();
  // Some terminals need the alternate set enabled once before it can be used.
  if (alternateSet) emit(caps.enableAlternate);

  state.open = true;
  installHandlers();
  // Keys one at a time, unechoed and unchanged (Enter stays CR, Ctrl-C stays a key, no flow
  // control); output passes as written, since every line end is placed explicitly.
  host::enterRawMode(rawMode);
  *rows = height;
  return true;
}

void terminalRestore() {
  if (!state.open) return;
  emitWayOut();
  writeAll(state.output.data(), state.output.size());
  state.output.clear();
  host::leaveRawMode();
  state.open = false;
}

void terminalPutCell(int column, int row, textScreen::Cell cell) {
  moveTo(column, row);
  useAttribute(cell.attribute);
  appendGlyph(cell.character);
  // Past the last column a terminal either waits to wrap or stands on a column the PC does not
  // have; either way the next cell is addressed afresh.
  state.shownColumn = column + 1 < textScreen::columns ? column + 1 : -1;
}

void terminalClear(uint8_t attribute) {
  useAttribute(attribute);
  if (state.caps.clearScreen != nullptr) {
    emit(state.caps.clearScreen);
    state.shownColumn = 0;
    state.shownRow = 0;
  }
  if (state.caps.clearScreen == nullptr || !state.caps.backgroundErase) {
    for (int row = 0; row < state.rows; ++row) paintBlankRow(row, attribute);
  }
}

void terminalScrollUp(uint8_t attribute) {
  useAttribute(attribute);
  // A line feed on the bottom row moves the whole screen up.
  state.shownColumn = -1;
  moveTo(0, state.rows - 1);
  emit(state.caps.scrollForward);
  state.shownColumn = -1;
  if (!state.caps.backgroundErase) paintBlankRow(state.rows - 1, attribute);
}

void terminalBell() { emit(state.caps.bellSound != nullptr ? state.caps.bellSound : "\a"); }

bool terminalFlush(int cursorColumn, int cursorRow) {
  moveTo(cursorColumn, cursorRow);
  // The terminal rests in its own character set, whatever comes next (a child, a signal).
  leaveAlternate();
  const bool written = writeAll(state.output.data(), state.output.size());
  state.output.clear();
  return written;
}

void terminalLeaveAt(int row) {
  if (row == state.leaveRow) return;
  state.leaveRow = row;
  buildLeaveSequence();
}

bool terminalKeyPressed() {
  if (!state.input.empty()) return true;
  bool ended;
  // Once the input has ended, reading a key answers at once (with an interrupt).
  return fillInput(0, &ended) || state.inputEnded;
}

void terminalWaitForInput() {
  if (!state.input.empty()) return;
  bool ended;
  fillInput(-1, &ended);
}

textScreen::Key terminalReadKey() {
  using textScreen::KeyKind;
  for (;;) {
    const int b = nextByte(-1);
    if (b < 0) return keyOf(KeyKind::interrupt);
    if (b >= 0x20 && b < 0x7F) return keyOf(KeyKind::character, static_cast<uint8_t>(b));
    switch (b) {
      case 0x03: return keyOf(KeyKind::interrupt);
      case '\r':
      case '\n': return keyOf(KeyKind::enter);
      case 0x08:
      case 0x7F: return keyOf(KeyKind::backspace);
      case 0x1B: {
        uint8_t rest[dos::longestKeySequence];
        uint8_t length = 0;
        if (!dos::readKeySequence(nextSequenceByte, nullptr, rest, &length)) {
          if (length == 0 && (interruptArrived || state.inputEnded)) {
            return keyOf(KeyKind::interrupt);
          }
          // Esc on its own: what followed it is typed after it.
          state.input.insert(state.input.begin(), rest, rest + length);
          return keyOf(KeyKind::escape);
        }
        // A cursor report that came too late is no key.
        if (rest[0] == '[' && rest[length - 1] == 'R' && state.staleReports > 0) {
          --state.staleReports;
          continue;
        }
        return keyOf(KeyKind::other);
      }
      default: break;
    }
    if (b >= 0x80) {
      if (state.utf8) return readUtf8Key(b);
      return keyOf(KeyKind::character, static_cast<uint8_t>(b));
    }
    return keyOf(KeyKind::other);
  }
}

bool terminalInterrupted() { return interruptArrived != 0; }

void terminalHandOver(int cursorColumn, int cursorRow) {
  terminalFlush(cursorColumn, cursorRow);
  // What the child prints is not known here: a signal now leaves the cursor where it is.
  terminalLeaveAt(-1);
  // The mode found, but keys typed meanwhile are not shown over the screen: they wait, as in
  // the PC's keyboard buffer, for the child or the next wait. A child that reads keys with
  // echo (the extractor's questions) echoes them itself or turns echo on for itself.
  termios child = host::foundTerminalMode();
  child.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  host::setTerminalMode(child);
  // The child gets Ctrl-C; the installer waits on, as it did on the PC with its own handlers
  // taken out.
  host::ignoreEndingSignal(SIGINT);
  host::ignoreEndingSignal(SIGQUIT);
}

void terminalTakeBack(int* column, int* row) {
  host::resumeEndingSignal(SIGINT);
  host::resumeEndingSignal(SIGQUIT);
  host::enterRawMode(rawMode);
  // The child may have printed and changed colours: the terminal's state is known again only
  // from what it reports.
  state.shownAttribute = -1;
  state.shownColumn = -1;
  state.shownRow = -1;
  if (state.caps.cursorReport == nullptr) return;
  emit(state.caps.cursorReport);
  writeAll(state.output.data(), state.output.size());
  state.output.clear();
  int reportedRow = 0;
  int reportedColumn = 0;
  bool found = takeCursorReport(&reportedRow, &reportedColumn);
  for (int waited = 0; !found && waited < reportDelayMs; waited += 50) {
    bool ended;
    if (!fillInput(50, &ended) && ended) break;
    found = takeCursorReport(&reportedRow, &reportedColumn);
  }
  if (!found) {
    ++state.staleReports;
    return;
  }
  *column = reportedColumn - 1;
  *row = reportedRow - 1;
  if (*column >= 0 && *column < textScreen::columns && *row >= 0 && *row < state.rows) {
    state.shownColumn = *column;
    state.shownRow = *row;
  }
}

}  // namespace terminal
