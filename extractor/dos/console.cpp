// The console: standard output through a large buffer, standard input one key at a time.
//
// On a pipe or file the buffer is written out before every key read, before a program is
// started (doscmd), at terminate, at the normal end of the process and when SIGINT, SIGTERM,
// SIGHUP or SIGQUIT ends it. On a terminal every byte is out as it is written, so a line, a
// progress cell or a question shows at once. A terminal with a UTF-8 locale shows bytes 0x80-0xFF
// as their code page 437 glyphs, one with another locale as one ASCII stand-in each (so backspaces
// still land right); pipes and files get the DOS bytes unchanged.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "codepage437.h"
#include "dos.h"
#include "dos_host.h"
#include "dos_embedding.h"
#include "host_signals.h"
#include "host_terminal.h"
#include "key_sequence.h"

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
  bool live = false;  // standard output is a terminal: nothing waits in the buffer
  // Bytes read after an ESC that started no key's sequence: the next keys, from pendingNext on.
  uint8_t pendingKeys[longestKeySequence];
  uint8_t pendingCount = 0;
  uint8_t pendingNext = 0;
};

Console console;

// Set while a key is awaited on a terminal: Ctrl-C then shows as DOS shows it.
volatile sig_atomic_t keyReadOnTerminal = 0;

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

// A terminal whose locale cannot show the page's glyphs gets one ASCII character per byte:
// the bar's shaded and full cells as "." and "#", anything else above 0x7F as "?".
void writeAscii(int descriptor, const uint8_t* bytes, size_t count) {
  uint8_t out[4096];
  size_t used = 0;
  for (size_t i = 0; i < count; ++i) {
    if (used == sizeof out) {
      writeAll(descriptor, out, used);
      used = 0;
    }
    const uint8_t byte = bytes[i];
    out[used++] = byte < 0x80 ? byte : byte == 0xB0 ? '.' : byte == 0xDB ? '#' : '?';
  }
  writeAll(descriptor, out, used);
}

constexpr uint8_t escape = 0x1B;

int nextInputByte(void*, int waitMs) { return dosReadHostInputByte(waitMs); }

// One key: a byte, or a whole escape sequence that a terminal sends for one key, given as ESC.
// The bytes after an ESC that starts no sequence are kept for the next keys.
int readKeyBytes() {
  if (console.pendingNext < console.pendingCount) return console.pendingKeys[console.pendingNext++];
  const int first = dosReadHostInputByte(-1);
  if (first != escape) return first;
  uint8_t rest[longestKeySequence];
  uint8_t length = 0;
  if (readKeySequence(nextInputByte, nullptr, rest, &length)) return escape;
  std::memcpy(console.pendingKeys, rest, length);
  console.pendingCount = length;
  console.pendingNext = 0;
  return escape;
}

// What the console does when a signal ends the program: what the buffer holds is written out
// (the terminal's mode is put back by host_terminal); Ctrl-C during a key read shows "^C" and a
// line end as DOS does.
void onEndingSignal(int signalNumber) {
  if (console.sink == nullptr && console.fill > 0) {
    const size_t count = console.fill;
    console.fill = 0;
    detail::writeToTerminalOrFile(1, console.buffer, count);
  }
  if (signalNumber == SIGINT && keyReadOnTerminal) {
    static const char breakText[] = "^C\r\n";
    const ssize_t ignored = write(1, breakText, sizeof breakText - 1);
    (void)ignored;
  }
}

int readKeyFromTerminal() {
  host::addEndingCleanup(onEndingSignal);
  const bool raw = host::enterRawMode(host::RawMode::signalKeys);
  keyReadOnTerminal = 1;
  const int key = readKeyBytes();
  keyReadOnTerminal = 0;
  if (raw) host::leaveRawMode();
  return key;
}

}  // namespace

int dosReadHostInputByte(int waitMs) {
  if (waitMs >= 0) {
    struct pollfd ready = {0, POLLIN, 0};
    int polled;
    do {
      polled = poll(&ready, 1, waitMs);
    } while (polled < 0 && errno == EINTR);
    if (polled <= 0) return -1;
  }
  unsigned char byte = 0;
  ssize_t got;
  do {
    got = read(0, &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1 ? byte : -1;
}

namespace detail {

void writeToTerminalOrFile(int descriptor, const uint8_t* bytes, size_t count) {
  if (!isatty(descriptor)) {
    writeAll(descriptor, bytes, count);
  } else if (localeIsUtf8()) {
    writeGlyphs(descriptor, bytes, count);
  } else {
    writeAscii(descriptor, bytes, count);
  }
}

void resetConsole() {
  console.fill = 0;
  console.pendingCount = 0;
  console.pendingNext = 0;
  console.live = isatty(1) != 0;
  host::leaveRawMode();
}

void guardConsoleAgainstSignals() {
  host::addEndingCleanup(onEndingSignal);
  host::guardEndingSignals();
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

// Function 02h: one byte to standard output, through the buffer (at once on a terminal).
void dosWriteCharacter(uint8_t character) {
  if (console.fill == consoleBufferSize) dosFlushConsole();
  console.buffer[console.fill++] = character;
  if (console.live) dosFlushConsole();
}

void dosWriteCharacters(const uint8_t* bytes, size_t count) {
  while (count > 0) {
    if (console.fill == consoleBufferSize) dosFlushConsole();
    const size_t room = consoleBufferSize - console.fill;
    const size_t taken = count < room ? count : room;
    std::memcpy(console.buffer + console.fill, bytes, taken);
    console.fill += taken;
    bytes += taken;
    count -= taken;
  }
  if (console.live) dosFlushConsole();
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
    key = readKeyBytes();
  }
  if (key < 0) return -1;
  // An ESC (or a key sent as an escape sequence) is not echoed: on a terminal its bytes would
  // be taken as a control sequence.
  if (key != escape) dosWriteCharacter(static_cast<uint8_t>(key));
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
