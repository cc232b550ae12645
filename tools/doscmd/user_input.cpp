// What doscmd reads from the user: single keys (PAUSE, DEL's question) and the lines typed at
// its prompt. On a terminal both are read in the terminal's raw mode, which is put back after
// every read and also when a signal ends doscmd during one.
#include <string>

#include "commands.h"
#include "dos.h"
#include "dos_embedding.h"
#include "drives.h"
#include "host_terminal.h"
#include "key_sequence.h"

namespace doscmd {
namespace {

// Raw mode: no line buffering, no echo, Ctrl-C and Ctrl-D as plain bytes, Enter as CR. The
// mode found comes back after every read and on every way out (host_terminal).
constexpr host::RawMode rawMode = host::RawMode::plainKeys;

// Bytes typed after an Esc that started no key's sequence: the next keys.
std::string pendingKeys;

int readByte() {
  if (!pendingKeys.empty()) {
    const auto kept = static_cast<unsigned char>(pendingKeys[0]);
    pendingKeys.erase(0, 1);
    return kept;
  }
  return dos::dosReadHostInputByte(-1);
}

// A byte of an escape sequence, which a terminal sends at once: -1 when none follows soon, as
// after the Esc key typed on its own.
int nextSequenceByte(void*, int waitMs) {
  if (!pendingKeys.empty()) return readByte();
  return dos::dosReadHostInputByte(waitMs);
}

// The rest of an escape sequence after its ESC. False for the Esc key on its own: the bytes read
// after it are then the next keys.
bool readEscapeSequence() {
  uint8_t rest[dos::longestKeySequence];
  uint8_t length = 0;
  if (dos::readKeySequence(nextSequenceByte, nullptr, rest, &length)) return true;
  pendingKeys.insert(0, reinterpret_cast<const char*>(rest), length);
  return false;
}

void echoBytes(const std::string& bytes) {
  print(bytes);
  dos::dosFlushConsole();
}

}  // namespace

int readKey() {
  dos::dosFlushConsole();
  const bool raw = host::enterRawMode(rawMode);
  int key = readByte();
  if (raw && key == 0x1B) readEscapeSequence();
  if (raw) host::leaveRawMode();
  return key;
}

bool readPromptLine(std::string* line) {
  line->clear();
  dos::dosFlushConsole();
  if (!host::enterRawMode(rawMode)) {
    int byte;
    while ((byte = readByte()) >= 0 && byte != '\n') *line += static_cast<char>(byte);
    return byte >= 0 || !line->empty();
  }
  bool more = true;
  std::string pending;  // the first bytes of a UTF-8 character typed on the terminal
  for (;;) {
    const int byte = readByte();
    if (byte >= 0x80) {
      // A character arrives as UTF-8; the line holds it as its code page 437 byte, which the
      // console shows as the same glyph. One that the page lacks is dropped.
      pending += static_cast<char>(byte);
      const auto lead = static_cast<unsigned char>(pending[0]);
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (pending.size() < length) continue;
      const std::string dosByte = dos::utf8ToDosBytes(pending);
      pending.clear();
      if (dosByte.size() == 1 && line->size() < 127) {
        *line += dosByte;
        echoBytes(dosByte);
      }
      continue;
    }
    pending.clear();
    if (byte < 0 || (byte == 0x04 && line->empty())) {  // the end of input, or Ctrl-D
      echoBytes("\r\n");
      more = false;
      break;
    }
    if (byte == '\r' || byte == '\n') {
      echoBytes("\r\n");
      break;
    }
    if (byte == 0x1B) {
      if (!readEscapeSequence()) {  // Esc drops what was typed, as on DOS
        echoBytes("\\\r\n");
        line->clear();
      }
    } else if (byte == 0x03) {  // Ctrl-C drops the line, as DOS's break does
      echoBytes("^C\r\n");
      line->clear();
      break;
    } else if (byte == 0x7F || byte == 0x08) {
      if (!line->empty()) {
        line->pop_back();
        echoBytes("\b \b");
      }
    } else if ((byte >= 0x20 || byte == '\t') && line->size() < 127) {
      *line += static_cast<char>(byte);
      echoBytes(std::string(1, static_cast<char>(byte)));
    }
  }
  host::leaveRawMode();
  return more;
}

}  // namespace doscmd
