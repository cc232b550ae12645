// doscmd's interpreter: a line's %-parts, pipes and redirections, the dispatch to internal
// commands, batch files, programs and a second interpreter (COMMAND /C), and the batch language
// (labels, GOTO, IF, SHIFT, CALL, FOR).
//
// Messages are DOS's own texts, on standard error as COMMAND.COM writes them, so "> LOG" keeps
// them on the screen. The error level is what the last program left: only a program's end sets
// it, never a failed internal command or an unknown command word.
#include "interpreter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cerrno>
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

bool redirect(const CommandLine& command, Redirection* saved) {
  if (command.redirectionMissingName) return failed("Syntax error");
  dos::dosFlushConsole();
  if (!command.inputFile.empty() && !isConsoleDevice(command.inputFile)) {
    const int input = openRedirectionFile(command.inputFile, O_RDONLY);
    if (input < 0) return failed("File not found");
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
      return failed(isOnImage(command.outputFile) ? writeProtectMessage(command.outputFile)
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
    failed("Insufficient memory");
    return;
  }
  Batch batch;
  if (!loadBatch(&batch, dosPath, hostPath, words)) {
    failed("Batch file missing");
    return;
  }
  Batch* const outer = interpreter.batch;
  // As DOS keeps ECHO's state with each batch file, a CALLed one that turns it off gives the
  // caller back its own state.
  const bool echoBefore = interpreter.echoOn;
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
      failed("Batch file missing");
      break;
    }
  }
  --interpreter.batchDepth;
  interpreter.batch = outer;
  interpreter.echoOn = echoBefore;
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
  printErrorLine("Label not found");
  batch->next = batch->lines.size();
}

void runCommand(Interpreter& interpreter, const std::string& line);
void runPipeline(Interpreter& interpreter, const std::vector<std::string>& parts);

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
      failed("Syntax error");
      return;
    }
    if (keyword == "ERRORLEVEL") {
      char* end = nullptr;
      const long level = std::strtol(operand.c_str(), &end, 10);
      if (*end != '\0' || operand[0] == '-' || operand[0] == '+') {
        failed("Syntax error");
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
      failed("Syntax error");
      return;
    }
    // An empty side ("IF ==X", as "IF %1==X" reads with no %1) is no comparison to DOS.
    const std::vector<std::string> before = splitWords(condition.substr(0, equals));
    const std::string right = firstWord(condition.substr(equals + 2), &rest);
    if (before.size() != 1 || right.empty()) {
      failed("Syntax error");
      return;
    }
    holds = before[0] == right;
  }
  if (withoutLeadingBlanks(rest).empty()) {
    failed("Syntax error");
    return;
  }
  if (holds != negate) runCommand(interpreter, rest);
}

