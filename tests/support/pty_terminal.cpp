/*
 * Runs a program on a pseudo-terminal and keeps the screen it draws in a libvterm emulator.
 * ptyStart sets up the emulator and forks the child; ptyReadSome collects output and records it
 * raw in received, and ptyFeed passes it to the emulator, two steps that ptyPump and
 * ptyWaitForExit repeat. The functions that return cells, rows and the cursor see only what has
 * been fed so far. Rows and columns count from 1 here, but from 0 in libvterm.
 */
#include "pty_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ptyTest {
namespace {

// The terminal numbers its base colours red-green-blue, the PC blue-green-red.
constexpr int pcFromTerminal[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Gives 0 to 15 in the PC's order, -1 for the terminal's default colour and -2 for a colour
// outside the 16 indexed ones. Index 9, bright red, has the base 1, which maps to 4, and with the
// 8 for brightness becomes 12.
int pcColour(VTermColor colour, bool isForeground) {
  if (isForeground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return -1;
  }
  if (!VTERM_COLOR_IS_INDEXED(&colour) || colour.indexed.idx > 15) return -2;
  const int index = colour.indexed.idx;
  return pcFromTerminal[index & 7] + (index & 8);
}

// The emulated terminal's answers (cursor position reports) go back to the program.
void answer(const char* bytes, size_t length, void* user) {
  auto* terminal = static_cast<PtyTerminal*>(user);
  // write may take only part of the bytes, so the rest is sent in further turns. An interrupted
  // call is repeated; any other failure drops what is left.
  while (length > 0) {
    const ssize_t written = write(terminal->master, bytes, length);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    bytes += written;
    length -= static_cast<size_t>(written);
  }
}

// Encodes characters up to U+FFFF in one to three bytes: U+2592 becomes E2 96 92.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A program ended by a signal gets 128 plus its number, as in shells: SIGKILL gives 137.
void noteExit(PtyTerminal& terminal, int status) {
  terminal.exited = true;
  terminal.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

PtyTerminal::~PtyTerminal() {
  // Once the child has been reaped its process number may belong to another process, so it must
  // not be signalled.
  if (child > 0 && !exited) {
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
  }
  if (master >= 0) close(master);
  if (vterm != nullptr) vterm_free(vterm);
}

bool ptyStart(PtyTerminal& terminal, int rows, int columns, const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& environment, const std::string& directory) {
  terminal.rows = rows;
  terminal.columns = columns;
  terminal.vterm = vterm_new(rows, columns);
  vterm_set_utf8(terminal.vterm, 1);
  terminal.screen = vterm_obtain_screen(terminal.vterm);
  // With an alternate screen at hand, a program that switched to it and back would leave
  // nothing of its own on the screen.
  vterm_screen_enable_altscreen(terminal.screen, 1);
  vterm_screen_reset(terminal.screen, 1);
  // The emulator keeps this address for its replies, so the PtyTerminal must not move while the
  // emulator exists.
  vterm_output_set_callback(terminal.vterm, answer, &terminal);

  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // A variable named in the map is never inherited, and the loop below adds it only with a
    // non-empty value. An empty value therefore removes it from the child's environment.
    if (environment.count(name) == 0) entries.push_back(text);
  }
  for (const auto& [name, value] : environment) {
    if (!value.empty()) entries.push_back(name + "=" + value);
  }

  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The child gets the new terminal as its standard input, output and error, with the size already
  // set when it starts.
  const pid_t child = forkpty(&terminal.master, nullptr, nullptr, &size);
  if (child < 0) return false;
  if (child == 0) {
    // _exit leaves without running the test process's exit handlers or flushing its copied
    // buffers. 126 tells a failed directory change from a failed execve, which gives 127.
    if (chdir(directory.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : entries) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    // execve does not search PATH, so argv needs a first entry that is a path; a relative one is
    // resolved from the new directory.
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  terminal.child = child;
  return true;
}

void ptyType(PtyTerminal& terminal, const std::string& keys) {
  answer(keys.data(), keys.size(), &terminal);
}

// True only when bytes arrived. The child's exit is looked for only when there was nothing to
// read, so pending output comes before the exit.
bool ptyReadSome(PtyTerminal& terminal, int timeoutMs, std::string* chunk) {
  pollfd in{terminal.master, POLLIN, 0};
  const int ready = poll(&in, 1, timeoutMs);
  if (ready > 0) {
    char bytes[4096];
    const ssize_t got = read(terminal.master, bytes, sizeof bytes);
    if (got > 0) {
      chunk->assign(bytes, static_cast<size_t>(got));
      terminal.received.append(bytes, static_cast<size_t>(got));
      return true;
    }
    // EIO: the program and all that share its terminal have closed it.
    if (ready > 0 && !terminal.exited) {
      // A closed terminal makes poll return at once. Without this pause the callers, which count
      // each turn as a full timeout, would use up their waiting time in an instant while the child
      // is still ending.
      usleep(static_cast<useconds_t>(timeoutMs) * 1000);
    }
  }
  if (!terminal.exited) {
    int status;
    if (waitpid(terminal.child, &status, WNOHANG) == terminal.child) noteExit(terminal, status);
  }
  return false;
}

void ptyFeed(PtyTerminal& terminal, const char* bytes, size_t size) {
  if (size > 0) vterm_input_write(terminal.vterm, bytes, size);
}

void ptyPump(PtyTerminal& terminal, int milliseconds) {
  // Each turn counts as 20 ms even when output arrives sooner, so 100 means at most five reads,
  // and steady output shortens the real time.
  for (int waited = 0; waited < milliseconds; waited += 20) {
    std::string chunk;
    if (ptyReadSome(terminal, 20, &chunk)) ptyFeed(terminal, chunk.data(), chunk.size());
  }
}

bool ptyWaitForExit(PtyTerminal& terminal, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    std::string chunk;
    if (ptyReadSome(terminal, 20, &chunk)) {
      ptyFeed(terminal, chunk.data(), chunk.size());
      // This turn counts towards the limit too: a timeoutMs of 10000 allows 500 turns, with or
      // without output.
      continue;
    }
    if (terminal.exited) {
      // What is still on its way from the terminal.
      while (ptyReadSome(terminal, 50, &chunk)) ptyFeed(terminal, chunk.data(), chunk.size());
      return true;
    }
  }
  return false;
}

ScreenCell ptyCell(const PtyTerminal& terminal, int column, int row) {
  VTermScreenCell cell{};
  vterm_screen_get_cell(terminal.screen, VTermPos{row - 1, column - 1}, &cell);
  ScreenCell result;
  // A cell never written to holds 0. As a space it keeps the later columns in place and lets
  // ptyRowText trim the row's end.
  result.character = cell.chars[0] == 0 ? U' ' : cell.chars[0];
  result.foreground = pcColour(cell.fg, true);
  result.background = pcColour(cell.bg, false);
  // A terminal of eight colours shows the bright ones bold.
  if (cell.attrs.bold && result.foreground >= 0 && result.foreground < 8) result.foreground += 8;
  return result;
}

// Trailing spaces are cut, so a comparison cannot tell whether the program printed them; leading
// and inner ones stay.
std::string ptyRowText(const PtyTerminal& terminal, int row) {
  std::string text;
  for (int column = 1; column <= terminal.columns; ++column) {
    appendUtf8(text, ptyCell(terminal, column, row).character);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void ptyCursor(const PtyTerminal& terminal, int* column, int* row) {
  VTermPos position{};
  vterm_state_get_cursorpos(vterm_obtain_state(terminal.vterm), &position);
  *column = position.col + 1;
  *row = position.row + 1;
}

std::string ptyScreenDump(const PtyTerminal& terminal) {
  std::string dump;
  for (int row = 1; row <= terminal.rows; ++row) {
    dump += std::to_string(row) + "|" + ptyRowText(terminal, row) + "\n";
  }
  return dump;
}

}  // namespace ptyTest
