#include "codepage437.h"

#include <algorithm>

namespace cp437 {
namespace {

constexpr char16_t upperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The capital of a Latin-1 or Greek small letter; other characters as they are.
char32_t unicodeUpper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;     // Latin-1 small letters
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;  // Greek, but final sigma
  return c;
}

}  // namespace

// UTF-8 to the page's bytes. A character the page lacks (or a malformed byte) stays as its UTF-8
// bytes, or when exact ends the conversion with false.
static bool fromUtf8(const std::string& utf8, bool exact, std::string* out) {
  size_t at = 0;
  while (at < utf8.size()) {
    size_t used = 1;
    const char32_t c = decodeUtf8(utf8.data() + at, utf8.size() - at, &used);
    const int byte = (c == 0xFFFD && used == 1) ? -1 : fromUnicode(c);
    if (byte >= 0) {
      *out += static_cast<char>(byte);
    } else if (exact) {
      return false;
    } else {
      out->append(utf8, at, used);
    }
    at += used;
  }
  return true;
}

char32_t toUnicode(uint8_t byte) {
  return byte < 0x80 ? char32_t{byte} : char32_t{upperHalf[byte - 0x80]};
}

size_t toUtf8(uint8_t byte, char* out) {
  const char32_t c = toUnicode(byte);
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (c >> 12));
  out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
  return 3;
}

int fromUnicode(char32_t character) {
  if (character < 0x80) return static_cast<int>(character);
  for (int i = 0; i < 128; ++i) {
    if (upperHalf[i] == character) return 0x80 + i;
  }
  return -1;
}

char32_t decodeUtf8(const char* text, size_t available, size_t* used) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  *used = 1;
  if (available == 0) return 0xFFFD;
  const unsigned char lead = s[0];
  if (lead < 0x80) return lead;
  size_t length;
  char32_t c;
  char32_t smallest;  // below it the sequence is an overlong form of a shorter one
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    c = lead & 0x1F;
    smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    c = lead & 0x0F;
    smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    c = lead & 0x07;
    smallest = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (available < length) return 0xFFFD;
  for (size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (s[i] & 0x3F);
  }
  // An overlong form would let a "/", "\" or "." hide in a name; surrogates and values past
  // U+10FFFF are no characters at all.
  if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  *used = length;
  return c;
}

std::string bytesToUtf8(const std::string& bytes) {
  // ASCII, what names mostly are, is its own UTF-8.
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    return bytes;
  }
  std::string out;
  out.reserve(bytes.size());
  char encoded[4];
  for (const char c : bytes) out.append(encoded, toUtf8(static_cast<uint8_t>(c), encoded));
  return out;
}

std::string utf8ToBytes(const std::string& utf8) {
  std::string out;
  fromUtf8(utf8, false, &out);
  return out;
}

bool utf8ToBytesExactly(const std::string& utf8, std::string* bytes) {
  bytes->clear();
  return fromUtf8(utf8, true, bytes);
}

uint8_t toUpper(uint8_t byte) {
  const int upper = fromUnicode(unicodeUpper(toUnicode(byte)));
  return upper < 0 ? byte : static_cast<uint8_t>(upper);
}

std::string asciiUpperCase(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return upper;
}

}  // namespace cp437