// FOR %V IN (set) DO command: the command once per item of the set, %V replaced by the item;
// items with wildcards stand for the files they match.
void runFor(Interpreter& interpreter, const std::string& text) {
  if (interpreter.inFor) {
    failed("FOR cannot be nested");
    return;
  }
  std::string rest;
  const std::string variable = firstWord(text, &rest);
  const std::string in = upperAscii(firstWord(rest, &rest));
  rest = withoutLeadingBlanks(rest);
  const size_t close = rest.find(')');
  if (variable.size() != 2 || variable[0] != '%' || in != "IN" || rest.empty() || rest[0] != '(' ||
      close == std::string::npos) {
    failed("Syntax error");
    return;
  }
  std::string set = rest.substr(1, close - 1);
  for (char& c : set) {
    if (c == ',' || c == ';' || c == '=') c = ' ';
  }
  std::string command;
  const std::string doWord = upperAscii(firstWord(rest.substr(close + 1), &command));
  if (doWord != "DO" || withoutLeadingBlanks(command).empty()) {
    failed("Syntax error");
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

// The temporary file between two commands of a pipeline, in the folder TEMP names (a DOS
// path), as DOS puts it there, else in the host's temporary folder. It is made with a name no
// one else holds (O_EXCL) and unlinked at once: no other process can open it, and nothing is
// left behind however doscmd ends.
int makePipeFile() {
  std::string directory;
  std::string host;
  struct stat status;
  const char* temp = getenv("TEMP");
  if (temp != nullptr && *temp != '\0' &&
      dos::dosPathToHostPath(dos::utf8ToDosBytes(temp).c_str(), &host) == 0 &&
      stat(host.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    directory = host;
  } else {
    const char* hostTemporary = getenv("TMPDIR");
    directory = hostTemporary != nullptr && hostTemporary[0] == '/' ? hostTemporary : "/tmp";
  }
  std::string name = directory + "/doscmd-pipe-XXXXXX";
  const int file = mkostemp(name.data(), O_CLOEXEC);
  if (file >= 0) unlink(name.c_str());
  return file;
}

// A pipeline as DOS runs one: a command at a time, each one's output caught in a temporary file
// that the next one then reads as its standard input. A command's own redirection wins over
// the pipe's, as it is made last.
void runPipeline(Interpreter& interpreter, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) {
    if (parseCommandLine(part).name.empty()) {
      failed("Syntax error");
      return;
    }
  }
  int input = -1;
  for (size_t i = 0; i < parts.size(); ++i) {
    int output = -1;
    if (i + 1 < parts.size() && (output = makePipeFile()) < 0) {
      if (input >= 0) close(input);
      failed("Intermediate file error during pipe");
      return;
    }
    dos::dosFlushConsole();
    const int savedInput = input >= 0 ? fcntl(0, F_DUPFD_CLOEXEC, 10) : -1;
    const int savedOutput = output >= 0 ? fcntl(1, F_DUPFD_CLOEXEC, 10) : -1;
    if (input >= 0) dup2(input, 0);
    if (output >= 0) dup2(output, 1);
    runCommand(interpreter, parts[i]);
    dos::dosFlushConsole();
    if (savedInput >= 0) {
      dup2(savedInput, 0);
      close(savedInput);
    }
    if (savedOutput >= 0) {
      dup2(savedOutput, 1);
      close(savedOutput);
    }
    if (input >= 0) close(input);
    input = output;
    if (input >= 0) lseek(input, 0, SEEK_SET);
  }
}

// The console as doscmd started with it, after CTTY NUL.
void restoreConsole(Interpreter* interpreter) {
  if (interpreter->consoleSaved[0] < 0) return;
  dos::dosFlushConsole();
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    dup2(interpreter->consoleSaved[descriptor], descriptor);
    close(interpreter->consoleSaved[descriptor]);
    interpreter->consoleSaved[descriptor] = -1;
  }
}

// A second command interpreter, as batch files start one with "COMMAND /C X.BAT" or
// "%COMSPEC% /C X.BAT": the word COMMAND or COMMAND.COM (in any directory), or what COMSPEC
// names (doscmd itself).
bool namesCommandInterpreter(const std::string& word) {
  const std::string name = upperAscii(lastComponent(word));
  if (name == "COMMAND" || name == "COMMAND.COM") return true;
  const char* comspec = getenv("COMSPEC");
  return comspec != nullptr && *comspec != '\0' &&
         upperAscii(dos::utf8ToDosBytes(comspec)) == upperAscii(word);
}

// The environment as it stands, to be put back after a second interpreter: DOS gives it a copy,
// so what it sets (PATH, SET) ends with it.
std::vector<std::string> environmentCopy() {
  std::vector<std::string> copy;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    copy.push_back(*entry);
  }
  return copy;
}

void restoreEnvironment(const std::vector<std::string>& saved) {
  std::vector<std::string> names;
  for (const std::string& entry : environmentCopy())
    names.push_back(entry.substr(0, entry.find('=')));
  for (const std::string& name : names) unsetenv(name.c_str());
  for (const std::string& entry : saved) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}

