// INSTALL: installs Brontelworth from three disks onto drive C:. It draws the directory
// screen, reads the directory name, and for each disk shows a prompt, waits for a key and has
// the command interpreter named by COMSPEC carry out the batch file COMPATH.BAT, which copies
// the disk's self-extracting archive into the directory and runs it there. A fourth batch file
// removes the copies, a last command removes COMPATH.BAT, and the closing screen tells how to
// start the game. Nothing typed is checked and no command's outcome is looked at.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "dos_facility.h"
#include "screen.h"
#include "text_file.h"

namespace {

using namespace textScreen;

constexpr uint8_t lowerHalfBlock = 0xDC;
constexpr uint8_t fullBlock = 0xDB;
constexpr uint8_t upperHalfBlock = 0xDF;
constexpr int frameWidth = 46;  // columns 5 to 50

constexpr const char* title = "           Brontelworth v1.6 (s) Installation";
constexpr const char* lineEnd = "\r\n";
constexpr size_t installDirCapacity = 30;

// The places the run-time error line names for a failed operation on COMPATH.BAT.
constexpr const char* placeOfRewrite = "0001:0024";
constexpr const char* placeOfWrite = "0001:0052";
constexpr const char* placeOfClose = "0001:0077";

// Exit code when no command interpreter can be started at all.
constexpr int noInterpreterExit = 1;

installer::TextFile batchFile;
std::string installDir;

void colours(int foreground, int background) {
  screenSetTextColour(foreground);
  screenSetBackground(background);
}

// Columns 1 to 5: four blanks and the frame's dark grey left edge.
void frameLeftEdge() {
  colours(darkGrey, black);
  screenWrite("    ");
  screenWriteRepeated(fullBlock, 1);
}

void lightGreyBlocks(int count) {
  colours(lightGrey, black);
  screenWriteRepeated(fullBlock, count);
}

void darkGreyBlock() {
  colours(darkGrey, black);
  screenWriteRepeated(fullBlock, 1);
}

void frameTop() {
  colours(darkGrey, black);
  screenWrite("    ");
  screenWriteRepeated(lowerHalfBlock, frameWidth);
  screenWrite(lineEnd);
}

// The frame's bottom row, without a line end.
void frameBottom() {
  colours(darkGrey, black);
  screenWrite("    ");
  screenWriteRepeated(upperHalfBlock, frameWidth);
}

void titleRow() {
  colours(white, black);
  screenWrite(title);
  screenWrite(lineEnd);
}

// Rows 1 to 3 of the directory screen, alike in both drawings.
void directoryScreenHead() {
  titleRow();
  frameTop();
  frameLeftEdge();
  lightGreyBlocks(6);
  colours(darkGrey, lightGrey);
  screenWrite("Install Brontelworth to Directory ?");
  lightGreyBlocks(3);
  darkGreyBlock();
  screenWrite(lineEnd);
}

void drawDirectoryScreen() {
  directoryScreenHead();
  frameLeftEdge();
  lightGreyBlocks(3);
  colours(lightBlue, lightGrey);
  screenWrite("C:\\");
  colours(white, blue);
  screenWriteRepeated(' ', 29);
  lightGreyBlocks(9);
  darkGreyBlock();
  screenWrite(lineEnd);
  for (int row = 5; row <= 9; ++row) {
    frameLeftEdge();
    lightGreyBlocks(44);
    darkGreyBlock();
    screenWrite(lineEnd);
  }
  frameBottom();
}

// The second drawing goes over rows 1 to 4 again up to the entry field, "C:\" now in dark grey.
void redrawUpToEntry() {
  screenSetTextColour(darkGrey);
  screenMoveCursor(1, 1);
  directoryScreenHead();
  frameLeftEdge();
  lightGreyBlocks(3);
  colours(darkGrey, lightGrey);
  screenWrite("C:\\");
}

// Drawn from column 1 of the row the cursor is on after the entry.
void drawDiskOnePrompt() {
  frameLeftEdge();
  lightGreyBlocks(6);
  colours(darkGrey, lightGrey);
  screenWrite("Insert \"Brontelworth Disk 1\"");
  lightGreyBlocks(5);
}

void drawDiskScreen(char disk) {
  screenClear();
  titleRow();
  frameTop();
  frameLeftEdge();
  lightGreyBlocks(6);
  colours(darkGrey, lightGrey);
  const std::string prompt = std::string("Insert \"Brontelworth Disk ") + disk + "\" ";
  screenWrite(prompt.c_str());
  lightGreyBlocks(9);
  darkGreyBlock();
  screenWrite(lineEnd);
  frameBottom();
}

void drawClosingScreen() {
  screenClear();
  colours(white, black);
  const std::string lines[] = {"To play Brontelworth Type:", "C:", "CD\\" + installDir, "BR.EXE "};
  for (const std::string& line : lines) {
    screenWrite(line.c_str());
    screenWrite(lineEnd);
  }
}

// Waits for a key, then takes every key there is: the one that ended the wait, both halves of
// an extended key, and whatever was typed ahead.
void waitForKey() {
  while (!screenKeyPressed()) screenWaitForInput();
  while (screenKeyPressed()) screenReadKey();
}

// A failed operation on the batch file ends the installer at once, as the PC's run-time
// library did: the error line on standard output and the error number as exit code.
void ioCheck(int error, const char* place) {
  if (error == 0) return;
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at %s.\r\n", error, place);
  screenWrite(line);
  screenEndProgram(error);
}

void writeBatchFile(const std::vector<std::string>& lines) {
  ioCheck(installer::textRewrite(batchFile), placeOfRewrite);
  for (const std::string& line : lines) {
    ioCheck(installer::textWriteLine(batchFile, line), placeOfWrite);
  }
  ioCheck(installer::textClose(batchFile), placeOfClose);
}

// A line of a report over whatever the screen shows: the rest of the row is blanked. A text
// that fills the row has already moved the cursor to the next one.
void reportLine(const std::string& text) {
  screenWrite(text.c_str());
  while (screenModel().cursorColumn != 0) screenWrite(" ");
}

// Has the command interpreter carry out one command. The terminal is the child's while it
// runs, as the PC's own interrupt handlers were taken out around it.
void runCommand(const std::string& commandText) {
  screenHandOver();
  const std::string interpreterPath = installer::environmentValue("comspec");
  std::string reason;
  const bool ran = installer::runProgram(interpreterPath, "/C" + commandText, &reason);
  screenTakeBack();
  if (ran) return;
  // Going on without an interpreter would end with the closing screen over an installation
  // that never happened: say so and stop instead.
  screenWrite(lineEnd);
  reportLine("The command interpreter cannot be started:");
  reportLine(reason);
  reportLine("Set COMSPEC to the command interpreter and run INSTALL again.");
  screenEndProgram(noInterpreterExit);
}

std::vector<std::string> diskOneLines() {
  return {"@MD C:\\" + installDir, "@COPY 1ZANTOR.DAT C:\\" + installDir + "\\Z1.EXE >NUL",
          "@C:\\" + installDir + "\\Z1.EXE C:\\" + installDir + " >NUL"};
}

std::vector<std::string> laterDiskLines(char disk) {
  const std::string copy = std::string("Z") + disk + ".EXE";
  return {std::string("@COPY ") + disk + "ZANTOR.DAT C:\\" + installDir + "\\" + copy + " >NUL",
          "@C:\\" + installDir + "\\" + copy + " C:\\" + installDir + " >NUL"};
}

std::vector<std::string> cleanUpLines() {
  return {"@DEL C:\\" + installDir + "\\Z1.EXE", "@DEL C:\\" + installDir + "\\Z2.EXE",
          "@DEL C:\\" + installDir + "\\Z3.EXE"};
}

}  // namespace

int main() {
  // A size limit on files acts as a full disk: the write fails with run-time error 101 rather
  // than the signal ending the installer with the terminal still in its raw mode.
  std::signal(SIGXFSZ, SIG_IGN);
  std::string refusal;
  if (!screenOpen(&refusal)) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 1;
  }
  installer::textAssign(batchFile, "COMPATH.BAT");

  screenClear();
  drawDirectoryScreen();
  redrawUpToEntry();
  colours(white, blue);
  installDir = screenReadLine(installDirCapacity);

  drawDiskOnePrompt();
  waitForKey();
  writeBatchFile(diskOneLines());
  runCommand("COMPATH.BAT");

  for (const char disk : {'2', '3'}) {
    drawDiskScreen(disk);
    waitForKey();
    writeBatchFile(laterDiskLines(disk));
    runCommand("COMPATH.BAT");
  }

  writeBatchFile(cleanUpLines());
  runCommand("COMPATH.BAT");
  runCommand("DEL COMPATH.BAT");

  drawClosingScreen();
  screenEndProgram(0);
}
