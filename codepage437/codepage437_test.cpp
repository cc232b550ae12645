#include "codepage437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UpperCase {
  uint8_t byte;
  uint8_t upper;
};

TEST(CodePage437, UpperCaseAsThePageHoldsIt) {
  const UpperCase cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},
      {'1', '1'},   {'~', '~'},   {0x82, 0x90},  // e acute
      {0x81, 0x9A},                              // u umlaut
      {0x87, 0x80},                              // c cedilla
      {0x84, 0x8E}, {0x86, 0x8F}, {0x91, 0x92},
      {0x94, 0x99}, {0xA4, 0xA5}, {0xE5, 0xE4},  // small sigma
      {0xED, 0xE8},                              // small phi
      {0xA0, 0xA0},                              // a acute: the page has no capital
      {0xE1, 0xE1},                              // sharp s
      {0x98, 0x98},                              // y diaeresis: its capital is not on the page
      {0xDB, 0xDB},                              // full block
  };
  for (const UpperCase& c : cases) {
    EXPECT_EQ(cp437::toUpper(c.byte), c.upper) << "byte " << int{c.byte};
  }
  // Names compare as DOS compares them: ASCII letters only, the page's other letters as they are.
  EXPECT_EQ(cp437::asciiUpperCase("caf\x82.txt~{z}"), "CAF\x82.TXT~{Z}");
}

TEST(CodePage437, TextBothWays) {
  EXPECT_EQ(cp437::bytesToUtf8("caf\x82"), "caf\xC3\xA9");
  EXPECT_EQ(cp437::utf8ToBytes("caf\xC3\xA9"), "caf\x82");
  EXPECT_EQ(cp437::utf8ToBytes("\xE4\xB8\xAD"), "\xE4\xB8\xAD");  // not on the page: kept

  std::string bytes;
  EXPECT_TRUE(
      cp437::utf8ToBytesExactly("\xC3\x9C"
                                "BER",
                                &bytes));
  EXPECT_EQ(bytes,
            "\x9A"
            "BER");
  EXPECT_FALSE(cp437::utf8ToBytesExactly("\xE4\xB8\xAD", &bytes));
  EXPECT_FALSE(cp437::utf8ToBytesExactly("A\xC0\xAF", &bytes));  // overlong "/"
}

}  // namespace
