// A program run in a pseudo-terminal whose output is shown on an emulated terminal (libvterm),
// so that a test can type keys and read the screen: characters, PC colours and the cursor.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace ptyTest {

struct ScreenCell {
  char32_t character = ' ';
  int foreground = -1;  // PC colour number, -1 for the terminal's default
  int background = -1;
};

struct PtyTerminal {
  VTerm* vterm = nullptr;
  VTermScreen* screen = nullptr;
  int master = -1;
  pid_t child = -1;
  bool exited = false;
  int exitCode = -1;  // the child's exit code, or 128 + signal
  int rows = 0;
  int columns = 0;
  std::string received;  // every byte the program wrote, in order

  PtyTerminal() = default;
  PtyTerminal(const PtyTerminal&) = delete;
  PtyTerminal& operator=(const PtyTerminal&) = delete;
  ~PtyTerminal();
};

// Starts the program with its arguments in a terminal of the given size, in directory, with the
// test's environment changed by these entries (an empty value removes the variable).
bool ptyStart(PtyTerminal& terminal, int rows, int columns, const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& environment, const std::string& directory);

// Types bytes as keys.
void ptyType(PtyTerminal& terminal, const std::string& keys);

// Reads output into the emulated screen for the given time.
void ptyPump(PtyTerminal& terminal, int milliseconds);

// Reads output until the condition holds (checked after every byte when byByte is set, else
// after every chunk, and whenever no output came for a moment) or the time is up; true when it
// held.
template <typename Condition>
bool ptyWaitFor(PtyTerminal& terminal, Condition condition, int timeoutMs = 10000,
                bool byByte = false);

// Reads output until the program has ended and its output is all in; true when it ended.
bool ptyWaitForExit(PtyTerminal& terminal, int timeoutMs = 10000);

ScreenCell ptyCell(const PtyTerminal& terminal, int column, int row);  // from 1
// A row's characters as UTF-8, trailing blanks removed.
std::string ptyRowText(const PtyTerminal& terminal, int row);
// The cursor, from 1.
void ptyCursor(const PtyTerminal& terminal, int* column, int* row);
// The whole screen as text, for failure messages.
std::string ptyScreenDump(const PtyTerminal& terminal);

// Internals of ptyWaitFor.
bool ptyReadSome(PtyTerminal& terminal, int timeoutMs, std::string* chunk);
void ptyFeed(PtyTerminal& terminal, const char* bytes, size_t size);

template <typename Condition>
bool ptyWaitFor(PtyTerminal& terminal, Condition condition, int timeoutMs, bool byByte) {
  if (condition()) return true;
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    std::string chunk;
    if (!ptyReadSome(terminal, 20, &chunk)) {
      // The condition may be about more than the screen (a file, say).
      if (condition()) return true;
      continue;
    }
    if (byByte) {
      // The condition sees the screen after every byte; what follows the moment it holds is
      // fed afterwards.
      for (size_t i = 0; i < chunk.size(); ++i) {
        ptyFeed(terminal, &chunk[i], 1);
        if (condition()) {
          ptyFeed(terminal, chunk.data() + i + 1, chunk.size() - i - 1);
          return true;
        }
      }
    } else {
      ptyFeed(terminal, chunk.data(), chunk.size());
      if (condition()) return true;
    }
  }
  return condition();
}

}  // namespace ptyTest
