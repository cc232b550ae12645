// The console: standard output through a large buffer, standard input one key at a time.
//
// The buffer is written out before every key read, before a program is started (doscmd), at
// terminate and at the normal end of the process. When standard output is a terminal and the
// locale is UTF-8, bytes 0x80-0xFF are written as their code page 437 glyphs; everywhere else
// (pipes, files) the DOS bytes go out unchanged.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "codepage437.h"
#include "dos.h"
#include "dos_host.h"
#include "dos_embedding.h"

namespace dos {
namespace {

constexpr size_t consoleBufferSize = 64 * 1024;

struct Console {
  uint8_t buffer[consoleBufferSize];
  size_t fill = 0;
  ConsoleSink sink = nullptr;
  void* sinkContext = nullptr;
  KeySource keySource = nullptr;
  void* keyContext = nullptr;
};

Console console;

// The terminal's mode while a key is awaited, for the signal handler to put back.
struct termios savedTerminal;
volatile sig_atomic_t terminalChanged = 0;

bool localeIsUtf8() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    std::string_view text(value);
    for (size_t i = 0; i + 4 <= text.size(); ++i) {
      const auto lower = [&](size_t k) { return static_cast<char>(text[i + k] | 0x20); };
      if (lower(0) == 'u' && lower(1) == 't' && lower(2) == 'f') {
        const size_t digit = text[i + 3] == '-' ? i + 4 : i + 3;
        if (digit < text.size() && text[digit] == '8') return true;
      }
    }
    return false;
  }
  return false;
}

void writeAll(int descriptor, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    const ssize_t put = write(descriptor, bytes, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more can be shown; DOS output reports no failure either
    }
    bytes += put;
    count -= static_cast<size_t>(put);
  }
}

void writeGlyphs(int descriptor, const uint8_t* bytes, size_t count) {
  uint8_t out[4096];
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    if (used + 3 > sizeof out) {
      writeAll(descriptor, out, used);
      used = 0;
    }
    if (bytes[i] < 0x80) {
      out[used++] = bytes[i];
    } else {
      used += cp437::toUtf8(bytes[i], reinterpret_cast<char*>(out + used));
    }
  }
  writeAll(descriptor, out, used);
}

void restoreTerminal() {
  if (terminalChanged) {
    tcsetattr(0, TCSANOW, &savedTerminal);
    terminalChanged = 0;
  }
}

// A signal while a key is awaited: the terminal gets its mode back first. Ctrl-C shows "^C"
// and a line end as DOS does; then the signal takes its default course.
void onSignalDuringKeyRead(int signalNumber) {
  restoreTerminal();
  if (signalNumber == SIGINT) {
    static const char breakText[] = "^C\r\n";
    const ssize_t ignored = write(1, breakText, sizeof breakText - 1);
    (void)ignored;
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

struct termios keyTerminal;  // the mode while a key is awaited

void guardStop();

// Ctrl-Z while a key is awaited: the shell gets its terminal back as it was; once the program
// is continued, the key read goes on in its own mode again.
void onStopDuringKeyRead(int) {
  const int savedErrno = errno;
  if (terminalChanged) tcsetattr(0, TCSANOW, &savedTerminal);
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // the process stops here (the handler runs with SA_NODEFER)
  guardStop();
  if (terminalChanged) tcsetattr(0, TCSANOW, &keyTerminal);
  errno = savedErrno;
}

void guardStop() {
  struct sigaction stop = {};
  stop.sa_handler = onStopDuringKeyRead;
  stop.sa_flags = SA_NODEFER;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
}

constexpr int guardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
constexpr int guardedCount = 5;

int readKeyFromTerminal() {
  struct sigaction previous[guardedCount];
  for (int i = 0; i < guardedCount; ++i) sigaction(guardedSignals[i], nullptr, &previous[i]);
  if (tcgetattr(0, &savedTerminal) == 0) {
    struct sigaction guard = {};
    guard.sa_handler = onSignalDuringKeyRead;
    sigemptyset(&guard.sa_mask);
    for (int i = 0; i < guardedCount; ++i) {
      // A signal the program was told to ignore stays ignored.
      if (previous[i].sa_handler == SIG_IGN) continue;
      if (guardedSignals[i] == SIGTSTP) {
        guardStop();
      } else {
        sigaction(guardedSignals[i], &guard, nullptr);
      }
    }
    keyTerminal = savedTerminal;
    keyTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keyTerminal.c_iflag &= static_cast<tcflag_t>(~ICRNL);  // Enter gives CR, as on the PC
    keyTerminal.c_cc[VMIN] = 1;
    keyTerminal.c_cc[VTIME] = 0;
    terminalChanged = 1;
    tcsetattr(0, TCSANOW, &keyTerminal);
  }
  unsigned char key = 0;
  ssize_t got;
  do {
    got = read(0, &key, 1);
  } while (got < 0 && errno == EINTR);
  restoreTerminal();
  for (int i = 0; i < guardedCount; ++i) sigaction(guardedSignals[i], &previous[i], nullptr);
  return got == 1 ? key : -1;
}

int readKeyFromInput() {
  unsigned char key = 0;
  ssize_t got;
  do {
    got = read(0, &key, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1 ? key : -1;
}

}  // namespace

namespace detail {

void consoleWrite(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    if (console.fill == consoleBufferSize) dosFlushConsole();
    const size_t room = consoleBufferSize - console.fill;
    const size_t part = count < room ? count : room;
    std::memcpy(console.buffer + console.fill, bytes, part);
    console.fill += part;
    bytes += part;
    count -= part;
  }
}

void writeToTerminalOrFile(int descriptor, const uint8_t* bytes, size_t count) {
  if (isatty(descriptor) && localeIsUtf8()) {
    writeGlyphs(descriptor, bytes, count);
  } else {
    writeAll(descriptor, bytes, count);
  }
}

void resetConsole() {
  console.fill = 0;
  restoreTerminal();
}

}  // namespace detail

// Writes out what the console holds.
void dosFlushConsole() {
  if (console.fill == 0) return;
  const size_t count = console.fill;
  console.fill = 0;
  if (console.sink != nullptr) {
    console.sink(console.buffer, count, console.sinkContext);
  } else {
    detail::writeToTerminalOrFile(1, console.buffer, count);
  }
}

// Function 02h: one byte to standard output, through the buffer.
void dosWriteCharacter(uint8_t character) {
  if (console.fill == consoleBufferSize) dosFlushConsole();
  console.buffer[console.fill++] = character;
}

// Function 01h: one key from standard input, echoed. On a terminal the key is taken without
// Enter and without the terminal's echo, and the terminal's mode is put back at once (also when
// a signal ends the wait). -1 at the end of input.
int dosReadCharacterWithEcho() {
  dosFlushConsole();
  int key;
  if (console.keySource != nullptr) {
    key = console.keySource(console.keyContext);
  } else if (isatty(0)) {
    key = readKeyFromTerminal();
  } else {
    key = readKeyFromInput();
  }
  if (key < 0) return -1;
  dosWriteCharacter(static_cast<uint8_t>(key));
  dosFlushConsole();
  return key;
}

void dosSetConsoleSink(ConsoleSink sink, void* context) {
  console.sink = sink;
  console.sinkContext = context;
}

void dosSetKeySource(KeySource source, void* context) {
  console.keySource = source;
  console.keyContext = context;
}

}  // namespace dos
