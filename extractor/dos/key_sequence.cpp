#include "key_sequence.h"

namespace dos {
namespace {

// The phases of a match, each named for what the next byte may be.
enum Phase : uint8_t {
  introducer,        // '[' or 'O'
  csiFirst,          // a second '[' (the console's form), or what csiParameters takes
  csiParameters,     // more parameters, an intermediate or the final
  csiIntermediates,  // more intermediates or the final
  consoleLetter,     // the console's final
  ss3Modifier,       // more digits or ';', or an SS3 final
};

bool isCsiFinal(uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }
bool isParameter(uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
bool isIntermediate(uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }

// Cursor keys in application mode, Home, End, the keypad's centre and F1 to F4.
bool isSs3Final(uint8_t byte) {
  for (const char* final = "ABCDEFHPQRS"; *final != '\0'; ++final) {
    if (byte == static_cast<uint8_t>(*final)) return true;
  }
  return false;
}

KeySequenceStep step(KeySequenceMatcher* matcher, uint8_t byte) {
  switch (matcher->phase) {
    case introducer:
      if (byte == '[') {
        matcher->phase = csiFirst;
      } else if (byte == 'O') {
        matcher->phase = ss3Modifier;
      } else {
        return KeySequenceStep::notSequence;
      }
      return KeySequenceStep::needMore;
    case csiFirst:
      if (byte == '[') {
        matcher->phase = consoleLetter;
        return KeySequenceStep::needMore;
      }
      [[fallthrough]];
    case csiParameters:
      if (isParameter(byte)) {
        matcher->phase = csiParameters;
        return KeySequenceStep::needMore;
      }
      [[fallthrough]];
    case csiIntermediates:
      if (isIntermediate(byte)) {
        matcher->phase = csiIntermediates;
        return KeySequenceStep::needMore;
      }
      [[fallthrough]];
    case consoleLetter:
      return isCsiFinal(byte) ? KeySequenceStep::complete : KeySequenceStep::notSequence;
    case ss3Modifier:
      if ((byte >= '0' && byte <= '9') || byte == ';') return KeySequenceStep::needMore;
      return isSs3Final(byte) ? KeySequenceStep::complete : KeySequenceStep::notSequence;
    default: return KeySequenceStep::notSequence;
  }
}

}  // namespace

KeySequenceStep matchKeySequenceByte(KeySequenceMatcher* matcher, uint8_t byte) {
  ++matcher->length;
  const KeySequenceStep result = step(matcher, byte);
  if (result == KeySequenceStep::needMore && matcher->length >= longestKeySequence) {
    return KeySequenceStep::notSequence;
  }
  return result;
}

bool readKeySequence(KeyByteSource source, void* context, uint8_t* rest, uint8_t* length) {
  KeySequenceMatcher matcher;
  *length = 0;
  for (;;) {
    const int next = source(context, keySequenceWaitMs);
    if (next < 0) return false;
    // The matcher decides by its longestKeySequence-th byte, so rest cannot overflow.
    rest[(*length)++] = static_cast<uint8_t>(next);
    const KeySequenceStep step = matchKeySequenceByte(&matcher, static_cast<uint8_t>(next));
    if (step == KeySequenceStep::complete) return true;
    if (step == KeySequenceStep::notSequence) return false;
  }
}

}  // namespace dos
