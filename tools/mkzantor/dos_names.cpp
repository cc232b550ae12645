/*
 * Checks names and stored paths against DOS's rules and makes short names for host files whose own
 * names do not qualify. The two checking functions return a phrase that completes a sentence about
 * the name, or an empty string when nothing is wrong; the path check applies the name check to
 * each folder. ShortNames keeps one set of used names per stored path, shared by claim and make,
 * so names that are to stay as they are should be claimed before others are made, or a made name
 * may already occupy them. Names are compared as code page 437 bytes, so callers convert them
 * first, as upperCaseName does.
 */
#include "dos_names.h"

#include <cstring>

#include "archive_reader.h"
#include "codepage437.h"
#include "member_names.h"

namespace dosNames {

namespace {

constexpr size_t longestStoredPath = storedPathSize - 1;

// A character DOS does not allow in a name (the dot is the separator, checked apart).
bool forbidden(unsigned char c) {
  // strchr also finds the zero that ends its string, but a zero byte never gets that far, as the
  // first test already catches it.
  return c < 0x20 || c == 0x7F || c == ' ' || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

std::string shown(unsigned char c) {
  if (c == ' ') return "a blank";
  if (c < 0x20 || c == 0x7F) return "a control character";
  return std::string("the character ") + static_cast<char>(c);
}

}  // namespace

// The parts are cut at the first dot, so a second dot ends up in the extension: "A.B.C" gives the
// base "A" and the extension "B.C". The first problem found is the one returned.
std::string nameProblem(const std::string& name) {
  if (name.empty()) return "is empty";
  const size_t dot = name.find('.');
  const std::string base = name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (const char c : name) {
    if (forbidden(static_cast<unsigned char>(c))) return "holds " + shown(c);
  }
  if (extension.find('.') != std::string::npos) return "has more than one dot";
  if (base.empty()) return "has nothing before the dot";
  if (base.size() > 8) return "has more than 8 characters before the dot";
  if (dot != std::string::npos && extension.empty()) return "has nothing after the dot";
  if (extension.size() > 3) return "has more than 3 characters after the dot";
  // Only the base is tested, so a device name with an extension behind it is refused too.
  if (isDosDeviceName(base.c_str())) return "is the name of a DOS device";
  return "";
}

std::string storedPathProblem(const std::string& storedPath) {
  if (storedPath.empty()) return "";
  if (storedPath[0] == '\\' || storedPath[0] == '/') return "starts at the root";
  if (storedPath.size() > 1 && storedPath[1] == ':') return "names a drive";
  if (storedPath.size() > longestStoredPath)
    return "is longer than the " + std::to_string(longestStoredPath) +
           " characters the extractor keeps";
  size_t from = 0;
  // "SOUND\FX" is checked as SOUND and then FX. A single backslash at the end is accepted, because
  // from then equals the size and the loop stops; a doubled one yields an empty folder name, which
  // nameProblem refuses.
  while (from < storedPath.size()) {
    size_t end = storedPath.find('\\', from);
    if (end == std::string::npos) end = storedPath.size();
    const std::string folder = storedPath.substr(from, end - from);
    if (folder == "." || folder == "..") return "leads outside the target directory";
    const std::string problem = nameProblem(folder);
    if (!problem.empty())
      return "has the folder \"" + cp437::bytesToUtf8(folder) + "\", which " + problem;
    from = end + 1;
  }
  return "";
}

bool upperCaseName(const std::string& utf8, std::string* dosName) {
  if (!cp437::utf8ToBytesExactly(utf8, dosName)) return false;
  for (char& c : *dosName) c = static_cast<char>(cp437::toUpper(static_cast<uint8_t>(c)));
  return true;
}

// False means either that the name is no DOS name or that it is already used in this stored path.
// The same name in another stored path does not clash.
bool ShortNames::claim(const std::string& storedPath, const std::string& dosName) {
  if (!nameProblem(dosName).empty()) return false;
  return taken_[storedPath].insert(dosName).second;
}

std::string ShortNames::make(const std::string& storedPath, const std::string& hostName) {
  // The host name's characters in DOS's upper case; one the page lacks or DOS forbids is "_".
  std::string characters;
  size_t at = 0;
  while (at < hostName.size()) {
    size_t used = 1;
    const char32_t c = cp437::decodeUtf8(hostName.data() + at, hostName.size() - at, &used);
    // A U+FFFD that used one byte marks a byte that is not valid UTF-8, as the real character
    // takes three; it becomes "_" and reading goes on with the next byte.
    const int byte = (c == 0xFFFD && used == 1) ? -1 : cp437::fromUnicode(c);
    at += used;
    if (byte == ' ') continue;  // blanks are dropped, as DOS drops them
    if (byte < 0 || (byte != '.' && forbidden(static_cast<unsigned char>(byte)))) {
      characters += '_';
    } else {
      characters += static_cast<char>(cp437::toUpper(static_cast<uint8_t>(byte)));
    }
  }
  // Leading dots are dropped, so ".profile" gives the base PROFILE and not an extension. A name of
  // dots alone becomes empty and gets the base "_" below.
  const size_t first = characters.find_first_not_of('.');
  characters.erase(0, first == std::string::npos ? characters.size() : first);
  const size_t lastDot = characters.rfind('.');
  std::string base = characters.substr(0, lastDot);
  std::string extension = lastDot == std::string::npos ? "" : characters.substr(lastDot + 1);
  std::erase(base, '.');
  if (base.empty()) base = "_";
  if (extension.size() > 3) extension.resize(3);

  std::set<std::string>& taken = taken_[storedPath];
  // "my.long.file.html" has become the base MYLONGFILE and the extension HTM, which gives
  // MYLONG~1.HTM. If that is taken, ~2 follows, and from ~10 on the base is cut to five
  // characters, MYLON~10.HTM, to stay within eight.
  for (unsigned number = 1;; ++number) {
    const std::string tail = "~" + std::to_string(number);
    std::string name = base.substr(0, 8 - tail.size()) + tail;
    if (!extension.empty()) name += "." + extension;
    if (taken.insert(name).second) return name;
  }
}

}  // namespace dosNames