// COMMAND [switches] [/C command]: a fresh interpreter (error level 0, ECHO on) in the same
// process, sharing the current directories and drives as DOS's do, with a copy of the
// environment; with /C it carries out the command, without it reads commands from standard
// input until EXIT. Its error level at the end becomes the caller's.
void runSecondInterpreter(Interpreter& interpreter, const std::string& tail) {
  if (interpreter.batchDepth >= deepestCall) {
    failed("Insufficient memory");
    return;
  }
  std::string command;
  bool once = false;
  std::string rest = tail;
  for (;;) {
    const std::string word = firstWord(rest, &rest);
    if (word.empty()) break;
    if (word.size() >= 2 && word[0] == '/' && (word[1] == 'C' || word[1] == 'c')) {
      once = true;
      command = word.substr(2) + rest;
      break;
    }
  }
  const std::vector<std::string> environment = environmentCopy();
  Interpreter second;
  second.batchDepth = interpreter.batchDepth + 1;
  second.breakOn = interpreter.breakOn;
  second.verifyOn = interpreter.verifyOn;
  if (once) {
    runLine(second, command);
  } else {
    const bool interactive = isatty(0);
    std::string line;
    while (!second.exitRequested) {
      if (interactive) print("\r\n" + prompt());
      if (!readPromptLine(&line)) break;
      runLine(second, line);
    }
  }
  restoreEnvironment(environment);
  restoreConsole(&second);
  interpreter.errorLevel = second.errorLevel & 0xFF;
}

// A batch file, a program or a second interpreter named by the command word (CALL's and LH's
// too). A word that names nothing is "Bad command or file name", and the error level stays.
void runCommandWord(Interpreter& interpreter, const CommandLine& command, bool called) {
  // A COMMAND.COM of DOS on a drive is no program for this host: doscmd stands in for it.
  if (namesCommandInterpreter(command.name)) {
    runSecondInterpreter(interpreter, command.arguments);
    return;
  }
  std::string dosPath;
  std::string hostPath;
  if (!findProgram(command.name, &dosPath, &hostPath)) {
    printErrorLine("Bad command or file name");
  } else if (isBatchName(dosPath)) {
    // As on DOS, one batch file naming another hands control to it; CALL comes back.
    const std::vector<std::string> parameters = splitParameters(command.arguments);
    if (!called && interpreter.batch != nullptr) {
      interpreter.batch->chained = true;
      interpreter.batch->chainTo = {dosPath, hostPath, parameters};
    } else {
      runBatch(interpreter, dosPath, hostPath, parameters);
    }
  } else {
    runProgram(interpreter, dosPath, hostPath, command.arguments);
  }
}

// LH [/L:...] [/S] PROGRAM: the program runs, in the memory there is.
void loadHigh(Interpreter& interpreter, const std::string& text) {
  std::string rest = text;
  std::string word;
  do {
    word = firstWord(rest, &rest);
  } while (!word.empty() && word[0] == '/');
  if (word.empty()) {
    failed("Required parameter missing");
    return;
  }
  CommandLine program;
  program.name = word;
  program.arguments = rest;
  program.words = splitWords(rest);
  runCommandWord(interpreter, program, true);
}

// CTTY NUL sends the console (standard input, output and error) to the null device for the
// commands and programs that follow, as a batch file quiets everything with it; CTTY CON gives
// back the console doscmd started with.
void changeConsole(Interpreter& interpreter, const std::vector<std::string>& words) {
  if (words.empty()) {
    failed("Required parameter missing");
    return;
  }
  std::string device = upperAscii(words[0]);
  if (!device.empty() && device.back() == ':') device.pop_back();
  if (device == "CON") {
    restoreConsole(&interpreter);
    return;
  }
  if (device != "NUL") {
    failed("Invalid device");
    return;
  }
  if (interpreter.consoleSaved[0] >= 0) return;
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    failed("Invalid device");
    return;
  }
  dos::dosFlushConsole();
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    interpreter.consoleSaved[descriptor] = fcntl(descriptor, F_DUPFD_CLOEXEC, 10);
    dup2(null, descriptor);
  }
  close(null);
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

bool failed(const std::string& message) {
  if (!message.empty()) printErrorLine(message);
  return false;
}

std::vector<std::string> withoutSwitches(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  for (const std::string& word : words) {
    if (word[0] != '/') kept.push_back(word);
  }
  return kept;
}

