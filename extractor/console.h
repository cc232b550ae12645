// Console output, the yes/no question and the three failure reports. Every byte goes to
// standard output one character at a time through DOS function 02h.
#pragma once

#include <cstdint>

extern const char lineEnd[];  // "\r\n", the end of every line

void printString(const char* text);
void printLine(const char* text);
void printDecimal(uint32_t value);

// Sets exitLevel to 7 and prints the code's text as a line.
void reportDosError(uint16_t errorCode);
// Prints "Insufficient Memory" and raises exitLevel to 2.
void reportNoMemory();
// The outcome of an open or create: errorCode 0 returns handle; 1 to 5 print "Could not open "
// and the path and return -1; 6 and above go to reportDosError and return -1.
int reportOpenFailure(uint16_t errorCode, uint16_t handle, const char* path);

// The readers' and the walk's reports as the extractor shows them: the warning and skip report
// as lines, DOS errors through reportDosError, comments as they stand and then a line end (after
// the archive's comment the "Continue?" question unless /N was given, No ending the program).
struct ReaderReports;
extern const ReaderReports consoleReports;

// Prints " [Y/N]:", waits for Y, y, N or n (other keys stay echoed), ends the line. 1 is yes;
// the end of standard input answers no.
int askYesNo();
