// The escape sequences a terminal sends for one key (arrows, function keys), told apart from an
// Esc typed before ordinary keys. Nothing here reads a descriptor: readKeySequence takes the
// bytes after an ESC from each program's own input, with the one wait for all of them.
#pragma once

#include <cstdint>

namespace dos {

// What one more byte makes of the bytes after the ESC.
enum class KeySequenceStep {
  needMore,     // still the start of a sequence: the next byte decides
  complete,     // that was the final byte: the ESC and every byte fed are one key
  notSequence,  // no key sends this: the ESC is the Esc key, every byte fed an ordinary key
};

// Where a match stands. A fresh record starts right after the ESC; feed it only while it
// answers needMore.
struct KeySequenceMatcher {
  uint8_t phase = 0;
  uint8_t length = 0;  // bytes fed so far
};

// Bytes after the ESC that a sequence may take. No key sends a longer one; the limit bounds what
// a reader has to hold back for the keys that follow an Esc.
constexpr int longestKeySequence = 32;

// The sequences recognised: CSI (ESC [, parameter bytes 0x30-0x3F, intermediate bytes
// 0x20-0x2F, a final byte 0x40-0x7E), the Linux console's ESC [ [ and a letter, and SS3 (ESC O,
// digits and ';' of a modifier, one of the finals "ABCDEFHPQRS").
KeySequenceStep matchKeySequenceByte(KeySequenceMatcher* matcher, uint8_t byte);

// How long the next byte of a key's sequence may take: a terminal sends a sequence in one
// piece, so this only bounds the wait after an Esc typed on its own. Whether an ESC starts a
// sequence is decided by what follows it, never by time.
constexpr int keySequenceWaitMs = 50;

// One byte of a program's input: the byte, or a negative number when none came within waitMs
// (or the input ended).
using KeyByteSource = int (*)(void* context, int waitMs);

// After an ESC: reads bytes from the source, each within keySequenceWaitMs, until they make a
// key's sequence (true) or cannot (false). Every byte read is in rest (room for
// longestKeySequence), their number in *length; after false they are keys typed after the Esc.
bool readKeySequence(KeyByteSource source, void* context, uint8_t* rest, uint8_t* length);

}  // namespace dos
