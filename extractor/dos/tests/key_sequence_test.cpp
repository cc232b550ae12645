#include "key_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dos::KeySequenceStep;

// The bytes after an ESC, up to the one that decides (or all of them, for a cut-short one):
// every byte before the last must ask for more.
struct Case {
  const char* name;
  std::string bytes;
  KeySequenceStep last;
};

const std::vector<Case> cases = {
    {"csiArrow", "[A", KeySequenceStep::complete},
    {"csiWithParameters", "[1;5C", KeySequenceStep::complete},
    {"csiFunctionKey", "[15~", KeySequenceStep::complete},
    {"csiWithParametersAndIntermediates", "[?1 $p", KeySequenceStep::complete},
    {"consoleFunctionKey", "[[A", KeySequenceStep::complete},
    {"ss3FunctionKey", "OP", KeySequenceStep::complete},
    {"ss3WithModifier", "O1;5R", KeySequenceStep::complete},
    {"escThenLetter", "x", KeySequenceStep::notSequence},
    {"escThenEsc", "\x1B", KeySequenceStep::notSequence},
    {"escThenEnter", "\r", KeySequenceStep::notSequence},
    // An SS3 final must be one a key sends: "ESC O L" is Esc, then O and L typed.
    {"ss3WrongFinal", "OL", KeySequenceStep::notSequence},
    {"ss3CsiFinal", "O5~", KeySequenceStep::notSequence},
    // Parameters come before intermediates, and nothing else stands between ESC [ and the final.
    {"csiParameterAfterIntermediate", "[ 1", KeySequenceStep::notSequence},
    {"csiControlByte", "[1\r", KeySequenceStep::notSequence},
    {"csiDelete", "[\x7F", KeySequenceStep::notSequence},
    {"csiEsc", "[\x1B", KeySequenceStep::notSequence},
    {"consoleFormDigit", "[[1", KeySequenceStep::notSequence},
    {"longestSequence", "[" + std::string(30, '1') + "A", KeySequenceStep::complete},
    {"tooLongSequence", "[" + std::string(31, '1'), KeySequenceStep::notSequence},
    // Cut short: the reader's timeout or the end of input decides.
    {"cutAfterCsiIntroducer", "[", KeySequenceStep::needMore},
    {"cutInParameters", "[1;", KeySequenceStep::needMore},
    {"cutInIntermediates", "[1$", KeySequenceStep::needMore},
    {"cutInConsoleForm", "[[", KeySequenceStep::needMore},
    {"cutAfterSs3Introducer", "O", KeySequenceStep::needMore},
    {"cutInSs3Modifier", "O5", KeySequenceStep::needMore},
};

TEST(KeySequence, EachCaseDecidesAtItsLastByte) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dos::KeySequenceMatcher matcher;
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      const KeySequenceStep expected = i + 1 < c.bytes.size() ? KeySequenceStep::needMore : c.last;
      EXPECT_EQ(dos::matchKeySequenceByte(&matcher, static_cast<uint8_t>(c.bytes[i])), expected)
          << "at byte " << i;
    }
  }
}

// Input for readKeySequence: the bytes of a string, then nothing within any wait.
struct Typed {
  std::string bytes;
  size_t next = 0;
  std::vector<int> waits;
};

int nextTyped(void* context, int waitMs) {
  Typed* typed = static_cast<Typed*>(context);
  typed->waits.push_back(waitMs);
  if (typed->next == typed->bytes.size()) return -1;
  return static_cast<unsigned char>(typed->bytes[typed->next++]);
}

TEST(KeySequence, ReadStopsWhereTheSequenceIsDecidedAndKeepsWhatItRead) {
  const struct {
    const char* name;
    std::string typed;
    bool complete;
    std::string read;
  } reads[] = {
      {"arrow", "[Ax", true, "[A"},
      {"escThenLetters", "ab", false, "a"},
      {"escAlone", "", false, ""},
      {"cutShort", "[1;", false, "[1;"},
      {"tooLong", "[" + std::string(40, '1'), false, "[" + std::string(31, '1')},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    Typed typed;
    typed.bytes = r.typed;
    uint8_t rest[dos::longestKeySequence];
    uint8_t length = 99;
    EXPECT_EQ(dos::readKeySequence(nextTyped, &typed, rest, &length), r.complete);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest), length), r.read);
    for (const int wait : typed.waits) EXPECT_EQ(wait, dos::keySequenceWaitMs);
  }
}

}  // namespace