std::string currentDirectory() {
  std::string imageDirectory;
  if (const char letter = dos::dosCurrentImageDrive();
      letter != 0 && dos::dosImageCurrentDirectory(letter, &imageDirectory)) {
    std::string spelled;  // the names as the image holds them, not as CD was given them
    return fullImagePath(imageDirectory, &spelled) ? spelled : imageDirectory;
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return {};
  std::string dosPath;
  if (!dos::hostPathToDosPath(cwd, &dosPath)) dosPath = dos::utf8ToDosBytes(cwd);
  return dosPath;
}

std::string prompt() {
  const char* setting = getenv("PROMPT");
  const std::string text = setting == nullptr ? "$P$G" : dos::utf8ToDosBytes(setting);
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$' || i + 1 == text.size()) {
      shown += text[i];
      continue;
    }
    switch (text[++i] & ~0x20) {
      case 'P': shown += currentDirectory(); break;
      case 'N': shown += currentDirectory().substr(0, 1); break;
      case 'G': shown += '>'; break;
      case 'L': shown += '<'; break;
      case 'B': shown += '|'; break;
      case 'Q': shown += '='; break;
      case 'D': shown += currentDateText(); break;
      case 'T': shown += currentTimeText(); break;
      case 'V': shown += versionText(); break;
      case 'E': shown += '\x1B'; break;
      case 'H': shown += '\b'; break;
      default:
        if (text[i] == '$') shown += '$';
        if (text[i] == '_') shown += "\r\n";
        break;  // any other character after "$" shows nothing, as on DOS
    }
  }
  return shown;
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
  const std::vector<std::string> parts = splitPipeline(line);
  if (parts.size() == 1) {
    runCommand(interpreter, line);
  } else {
    runPipeline(interpreter, parts);
  }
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

  // IF's and FOR's own redirections stand in front of them; those behind are their command's.
  // The files are made before the command word is looked up, as DOS makes them: a name that is
  // no command still leaves its empty output file.
  Redirection saved;
  if (!redirect(command, &saved)) return;
  const std::vector<std::string> words = splitWords(argumentText);
  if (internal == "REM") {
    // A remark does nothing, but its redirections were made.
  } else if (internal == "IF") {
    runIf(interpreter, argumentText);
  } else if (internal == "FOR") {
    runFor(interpreter, argumentText);
  } else if (internal == "MD" || internal == "MKDIR") {
    makeDirectory(words);
  } else if (internal == "CD" || internal == "CHDIR") {
    changeDirectory(words);
  } else if (internal == "COPY") {
    copyFiles(words);
  } else if (internal == "DEL" || internal == "ERASE") {
    deleteFiles(words);
  } else if (internal == "DIR") {
    listDirectory(words);
  } else if (internal == "ECHO") {
    echo(interpreter, argumentText);
  } else if (internal == "TYPE") {
    typeFile(words);
  } else if (internal == "SET") {
    setVariable(argumentText);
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
  } else if (internal == "REN" || internal == "RENAME") {
    renameFiles(words);
  } else if (internal == "RD" || internal == "RMDIR") {
    removeDirectory(words);
  } else if (internal == "PATH") {
    searchPathCommand(argumentText);
  } else if (internal == "PROMPT") {
    promptCommand(argumentText);
  } else if (internal == "BREAK") {
    onOffCommand("BREAK", words, &interpreter.breakOn);
  } else if (internal == "VERIFY") {
    onOffCommand("VERIFY", words, &interpreter.verifyOn);
  } else if (internal == "VOL") {
    showVolume(words);
  } else if (internal == "DATE") {
    dateCommand(words);
  } else if (internal == "TIME") {
    timeCommand(words);
  } else if (internal == "LH" || internal == "LOADHIGH") {
    loadHigh(interpreter, argumentText);
  } else if (internal == "CTTY") {
    changeConsole(interpreter, words);
  } else if (isDriveChange(command.name)) {
    changeDrive(command.name[0]);
  } else if (!command.name.empty()) {
    runCommandWord(interpreter, command, false);
  }
  restore(&saved);
}

}  // namespace
}  // namespace doscmd
