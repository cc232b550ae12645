// Code page 437, the PC's character set, and its Unicode form for a UTF-8 host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cp437 {

// The Unicode character each byte stands for. 0x00 to 0x7F are ASCII as they are (the control
// characters keep their control meaning on a console); 0x80 to 0xFF are the page's letters,
// box drawings and symbols.
char32_t toUnicode(uint8_t byte);

// The UTF-8 form of one byte's character into out (at most 3 bytes); returns the length.
size_t toUtf8(uint8_t byte, char* out);

// The byte whose character this is, or -1 when the page has no such character.
int fromUnicode(char32_t character);

// Decodes one UTF-8 sequence at text (of length available); stores its length in *used and
// returns the character, or returns U+FFFD with *used = 1 for a malformed byte (an overlong
// form, a surrogate or a value past U+10FFFF is malformed too).
char32_t decodeUtf8(const char* text, size_t available, size_t* used);

// Code page 437 bytes as UTF-8 text.
std::string bytesToUtf8(const std::string& bytes);

// UTF-8 text as code page 437 bytes; a character the page lacks (or a malformed byte) stays as
// its UTF-8 bytes, so a host name always has some DOS spelling.
std::string utf8ToBytes(const std::string& utf8);

// UTF-8 text as code page 437 bytes; false when a character has no place in the page or a byte
// is malformed.
bool utf8ToBytesExactly(const std::string& utf8, std::string* bytes);

// The upper-case letter of a byte as the page holds it (a to z, and letters such as e-acute,
// u-umlaut or small sigma whose capital the page also has); any other byte as it is.
uint8_t toUpper(uint8_t byte);

// The name with its ASCII letters in upper case and every other byte as it is: how DOS
// compares 8.3 names.
std::string asciiUpperCase(const std::string& name);

}  // namespace cp437
