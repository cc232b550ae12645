// doscmd's internal commands about the system rather than files: PATH, PROMPT, BREAK, VERIFY,
// VOL, DATE and TIME, with DOS's own texts. DATE and TIME show the host's clock and never set
// it: doscmd is no place to change a host's time.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "command_line.h"
#include "commands.h"
#include "dos.h"
#include "drives.h"
#include "image_files.h"

namespace doscmd {
namespace {

// A command's text without the blanks in front and the "=" that DOS allows there ("PATH=X").
std::string settingText(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first != std::string::npos && text[first] == '=')
    first = text.find_first_not_of(" \t", first + 1);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string twoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

// A line typed for DATE or TIME. A line read from a file or pipe is shown as the console would
// have echoed it, so the output reads as on DOS.
bool readEntry(std::string* entry) {
  const bool more = readPromptLine(entry);
  while (!entry->empty() && (entry->back() == '\r' || entry->back() == '\n')) entry->pop_back();
  if (!isatty(0)) printLine(*entry);
  return more;
}

// Whole numbers separated by one of the separators, as DATE and TIME read them; false for
// anything else. The text after the numbers is left in *rest.
bool readNumbers(const std::string& text, const char* separators, std::vector<int>* numbers,
                 std::string* rest) {
  size_t at = 0;
  for (;;) {
    size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 4) ++end;
    if (end == at) return false;
    numbers->push_back(std::atoi(text.substr(at, end - at).c_str()));
    if (end < text.size() && std::string_view(separators).find(text[end]) != std::string::npos) {
      at = end + 1;
      continue;
    }
    *rest = text.substr(end);
    return true;
  }
}

// mm-dd-yy or mm-dd-yyyy (also with "/" or "."), a day that the month has, 1980 to 2099.
bool isDosDate(const std::string& text) {
  std::vector<int> parts;
  std::string rest;
  if (!readNumbers(text, "-/.", &parts, &rest) || parts.size() != 3 || !settingText(rest).empty()) {
    return false;
  }
  int year = parts[2];
  if (year < 100) year += year >= 80 ? 1900 : 2000;
  const int month = parts[0];
  const int day = parts[1];
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

// hh[:mm[:ss[.cc]]] with an "a" or "p" after it or none, as TIME takes it.
bool isDosTime(const std::string& text) {
  std::vector<int> parts;
  std::string rest;
  if (!readNumbers(text, ":.", &parts, &rest) || parts.size() > 4) return false;
  std::string suffix = upperAscii(settingText(rest));
  if (!suffix.empty() && suffix != "A" && suffix != "P" && suffix != "AM" && suffix != "PM") {
    return false;
  }
  const int limits[] = {suffix.empty() ? 23 : 12, 59, 59, 99};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] > limits[i]) return false;
  }
  return true;
}

// DATE and TIME: the current value, then a new one asked for unless one was given. An empty
// line keeps the clock; a new value is refused, as the host's clock is not doscmd's to set; a
// mistyped one is asked for again, as DOS asks.
void askForNewValue(const std::vector<std::string>& words, const char* question,
                    bool (*isValid)(const std::string&), const char* invalid, const char* refusal) {
  std::string entry;
  for (size_t i = 0; i < words.size(); ++i) entry += (i == 0 ? "" : " ") + words[i];
  bool more = true;
  for (bool asked = false;; asked = true) {
    if (asked || words.empty()) {
      if (!more) return;
      print(question);
      more = readEntry(&entry);
    }
    entry = settingText(entry);
    if (entry.empty()) return;
    if (isValid(entry)) {
      failed(refusal);
      return;
    }
    failed(invalid);
  }
}

}  // namespace

std::string currentDateText() {
  const std::time_t now = std::time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  char text[32];
  std::snprintf(text, sizeof text, "%s %s-%s-%04d", days[local.tm_wday % 7],
                twoDigits(local.tm_mon + 1).c_str(), twoDigits(local.tm_mday).c_str(),
                local.tm_year + 1900);
  return text;
}

std::string currentTimeText() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char text[32];
  std::snprintf(text, sizeof text, "%2d:%s:%s.%s%c", hour, twoDigits(local.tm_min).c_str(),
                twoDigits(local.tm_sec).c_str(),
                twoDigits(static_cast<int>(now.tv_usec / 10000)).c_str(),
                local.tm_hour < 12 ? 'a' : 'p');
  return text;
}

// PATH shows the DOS search path ("No Path" when there is none), PATH ; removes it, and PATH
// DIRECTORIES sets it, in capitals as DOS stores it.
void searchPathCommand(const std::string& text) {
  const std::string setting = settingText(text);
  if (setting.empty()) {
    const char* path = getenv("PATH");
    printLine(path == nullptr || *path == '\0' ? "No Path" : "PATH=" + dos::utf8ToDosBytes(path));
    return;
  }
  if (setting == ";") {
    unsetenv("PATH");
    return;
  }
  if (setenv("PATH", dos::dosBytesToUtf8(upperAscii(setting)).c_str(), 1) != 0) {
    failed("Out of environment space");
  }
}

// PROMPT TEXT sets the prompt ($P, $G and the rest, see prompt()); PROMPT alone gives back the
// default one.
void promptCommand(const std::string& text) {
  const std::string setting = settingText(text);
  if (setting.empty()) {
    unsetenv("PROMPT");
  } else if (setenv("PROMPT", dos::dosBytesToUtf8(setting).c_str(), 1) != 0) {
    failed("Out of environment space");
  }
}

// BREAK and VERIFY: alone they tell their state, with ON or OFF they set it.
void onOffCommand(const char* name, const std::vector<std::string>& words, bool* state) {
  if (words.empty()) {
    printLine(std::string(name) + (*state ? " is on" : " is off"));
    return;
  }
  const std::string word = upperAscii(words[0]);
  if (words.size() != 1 || (word != "ON" && word != "OFF")) {
    failed("Must specify ON or OFF");
    return;
  }
  *state = word == "ON";
}

// VOL [X:]: the drive's volume label: an image's own, none for a folder.
void showVolume(const std::vector<std::string>& words) {
  char letter = 0;
  if (words.empty()) {
    const std::string current = currentDirectory();
    if (current.size() > 1 && current[1] == ':') letter = current[0];
  } else if (words[0].size() == 2 && words[0][1] == ':') {
    letter = upperAscii(words[0].substr(0, 1))[0];
  }
  std::string label;
  const bool image = letter != 0 && dos::dosImageVolumeLabel(letter, &label);
  if (letter < 'A' || letter > 'Z' || (!image && dos::driveFolder(letter).empty())) {
    failed("Invalid drive");
    return;
  }
  print("\r\n");
  printLine(std::string(" Volume in drive ") + letter +
            (label.empty() ? " has no label" : " is " + label));
}

void dateCommand(const std::vector<std::string>& words) {
  if (words.empty()) printLine("Current date is " + currentDateText());
  askForNewValue(words, "Enter new date (mm-dd-yy): ", isDosDate, "Invalid date",
                 "The date is not changed: doscmd does not set this host's clock");
}

void timeCommand(const std::vector<std::string>& words) {
  if (words.empty()) printLine("Current time is " + currentTimeText());
  askForNewValue(words, "Enter new time: ", isDosTime, "Invalid time",
                 "The time is not changed: doscmd does not set this host's clock");
}

}  // namespace doscmd
