// doscmd's interpreter: a line's %-parts and redirections, the dispatch to internal commands,
// batch files and programs, and the batch language (labels, GOTO, IF, SHIFT, CALL, FOR).
//
// Messages are DOS's own texts. They go to standard output, so "> NUL" hides them too, except
// "Bad command or file name" and the not-a-program message, which go to standard error as the
// command that would have written to the redirection never ran.
#include "interpreter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "command_line.h"
#include "commands.h"
#include "dos.h"
#include "drives.h"
#include "file_names.h"
#include "image_files.h"

namespace doscmd {
namespace {

constexpr char lineEnd[] = "\r\n";

bool isConsoleDevice(const std::string& name) {
  std::string base = upperAscii(name);
  if (!base.empty() && base.back() == ':') base.pop_back();
  return base == "CON";
}

// The standard input and output of one command, redirected and put back.
struct Redirection {
  int savedInput = -1;
  int savedOutput = -1;
};

// A file on an image drive as standard input: its bytes in a memory file, as it has no host path.
int openImageInput(const std::string& name) {
  std::string bytes;
  if (!readImageFile(name, &bytes)) return -1;
  const int copy = memfd_create("doscmd-input", MFD_CLOEXEC);
  if (copy < 0) return -1;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(copy, bytes.data() + done, bytes.size() - done);
    if (put <= 0) {
      close(copy);
      return -1;
    }
    done += static_cast<size_t>(put);
  }
  lseek(copy, 0, SEEK_SET);
  return copy;
}

int openRedirectionFile(const std::string& name, int flags) {
  if (isNullDevice(name)) return open("/dev/null", flags | O_CLOEXEC);
  if (isOnImage(name)) return (flags & O_ACCMODE) == O_RDONLY ? openImageInput(name) : -1;
  std::string hostPath;
  if (dos::dosPathToHostPath(name.c_str(), &hostPath) != 0) return -1;
  struct stat status;
  if ((flags & O_ACCMODE) != O_RDONLY && stat(hostPath.c_str(), &status) == 0 &&
      (S_ISDIR(status.st_mode) || (status.st_mode & S_IWUSR) == 0)) {
    return -1;
  }
  return open(hostPath.c_str(), flags | O_CLOEXEC, 0666);
}

bool redirect(Interpreter& interpreter, const CommandLine& command, Redirection* saved) {
  if (command.redirectionMissingName) return failed(interpreter, "Syntax error");
  dos::dosFlushConsole();
  if (!command.inputFile.empty() && !isConsoleDevice(command.inputFile)) {
    const int input = openRedirectionFile(command.inputFile, O_RDONLY);
    if (input < 0) return failed(interpreter, "File not found");
    saved->savedInput = fcntl(0, F_DUPFD_CLOEXEC, 10);
    dup2(input, 0);
    close(input);
  }
  if (!command.outputFile.empty() && !isConsoleDevice(command.outputFile)) {
    const int output = openRedirectionFile(
        command.outputFile, O_WRONLY | O_CREAT | (command.appendOutput ? O_APPEND : O_TRUNC));
    if (output < 0) {
      if (saved->savedInput >= 0) {
        dup2(saved->savedInput, 0);
        close(saved->savedInput);
        saved->savedInput = -1;
      }
      return failed(interpreter, isOnImage(command.outputFile)
                                     ? writeProtectMessage(command.outputFile)
                                     : "File creation error");
    }
    saved->savedOutput = fcntl(1, F_DUPFD_CLOEXEC, 10);
    dup2(output, 1);
    close(output);
  }
  return true;
}

void restore(Redirection* saved) {
  dos::dosFlushConsole();
  if (saved->savedInput >= 0) {
    dup2(saved->savedInput, 0);
    close(saved->savedInput);
  }
  if (saved->savedOutput >= 0) {
    dup2(saved->savedOutput, 1);
    close(saved->savedOutput);
  }
  *saved = {};
}

bool isDriveChange(const std::string& name) {
  return name.size() == 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string withoutLeadingBlanks(const std::string& text) {
  size_t first = 0;
  while (first < text.size() && isBlank(text[first])) ++first;
  return text.substr(first);
}

// The first word of text (ended by a blank), and the text behind it.
std::string firstWord(const std::string& text, std::string* rest) {
  const std::string trimmed = withoutLeadingBlanks(text);
  size_t end = 0;
  while (end < trimmed.size() && !isBlank(trimmed[end])) ++end;
  *rest = trimmed.substr(end);
  return trimmed.substr(0, end);
}

// A label line's name: what follows the ":" up to a blank, at most 8 characters, in upper case.
std::string labelName(const std::string& text) {
  std::string rest;
  std::string name = upperAscii(firstWord(text, &rest));
  if (name.size() > 8) name.resize(8);
  return name;
}

bool isLabelLine(const std::string& line) {
  const std::string trimmed = withoutLeadingBlanks(line);
  return !trimmed.empty() && trimmed[0] == ':';
}

// Reads a batch file into batch (its lines, %0 and its parameters). False when it cannot be read.
bool loadBatch(Batch* batch, const std::string& dosPath, const std::string& hostPath,
               const std::vector<std::string>& words) {
  // The whole file is read first and closed, so the programs it starts do not inherit it.
  std::string content;
  if (hostPath.empty()) {
    if (!readImageFile(dosPath, &content)) return false;  // a batch file on an image drive
  } else {
    std::ifstream file(hostPath, std::ios::binary);
    if (!file) return false;
    content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  *batch = {};
  const size_t stop = content.find('\x1A');  // the end of a text file
  if (stop != std::string::npos) content.resize(stop);
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    if (end == std::string::npos) end = content.size();
    batch->lines.push_back(cutToCommandLine(std::string_view(content).substr(at, end - at)));
    at = end + 1;
  }
  batch->parameters = {dosPath};
  batch->parameters.insert(batch->parameters.end(), words.begin(), words.end());
  return true;
}

// CALLs nest (each waits for the one it called); DOS runs out of memory at some depth, and so
// does this interpreter's stack, so the nesting stops here first.
constexpr int deepestCall = 100;

// Carries out a batch file. A batch file that names another hands control to it: the other
// takes its place here, so a chain (or a batch file that starts itself again) runs in a loop
// rather than ever deeper.
void runBatch(Interpreter& interpreter, const std::string& dosPath, const std::string& hostPath,
              const std::vector<std::string>& words) {
  if (interpreter.batchDepth >= deepestCall) {
    failed(interpreter, "Insufficient memory");
    return;
  }
  Batch batch;
  if (!loadBatch(&batch, dosPath, hostPath, words)) {
    failed(interpreter, "Batch file missing");
    return;
  }
  Batch* const outer = interpreter.batch;
  interpreter.batch = &batch;
  ++interpreter.batchDepth;
  for (;;) {
    while (batch.next < batch.lines.size() && !batch.chained && !interpreter.exitRequested) {
      const std::string& line = batch.lines[batch.next++];
      if (isLabelLine(line)) continue;
      runLine(interpreter, line);
    }
    if (!batch.chained || interpreter.exitRequested) break;
    const Batch::Chain next = batch.chainTo;
    if (!loadBatch(&batch, next.dosPath, next.hostPath, next.words)) {
      failed(interpreter, "Batch file missing");
      break;
    }
  }
  --interpreter.batchDepth;
  interpreter.batch = outer;
  if (outer == nullptr) interpreter.echoOn = true;  // back at the prompt, lines show again
}

void goTo(Interpreter& interpreter, const std::string& text) {
  Batch* batch = interpreter.batch;
  if (batch == nullptr) return;
  std::string label = withoutLeadingBlanks(text);
  if (!label.empty() && label[0] == ':') label = label.substr(1);
  label = labelName(label);
  for (size_t i = 0; i < batch->lines.size(); ++i) {
    const std::string trimmed = withoutLeadingBlanks(batch->lines[i]);
    if (!trimmed.empty() && trimmed[0] == ':' && labelName(trimmed.substr(1)) == label) {
      batch->next = i + 1;
      return;
    }
  }
  printLine("Label not found");
  batch->next = batch->lines.size();
}

void runCommand(Interpreter& interpreter, const std::string& line);

// IF [NOT] ERRORLEVEL n command, IF [NOT] EXIST name command, IF [NOT] s1==s2 command.
void runIf(Interpreter& interpreter, const std::string& text) {
  std::string condition = text;
  std::string rest;
  std::string word = firstWord(condition, &rest);
  const bool negate = upperAscii(word) == "NOT";
  if (negate) {
    condition = rest;
    word = firstWord(condition, &rest);
  }
  bool holds = false;
  const std::string keyword = upperAscii(word);
  if (keyword == "ERRORLEVEL" || keyword == "EXIST") {
    const std::string operand = firstWord(rest, &rest);
    if (operand.empty()) {
      failed(interpreter, "Syntax error");
      return;
    }
    if (keyword == "ERRORLEVEL") {
      char* end = nullptr;
      const long level = std::strtol(operand.c_str(), &end, 10);
      if (*end != '\0' || operand[0] == '-' || operand[0] == '+') {
        failed(interpreter, "Syntax error");
        return;
      }
      holds = interpreter.errorLevel >= level;
    } else if (isNullDevice(operand)) {
      // "IF EXIST DIR\NUL": the device is there wherever the directory is.
      std::string host;
      struct stat status;
      const std::string directory = directoryPart(operand);
      holds = directory.empty() || isImageDirectory(directory + ".") ||
              (dos::dosPathToHostPath((directory + ".").c_str(), &host) == 0 &&
               stat(host.c_str(), &status) == 0 && S_ISDIR(status.st_mode));
    } else {
      std::vector<FoundFile> found;
      holds = findFiles(operand, false, &found) == 0 && !found.empty();
    }
  } else {
    // string1==string2, with or without blanks around the "==" (they compare case and all).
    const size_t equals = condition.find("==");
    if (equals == std::string::npos) {
      failed(interpreter, "Syntax error");
      return;
    }
    const std::vector<std::string> before = splitWords(condition.substr(0, equals));
    if (before.size() > 1) {
      failed(interpreter, "Syntax error");
      return;
    }
    const std::string right = firstWord(condition.substr(equals + 2), &rest);
    holds = (before.empty() ? std::string() : before[0]) == right;
  }
  if (withoutLeadingBlanks(rest).empty()) {
    failed(interpreter, "Syntax error");
    return;
  }
  if (holds != negate) runCommand(interpreter, rest);
}

// FOR %V IN (set) DO command: the command once per item of the set, %V replaced by the item;
// items with wildcards stand for the files they match.
void runFor(Interpreter& interpreter, const std::string& text) {
  if (interpreter.inFor) {
    failed(interpreter, "FOR cannot be nested");
    return;
  }
  std::string rest;
  const std::string variable = firstWord(text, &rest);
  const std::string in = upperAscii(firstWord(rest, &rest));
  rest = withoutLeadingBlanks(rest);
  const size_t close = rest.find(')');
  if (variable.size() != 2 || variable[0] != '%' || in != "IN" || rest.empty() || rest[0] != '(' ||
      close == std::string::npos) {
    failed(interpreter, "Syntax error");
    return;
  }
  std::string set = rest.substr(1, close - 1);
  for (char& c : set) {
    if (c == ',' || c == ';' || c == '=') c = ' ';
  }
  std::string command;
  const std::string doWord = upperAscii(firstWord(rest.substr(close + 1), &command));
  if (doWord != "DO" || withoutLeadingBlanks(command).empty()) {
    failed(interpreter, "Syntax error");
    return;
  }
  std::vector<std::string> items;
  for (const std::string& word : splitWords(set)) {
    if (!hasWildcards(lastComponent(word))) {
      items.push_back(word);
      continue;
    }
    std::vector<FoundFile> found;
    findFiles(word, false, &found);
    for (const FoundFile& file : found) items.push_back(file.dosPath);
  }
  interpreter.inFor = true;
  for (const std::string& item : items) {
    std::string line;
    for (size_t i = 0; i < command.size(); ++i) {
      if (command.compare(i, 2, variable) == 0) {
        line += item;
        ++i;
      } else {
        line += command[i];
      }
    }
    runCommand(interpreter, line);
    if (interpreter.exitRequested || (interpreter.batch != nullptr && interpreter.batch->chained)) {
      break;
    }
  }
  interpreter.inFor = false;
}

// A batch file, a program or an internal command named by the command word (CALL's too).
void runCommandWord(Interpreter& interpreter, const CommandLine& command, bool called) {
  std::string dosPath;
  std::string hostPath;
  if (!findProgram(command.name, &dosPath, &hostPath)) {
    printErrorLine("Bad command or file name");
    interpreter.errorLevel = 1;
  } else if (isBatchName(dosPath)) {
    // As on DOS, one batch file naming another hands control to it; CALL comes back.
    if (!called && interpreter.batch != nullptr) {
      interpreter.batch->chained = true;
      interpreter.batch->chainTo = {dosPath, hostPath, command.words};
    } else {
      runBatch(interpreter, dosPath, hostPath, command.words);
    }
  } else {
    runProgram(interpreter, dosPath, hostPath, command.arguments);
  }
}

}  // namespace

void print(const std::string& text) {
  for (const char c : text) dos::dosWriteCharacter(static_cast<uint8_t>(c));
}

void printLine(const std::string& text) {
  print(text);
  print(lineEnd);
}

void printErrorLine(const std::string& text) {
  const std::string line = text + lineEnd;
  uint16_t written;
  dos::dosWriteFile(2, line.data(), static_cast<uint16_t>(line.size()), &written);
}

bool failed(Interpreter& interpreter, const std::string& message) {
  if (!message.empty()) printLine(message);
  interpreter.errorLevel = 1;
  return false;
}

std::vector<std::string> withoutSwitches(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  for (const std::string& word : words) {
    if (word[0] != '/') kept.push_back(word);
  }
  return kept;
}

std::string prompt() {
  std::string imageDirectory;
  if (const char letter = dos::dosCurrentImageDrive();
      letter != 0 && dos::dosImageCurrentDirectory(letter, &imageDirectory)) {
    std::string spelled;  // the names as the image holds them, not as CD was given them
    return (fullImagePath(imageDirectory, &spelled) ? spelled : imageDirectory) + ">";
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return ">";
  std::string dosPath;
  if (!dos::hostPathToDosPath(cwd, &dosPath)) dosPath = dos::utf8ToDosBytes(cwd);
  return dosPath + ">";
}

void runLine(Interpreter& interpreter, const std::string& rawLine) {
  Batch* const batch = interpreter.batch;
  std::string line = cutToCommandLine(rawLine);
  std::string restOfWord;
  if (batch != nullptr) {
    std::vector<std::string> parameters;
    for (size_t i = batch->shift; i < batch->parameters.size(); ++i) {
      parameters.push_back(batch->parameters[i]);
    }
    line = cutToCommandLine(expandLine(line, &parameters));
  } else if (internalCommandName(parseCommandLine(line).name, &restOfWord) != "FOR") {
    // A FOR typed or given with /C names its variable "%V", which is no variable to fill in.
    line = cutToCommandLine(expandLine(line, nullptr));
  }
  const CommandLine command = parseCommandLine(line);
  if (batch != nullptr && !command.quiet && interpreter.echoOn && !command.name.empty()) {
    print(lineEnd);
    printLine(prompt() + line);
  }
  runCommand(interpreter, line);
}

namespace {

// Carries out a line whose %-parts are filled in (IF's and FOR's commands come here directly).
void runCommand(Interpreter& interpreter, const std::string& line) {
  Batch* const batch = interpreter.batch;
  const CommandLine command = parseCommandLine(line);
  if (command.name.empty() && command.inputFile.empty() && command.outputFile.empty()) return;
  if (!command.name.empty() && command.name[0] == ':') return;  // a label, also where typed

  std::string restOfWord;
  const std::string internal = internalCommandName(command.name, &restOfWord);
  const std::string argumentText = restOfWord + command.arguments;
  if (internal == "REM") return;

  // IF's and FOR's own redirections stand in front of them; those behind are their command's.
  Redirection saved;
  if (!redirect(interpreter, command, &saved)) return;
  const std::vector<std::string> words = splitWords(argumentText);
  if (internal == "IF") {
    runIf(interpreter, argumentText);
  } else if (internal == "FOR") {
    runFor(interpreter, argumentText);
  } else if (internal == "MD" || internal == "MKDIR") {
    makeDirectory(interpreter, words);
  } else if (internal == "CD" || internal == "CHDIR") {
    changeDirectory(interpreter, words);
  } else if (internal == "COPY") {
    copyFiles(interpreter, words);
  } else if (internal == "DEL" || internal == "ERASE") {
    deleteFiles(interpreter, words);
  } else if (internal == "DIR") {
    listDirectory(interpreter, words);
  } else if (internal == "ECHO") {
    echo(interpreter, argumentText);
  } else if (internal == "TYPE") {
    typeFile(interpreter, words);
  } else if (internal == "SET") {
    setVariable(interpreter, argumentText);
  } else if (internal == "VER") {
    showVersion();
  } else if (internal == "CLS") {
    clearScreen();
  } else if (internal == "PAUSE") {
    pause();
  } else if (internal == "GOTO") {
    goTo(interpreter, argumentText);
  } else if (internal == "SHIFT") {
    if (batch != nullptr) ++batch->shift;
  } else if (internal == "CALL") {
    const CommandLine called = parseCommandLine(withoutLeadingBlanks(argumentText));
    if (!called.name.empty()) runCommandWord(interpreter, called, true);
  } else if (internal == "EXIT") {
    interpreter.exitRequested = true;
  } else if (isDriveChange(command.name)) {
    changeDrive(interpreter, command.name[0]);
  } else if (!command.name.empty()) {
    runCommandWord(interpreter, command, false);
  }
  restore(&saved);
}

}  // namespace
}  // namespace doscmd
