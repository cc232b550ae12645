/*
 * Checks names from an archive purely as text, without asking DOS; extractMember calls these
 * checks before it builds an output path.
 */
#include "member_names.h"

#include <cstddef>
#include <cstring>

int isPathSeparator(char c) { return c == '\\' || c == '/'; }

int staysInTargetDirectory(const char* path) {
  if (isPathSeparator(path[0])) return 0;
  if (std::strchr(path, ':') != nullptr) return 0;
  for (const char* component = path; *component != '\0';) {
    size_t length = 0;
    while (component[length] != '\0' && !isPathSeparator(component[length])) ++length;
    // Only a whole component counts: "A\..\B" is refused at its second component, while "..X" has
    // length 3 and passes.
    if (length == 2 && component[0] == '.' && component[1] == '.') return 0;
    component += length;
    if (*component != '\0') ++component;
  }
  return 1;
}

int isDosDeviceName(const char* name) {
  static const char* const devices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  char base[9];
  size_t length = 0;
  while (name[length] != '\0' && name[length] != '.') {
    // The longest device name has six characters, so a base of more than eight cannot match.
    if (length == sizeof base - 1) return 0;
    const char c = name[length];
    base[length++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  base[length] = '\0';
  for (const char* device : devices) {
    if (std::strcmp(base, device) == 0) return 1;
  }
  return 0;
}
